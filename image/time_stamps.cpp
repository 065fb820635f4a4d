/*
 * Turns an unsigned count of seconds since 1970 into calendar fields, and two such counts into one
 * title line. The conversion peels off whole years, then whole months, and reads the day and time
 * from what is left. No time zone is applied, and nothing here changes shared state.
 */
#include "image/time_stamps.h"

#include <cstdio>

namespace velmora {

namespace {
constexpr std::uint32_t kSecondsPerDay = 86400;

std::uint32_t DaysInMonth(int monthIndex, std::int32_t year) {
  const bool leapFebruary = monthIndex == 1 && IsLeapYear(year);
  return static_cast<std::uint32_t>(g_anMonthDays[monthIndex]) + (leapFebruary ? 1 : 0);
}

std::string FormatCalendar(const char* format, std::uint32_t seconds) {
  CalendarTime t{};
  SecondsToCalendar(seconds, t);
  // The longest text, "[GMT=0]:07-02-2106 06:28:15", has 27 characters, so it fits with its
  // terminator.
  char text[64];
  std::snprintf(text, sizeof text, format, t.iDay, t.iMonth, t.iYear, t.iHour, t.iMinute, t.iSecond);
  return text;
}
}  // namespace

const int g_anMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int IsLeapYear(std::int32_t year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

void SecondsToCalendar(std::uint32_t seconds, CalendarTime& out) {
  std::uint32_t s = seconds;
  std::int32_t year = 1970;
  for (;;) {
    const std::uint32_t yearLength = (IsLeapYear(year) ? 366u : 365u) * kSecondsPerDay;
    if (s < yearLength) break;
    s -= yearLength;
    ++year;
  }
  int month = 0;
  // 5097600 seconds (59 days) lose 31 days, then 28, and stop with nothing left at index 2, which
  // comes out as 1 March 1970.
  while (month < 11 && s >= DaysInMonth(month, year) * kSecondsPerDay) {
    s -= DaysInMonth(month, year) * kSecondsPerDay;
    ++month;
  }
  const std::uint32_t secondOfDay = s % kSecondsPerDay;
  out.iYear = year;
  out.iMonth = month + 1;
  out.iDay = static_cast<std::int32_t>(s / kSecondsPerDay) + 1;
  out.iHour = static_cast<std::int32_t>(secondOfDay / 3600);
  out.iMinute = static_cast<std::int32_t>(secondOfDay % 3600 / 60);
  out.iSecond = static_cast<std::int32_t>(secondOfDay % 60);
}

std::string FormatTimeTitle(std::uint32_t firstTime, std::uint32_t lastTime) {
  return FormatCalendar("[GMT=0]:%02d-%02d-%02d %02d:%02d:%02d", firstTime) +
         FormatCalendar("--%02d-%02d-%02d %02d:%02d:%02d", lastTime);
}

}  // namespace velmora
