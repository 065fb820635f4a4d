/*
 * Publishes a station's status and production records to an MQTT broker from a background thread,
 * so that the run never waits on the network. The run's thread leaves records and statuses under a
 * lock and writes a byte to a pipe; the background thread moves them to the outbox, sends them,
 * and settles each record when the broker's acknowledgement arrives. The library's callbacks run
 * on that same thread, inside its loop calls. A lost connection is retried with growing pauses
 * until the run finishes, which waits a bounded time for what is still owed. Checking a broker is
 * the same path with nothing to send but an optional probe.
 */
#include "tools/cli/mqtt_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "download/json_text.h"
#include "tools/cli/mqtt_connection.h"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using mqtt::ClientId;
using mqtt::Configure;
using mqtt::ConnectFailure;
using mqtt::kFirstRetry;
using mqtt::kKeepAliveSeconds;
using mqtt::kLongestRetry;
using mqtt::Accepted;
using mqtt::Mosquitto;
using mqtt::PublishRefusal;
using mqtt::Refusal;
using mqtt::Where;

constexpr std::size_t kWindow = 16;  // records out unacknowledged at once
// Owed records of earlier runs are read from the log in batches of this
// size, while fewer than it wait: memory stays bounded however many there are.
constexpr std::size_t kOwedBatch = 64;

