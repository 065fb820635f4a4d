/*
 * Serves the station's page and its JSON interface over HTTP, on threads apart from the flash run.
 * Listen draws the token, registers the routes and binds the port; Start then accepts on a new
 * thread, and Stop ends it. BoundedServer reads each connection's request whole within the gate's
 * limits, and httplib parses it from memory and passes it to Allowed before a handler sees it. The
 * handlers share the StationState, the token and the one-time code, which has a mutex of its own.
 * Listen must succeed before Start or either address is used, since it settles the port.
 */
#include "tools/cli/station_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "download/json_text.h"
#include "platform/platform.h"
#include "tools/cli/embedded_files.h"
#include "tools/cli/station_connections.h"
#include "window/bar_colours.h"

namespace velmora::cli {

namespace {

using namespace std::chrono_literals;

// Event streams send at most this often while boards write, and a comment
// when nothing changed for a while, so that a proxy or a browser does not
// take a quiet station for a dead one.
constexpr auto kEventGap = 250ms;
// Counted from the last event or comment the stream sent.
constexpr auto kQuietComment = 15s;
// How long a stream waits for a change before it looks whether the server stops.
constexpr auto kStopLook = 100ms;
// A client that takes no more of an answer for this long is dropped.
constexpr auto kWriteStall = 3s;

// Everything is denied first and then opened for the station's own origin alone. Inline scripts
// and styles do not run under this, so the page has to keep them in files of their own;
// connect-src covers its requests and its event stream.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// may hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Tests the shape only, digits with exactly three dots, and not the range of each number. That is
// enough to tell an address from a name.
bool IsIpv4(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos &&
         std::count(host.begin(), host.end(), '.') == 3;
}

// The IPv4 test comes along with the prefix so that a name such as 127.example.org, which may
// resolve to anywhere, does not pass as loopback.
bool IsLoopbackName(const std::string& host) {
  return host == "localhost" || host == "::1" || (IsIpv4(host) && host.rfind("127.", 0) == 0);
}

// "name:port", "[v6]:port" or "name" (port 80) as a browser writes a Host; false when it is none of them.
bool SplitHost(const std::string& text, std::string& host, int& port) {
  // "[::1]:8600" gives host "::1" and port 8600, "localhost" gives port 80. Brackets are handled
  // apart because an IPv6 address has colons of its own.
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
    }
  } else {
    // Without a colon rfind gives npos, and substr then takes the whole text as the host.
    const auto colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) portText = text.substr(colon + 1);
  }
  if (portText.empty()) {
    port = 80;
  } else {
    // At most five digits keeps stoi from overflowing, but still lets through up to 99999;
    // ReadListenAddress checks the upper bound itself, and HostAllowed compares with the real
    // port.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(portText);
  }
  host = Lower(host);
  return !host.empty();
}

// Compares in a time that does not tell how much of a guess was right.
bool SameSecret(const std::string& given, const std::string& secret) {
  // An empty secret matches nothing, not even an empty guess: this is what makes a spent one-time
  // code, which LogIn clears, unusable. Returning early on the length gives little away, as the
  // secrets have a fixed length.
  if (given.size() != secret.size() || secret.empty()) return false;
  unsigned char difference = 0;
  // Differences are gathered over the whole length instead of stopping at the first one.
  for (std::size_t i = 0; i < secret.size(); ++i) difference |= given[i] ^ secret[i];
  return difference == 0;
}

// Gives two digits per byte, so 16 bytes make 32 characters, or an empty string when the system
// has no random bytes to give.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!RandomBytes(raw.data(), raw.size())) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The byte must be unsigned for the shift to give an index from 0 to 15: 0xa7 becomes "a7".
  for (unsigned char c : raw) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// Goes by the ending of the embedded file's name; whatever is not .html, .css or .png is served as
// JavaScript, so a new kind of file needs a line here.
const char* ContentType(const std::string& name) {
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) return "text/html; charset=utf-8";
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) return "text/css; charset=utf-8";
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return "image/png";
  return "text/javascript; charset=utf-8";
}

std::string Css(BarColour colour) {
  return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue) +
         ")";
}

