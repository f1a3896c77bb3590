// Reading clip time texts (YYYYMMDDHHMMSSmmm) without building a time value,
// for the loops that walk every clip of a day.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// The decimal value of n digits at s; false when one is not a digit.
inline bool ReadDigits(const char* s, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// A time text split into its date (YYYYMMDD as a number) and the
// milliseconds since midnight. The first 14 characters are needed; the
// milliseconds are read when 17 are there, else taken as 0.
struct ClipClock {
  int date = 0;
  int64_t msOfDay = 0;

  static bool Parse(const std::string& text, ClipClock* out) {
    int date, h, m, s, ms = 0;
    if (text.size() < 14 || !ReadDigits(text.data(), 8, &date) || !ReadDigits(text.data() + 8, 2, &h) ||
        !ReadDigits(text.data() + 10, 2, &m) || !ReadDigits(text.data() + 12, 2, &s))
      return false;
    if (h > 23 || m > 59 || s > 59) return false;
    if (text.size() >= 17 && !ReadDigits(text.data() + 14, 3, &ms)) return false;
    out->date = date;
    out->msOfDay = ((h * 60 + m) * 60 + s) * int64_t(1000) + ms;
    return true;
  }
};

}  // namespace kx
