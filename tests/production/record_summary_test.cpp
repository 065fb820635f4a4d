// The production record read back: boards counted by the attempt that
// decided them, --since as a moment, CSV quoting and formula cells, and lines
// that are not records (garbage, wrong kinds, torn, too long) counted and the
// first few named, whatever their number.

#include "production/record_summary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "download/json_text.h"

namespace velmora::production {
namespace {

Json RecordJson(const std::string& time, const std::string& station, const std::string& result,
                const std::string& message = "") {
  return Json{{"schema", 1},
              {"time", time},
              {"station", station},
              {"port", "/dev/ttyUSB0"},
              {"usb", {{"serial", "A5"}}},
              {"firmware", {{"name", "qor.bin"}, {"sha256", "0123456789abcdef"}}},
              {"attempt", 1},
              {"result", result},
              {"message", message},
              {"bytes", 9081},
              {"seconds", 0.5}};
}

std::string Record(const std::string& time, const std::string& station, const std::string& result,
                   const std::string& message = "") {
  return JsonText(RecordJson(time, station, result, message)) + "\n";
}

std::string Attempt(const std::string& station, const std::string& result, bool final) {
  Json record = RecordJson("2026-12-15T08:00:00.000Z", station, result);
  record["final"] = final;
  return JsonText(record) + "\n";
}

RecordSummary Summarize(const std::string& text, const std::string& since = "") {
  std::istringstream in(text);
  return SummarizeRecords(in, since.empty() ? std::nullopt : ParseUtcTime(since), nullptr);
}

TEST(RecordSummaryTest, TotalsPerResultStationAndFirmwareSinceATime) {
  const RecordSummary summary = Summarize(
      Record("2026-12-14T23:59:59.999Z", "line 1", "ok") + Record("2026-12-15T08:00:00.000Z", "line 1", "ok") +
          Record("2026-12-15T09:00:00.000Z", "line 2", "no-progress") + "\n" + "not json\n" +
          std::string(kMaxRecordLine + 10, 'x') + "\n" + Record("2026-12-15T10:00:00.000Z", "", "ok"),
      "2026-12-15");
  EXPECT_EQ(summary.records, 3u);
  EXPECT_EQ(summary.boards, 3u);
  EXPECT_EQ(summary.perResult.at("ok"), 2u);
  EXPECT_EQ(summary.perResult.at("no-progress"), 1u);
  EXPECT_EQ(summary.perStation.at("line 1"), 1u);
  EXPECT_EQ(summary.perStation.at(""), 1u);
  EXPECT_EQ(summary.perFirmware.at("qor.bin (sha256 0123456789ab)"), 3u);
  EXPECT_EQ(summary.problemLines, 2u);
  ASSERT_EQ(summary.problems.size(), 2u);
  EXPECT_EQ(summary.problems[0], "line 5: not a record");
  EXPECT_EQ(summary.problems[1], "line 6: longer than 64 KiB, not a record");
}

// A board retried twice and then done is one board, ok, with two retried
// attempts beside it; records without "final" (older logs) are boards each.
TEST(RecordSummaryTest, CountsBoardsByTheAttemptThatDecidedThem) {
  const RecordSummary summary = Summarize(
      Attempt("line 1", "no-progress", false) + Attempt("line 1", "port", false) + Attempt("line 1", "ok", true) +
      Attempt("line 1", "no-progress", true) + Record("2026-12-15T08:00:00.000Z", "line 2", "ok") +
      Record("2026-12-15T08:00:01.000Z", "line 2", "ok"));
  EXPECT_EQ(summary.records, 6u);
  EXPECT_EQ(summary.boards, 4u);
  EXPECT_EQ(summary.perResult, (std::map<std::string, std::size_t>{{"no-progress", 1}, {"ok", 3}}));
  EXPECT_EQ(summary.retried, (std::map<std::string, std::size_t>{{"no-progress", 1}, {"port", 1}}));
  EXPECT_EQ(summary.perStation, (std::map<std::string, std::size_t>{{"line 1", 2}, {"line 2", 2}}));
  EXPECT_EQ(summary.perFirmware.at("qor.bin (sha256 0123456789ab)"), 4u);
  EXPECT_EQ(summary.problemLines, 0u);
}

// A field of the wrong kind makes the line "not a record", named with the
// field, as a line that does not parse is; the record after it is read.
TEST(RecordSummaryTest, FieldsOfTheWrongKindAreNotARecord) {
  const struct {
    const char* field;
    Json value;
    std::string problem;  // empty: still a record
  } cases[] = {
      {"firmware", nullptr, "firmware is null, not an object"},
      {"firmware", 5, "firmware is 5, not an object"},
      {"firmware", "qor.bin", "firmware is text, not an object"},
      {"firmware", Json::array({"qor.bin"}), "firmware is a list, not an object"},
      {"firmware", {{"name", "qor.bin"}, {"sha256", 12}}, "firmware.sha256 is 12, not text"},
      {"firmware", {{"name", nullptr}}, "firmware.name is null, not text"},
      {"station", 7, "station is 7, not text"},
      {"attempt", "1", "attempt is text, not a whole number"},
      {"attempt", -1, "attempt is -1, not a whole number"},
      {"bytes", 1.5, "bytes is 1.5, not a whole number"},
      {"seconds", "0.5", "seconds is text, not a number"},
      {"usb", "A5", "usb is text, not an object or null"},
      {"usb", {{"serial", 5}}, "usb.serial is 5, not text"},
      {"final", "yes", "final is text, not true or false"},
      {"result", nullptr, "result is null, not text"},
      {"time", 1765785600, "time is 1765785600, not text"},
      {"time", "yesterday", "time is not an ISO 8601 time"},
      {"usb", nullptr, ""},          // no USB adapter behind the port
      {"newer_field", Json::array(), ""},  // a newer writer's field
  };
  for (const auto& c : cases) {
    Json record = RecordJson("2026-12-15T08:00:00.000Z", "line 1", "ok");
    record[c.field] = c.value;
    const RecordSummary summary = Summarize(JsonText(record) + "\n" + Record("2026-12-15T09:00:00.000Z", "", "ok"));
    SCOPED_TRACE(JsonText(record));
    if (c.problem.empty()) {
      EXPECT_EQ(summary.records, 2u);
      EXPECT_EQ(summary.problemLines, 0u);
      continue;
    }
    EXPECT_EQ(summary.records, 1u);
    EXPECT_EQ(summary.problemLines, 1u);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_EQ(summary.problems[0], "line 1: not a record (" + c.problem + ")");
  }
}

// Every bad line is counted; only the first kNamedProblems are kept.
TEST(RecordSummaryTest, ManyBadLinesAreCountedButFewAreNamed) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += i % 2 ? "x\n" : "{}\n";
  const RecordSummary summary = Summarize(text + Record("2026-12-15T08:00:00.000Z", "", "ok"));
  EXPECT_EQ(summary.records, 1u);
  EXPECT_EQ(summary.problemLines, 50000u);
  ASSERT_EQ(summary.problems.size(), kNamedProblems);
  EXPECT_EQ(summary.problems[0], "line 1: not a record (no time)");
  EXPECT_EQ(summary.problems[19], "line 20: not a record");
}

// A write cut short leaves a fragment; whether the next record was appended
// on a line of its own or (by an older writer) to the fragment, only the
// fragment is lost.
TEST(RecordSummaryTest, ATornFragmentLosesOnlyItself) {
  const std::string fragment = "{\"schema\":1,\"time\":\"2026-12-15T08:00:00.000Z\",\"station\":\"line 1\",\"por";
  const struct {
    std::string text, problem;
  } cases[] = {
      {fragment + "\n" + Record("2026-12-15T08:00:01.000Z", "line 2", "ok"), "line 1: not a record"},
      {fragment + Record("2026-12-15T08:00:01.000Z", "line 2", "ok"),
       "line 1: a record cut short, then a whole one that was read"},
      {"{\"schema\":1,\"ti" + fragment + Record("2026-12-15T08:00:01.000Z", "line 2", "ok"),
       "line 1: a record cut short, then a whole one that was read"},
  };
  for (const auto& c : cases) {
    const RecordSummary summary = Summarize(c.text);
    EXPECT_EQ(summary.records, 1u) << c.text;
    EXPECT_EQ(summary.perStation.count("line 2"), 1u) << c.text;
    ASSERT_EQ(summary.problems.size(), 1u) << c.text;
    EXPECT_EQ(summary.problems[0], c.problem);
  }
}

// --since: a date, or a time with or without seconds, T or a space, Z or an
// offset (none: UTC); compared as moments, not as text.
TEST(RecordSummaryTest, SinceIsADateOrATimeInUtcOrWithAnOffset) {
  const struct {
    const char* text;
    const char* utc;  // nullptr: not a time
  } cases[] = {
      {"2026-12-17", "2026-12-17T00:00:00Z"},
      {"2026-12-17T13:00", "2026-12-17T13:00:00Z"},
      {"2026-12-17 13:00", "2026-12-17T13:00:00Z"},
      {"2026-12-17T13:00:30", "2026-12-17T13:00:30Z"},
      {"2026-12-17T13:00:30Z", "2026-12-17T13:00:30Z"},
      {"2026-12-17T13:00:30.25Z", "2026-12-17T13:00:30.25Z"},
      {"2026-12-17T13:00:30.123456789Z", "2026-12-17T13:00:30.123456Z"},
      {"2026-12-17T13:00+01:00", "2026-12-17T12:00:00Z"},
      {"2026-12-17 13:00:00-05:30", "2026-12-17T18:30:00Z"},
      {"2026-12-31T23:30-01:00", "2027-01-01T00:30:00Z"},
      {"2027-01-01T00:30+01:00", "2026-12-31T23:30:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"1970-01-01T00:00Z", "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2026-02-29", nullptr},
      {"2100-02-29", nullptr},
      {"2026-13-01", nullptr},
      {"2026-12-32", nullptr},
      {"2026-12-17T24:00", nullptr},
      {"2026-12-17T13:60", nullptr},
      {"2026-12-17T13", nullptr},
      {"2026-12-17T13:00+01", nullptr},
      {"2026-12-17T13:00+1:00", nullptr},
      {"2026-12-17T13:00+24:00", nullptr},
      {"2026-12-17T13:00:30.", nullptr},
      {"2026-12-17T13:00 garbage", nullptr},
      {"2026-12-17Z", nullptr},
      {"2026-12", nullptr},
      {"26-12-17", nullptr},
      {"garbage", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<UtcTime> time = ParseUtcTime(c.text);
    if (!c.utc) {
      EXPECT_FALSE(time) << c.text << " read as " << UtcTimeText(*time);
      continue;
    }
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(UtcTimeText(*time), c.utc) << c.text;
  }

  const std::string records =
      Record("2026-12-17T08:00:00.000Z", "a", "ok") + Record("2026-12-17T11:59:59.999Z", "b", "ok") +
      Record("2026-12-17T12:00:00.000Z", "c", "ok") + Record("2026-12-17T14:00:00.000Z", "d", "ok");
  EXPECT_EQ(Summarize(records, "2026-12-17 13:00").records, 1u);  // as text, every record of the day
  EXPECT_EQ(Summarize(records, "2026-12-17T13:00+01:00").records, 2u);
  EXPECT_EQ(Summarize(records, "2026-12-17T11:59:59.999").records, 3u);
  EXPECT_EQ(Summarize(records, "2026-12-17").records, 4u);
}

TEST(RecordSummaryTest, CsvQuotesAsRfc4180SaysAndDefusesFormulas) {
  const struct {
    std::string text, field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=b-c", "a=b-c"},
      {"'quoted", "'quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
  std::istringstream in(Record("2026-12-15T08:00:00.000Z", "line, 1", "lost", "gone: \"COM3\"") +
                        Attempt("=cmd|' /C calc'!A0", "ok", true));
  std::ostringstream csv;
  SummarizeRecords(in, std::nullopt, &csv);
  EXPECT_EQ(csv.str(),
            "time,station,operator,label,port,device,usb_serial,firmware,sha256,attempt,result,message,bytes,seconds,"
            "final\r\n"
            "2026-12-15T08:00:00.000Z,\"line, 1\",,,/dev/ttyUSB0,,A5,qor.bin,0123456789abcdef,1,lost,"
            "\"gone: \"\"COM3\"\"\",9081,0.5,\r\n"
            "2026-12-15T08:00:00.000Z,'=cmd|' /C calc'!A0,,,/dev/ttyUSB0,,A5,qor.bin,0123456789abcdef,1,ok,,9081,0.5,"
            "true\r\n");
}

// An output that fails (a full disk) stops the reading: nothing more is
// written, and the caller sees the failed stream.
TEST(RecordSummaryTest, StopsReadingOnceTheCsvOutputFails) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += Record("2026-12-15T08:00:00.000Z", "line 1", "ok");
  std::istringstream in(text);
  std::ostringstream csv;
  csv.setstate(std::ios::badbit);
  const RecordSummary summary = SummarizeRecords(in, std::nullopt, &csv);
  EXPECT_EQ(summary.records, 0u);
}

}  // namespace
}  // namespace velmora::production