// What the page draws as every window does: the bar's colours.
std::string PageRules() {
  // The colours come from the constants in bar_colours.h, so a change there reaches the page
  // without touching its own files.
  return JsonText({{"bar",
                    {{"done", Css(kBarDoneColour)},
                     {"remaining", Css(kBarRemainingColour)},
                     {"textOnRemaining", Css(kBarTextOnRemainingColour)}}}});
}

// Only fills in the response; the caller has to return afterwards, which is why many write "return
// Refuse(...)".
void Refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(JsonText({{"error", why}}) + "\n", "application/json");
}

// The JSON object of a POST's body, or null with the refusal set.
Json BodyObject(const httplib::Request& request, httplib::Response& response) {
  // The false turns parse exceptions off, so bad JSON comes back as a discarded value. A body of
  // plain "null" is refused too, as it is no object, so a null result always means that the
  // refusal is set.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Refuse(response, 400, "the body must be one JSON object");
    return nullptr;
  }
  return body;
}

// httplib's server, each of whose connections first reads its request
// whole, within the station's bounds, and answers it alone (no keep-alive:
// a waiting connection would hold a thread and a descriptor).
class BoundedServer final : public httplib::Server {
 public:
  BoundedServer(ConnectionGate& gate, const RequestLimits& limits, const std::atomic<bool>& stopping)
      : gate_(gate), limits_(limits), stopping_(stopping) {}

 private:
  // Runs on a pool thread, once per connection, and owns the socket to the end: each path leads to
  // the shut and close below.
  bool process_and_close_socket(socket_t socket) override {
    MakeNonBlocking(socket);
    std::string request;
    const std::uint64_t ticket = gate_.StartReading(socket);
    const RequestRead read = ReadRequest(socket, limits_, stopping_, request);
    // From here the gate no longer knows the socket. This must come before the answer, which a
    // newer connection could otherwise cut off, and before the close, after which the system may
    // give the same descriptor to another connection.
    gate_.DoneReading(ticket);
    bool answered = false;
    switch (read) {
      case RequestRead::kComplete: {
        ReadRequestStream stream(socket, std::move(request), limits_.writeStall, stopping_);
        bool closed = true;
        // The true asks httplib to close after this answer, so a connection carries one request.
        answered = process_request(stream, true, closed, nullptr);
        break;
      }
      case RequestRead::kHeadTooLarge:
        SendRefusal(socket, 431, "Request Header Fields Too Large", "the request's headers are over " +
                                                                        std::to_string(limits_.maxHead) + " bytes");
        break;
      case RequestRead::kBodyTooLarge:
        SendRefusal(socket, 413, "Payload Too Large",
                    "the request's body is over " + std::to_string(limits_.maxBody) + " bytes");
        break;
      case RequestRead::kNoLength:
        SendRefusal(socket, 411, "Length Required", "give the body's Content-Length (no chunked bodies)");
        break;
      case RequestRead::kTimedOut:
        SendRefusal(socket, 408, "Request Timeout", "the request did not arrive in time");
        break;
      // The client has gone, the gate shut the socket to make room, or the station is stopping:
      // there is nobody to answer.
      case RequestRead::kClosed: break;
    }
    ShutSocket(socket);
    CloseSocket(socket);
    return answered;
  }

  ConnectionGate& gate_;
  // A copy, since the constructor is handed a temporary; the gate and the stop flag are references
  // and must outlive the server.
  const RequestLimits limits_;
  const std::atomic<bool>& stopping_;  // set before httplib's own stop: each connection ends at its next look
};

RequestLimits Limits() {
  RequestLimits limits;
  limits.maxHead = StationServer::kMaxHead;
  limits.maxBody = StationServer::kMaxBody;
  limits.deadline = StationServer::kRequestDeadline;
  limits.writeStall = kWriteStall;
  return limits;
}

}  // namespace

// Puts an IPv6 host back in brackets, so that "::1" with port 8600 reads "[::1]:8600" and its
// colons are not taken for the port's.
std::string ListenAddress::Text() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

bool ListenAddress::Loopback() const { return IsLoopbackName(Lower(host)); }

bool ListenAddress::Wildcard() const { return host == "0.0.0.0" || host == "::"; }

