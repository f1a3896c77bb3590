// The time value's text forms: parsing by length, the date setters, the
// text comparisons, the pattern formatting, and the arithmetic on what was
// parsed. An input is up to four texts separated by NUL: the value, a second
// value, a pattern, and four bytes of amounts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/system_time.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsCalendar(const KX_SystemTime& t) { return t.ToCalendar().IsValid(); }

bool SameFields(const KX_SystemTime& a, const KX_SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.milliseconds == b.milliseconds;
}

// A step there and back leaves a calendar time as it was, unless the step
// left the calendar's range.
template <typename There, typename Back>
void RoundTrip(const KX_SystemTime& t, int n, There there, Back back) {
  KX_SystemTime moved = t;
  there(moved, n);
  if (!IsCalendar(moved)) return;
  back(moved, n);
  Check(SameFields(moved, t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts;
  const std::string input(size ? reinterpret_cast<const char*>(data) : "", size);
  const char* p = input.data();
  size_t at = 0;
  while (parts.size() < 4) {
    const void* nul = at < size ? std::memchr(p + at, 0, size - at) : nullptr;
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size;
    parts.emplace_back(p + at, end - at);
    if (!nul) break;
    at = end + 1;
  }
  parts.resize(4);
  const std::string& text = parts[0];
  const std::string& other = parts[1];
  const std::string& pattern = parts[2];
  int32_t amounts[4] = {};
  for (size_t i = 0; i < parts[3].size() && i < 16; ++i)
    amounts[i / 4] |= int32_t(uint32_t(uint8_t(parts[3][i])) << (8 * (i % 4)));

  KX_SystemTime t(text);
  const KX_SystemTime u(other.c_str());
  const std::string full = t.GetText();
  if (text.size() == 17 && IsCalendar(t) && t.milliseconds < 1000) {
    Check(full.size() == 17);
    Check(SameFields(KX_SystemTime(full), t));
  }
  (void)t.GetDateText(true);
  (void)t.GetTimeOfDayText();
  (void)t.IsSameDate(other);
  (void)(t < other);
  (void)(t >= other.c_str());
  (void)(t - other);
  (void)KX_SystemTime::Diff_MilliSec(text, other);
  (void)KX_SystemTime::Diff_Second(t, u);
  Check((t < u) == (u > t) && (t <= u) == (u >= t));
  (void)t.FormatPattern(pattern);
  (void)u.FormatPattern(pattern.c_str());

  KX_SystemTime dated = t;
  dated.SetDate(other, false);
  dated.SetDate(other, true);
  dated.SetDateNumber(amounts[0]);
  dated.SetDateNumberAndTime(amounts[0], amounts[1] % 100, amounts[2] % 100, amounts[3] % 100, amounts[1] % 1000);
  (void)dated.GetText();

  if (IsCalendar(t)) {
    // Bounded so that a step stays within the arithmetic's own range.
    const int days = amounts[0] % 4000000;
    RoundTrip(t, days, [](KX_SystemTime& v, int n) { v.Add_Day(n); }, [](KX_SystemTime& v, int n) { v.Sub_Day(n); });
    RoundTrip(t, amounts[1], [](KX_SystemTime& v, int n) { v.Add_Minute(n); },
              [](KX_SystemTime& v, int n) { v.Sub_Minute(n); });
    RoundTrip(t, amounts[2], [](KX_SystemTime& v, int n) { v.Sub_Second(n); },
              [](KX_SystemTime& v, int n) { v.Add_Second(n); });
    if (t.milliseconds < 1000)
      RoundTrip(t, amounts[3], [](KX_SystemTime& v, int n) { v.Add_MilliSec(n); },
                [](KX_SystemTime& v, int n) { v.Sub_MilliSec(n); });
  }
  KX_SystemTime any = t;
  any.Add_MilliSec(amounts[3]);
  any.Sub_Day(amounts[0]);
  (void)(any - u);
  KX_TimeRange range(text, other);
  (void)range.DurationMilliSec();
  (void)range.Overlaps(KX_TimeRange(u, t));
  return 0;
}
