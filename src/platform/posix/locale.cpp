#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdio>

namespace kxp {
namespace {

// The time category of the locale the environment names (LC_ALL, LC_TIME,
// LANG), read once; "C" when that locale is not installed. The process
// locale is left alone.
locale_t UserTimeLocale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!l) l = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a Gregorian date.
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// The same date range the Windows calendar-time record accepts.
bool FormatLocaleShortDate(const SysTime& t, std::string* out) {
  out->clear();
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month))
    return false;
  locale_t loc = UserTimeLocale();
  if (!loc) return false;
  tm date{};
  date.tm_year = t.year - 1900;
  date.tm_mon = t.month - 1;
  date.tm_mday = t.day;
  // The stored day of week is not trusted; the locale may print it.
  long days = DaysFromCivil(t.year, t.month, t.day);
  date.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  date.tm_yday = static_cast<int>(days - DaysFromCivil(t.year, 1, 1));
  char buf[kLocaleTextSize];
  size_t n = ::strftime_l(buf, sizeof buf, ::nl_langinfo_l(D_FMT, loc), &date, loc);
  if (n == 0) return false;
  out->assign(buf, n);
  return true;
}

bool FormatLocaleTime24(const SysTime& t, std::string* out) {
  out->clear();
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999) return false;
  char buf[32];  // room for any three 16-bit fields, so no truncation is possible
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  out->assign(buf);
  return true;
}

}  // namespace kxp