// What a status on the station's own topic says of the run that sent it.
struct SeenStatus {
  std::string instance, state, since;
};
// Parses without exceptions. Text that is not a JSON object gives three empty fields, and a member
// that is not a string counts as absent; Seen ignores a status whose instance is empty.
SeenStatus StatusOf(const std::string& payload) {
  const Json status = Json::parse(payload, nullptr, false);
  if (!status.is_object()) return {};
  const auto text = [&status](const char* key) {
    const auto found = status.find(key);
    return found != status.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return {text("instance"), text("state"), text("since")};
}


// The publisher's state, shared by the run's thread (through the lock) and
// the publisher's thread, which owns the connection and the outbox. It
// outlives a Publisher whose thread is still in a blocking connect.
class Link : public std::enable_shared_from_this<Link> {
 public:
  // The topics are built from setup_, not from the moved-from argument, so setup_ has to stay
  // declared ahead of them.
  explicit Link(Publisher::Setup setup)
      : setup_(std::move(setup)),
        recordTopic_(production::StationTopic(setup_.access.url, setup_.station, "record")),
        statusTopic_(production::StationTopic(setup_.access.url, setup_.station, "status")),
        outbox_(setup_.remember) {}
  ~Link() {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Returns nothing on success. The thread starts last, so the handle, will and callbacks are set
  // up before anything else can touch them.
  std::optional<BrokerCheck> Open() {
    mqtt::InitLibrary();
    // Non-blocking on both ends: Drain reads until the pipe is empty, and Wake must not hold up
    // the run when it is full.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return BrokerCheck{BrokerCheck::Kind::kFailed, std::strerror(errno)};
    handle_.reset(mosquitto_new(ClientId(setup_.station).c_str(), true, this));
    if (!handle_) return BrokerCheck{BrokerCheck::Kind::kFailed, "cannot make an MQTT client (out of memory?)"};
    if (auto failed = Configure(handle_.get(), setup_.access)) return failed;
    // The will has to be set before connecting, as it travels in the connect request. It is
    // retained on the status topic, so a station that vanishes is still shown with it to later
    // readers.
    if (!setup_.will.empty()) {
      mosquitto_will_set(handle_.get(), statusTopic_.c_str(), static_cast<int>(setup_.will.size()),
                         setup_.will.data(), 1, true);
    }
    mosquitto_max_inflight_messages_set(handle_.get(), 0);  // the outbox keeps the window
    mosquitto_connect_v5_callback_set(handle_.get(), [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
      static_cast<Link*>(self)->Connected(rc);
    });
    mosquitto_publish_v5_callback_set(handle_.get(),
                                      [](mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
                                        static_cast<Link*>(self)->Acknowledged(mid, reason);
                                      });
    mosquitto_message_callback_set(handle_.get(), [](mosquitto*, void* self, const mosquitto_message* message) {
      static_cast<Link*>(self)->Seen(message);
    });
    // The thread holds a share of the link, so a detached thread never works on a destroyed one.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    return std::nullopt;
  }

  // Looks again every 100 ms because nothing signals changed_ when stopped turns true. stopped is
  // called with the lock held, so it must not call Record, Status or Finish. An empty result means
  // the time ran out or the wait was stopped.
  std::optional<BrokerCheck> WaitFirst(milliseconds bound, const std::function<bool()>& stopped) {
    const auto until = Clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!first_ && Clock::now() < until && !(stopped && stopped())) {
      changed_.wait_for(lock, milliseconds(100));
    }
    return first_;
  }

  void Record(production::OutboxRecord record) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(std::move(record));
    }
    Wake();
  }

  // Only the newest status is kept: two set before the thread looks result in one publish, of the
  // second.
  void Status(const std::string& status) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
      statusNew_ = true;
    }
    Wake();
  }

  // Ends the thread within about bound and tells what is left. An empty offline leaves the last
  // status as it is. Must be called once before the link goes, since destroying a thread that is
  // neither joined nor detached ends the process.
  Publisher::Left Finish(const std::string& offline, milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    if (!offline.empty()) {
      status_ = offline;
      statusNew_ = true;
    }
    finishBy_ = Clock::now() + bound;
    lock.unlock();
    Wake();
    lock.lock();
    // A little longer than bound, for a connect the thread may be blocked in.
    const bool ended = changed_.wait_until(lock, finishBy_ + milliseconds(200), [this] { return ended_; });
    // Stuck in a connect, the thread has not taken what came since.
    const Publisher::Left left{waiting_ + (ended ? 0 : incoming_.size()), refused_, reached_};
    lock.unlock();
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();  // it holds its own share of the link and ends on its own
    }
    return left;
  }

 private:
  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);  // a full pipe already wakes it
  }

  void Drain() {
    char bytes[64];
    while (::read(wake_[0], bytes, sizeof bytes) > 0) {
    }
  }

  void Note(const std::string& text) {
    if (setup_.note) setup_.note(text);
  }

  // The first outcome stands; later losses and recoveries do not change what WaitFirst returns.
  void ReportFirst(const BrokerCheck& check) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = check;
    changed_.notify_all();
  }

  // On the thread, inside mosquitto_loop_read.
  void Connected(int connack) {
    if (connack != 0) {
      const BrokerCheck refusal = Refusal(connack, setup_.access, setup_.will.size());
      if (!refusedNoted_) Note("publish: " + refusal.text + "; trying again");
      // Also keeps Lost from adding a note of its own when the refused connection then drops.
      refusedNoted_ = true;
      ReportFirst(refusal);
      return;
    }
    connected_ = true;
    refusedNoted_ = false;
    // Reset only once the broker accepts, not when the socket opens, so a broker that keeps
    // refusing is asked less and less often.
    retryIn_ = kFirstRetry;
    // The broker may have published the will while the connection was down, so the status goes out
    // again even if it did not change.
    resendStatus_ = true;
    if (lostNoted_) Note("publish: the broker at " + Where(setup_.access) + " is back; sending the records that waited");
    lostNoted_ = false;
    reached_ = true;
    if (!setup_.instance.empty()) {
      // Our own status topic: a status there from another instance is another station under our name.
      mosquitto_subscribe_v5(handle_.get(), nullptr, statusTopic_.c_str(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    }
    // An empty, unretained message at QoS 1: its acknowledgement carries the broker's verdict on
    // whether the user may publish there.
    if (!setup_.probeTopic.empty() &&
        mosquitto_publish(handle_.get(), &probeMid_, setup_.probeTopic.c_str(), 0, nullptr, 1, false) ==
            MOSQ_ERR_SUCCESS) {
      return;  // the first outcome comes with its acknowledgement
    }
    ReportFirst({});
  }

  void Acknowledged(int mid, int reason) {
    if (mid == probeMid_) {
      ReportFirst(Accepted(reason) ? BrokerCheck{}
                                   : BrokerCheck{BrokerCheck::Kind::kNotAllowed,
                                                 PublishRefusal(reason, setup_.access, setup_.probeTopic)});
      return;
    }
    // Set even when the broker refused the status, because the end waits for an answer, not for
    // consent.
    if (mid == offlineMid_) offlineAcked_ = true;
    if (mid == statusMid_ && !Accepted(reason)) NoteRefusal(reason, statusTopic_);
    // Acknowledgements of statuses are not in the map and stop here.
    const auto found = ids_.find(mid);
    if (found == ids_.end()) return;
    if (Accepted(reason)) {
      outbox_.Acknowledged(found->second);
    } else {
      NoteRefusal(reason, recordTopic_);
      outbox_.Refused(found->second);
    }
    ids_.erase(found);
  }

  // Each reason once for records and once for the status: a broker that
  // refuses every record says so once.
  void NoteRefusal(int reason, const std::string& topic) {
    if (!refusalsNoted_.insert({reason, topic == recordTopic_}).second) return;
    Note("publish: " + PublishRefusal(reason, setup_.access, topic) +
         (topic == recordTopic_ ? "; the record stays owed in the log and the next run sends it again" : ""));
  }

  // A status on our own topic: another instance online is another station
  // under our name, whose last status our end puts back instead of offline.
  void Seen(const mosquitto_message* message) {
    // An empty payload is how a retained message is cleared and says nothing of a station; the
    // upper bound limits what is copied and parsed.
    if (message->payloadlen <= 0 || message->payloadlen > 64 * 1024) return;
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    const SeenStatus status = StatusOf(payload);
    if (status.instance.empty()) return;
    if (status.instance == setup_.instance) {
      otherOnline_ = false;  // ours is the last one there again
      return;
    }
    // The latest status decides: if the other instance goes offline, this run's own offline status
    // is sent at the end after all.
    otherOnline_ = status.state == "online";
    if (!otherOnline_) return;
    otherStatus_ = std::move(payload);
    if (!otherNoted_) {
      otherNoted_ = true;
      Note("publish: warning: another station named " + setup_.station + " is online on the broker at " +
           Where(setup_.access) + " (since " + status.since + "): give each station its own --station-name; at "
           "its end this run leaves that station's status, not offline");
    }
  }

  // Owed records of earlier runs not read from the log yet.
  std::size_t OwedNotPulled() const {
    // With 150 owed and 64 read, 86 are still counted. Once the source is used up it is null and
    // the answer is 0, even if fewer came than were announced.
    return setup_.owed && setup_.owedCount > owedPulled_ ? setup_.owedCount - owedPulled_ : 0;
  }

  // Takes errno as saved by the caller, since the calls in here could change it. One note is given
  // per outage, and the first outcome is reported only if the broker had not accepted this
  // connection.
  void Lost(int rc, int savedErrno) {
    if (!lostNoted_ && !refusedNoted_) {
      Note("publish: " + ConnectFailure(rc, savedErrno, setup_.access).text +
           "; records wait in the log and are sent once it is back");
      lostNoted_ = true;
    }
    if (!connected_) ReportFirst(ConnectFailure(rc, savedErrno, setup_.access));
    connected_ = false;
    linked_ = false;
    offlineMid_ = -1;
    outbox_.ConnectionLost();
    // The current pause is used before it is doubled, so the first retry comes after kFirstRetry
    // and later ones after 2, 4 and 8 times that, up to kLongestRetry.
    retryAt_ = Clock::now() + retryIn_;
    retryIn_ = std::min<Clock::duration>(retryIn_ * 2, kLongestRetry);
  }

  // What the run's thread handed over since the last look.
  void TakeIncoming(bool& finishing, Clock::time_point& finishBy) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Owed records go in ahead of new ones, which keeps the older first. With 10 queued one batch
    // of 64 is read and the loop stops at 74. The source is called under the lock, so a slow read
    // holds up Record, and it must not call back into the link.
    while (setup_.owed && outbox_.Queued() < kOwedBatch) {
      std::vector<production::OutboxRecord> owed = setup_.owed(kOwedBatch);
      if (owed.empty()) {
        // Run takes the null as the sign that no older records remain to be read.
        setup_.owed = nullptr;
        break;
      }
      owedPulled_ += owed.size();
      for (production::OutboxRecord& record : owed) outbox_.Add(std::move(record));
    }
    for (production::OutboxRecord& record : incoming_) outbox_.Add(std::move(record));
    incoming_.clear();
    if (statusNew_) {
      resendStatus_ = true;
      statusNew_ = false;
      statusToSend_ = status_;
    }
    finishing = finishing_;
    finishBy = finishBy_;
    waiting_ = outbox_.Waiting() + OwedNotPulled();
  }

  // Publishes the status when it changed or the connection is new, and
  // the records the window allows; false when the connection failed.
  bool Send(bool finishing, int& rc) {
    if (resendStatus_ && !statusToSend_.empty()) {
      // Replaces the offline status just before the last publish, so the retained message left on
      // the topic is the running station's.
      if (finishing && otherOnline_) statusToSend_ = otherStatus_;  // the other station runs on
      int mid = 0;
      rc = mosquitto_publish(handle_.get(), &mid, statusTopic_.c_str(), static_cast<int>(statusToSend_.size()),
                             statusToSend_.data(), 1, true);
      if (rc == MOSQ_ERR_OVERSIZE_PACKET) {
        NoteRefusal(MQTT_RC_PACKET_TOO_LARGE, statusTopic_);
        // The connection itself is fine, so the size error is not passed on as a loss. No
        // acknowledgement will come for this status, which is why a finishing run marks it as
        // answered here.
        rc = MOSQ_ERR_SUCCESS;
        mid = -1;
        if (finishing) offlineAcked_ = true;
      } else if (rc != MOSQ_ERR_SUCCESS) {
        return false;
      }
      // Reached only after the publish was taken or given up as too large; on other failures the
      // flag stays set for the next connection.
      resendStatus_ = false;
      statusMid_ = mid;
      if (finishing) offlineMid_ = mid;
    }
    for (const production::OutboxRecord& record : outbox_.TakeToSend(kWindow)) {
      int mid = 0;
      rc = mosquitto_publish(handle_.get(), &mid, recordTopic_.c_str(), static_cast<int>(record.payload.size()),
                             record.payload.data(), 1, false);
      if (rc == MOSQ_ERR_OVERSIZE_PACKET) {
        // Over the maximum packet size the broker announced: it would refuse it.
        NoteRefusal(MQTT_RC_PACKET_TOO_LARGE, recordTopic_);
        outbox_.Refused(record.id);
        rc = MOSQ_ERR_SUCCESS;
        continue;
      }
      if (rc != MOSQ_ERR_SUCCESS) return false;
      // In time although the message is already handed over: acknowledgements are read on this
      // same thread, in a later loop call.
      ids_[mid] = record.id;
    }
    return true;
  }

  // Sleeps at most a second and returns early when the pipe is written to, so callers must check
  // the time again themselves.
  void WaitFor(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1000)));
    Drain();
  }

  // Each round takes what the run handed over, checks for the end, connects if needed, sends, then
  // waits on the socket and the pipe together. Every failure goes through Lost, which makes the
  // next rounds wait before reconnecting.
  void Run() {
    bool tried = false;
    while (true) {
      bool finishing = false;
      Clock::time_point finishBy;
      TakeIncoming(finishing, finishBy);
      const auto now = Clock::now();
      if (finishing) {
        const bool sent = connected_ && outbox_.Queued() == 0 && !setup_.owed &&
                          (statusToSend_.empty() || offlineAcked_);
        // Without a connection a finishing run does not try again: what is left stays owed and is
        // counted below.
        if (!linked_ || sent || now >= finishBy) break;
      }
      if (!linked_) {
        if (now < retryAt_) {
          WaitFor(retryAt_);
          continue;
        }
        // Cleared so that a failure that sets no errno is not explained with an older one.
        errno = 0;
        const auto& url = setup_.access.url;
        // Reconnecting reuses the host and port of the first connect, so that one has to come
        // first, even if it failed.
        const int rc = tried ? mosquitto_reconnect(handle_.get())
                             : mosquitto_connect(handle_.get(), url.host.c_str(), url.port, kKeepAliveSeconds);
        tried = true;
        if (rc != MOSQ_ERR_SUCCESS) {
          Lost(rc, errno);
          continue;
        }
        // Only the socket is up. connected_ follows when the broker's answer is read below, and
        // until then Send is skipped.
        linked_ = true;
      }
      int rc = MOSQ_ERR_SUCCESS;
      if (connected_ && !Send(finishing, rc)) {
        Lost(rc, errno);
        continue;
      }
      // Writability is asked for only when output is pending; an idle socket is nearly always
      // writable and the poll would return at once, over and over.
      pollfd fds[2] = {{mosquitto_socket(handle_.get()), static_cast<short>(POLLIN | (mosquitto_want_write(handle_.get()) ? POLLOUT : 0)), 0},
                       {wake_[0], POLLIN, 0}};
      int timeout = 1000;  // the keep-alive's pings
      if (finishing) {
        // With 300 ms to go the wait is 300 instead of 1000; a limit already past gives 0, never a
        // negative number, which poll takes as forever.
        timeout = static_cast<int>(std::max<long long>(
            0, std::min<long long>(timeout, std::chrono::duration_cast<milliseconds>(finishBy - now).count())));
      }
      ::poll(fds, 2, timeout);
      if (fds[1].revents) Drain();
      errno = 0;
      // A hang-up or error is read too, so that it surfaces as a failed read and reaches Lost.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(handle_.get(), 1);
      // Asked again here because the callbacks run by the read may have queued something to
      // publish.
      if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle_.get())) rc = mosquitto_loop_write(handle_.get(), 1);
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(handle_.get());
      if (rc != MOSQ_ERR_SUCCESS) Lost(rc, errno);
    }
    if (linked_) mosquitto_disconnect(handle_.get());  // a clean end: the broker drops the will
    const std::lock_guard<std::mutex> lock(mutex_);
    // Records can arrive after the last TakeIncoming; they never reached the outbox and are added
    // so that they are not missing from the count.
    waiting_ = outbox_.Waiting() + incoming_.size() + OwedNotPulled();
    refused_ = outbox_.RefusedCount();
    ended_ = true;
    changed_.notify_all();
  }

  Publisher::Setup setup_;
  const std::string recordTopic_, statusTopic_;
  int wake_[2] = {-1, -1};
  Mosquitto handle_;
  std::thread thread_;

  // Shared with the run's thread, under the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<production::OutboxRecord> incoming_;
  std::string status_;
  bool statusNew_ = false;
  bool finishing_ = false;
  Clock::time_point finishBy_{};
  std::optional<BrokerCheck> first_;
  bool ended_ = false;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> refused_{0};
  // Set in Connected without the lock, so it has to be atomic.
  std::atomic<bool> reached_{false};

  // The thread's own.
  production::Outbox outbox_;
  std::map<int, std::string> ids_;  // message id -> record id, while out
  std::string statusToSend_;
  bool linked_ = false;     // the socket is up
  bool connected_ = false;  // the broker accepted the station
  bool resendStatus_ = false;
  int offlineMid_ = -1;
  int statusMid_ = -1;
  // Differs from the -1 of the status ids, and real message ids are positive, so nothing matches
  // before a probe is sent.
  int probeMid_ = -2;
  bool offlineAcked_ = false;
  bool otherOnline_ = false, otherNoted_ = false;
  std::string otherStatus_;
  std::set<std::pair<int, bool>> refusalsNoted_;  // reason, for a record
  std::size_t owedPulled_ = 0;
  bool lostNoted_ = false, refusedNoted_ = false;
  Clock::duration retryIn_ = kFirstRetry;
  Clock::time_point retryAt_{};
};

