// What a station publishes besides its records: where (the URL read, the
// topic levels refused) and its status, handed on at a board's end and at
// most once a second while boards write.

#include "production/publish_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production/publish_url.h"

namespace velmora::production {
namespace {

TEST(PublishUrlTest, ReadsWhatAStationNeedsAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    bool tls;
    const char* user;
    const char* address;
    const char* prefix;
    const char* says;  // for a refused URL, a part of the reason
  } cases[] = {
      {"mqtt://broker/factory/line3", true, false, "", "broker:1883", "factory/line3", ""},
      {"mqtts://st1@broker.example:9883/line3", true, true, "st1", "broker.example:9883", "line3", ""},
      {"mqtts://st1@[::1]/line3", true, true, "st1", "[::1]:8883", "line3", ""},
      {"mqtt://st1:hunter2@broker/line3", false, false, "", "", "", "holds a password"},
      {"http://broker/line3", false, false, "", "", "", "does not start with mqtt://"},
      {"mqtt://broker", false, false, "", "", "", "names no topic prefix"},
      {"mqtt://broker/", false, false, "", "", "", "names no topic prefix"},
      {"mqtt://broker/factory//line3", false, false, "", "", "", "empty level"},
      {"mqtt://broker/factory/#", false, false, "", "", "", "'#'"},
      {"mqtt://broker/+/line3", false, false, "", "", "", "'+'"},
      {"mqtt://broker:0/line3", false, false, "", "", "", "port"},
      {"mqtt://broker:70000/line3", false, false, "", "", "", "port"},
      {"mqtt://broker:/line3", false, false, "", "", "", "port"},
      {"mqtt://@broker/line3", false, false, "", "", "", "empty user"},
      {"mqtt:///line3", false, false, "", "", "", "names no broker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PublishUrl url;
    std::string error;
    ASSERT_EQ(ParsePublishUrl(c.text, url, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(error.find("hunter2"), std::string::npos) << "a password is never repeated";
      continue;
    }
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.Address(), c.address);
    EXPECT_EQ(url.prefix, c.prefix);
  }
}

class MovedClock final : public Clock {
 public:
  TimePoint Now() const override { return now; }
  TimePoint now{};
};

// The status goes out as the run starts and at every board's end; while
// boards only write, at most once a second, and not at all when nothing
// changed. The counts come from the boards' ends; the will has none.
TEST(StatusWatcherTest, SendsOnStartEveryEndAndAtMostOnceASecondBetween) {
  MovedClock clock;
  std::vector<Json> sent;
  FirmwareIdentity firmware;
  firmware.name = "qor.bin";
  firmware.sha256 = std::string(64, 'a');
  StatusWatcher status("st1", firmware, clock, [&sent](const std::string& text) { sent.push_back(Json::parse(text)); });
  status.Header({"/dev/ttyUSB0", "/dev/ttyUSB1"}, false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["state"], "online");
  EXPECT_EQ(sent[0]["slots"], Json::parse(R"([{"slot":"/dev/ttyUSB0","state":"waiting"},{"slot":"/dev/ttyUSB1","state":"waiting"}])"));

  status.BoardStarted("/dev/ttyUSB0");
  status.BoardRunning("/dev/ttyUSB0");
  clock.now += std::chrono::milliseconds(999);
  status.Tick({});
  EXPECT_EQ(sent.size(), 1u) << "not within a second of the last";
  clock.now += std::chrono::milliseconds(1);
  status.Tick({});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["slots"][0]["state"], "writing");
  clock.now += std::chrono::seconds(5);
  status.Tick({});
  EXPECT_EQ(sent.size(), 2u) << "nothing changed";

  BoardResult done;
  done.port = "/dev/ttyUSB0";
  done.ok = true;
  BoardResult failed;
  failed.port = "/dev/ttyUSB1";
  failed.ok = false;
  failed.reason = "no-progress";
  status.BoardEnded(done);
  status.BoardEnded(failed);
  ASSERT_EQ(sent.size(), 4u) << "every end at once";
  EXPECT_EQ(sent[3]["counts"], Json::parse(R"({"ok":1,"failed":1,"total":2})"));
  EXPECT_EQ(sent[3]["last"]["result"], "no-progress");
  EXPECT_EQ(sent[3]["firmware"], Json::parse(R"({"name":"qor.bin","sha256":")" + firmware.sha256 + "\"}"));

  const Json offline = Json::parse(status.Offline());
  EXPECT_EQ(offline["state"], "offline");
  EXPECT_EQ(offline["counts"]["total"], 2);
  const Json will = Json::parse(status.Will());
  EXPECT_EQ(will["state"], "offline");
  EXPECT_TRUE(will["counts"].is_null()) << "the broker sends it later, when the counts are unknown";
  EXPECT_TRUE(will["time"].is_null()) << "and so is the time";
}

}  // namespace
}  // namespace velmora::production
