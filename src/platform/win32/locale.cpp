/*
 * Formats a calendar time as date or time text by the user's Windows locale. Both functions clear
 * the output first, so a failed call leaves it empty.
 */
#include "platform/locale.h"

#include <windows.h>

#include <cstring>

namespace kxp {
namespace {

SYSTEMTIME ToSystemTime(const SysTime& t) {
  SYSTEMTIME st;
  // Copies raw bytes, so SysTime must keep the field order and widths of SYSTEMTIME.
  std::memcpy(&st, &t, sizeof st);
  return st;
}

}  // namespace

bool FormatLocaleShortDate(const SysTime& t, std::string* out) {
  out->clear();
  SYSTEMTIME st = ToSystemTime(t);
  char buf[kLocaleTextSize];
  if (::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf) <= 0) return false;
  out->assign(buf);
  return true;
}

bool FormatLocaleTime24(const SysTime& t, std::string* out) {
  out->clear();
  SYSTEMTIME st = ToSystemTime(t);
  char buf[kLocaleTextSize];
  if (::GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &st, nullptr, buf,
                       sizeof buf) <= 0)
    return false;
  out->assign(buf);
  return true;
}

}  // namespace kxp
