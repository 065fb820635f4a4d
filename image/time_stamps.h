#pragma once
// Record time stamps: seconds since 1970-01-01 00:00:00 UTC turned into a
// calendar date, and the window title that shows the first and last record.

#include <cstdint>
#include <string>

namespace velmora {

struct CalendarTime {
  std::int32_t iYear;
  std::int32_t iMonth;   // 1-12
  std::int32_t iDay;     // 1-31
  std::int32_t iHour;    // 0-23
  std::int32_t iMinute;  // 0-59
  std::int32_t iSecond;  // 0-59
};

// Month lengths of a common year, January first.
extern const int g_anMonthDays[12];

// Nonzero (1) for a Gregorian leap year, 0 otherwise.
int IsLeapYear(std::int32_t year);

// Converts a time word to UTC calendar time. Time words are unsigned in the
// file and are read unsigned here, so 0x80000000 and above give dates from
// 2038 up to 07-02-2106 06:28:15 instead of dates before 1970.
void SecondsToCalendar(std::uint32_t seconds, CalendarTime& out);

// "[GMT=0]:DD-MM-YYYY hh:mm:ss--DD-MM-YYYY hh:mm:ss" for the first and last time stamp.
std::string FormatTimeTitle(std::uint32_t firstTime, std::uint32_t lastTime);

}  // namespace velmora
