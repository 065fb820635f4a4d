/*
 * Checks the conversion of unsigned seconds since 1970 into calendar fields, the leap-year rule
 * and the title text made from two such stamps.
 */
#include "image/time_stamps.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora {
namespace {

std::string Calendar(std::uint32_t seconds) {
  CalendarTime t{};
  SecondsToCalendar(seconds, t);
  // The text takes 19 characters and its terminator, so 40 leaves room for wrong, longer fields.
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.iDay, t.iMonth, t.iYear, t.iHour,
                t.iMinute, t.iSecond);
  return text;
}

// The rows sit on either side of a change: 31 * 86400 = 2678400 is the first second of February
// 1970, and 951868799 and 951868800 straddle the end of a leap day.
TEST(SecondsToCalendar, ConvertsBoundariesOfDaysMonthsAndYears) {
  const struct {
    std::uint32_t seconds;
    const char* expected;
  } cases[] = {
      {0, "01-01-1970 00:00:00"},
      {2678400, "01-02-1970 00:00:00"},
      {31535999, "31-12-1970 23:59:59"},
      {31536000, "01-01-1971 00:00:00"},
      {946684800, "01-01-2000 00:00:00"},
      {951868799, "29-02-2000 23:59:59"},
      {951868800, "01-03-2000 00:00:00"},
      {978307199, "31-12-2000 23:59:59"},
      {1214827200, "30-06-2008 12:00:00"},
      {2147483647, "19-01-2038 03:14:07"},
      // Time words at and above 0x80000000 are read unsigned: dates after 2038.
      {0x80000000u, "19-01-2038 03:14:08"},
      {0xFFFFFFFFu, "07-02-2106 06:28:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(Calendar(c.seconds), c.expected) << c.seconds;
}

// Century years are leap years only when divisible by 400.
TEST(IsLeapYear, FollowsTheGregorianRule) {
  EXPECT_EQ(IsLeapYear(1900), 0);
  EXPECT_EQ(IsLeapYear(2100), 0);
  EXPECT_EQ(IsLeapYear(1970), 0);
  EXPECT_EQ(IsLeapYear(2000), 1);
  EXPECT_EQ(IsLeapYear(2024), 1);
}

// The stamps are 172,800 seconds apart, exactly two days.
TEST(FormatTimeTitle, ShowsFirstAndLastStampDayFirst) {
  EXPECT_EQ(FormatTimeTitle(1214827200, 1215000000), "[GMT=0]:30-06-2008 12:00:00--02-07-2008 12:00:00");
  EXPECT_EQ(FormatTimeTitle(0, 0), "[GMT=0]:01-01-1970 00:00:00--01-01-1970 00:00:00");
}

}  // namespace
}  // namespace velmora