// Handle for the run's side. It shares the link instead of owning it, so it can go while the
// thread is still stuck in a connect.
class MqttPublisher final : public Publisher {
 public:
  explicit MqttPublisher(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~MqttPublisher() override {
    // Dropped without Finish, it still ends the thread, with no time for waiting records and no
    // offline status.
    if (!finished_) link_->Finish("", milliseconds(0));
  }
  void Record(production::OutboxRecord record) override { link_->Record(std::move(record)); }
  void Status(const std::string& status) override { link_->Status(status); }
  Left Finish(const std::string& offline, milliseconds bound) override {
    finished_ = true;
    return link_->Finish(offline, bound);
  }

 private:
  std::shared_ptr<Link> link_;
  bool finished_ = false;
};

}  // namespace

bool MqttAvailable() { return true; }

// Null only when the client could not be set up. A broker that refuses or does not answer still
// gives a publisher, which goes on trying; first then tells the reason.
std::unique_ptr<Publisher> Publisher::Start(Setup setup, milliseconds bound, const std::function<bool()>& stopped,
                                            BrokerCheck& first) {
  // Taken before setup is moved into the link.
  const std::string where = Where(setup.access);
  auto link = std::make_shared<Link>(std::move(setup));
  if (const auto failed = link->Open()) {
    first = *failed;
    return nullptr;
  }
  auto publisher = std::make_unique<MqttPublisher>(link);
  if (const auto outcome = link->WaitFirst(bound, stopped)) {
    first = *outcome;
  } else {
    first = {BrokerCheck::Kind::kUnreachable, "no answer from the broker at " + where + " within " +
                                                  std::to_string(bound.count() / 1000) + " s"};
  }
  return publisher;
}

// Sets no will, status or records, so the probe is the only message published. Finishing with no
// bound still allows the thread the short grace that Finish adds.
BrokerCheck CheckBroker(const BrokerAccess& access, milliseconds bound, const std::function<bool()>& stopped,
                        const std::string& probeTopic) {
  Publisher::Setup setup;
  setup.access = access;
  setup.probeTopic = probeTopic;
  BrokerCheck check;
  std::unique_ptr<Publisher> publisher = Publisher::Start(std::move(setup), bound, stopped, check);
  if (publisher) publisher->Finish("", milliseconds(0));
  return check;
}

}  // namespace velmora::cli
