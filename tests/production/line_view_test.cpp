// The line view reads what the broker hands it, which anyone with a user on
// the broker may have written: only a station's status or record is taken,
// and what a person sees of it is escaped.

#include "production/line_view.h"

#include "production/line_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::production {
namespace {

TEST(LineViewTest, TakesOnlyAStationsStatusOrRecord) {
  const struct {
    const char* what;
    std::string topic, payload;
    const char* problem;  // empty: taken
  } cases[] = {
      {"a status", "factory/line3/st1/status", R"({"state":"online"})", ""},
      {"a record", "factory/line3/st1/record", R"({"port":"p","result":"ok","time":"t"})", ""},
      {"another prefix", "factory/line4/st1/status", R"({"state":"online"})", "not a station's topic"},
      {"a deeper topic", "factory/line3/st1/x/status", R"({"state":"online"})", "not a station's status or record"},
      {"another kind", "factory/line3/st1/config", R"({"state":"online"})", "not a station's status or record"},
      {"not JSON", "factory/line3/st1/status", "online", "not a JSON object"},
      {"a JSON list", "factory/line3/st1/status", "[1]", "not a JSON object"},
      {"an unknown state", "factory/line3/st1/status", R"({"state":"busy"})", "neither online nor offline"},
      {"too long", "factory/line3/st1/record", std::string(kMaxLineMessage + 1, ' '), "longer than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineView view("factory/line3");
    LineView::Message message;
    std::string problem;
    EXPECT_EQ(view.Take(c.topic, c.payload, message, problem), *c.problem == '\0');
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_EQ(view.Stations().size(), *c.problem == '\0' ? 1u : 0u) << "a refused message leaves no station";
  }
}

// A station keeps since when it is in its state across statuses; the last
// will (no counts, no time) keeps the counts last seen out of the row rather
// than showing zeros; names and values are shown escaped.
TEST(LineViewTest, RowsSayStateSinceCountsAndLastBoard) {
  LineView view("f");
  LineView::Message message;
  std::string problem;
  const auto take = [&](const std::string& station, const std::string& kind, const std::string& payload) {
    ASSERT_TRUE(view.Take("f/" + station + "/" + kind, payload, message, problem)) << problem;
  };
  take("st1", "status",
       R"({"state":"online","since":"08:00","time":"08:05","firmware":{"name":"qor.bin","sha256":"0123456789abcdef"},)"
       R"("counts":{"ok":3,"failed":1,"total":4},"last":{"slot":"p1","result":"ok","time":"08:05"}})");
  EXPECT_EQ(view.Row("st1"),
            "st1  online since 08:00  qor.bin sha256 0123456789ab  ok 3 \u00b7 failed 1 \u00b7 total 4  yield 75.0%  "
            "last: p1 ok at 08:05");
  take("st1", "record", R"({"port":"p2","result":"no-progress","time":"08:06"})");
  EXPECT_NE(view.Row("st1").find("last: p2 no-progress at 08:06"), std::string::npos) << view.Row("st1");
  take("st1", "status", R"({"state":"offline","since":null,"time":null,"counts":null,"last":null})");
  EXPECT_EQ(view.Row("st1").rfind("st1  offline  qor.bin", 0), 0u) << view.Row("st1");
  EXPECT_EQ(view.Row("st1").find("ok 3"), std::string::npos) << "no counts in a last will";

  take("st\x1b[2J", "status", R"({"state":"online","firmware":{"name":"qor.bin","sha256":"ffff"}})");
  EXPECT_EQ(view.Row("st\x1b[2J").find('\x1b'), std::string::npos) << view.Row("st\x1b[2J");
  EXPECT_NE(view.Row("st\x1b[2J").find("[different firmware]"), std::string::npos);
  EXPECT_NE(view.Row("st1").find("[different firmware]"), std::string::npos);
}

// Two runs under one name: the end of one (its offline, or its will) does
// not hide the other while it is online; its own end does.
TEST(LineViewTest, AnotherRunsOfflineDoesNotHideTheOneOnline) {
  LineView view("f");
  LineView::Message message;
  std::string problem;
  const auto take = [&](const char* instance, const char* state) {
    return view.Take("f/st1/status",
                     std::string(R"({"state":")") + state + R"(","instance":")" + instance + R"("})", message,
                     problem);
  };
  ASSERT_TRUE(take("aaaa", "online"));
  EXPECT_FALSE(take("bbbb", "offline"));
  EXPECT_NE(problem.find("two stations share the name st1"), std::string::npos) << problem;
  EXPECT_EQ(view.Row("st1").rfind("st1  online", 0), 0u) << view.Row("st1");
  ASSERT_TRUE(take("aaaa", "offline")) << problem;
  EXPECT_EQ(view.Row("st1").rfind("st1  offline", 0), 0u) << view.Row("st1");
}

// Counts are as wide as a station can send: past 2^63 they stay positive,
// past 2^64 - 1 they are taken as that, and the total never wraps.
TEST(LineViewTest, HugeCountsStayWholeAndNeverWrap) {
  const struct {
    const char* counts;
    const char* shows;
  } cases[] = {
      {R"({"ok":9223372036854775808,"failed":0})", "ok 9223372036854775808 \u00b7 failed 0 \u00b7 total 9223372036854775808"},
      {R"({"ok":18446744073709551615,"failed":5})",
       "ok 18446744073709551615 \u00b7 failed 5 \u00b7 total 18446744073709551615"},
      {R"({"ok":1e30,"failed":-3})", "ok 18446744073709551615 \u00b7 failed 0 \u00b7 total 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts);
    LineView view("f");
    LineView::Message message;
    std::string problem;
    ASSERT_TRUE(view.Take("f/st/status", std::string(R"({"state":"online","counts":)") + c.counts + "}", message,
                          problem))
        << problem;
    EXPECT_NE(view.Row("st").find(c.shows), std::string::npos) << view.Row("st");
    EXPECT_EQ(view.Row("st").find('-'), std::string::npos) << view.Row("st");
  }
}

// The table on a terminal is drawn as a diff: the first frame draws it all,
// a change rewrites only its own row, no change writes nothing, and a table
// taller than the window shows what fits and says how many are left out.
TEST(LineScreenTest, AFrameRewritesOnlyTheRowsThatChanged) {
  LineView view("f");
  LineView::Message message;
  std::string problem;
  const auto status = [&](const std::string& station, int ok) {
    ASSERT_TRUE(view.Take("f/" + station + "/status",
                          R"({"state":"online","counts":{"ok":)" + std::to_string(ok) + R"(,"failed":0}})", message,
                          problem));
  };
  for (int i = 0; i < 500; ++i) status("st" + std::to_string(1000 + i), 1);
  LineScreen screen("mqtt://broker/f");
  const std::string first = screen.Frame(view, 10, 80);
  EXPECT_EQ(first.rfind("\x1b[H\x1b[J", 0), 0u);
  EXPECT_NE(first.find("st1007  online"), std::string::npos);
  EXPECT_EQ(first.find("st1008  online"), std::string::npos) << "only what fits the window";
  EXPECT_NE(first.find("... and 492 more stations"), std::string::npos) << first;
  EXPECT_EQ(screen.Frame(view, 10, 80), "") << "nothing changed";
  status("st1003", 2);
  status("st1400", 5);  // out of the window
  const std::string change = screen.Frame(view, 10, 80);
  EXPECT_EQ(change.rfind("\x1b[5;1Hst1003  online", 0), 0u) << change;
  EXPECT_EQ(change.find("\x1b[", 1), change.rfind("\x1b[K")) << "one row: " << change;
  EXPECT_LT(change.size(), 100u);
  EXPECT_EQ(screen.Frame(view, 12, 80).rfind("\x1b[H\x1b[J", 0), 0u) << "a new window size draws it all";
  EXPECT_EQ(FitColumns("ab\u00b7cd", 3), "ab\u00b7");
}

}  // namespace
}  // namespace velmora::production
