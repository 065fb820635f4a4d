// The production record as written: a log removed or replaced during a run
// fails the next record, a torn last line gets its line break first, and
// the longest record the writer makes is one that log summary reads.

#include "production/production_record.h"

#include "production/firmware_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "download/json_text.h"
#include "platform/platform.h"
#include "production/record_limits.h"
#include "production/record_summary.h"
#include "tests/support/temp_dir.h"

namespace velmora::production {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A record written after its file lost its name would reach no one: each
// way of losing it fails the next append with the reason.
TEST(ProductionRecordTest, ALogRemovedOrReplacedFailsTheNextAppend) {
  const struct {
    const char* what;
    void (*act)(const std::string& folder, const std::string& log);
    const char* says;
  } cases[] = {
      {"the file removed", [](const std::string&, const std::string& log) { fs::remove(log); }, "was removed"},
      {"its folder removed", [](const std::string& folder, const std::string&) { fs::remove_all(folder); },
       "was removed"},
      {"the file renamed", [](const std::string&, const std::string& log) { fs::rename(log, log + ".old"); },
       "was removed"},
      {"another file put in its place",
       [](const std::string&, const std::string& log) {
         WriteAll(log + ".new", "");
         fs::rename(log + ".new", log);
       },
       "was replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string folder = temp / "records";
    fs::create_directory(folder);
    const std::string log = folder + "/line3.jsonl";
    std::string error;
    const std::unique_ptr<AppendFile> file = OpenAppendFile(log, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->AppendLine("{\"attempt\":1}\n", error)) << error;
    c.act(folder, log);
    EXPECT_FALSE(file->AppendLine("{\"attempt\":2}\n", error));
    EXPECT_NE(error.find("cannot write to " + log + ": it " + c.says), std::string::npos) << error;
  }
}

// A fragment without its line break (a full disk, a writer killed mid-line)
// is followed by a line break before the next record: the reader skips the
// fragment alone and reads the record.
TEST(ProductionRecordTest, ATornLastLineGetsItsLineBreakBeforeTheNextRecord) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  const std::string fragment = "{\"schema\":1,\"time\":\"2026-12-15T08:";
  WriteAll(log, fragment);
  std::string error;
  std::unique_ptr<AppendFile> file = OpenAppendFile(log, error);
  ASSERT_TRUE(file) << error;
  ProductionRecord record(std::move(file), RecordContext{"line 3", "ann", "", "1.0", "host", {}});
  ASSERT_TRUE(record.Write({"/dev/ttyUSB0", 1, true, "ok", "", 9081, 0.5, {}}, error)) << error;
  const std::string text = ReadAll(log);
  ASSERT_EQ(text.rfind(fragment + "\n{\"schema\":1,", 0), 0u) << text;
  ASSERT_TRUE(record.Write({"/dev/ttyUSB1", 1, true, "ok", "", 9081, 0.5, {}}, error)) << error;
  std::istringstream in(ReadAll(log));
  const RecordSummary summary = SummarizeRecords(in, std::nullopt, nullptr);
  EXPECT_EQ(summary.records, 2u);
  ASSERT_EQ(summary.problems.size(), 1u);
  EXPECT_EQ(summary.problems[0].rfind("line 1: ", 0), 0u) << summary.problems[0];
}

// Each record carries an id of its own, a random UUID, that the caller is
// given with the line as written; log summary reads lines written before
// records had ids and those written after alike.
TEST(ProductionRecordTest, EachRecordCarriesItsOwnIdAndOldAndNewLinesAreRead) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  const std::string before = "{\"schema\":1,\"time\":\"2026-12-15T08:00:00.000Z\",\"station\":\"line 3\","
                             "\"result\":\"ok\",\"final\":true}\n";
  WriteAll(log, before);
  std::string error;
  std::unique_ptr<AppendFile> file = OpenAppendFile(log, error);
  ASSERT_TRUE(file) << error;
  ProductionRecord record(std::move(file), RecordContext{"line 3", "ann", "", "1.0", "host", {}});
  WrittenRecord first, second;
  ASSERT_TRUE(record.Write({"/dev/ttyUSB0", 1, true, "ok", "", 9081, 0.5, {}}, error, &first)) << error;
  ASSERT_TRUE(record.Write({"/dev/ttyUSB1", 1, true, "ok", "", 9081, 0.5, {}}, error, &second)) << error;
  EXPECT_EQ(ReadAll(log), before + first.line + "\n" + second.line + "\n");
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const WrittenRecord* written : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(written->id, uuid4)) << written->id;
    EXPECT_EQ(Json::parse(written->line)["id"], written->id);
  }
  EXPECT_NE(first.id, second.id);
  std::istringstream in(ReadAll(log));
  const RecordSummary summary = SummarizeRecords(in, std::nullopt, nullptr);
  EXPECT_EQ(summary.records, 3u);
  EXPECT_TRUE(summary.problems.empty()) << summary.problems[0];
}