std::string ReadListenAddress(const std::string& text, ListenAddress& address) {
  const std::string problem = "--listen needs ADDR:PORT (such as 127.0.0.1:8600 or [::1]:8600), not '" + text + "'";
  const bool hasPort = !text.empty() && text.back() != ':' && text.back() != ']' &&
                       (text[0] == '[' ? text.find("]:") != std::string::npos : text.find(':') != std::string::npos);
  if (!hasPort || !SplitHost(text, address.host, address.port)) return problem;
  if (address.port > 65535) return "--listen: " + std::to_string(address.port) + " is no port (0 to 65535)";
  return {};
}

StationServer::StationServer(production::StationState& station, std::function<void()> wake)
    : station_(station),
      wake_(std::move(wake)),
      gate_(std::make_unique<ConnectionGate>(kMaxConnections, kMaxReading)),
      server_(std::make_unique<BoundedServer>(*gate_, Limits(), stopping_)) {}

// Stop may have run already; a second call finds no thread to join and does no harm.
StationServer::~StationServer() { Stop(); }

// Leaves the port bound but accepts nothing until Start. With port 0 the system picks one, and
// address_ then holds the real number, which HostAllowed and both page addresses depend on.
bool StationServer::Listen(const ListenAddress& address, std::string& error) {
  token_ = RandomHex(16);
  if (token_.empty()) {
    error = "the system gave no random bytes for the page's token";
    return false;
  }
  address_ = address;
  // A thread for every connection the gate admits; the gate bounds them.
  server_->new_task_queue = [this] { return new GatedTaskQueue(*gate_, kMaxConnections); };
  server_->set_payload_max_length(kMaxBody);
  // Goes with BoundedServer, which reads a single request from each connection.
  server_->set_keep_alive_max_count(1);
  server_->set_socket_options(
      [](auto socket) { SetListeningSocketOptions(static_cast<std::uintptr_t>(socket)); });
  // The routes and the check before them are in place before the port is bound, so no request can
  // arrive ahead of them.
  Routes();
  if (address.port == 0) {
    const int port = server_->bind_to_any_port(address.host);
    // On failure address_.port keeps its 0, which the test below catches along with the -1 of a
    // fixed port that could not be bound.
    if (port > 0) address_.port = port;
  } else if (!server_->bind_to_port(address.host, address.port)) {
    address_.port = -1;
  }
  if (address_.port <= 0) {
    error = "cannot listen on " + address.Text() +
            ": the port is in use or the address is not this machine's; give another with --listen ADDR:PORT";
    return false;
  }
  return true;
}

