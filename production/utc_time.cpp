/*
 * Converts between ISO 8601 style text and a count of microseconds since 1970-01-01 UTC. Parsing
 * moves a Cursor once over the text, through date, time of day and offset, and gives nullopt at
 * the first part that does not fit or when text is left over. Writing splits the count into days
 * and a time within the day. Both directions rest on a pair of calendar functions that must stay
 * exact inverses.
 */
#include "production/utc_time.h"

#include <cstdio>

namespace velmora::production {

namespace {

constexpr long long kMicrosPerSecond = 1000 * 1000;
constexpr long long kMicrosPerDay = 24 * 60 * 60 * kMicrosPerSecond;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (the well-known era arithmetic: 400 years are 146097 days).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: 2024-02-29 belongs to year 2023
  // here.
  year -= month <= 2;
  // Rounds down for negative years too. January of year 0 has become year -1, which gives era -1
  // and year 399 of that era.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // The fraction yields the days before each month counted from March: 0 for March, (153 + 2) / 5
  // = 31 for April.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days so that dividing by 365 gives the year. For the last day of an era,
  // 146096 - 100 + 4 - 1 = 145999 gives year 399; without the last term it would be 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2);
}

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // month must be 1 to 12, which ParseUtcTime checks first. February has 28 days in 1900 and 29 in
  // 2000.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads the text left to right; each step takes its part or nothing.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Exactly count decimal digits.
  bool Digits(int count, int& value) {
    value = 0;
    // On failure the cursor stays where it stopped, so a caller has to give up and not try another
    // form.
    for (int i = 0; i < count; ++i, ++at_) {
      if (AtEnd() || text_[at_] < '0' || text_[at_] > '9') return false;
      value = value * 10 + (text_[at_] - '0');
    }
    return true;
  }
  // A fraction of a second: 1 to 9 digits, kept to the microsecond.
  bool Fraction(long long& micros) {
    micros = 0;
    int digits = 0;
    for (; !AtEnd() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_, ++digits) {
      // Digits after the sixth are dropped, not rounded: .1234567 gives 123456, while .5 is filled
      // up to 500000.
      if (digits < 6) micros = micros * 10 + (text_[at_] - '0');
    }
    for (int i = digits; i < 6; ++i) micros *= 10;
    return digits >= 1 && digits <= 9;
  }

 private:
  // Only a reference, so the text must outlive the cursor.
  const std::string& text_;
  std::size_t at_ = 0;
};

// HH:MM[:SS[.fraction]] as microseconds into the day.
std::optional<long long> TimeOfDay(Cursor& at) {
  int hour = 0, minute = 0, second = 0;
  long long fraction = 0;
  if (!at.Digits(2, hour) || !at.Take(':') || !at.Digits(2, minute)) return std::nullopt;
  if (at.Take(':')) {
    if (!at.Digits(2, second)) return std::nullopt;
    if (at.Take('.') && !at.Fraction(fraction)) return std::nullopt;
  }
  // A leap second written as :60 is refused.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return ((hour * 60LL + minute) * 60 + second) * kMicrosPerSecond + fraction;
}

// Z, an offset (+01:00, -05:30) or nothing (UTC), as microseconds east of UTC.
std::optional<long long> Offset(Cursor& at) {
  if (at.AtEnd() || at.Take('Z') || at.Take('z')) return 0;
  const int sign = at.Take('+') ? 1 : at.Take('-') ? -1 : 0;
  int hours = 0, minutes = 0;
  if (sign == 0 || !at.Digits(2, hours) || !at.Take(':') || !at.Digits(2, minutes)) return std::nullopt;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 60LL + minutes) * 60 * kMicrosPerSecond;
}

}  // namespace

std::optional<UtcTime> ParseUtcTime(const std::string& text) {
  Cursor at(text);
  int year = 0, month = 0, day = 0;
  if (!at.Digits(4, year) || !at.Take('-') || !at.Digits(2, month) || !at.Take('-') || !at.Digits(2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  const long long midnight = DaysFromCivil(year, month, day) * kMicrosPerDay;
  // A date alone means its midnight in UTC.
  if (at.AtEnd()) return UtcTime(midnight);
  if (!at.Take('T') && !at.Take('t') && !at.Take(' ')) return std::nullopt;
  const std::optional<long long> time = TimeOfDay(at);
  if (!time) return std::nullopt;
  const std::optional<long long> offset = Offset(at);
  if (!offset || !at.AtEnd()) return std::nullopt;
  // Places east of UTC are ahead, so their offset is subtracted: 2024-03-01T00:30+01:00 is
  // 2024-02-29T23:30Z.
  return UtcTime(midnight + *time - *offset);
}

std::string UtcTimeText(UtcTime time) {
  const long long micros = time.count();
  // Division cuts towards zero, so times before 1970 need one day less. For -1 microsecond that
  // gives day -1 and the last microsecond of 1969-12-31.
  const long long days = micros / kMicrosPerDay - (micros % kMicrosPerDay < 0);
  const long long inDay = micros - days * kMicrosPerDay;
  long long year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  const long long seconds = inDay / kMicrosPerSecond;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", year, month, day,
                             seconds / 3600, seconds / 60 % 60, seconds % 60);
  // Whole seconds get no fraction. Otherwise trailing zeros go, .500000 becoming .5, and the loop
  // ends before the point because some digit is not zero.
  if (const long long fraction = inDay % kMicrosPerSecond; fraction != 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%06lld", fraction);
    while (text[length - 1] == '0') --length;
  }
  return std::string(text, length) + "Z";
}

}  // namespace velmora::production