// Every field at the longest the run accepts, each byte one that JSON
// writes as six, and a message far beyond its bound (a hook's command
// repeated): the record is still one log summary reads, and its message
// keeps its beginning and its end.
TEST(ProductionRecordTest, TheLongestRecordTheWriterMakesIsRead) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  const std::string longest(kMaxRecordFieldBytes, '\x01');
  RecordContext context{longest, longest, longest, "1.0", "host", {}};
  context.firmware.name = "/srv/firmware/" + std::string(240, 'f') + "/qor.bin";
  const std::string message = "the command before attempt 1 (" + std::string(200 * 1024, '\x02') +
                              ") failed with exit code 7; it said: hub port 3 did not answer";
  std::string error;
  std::unique_ptr<AppendFile> file = OpenAppendFile(log, error);
  ASSERT_TRUE(file) << error;
  ProductionRecord record(std::move(file), context);
  ASSERT_TRUE(record.Write({"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", 1, false, "hook", message, 0, 0, {}},
                           error))
      << error;
  const std::string text = ReadAll(log);
  std::istringstream in(text);
  const RecordSummary summary = SummarizeRecords(in, std::nullopt, nullptr);
  EXPECT_EQ(summary.records, 1u);
  EXPECT_TRUE(summary.problems.empty()) << summary.problems[0];
  const Json read = Json::parse(text);
  EXPECT_EQ(read["label"], longest);
  const std::string kept = read["message"];
  EXPECT_LE(kept.size(), kMaxRecordMessageBytes);
  EXPECT_EQ(kept.rfind("the command before attempt 1 (\x02", 0), 0u);
  EXPECT_NE(kept.find("\x02 ... \x02"), std::string::npos);
  const std::string end = "it said: hub port 3 did not answer";
  EXPECT_EQ(kept.substr(kept.size() - end.size()), end);
}

// A shortened text keeps whole UTF-8 sequences on both sides of the cut.
TEST(ProductionRecordTest, ShortenedTextNeverSplitsACharacter) {
  std::string euros;
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";  // U+20AC, three bytes each
  const std::string shortened = ShortenedText(euros, 32);
  EXPECT_LE(shortened.size(), 32u);
  const std::size_t join = shortened.find(" ... ");
  ASSERT_NE(join, std::string::npos) << shortened;
  EXPECT_EQ(join % 3, 0u) << shortened;
  EXPECT_EQ((shortened.size() - join - 5) % 3, 0u) << shortened;
  EXPECT_EQ(ShortenedText(euros, euros.size()), euros);
}

// The firmware is named by its file's name in statuses, records, the page
// and line, however it was given; the path as given stays beside it.
TEST(FirmwareIdentityTest, TheNameIsTheFilesAndThePathIsKept) {
  const struct {
    const char* given;
    const char* name;
  } cases[] = {
      {"/srv/firmware/batch 7/qor.bin", "qor.bin"},
      {"../qor.bin", "qor.bin"},
      {"qor.bin", "qor.bin"},
      {"f\u00efrmw\u00e4re/\u65e5\u672c.bin", "\u65e5\u672c.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const FirmwareIdentity identity = FirmwareIdentity::Of(c.given, FirmwareSummary{}, ImageHeader{});
    EXPECT_EQ(identity.name, c.name);
    EXPECT_EQ(identity.ToJson()["name"], c.name);
    EXPECT_EQ(identity.ToJson()["path"], c.given);
  }
}

}  // namespace
}  // namespace velmora::production