void StationServer::Start() {
  // listen_after_bind blocks until the server is stopped, hence the thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// The order matters. The flag makes reads, writes and event streams give up at their next look,
// and the gate's stop releases the accepting thread if it waits for room in Enter; only then can
// httplib stop and the thread be joined without a long wait.
void StationServer::Stop() {
  stopping_ = true;
  gate_->Stop();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string StationServer::PageAddress() const {
  // A wildcard address says where to listen and is not one to connect to, so the printed address
  // names the local machine.
  const std::string host = address_.Wildcard() ? "127.0.0.1" : address_.host;
  return "http://" + ListenAddress{host, address_.port}.Text() + "/?token=" + token_;
}

std::string StationServer::OneTimeAddress() {
  // LogIn reads and clears the code on connection threads. A new code replaces the one before,
  // whose address then no longer works.
  std::lock_guard<std::mutex> lock(codeMutex_);
  oneTimeCode_ = RandomHex(16);
  const std::string host = address_.Wildcard() ? "127.0.0.1" : address_.host;
  return "http://" + ListenAddress{host, address_.port}.Text() + "/?code=" + oneTimeCode_;
}

// Takes the Host header as the browser sent it. With the station on port 8600, "localhost:8600"
// passes while "localhost" alone means port 80 and is refused, as is a missing header.
bool StationServer::HostAllowed(const std::string& hostHeader) const {
  std::string host;
  int port = 0;
  if (!SplitHost(hostHeader, host, port) || port != address_.port) return false;
  if (IsLoopbackName(host) || host == Lower(address_.host)) return true;
  // Listening everywhere, any address of the machine may be asked for; a
  // name could be another site's that points here (rebinding).
  return address_.Wildcard() && (IsIpv4(host) || host.find(':') != std::string::npos);
}

bool StationServer::OriginAllowed(const std::string& origin, const std::string& host) const {
  // Programs other than browsers send no Origin and are let through to the token check. A
  // browser's must match the Host exactly, which Allowed has checked by then.
  return origin.empty() || origin == "http://" + host;
}

bool StationServer::HasToken(const httplib::Request& request) const {
  const std::string bearer = request.get_header_value("Authorization");
  // "Bearer " is seven characters long, and the rest must be the whole token.
  return bearer.rfind("Bearer ", 0) == 0 && SameSecret(bearer.substr(7), token_);
}

// Runs before each route, and the handlers rely on it: none of them checks the token itself. False
// means that the refusal is already in the response.
bool StationServer::Allowed(const httplib::Request& request, httplib::Response& response) {
  const std::string host = request.get_header_value("Host");
  if (!HostAllowed(host)) {
    Refuse(response, 403, "this station answers only to its own address");
    return false;
  }
  // GET and HEAD change nothing in the station, so the origin checks are kept for the other
  // methods.
  const bool changes = request.method != "GET" && request.method != "HEAD";
  if (changes && (!OriginAllowed(request.get_header_value("Origin"), host) ||
                  request.get_header_value("Sec-Fetch-Site") == "cross-site")) {
    Refuse(response, 403, "another site's page may not drive the station");
    return false;
  }
  // The page's own files hold nothing of the station's: a browser loads them
  // before the page has the token. Everything under /api/ needs it, but the
  // exchange of a one-time code for it.
  if (request.path.rfind("/api/", 0) != 0 || request.path == "/api/login") return true;
  if (!HasToken(request)) {
    Refuse(response, 401, "open the address velmora-cli station printed: it carries the token");
    return false;
  }
  return true;
}

// Exchanges the code from the one-time address for the token that the other /api/ requests need.
void StationServer::LogIn(const httplib::Request& request, httplib::Response& response) {
  const Json body = BodyObject(request, response);
  if (body.is_null()) return;
  if (!body.contains("code") || !body["code"].is_string()) return Refuse(response, 400, "give the code as {\"code\": ...}");
  {
    std::lock_guard<std::mutex> lock(codeMutex_);
    // Once: a code that opened the page is spent. A wrong guess spends
    // nothing, so that no other program can take the operator's code away
    // by guessing.
    if (!SameSecret(body["code"].get<std::string>(), oneTimeCode_)) {
      return Refuse(response, 401,
                    "this one-time address was used already (it opens the page once) or is not this station's");
    }
    // Cleared under the same lock as the comparison, so of two requests with the right code only
    // one gets the token.
    oneTimeCode_.clear();
  }
  response.set_content(JsonText({{"token", token_}}) + "\n", "application/json");
}

void StationServer::ServePage(httplib::Response& response) {
  for (const EmbeddedFile& file : kEmbeddedFiles) {
    if (std::string("station.html") == file.name) {
      response.set_content(reinterpret_cast<const char*>(file.data), file.size, ContentType(file.name));
    }
  }
}

void StationServer::ServeEvents(httplib::Response& response) {
  // Each open stream holds a connection and its thread, so they are capped to leave some for
  // ordinary requests. Counting before comparing keeps two simultaneous requests from both taking
  // the last place; the refused one gives its count back, the others do so in the callback at the
  // end.
  if (++eventStreams_ > kMaxEventStreams) {
    --eventStreams_;
    return Refuse(response, 503, "too many event streams are open; close a page");
  }
  // What one stream remembers between calls of its provider. A seen of 0 means nothing was sent
  // yet, so the first snapshot skips the gap.
  struct Stream {
    std::uint64_t seen = 0;
    std::chrono::steady_clock::time_point sent{}, quietSince = std::chrono::steady_clock::now();
  };
  // Shared because httplib calls the provider after this method has returned.
  auto stream = std::make_shared<Stream>();
  // Asks a buffering reverse proxy to pass events on as they come.
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        // False ends the stream; true without a write only has httplib call the provider again.
        if (stopping_) return false;
        const auto now = std::chrono::steady_clock::now();
        // After an event the stream sleeps 100, 100 and about 50 ms, looking at the stop flag
        // between. Changes made in that time go out together in the next snapshot.
        if (stream->seen != 0 && now < stream->sent + kEventGap) {
          // This stream's own thread only, and never past a look whether the server stops.
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(stream->sent + kEventGap - now,
                                                                                     kStopLook));
          return true;
        }
        // Getting back the version already seen means that nothing changed within the wait.
        if (station_.WaitForChange(stream->seen, std::chrono::duration_cast<std::chrono::milliseconds>(kStopLook)) ==
            stream->seen) {
          if (std::chrono::steady_clock::now() - stream->quietSince < kQuietComment) return true;
          stream->quietSince = std::chrono::steady_clock::now();
          // In an event stream a line that starts with a colon is a comment, which the page's
          // script never sees. The size leaves out the string's closing zero.
          static constexpr char kComment[] = ": quiet\n\n";
          return sink.write(kComment, sizeof kComment - 1);
        }
        const production::StationSnapshot snapshot = station_.Snapshot();
        // Taken from the snapshot and not from the wait's result, since the state may have moved
        // on in between; otherwise the same state could be sent twice.
        stream->seen = snapshot.version;
        stream->sent = stream->quietSince = std::chrono::steady_clock::now();
        // The empty line ends the event; without it the browser would go on waiting for more.
        const std::string event = "data: " + JsonText(production::StationJson(snapshot)) + "\n\n";
        return sink.write(event.data(), event.size());
      },
      [this](bool) { --eventStreams_; });
}

