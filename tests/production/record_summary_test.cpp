// The production record read back: totals, --since, CSV quoting, and lines
// that are not records (garbage, or longer than any record) counted, not read.

#include "production/record_summary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora::production {
namespace {

std::string Record(const std::string& time, const std::string& station, const std::string& result,
                   const std::string& message = "") {
  return "{\"schema\":1,\"time\":\"" + time + "\",\"station\":\"" + station + "\",\"port\":\"/dev/ttyUSB0\"," +
         "\"firmware\":{\"name\":\"qor.bin\",\"sha256\":\"0123456789abcdef\"},\"attempt\":1,\"result\":\"" + result +
         "\",\"message\":\"" + message + "\",\"usb\":{\"serial\":\"A5\"},\"bytes\":9081,\"seconds\":0.5}\n";
}

TEST(RecordSummaryTest, TotalsPerResultStationAndFirmwareSinceATime) {
  std::istringstream in(Record("2026-12-14T23:59:59.999Z", "line 1", "ok") +
                        Record("2026-12-15T08:00:00.000Z", "line 1", "ok") +
                        Record("2026-12-15T09:00:00.000Z", "line 2", "no-progress") + "\n" + "not json\n" +
                        std::string(kMaxRecordLine + 10, 'x') + "\n" + Record("2026-12-15T10:00:00.000Z", "", "ok"));
  const RecordSummary summary = SummarizeRecords(in, "2026-12-15", nullptr);
  EXPECT_EQ(summary.records, 3u);
  EXPECT_EQ(summary.perResult.at("ok"), 2u);
  EXPECT_EQ(summary.perResult.at("no-progress"), 1u);
  EXPECT_EQ(summary.perStation.at("line 1"), 1u);
  EXPECT_EQ(summary.perStation.at(""), 1u);
  EXPECT_EQ(summary.perFirmware.at("qor.bin (sha256 0123456789ab)"), 3u);
  ASSERT_EQ(summary.problems.size(), 2u);
  EXPECT_EQ(summary.problems[0], "line 5: not a record");
  EXPECT_EQ(summary.problems[1], "line 6: longer than 64 KiB, not a record");
}

TEST(RecordSummaryTest, CsvQuotesAsRfc4180Says) {
  const struct {
    std::string text, field;
  } cases[] = {{"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""}};
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field);
  std::istringstream in(Record("2026-12-15T08:00:00.000Z", "line, 1", "lost", "gone: \\\"COM3\\\""));
  std::ostringstream csv;
  SummarizeRecords(in, "", &csv);
  EXPECT_EQ(csv.str(),
            "time,station,operator,label,port,device,usb_serial,firmware,sha256,attempt,result,message,bytes,seconds\r\n"
            "2026-12-15T08:00:00.000Z,\"line, 1\",,,/dev/ttyUSB0,,A5,qor.bin,0123456789abcdef,1,lost,"
            "\"gone: \"\"COM3\"\"\",9081,0.5\r\n");
}

}  // namespace
}  // namespace velmora::production
