/*
 * Keeps the latest state of each station heard under one topic prefix and renders it as table
 * rows. Take checks the topic, then the size, then the JSON, and only then updates the station's
 * entry in stations_, which Row and Stations read. Free text is stored as it arrived and passes
 * through ShownText when a row is built. Row looks its station up with at(), which throws for a
 * name that has no entry.
 */
#include "production/line_view.h"

#include <cstdio>
#include <limits>

#include "production/display_text.h"

namespace velmora::production {

namespace {

std::string TextOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A count from the network: a whole number from 0 up, clamped to the widest
// count (a number past it arrives as a floating-point one); anything else is 0.
std::uint64_t CountOf(const Json& counts, const char* key) {
  // The parser stores negative integers as signed, so -1 gives 0, and so does 3.0, a float below
  // the limit.
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  const auto found = counts.find(key);
  if (found == counts.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_float() && found->get<double>() >= 18446744073709551615.0) return kMost;
  return 0;
}

// "SLOT RESULT at TIME" of a record or of a status's last board.
std::string LastOf(const Json& last, const char* slotKey) {
  if (!last.is_object()) return {};
  return TextOf(last, slotKey) + " " + TextOf(last, "result") + " at " + TextOf(last, "time");
}

}  // namespace

bool LineView::Take(const std::string& topic, const std::string& payload, Message& message, std::string& problem) {
  const std::string head = prefix_ + "/";
  const auto slash = topic.rfind('/');
  // With prefix "a/line", head has 7 characters: "a/line/s1/status" has its last slash at 9,
  // giving station "s1" and kind "status". In "a/line/status" that slash is at 6, so it is refused
  // before the subtraction below could wrap.
  if (topic.rfind(head, 0) != 0 || slash == std::string::npos || slash < head.size()) {
    problem = "not a station's topic";
    return false;
  }
  message.station = topic.substr(head.size(), slash - head.size());
  message.kind = topic.substr(slash + 1);
  if (message.station.find('/') != std::string::npos || (message.kind != "status" && message.kind != "record")) {
    problem = "not a station's status or record";
    return false;
  }
  if (payload.size() > kMaxLineMessage) {
    problem = "longer than " + std::to_string(kMaxLineMessage / 1024) + " KiB";
    return false;
  }
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // one check below covers both cases.
  message.payload = Json::parse(payload, nullptr, false);
  if (!message.payload.is_object()) {
    problem = "not a JSON object";
    return false;
  }
  // A record changes only the last board. A station first heard of this way has an empty state
  // until its status arrives.
  if (message.kind == "record") {
    stations_[message.station].last = LastOf(message.payload, "port");
    return true;
  }
  const std::string state = TextOf(message.payload, "state");
  if (state != "online" && state != "offline") {
    problem = "a status whose state is neither online nor offline";
    return false;
  }
  StationView& view = stations_[message.station];
  // Two stations given one name: the end of one (its offline, or its will)
  // does not hide the other, which is still online.
  const std::string instance = TextOf(message.payload, "instance");
  // Both instances must be known for a refusal. If A is online and B then reports online, B
  // becomes the instance held here, and A's later offline is refused while B's own is accepted.
  if (state == "offline" && view.state == "online" && !instance.empty() && !view.instance.empty() &&
      instance != view.instance) {
    problem = "the offline status of another run under the name (instance " + instance + ") while instance " +
              view.instance + " is online: two stations share the name " + message.station;
    return false;
  }
  view.instance = instance;
  const std::string since = TextOf(message.payload, "since");
  // Must run before view.state is overwritten. Without a "since", a repeated state keeps its first
  // time: online at 10:00 and again at 10:05 stays 10:00, and offline at 10:07 moves it to 10:07.
  if (state != view.state || !since.empty()) view.since = since.empty() ? TextOf(message.payload, "time") : since;
  view.state = state;
  // A status without them (a foreign one) leaves the firmware as last seen.
  if (const Json firmware = message.payload.value("firmware", Json()); firmware.is_object()) {
    view.firmware = TextOf(firmware, "name");
    view.sha256 = TextOf(firmware, "sha256");
  }
  const Json counts = message.payload.value("counts", Json());
  // A status without counts hides the numbers in Row, so old totals are not shown as current.
  view.counted = counts.is_object();
  if (view.counted) {
    view.ok = CountOf(counts, "ok");
    view.failed = CountOf(counts, "failed");
  }
  if (const Json last = message.payload.value("last", Json()); last.is_object()) view.last = LastOf(last, "slot");
  return true;
}

// An unknown hash neither marks a row nor causes a mark. The comparison has no majority: with two
// stations on one image and a third on another, all three are marked.
bool LineView::DifferentFirmware(const std::string& station) const {
  const std::string& mine = stations_.at(station).sha256;
  for (const auto& [name, view] : stations_) {
    if (name != station && !view.sha256.empty() && !mine.empty() && view.sha256 != mine) return true;
  }
  return false;
}

std::string LineView::Row(const std::string& station) const {
  const StationView& view = stations_.at(station);
  std::string row = ShownText(station) + "  " + (view.state.empty() ? "(no status yet)" : view.state);
  if (!view.since.empty()) row += " since " + ShownText(view.since);
  if (!view.sha256.empty()) row += "  " + ShownText(view.firmware) + " sha256 " + ShownText(view.sha256.substr(0, 12));
  if (view.counted) {
    // The total of two huge counts stays at the widest count instead of wrapping.
    const std::uint64_t total = view.ok > std::numeric_limits<std::uint64_t>::max() - view.failed
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : view.ok + view.failed;
    row += "  ok " + std::to_string(view.ok) + " \u00b7 failed " + std::to_string(view.failed) + " \u00b7 total " +
           std::to_string(total);
    // Skips the division when no board has ended; 47 ok and 3 failed give "yield 94.0%".
    if (total > 0) {
      char yield[32];
      std::snprintf(yield, sizeof yield, "  yield %.1f%%", 100.0 * static_cast<double>(view.ok) / static_cast<double>(total));
      row += yield;
    }
  }
  if (!view.last.empty()) row += "  last: " + ShownText(view.last);
  if (DifferentFirmware(station)) row += "  [different firmware]";
  return row;
}

std::vector<std::string> LineView::Stations() const {
  std::vector<std::string> names;
  for (const auto& entry : stations_) names.push_back(entry.first);
  return names;
}

}  // namespace velmora::production