void StationServer::Routes() {
  server_->set_default_headers({{"Content-Security-Policy", kPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
  // Handled sends the response as Allowed left it, and no route runs.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Allowed(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
  });
  server_->Get("/", [this](const httplib::Request&, httplib::Response& r) { ServePage(r); });
  server_->Post("/api/login", [this](const httplib::Request& q, httplib::Response& r) { LogIn(q, r); });
  for (const EmbeddedFile& file : kEmbeddedFiles) {
    // The reference is to an element of kEmbeddedFiles itself, not to a loop copy, so it stays
    // valid for as long as the routes do.
    server_->Get("/" + std::string(file.name), [&file](const httplib::Request&, httplib::Response& r) {
      r.set_content(reinterpret_cast<const char*>(file.data), file.size, ContentType(file.name));
    });
  }
  // Browsers ask for an icon; the page has none.
  server_->Get("/favicon.ico", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  // Outside /api/, so the page can fetch its colours before it has the token.
  server_->Get("/rules.json", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(PageRules(), "application/json");
  });
  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& r) {
    r.set_content(JsonText(production::StationJson(station_.Snapshot())) + "\n", "application/json");
  });
  server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& r) { ServeEvents(r); });
  server_->Post("/api/scan", [this](const httplib::Request& q, httplib::Response& r) {
    const Json body = BodyObject(q, r);
    if (body.is_null()) return;
    if (!body.contains("text") || !body["text"].is_string()) return Refuse(r, 400, "give the scan as {\"text\": ...}");
    // A scan the station turns down is still a request well made: it answers 200 with accepted
    // false, and 400 is kept for a malformed body.
    const bool accepted = station_.Scan(body["text"].get<std::string>()) ==
                          production::StationState::ScanOutcome::kAccepted;
    r.set_content(JsonText({{"accepted", accepted}}) + "\n", "application/json");
  });
  for (const bool stop : {true, false}) {
    // The loop makes both routes, and stop is captured by value so that each keeps its own.
    server_->Post(stop ? "/api/stop" : "/api/resume", [this, stop](const httplib::Request&, httplib::Response& r) {
      station_.SetStopped(stop);
      // After SetStopped, so that the run, once woken, finds the new state instead of sleeping on
      // until its next tick.
      wake_();
      r.set_content(JsonText({{"stopped", stop}}) + "\n", "application/json");
    });
  }
  server_->Post("/api/acknowledge", [this](const httplib::Request& q, httplib::Response& r) {
    const Json body = BodyObject(q, r);
    if (body.is_null()) return;
    if (!body.contains("slot") || !body["slot"].is_string()) return Refuse(r, 400, "give the slot as {\"slot\": ...}");
    // Acknowledge says false for a slot it does not know, which is told apart from a malformed
    // body by the 404.
    if (!station_.Acknowledge(body["slot"].get<std::string>())) return Refuse(r, 404, "no such slot");
    r.set_content(JsonText({{"acknowledged", true}}) + "\n", "application/json");
  });
}

}  // namespace velmora::cli
