/*
 * Keeps a broken-down date and time, parses and prints it as digit text, and does arithmetic on
 * it. KX_SystemTime holds the fields; larger steps convert them to a CalendarTime, a count of
 * seconds from 1899-12-30, add to it and split it back. CalendarTime has no milliseconds, so
 * KX_SystemTime carries those separately and borrows or carries whole seconds itself. A date that
 * fails the calendar's checks makes no error: the arithmetic writes 65535 into the fields, and
 * differences count its seconds as 0.
 */
#include "base/system_time.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/trace.h"
#include "platform/locale.h"

namespace kx {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochDaysFrom1970 = -25569;

// Null in normal use. Shift calls a hook set here inside its try block, which lets a test drive
// the catch path.
std::atomic<CalendarFaultHook> g_faultHook{nullptr};

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Rounds toward minus infinity where plain division rounds toward zero: FloorDiv(-1, 86400) is -1,
// so one second before the epoch belongs to the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (400-year eras of
// 146097 days, years taken to start in March so that the leap day is last).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the year before. For 1970-01-01 this gives y
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result is
  // 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which turns
// back into 1 January, and the year goes up by one to 1970 because the month is at most 2.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Does no checking, so callers pass fields already known to form a real date. 1900-01-01 at
// midnight is day 2, that is 172800.
int64_t SerialSeconds(int64_t y, int m, int d, int hour, int minute, int second) {
  return (DaysFromCivil(y, m, d) - kEpochDaysFrom1970) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

const int64_t kMinSeconds = SerialSeconds(CalendarTime::kMinYear, 1, 1, 0, 0, 0);
const int64_t kMaxSeconds = SerialSeconds(CalendarTime::kMaxYear, 12, 31, 23, 59, 59);

}  // namespace

// The order of the tests matters: DaysInMonth indexes its table with the month, so the month's
// range is checked first. A second of 60 is refused.
CalendarTime CalendarTime::FromFields(int year, int month, int day, int hour, int minute, int second) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return CalendarTime();
  return FromSeconds(SerialSeconds(year, month, day, hour, minute, second));
}

// The other factories and AddSeconds end here, so this one range test covers them all. Both limits
// are inclusive, and a value outside them gives a default-constructed time.
CalendarTime CalendarTime::FromSeconds(int64_t secondsSinceEpoch) {
  CalendarTime t;
  if (secondsSinceEpoch < kMinSeconds || secondsSinceEpoch > kMaxSeconds) return t;
  t.seconds_ = secondsSinceEpoch;
  t.valid_ = true;
  return t;
}

CalendarTime CalendarTime::FromAutomationDate(double date) {
  // The bound keeps the conversion to int64_t and the multiplication below well inside their
  // range; NaN and infinities are refused as well.
  if (!std::isfinite(date) || date < -1e9 || date > 1e9) return CalendarTime();
  const double whole = std::trunc(date);
  // The fraction counts forward from midnight even for negative dates: -1.25 is day -1 at 06:00,
  // or -86400 + 21600 = -64800 seconds. A fraction that rounds up to 86400 simply runs into the
  // next day.
  const int64_t timeOfDay = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  return FromSeconds(static_cast<int64_t>(whole) * kSecondsPerDay + timeOfDay);
}

double CalendarTime::AutomationDate() const {
  // 0 is also the value of 1899-12-30 at midnight, so a caller who must tell the two apart has to
  // ask IsValid.
  if (!valid_) return 0;
  const int64_t days = FloorDiv(seconds_, kSecondsPerDay);
  const double fraction = static_cast<double>(seconds_ - days * kSecondsPerDay) / kSecondsPerDay;
  // Below zero the fraction is subtracted, the reverse of FromAutomationDate: -64800 seconds is
  // day -1 with fraction 0.25 and gives -1.25.
  return days >= 0 ? days + fraction : days - fraction;
}

CalendarTime CalendarTime::AddSeconds(int64_t seconds) const {
  if (!valid_) return CalendarTime();
  // Both terms are within a few centuries of seconds or a 32-bit amount of
  // days, so the sum cannot overflow.
  return FromSeconds(seconds_ + seconds);
}

bool CalendarTime::Split(int* year, int* month, int* day, int* hour, int* minute, int* second,
                         int* dayOfWeek) const {
  // The outputs are left untouched on failure, so callers must test the result before reading
  // them.
  if (!valid_) return false;
  const int64_t days = FloorDiv(seconds_, kSecondsPerDay);
  // Since days was rounded down, rest lies between 0 and 86399 for times before the epoch too.
  const int64_t rest = seconds_ - days * kSecondsPerDay;
  int64_t y;
  CivilFromDays(days + kEpochDaysFrom1970, &y, month, day);
  *year = static_cast<int>(y);
  *hour = static_cast<int>(rest / 3600);
  *minute = static_cast<int>(rest / 60 % 60);
  *second = static_cast<int>(rest % 60);
  // The epoch day was a Saturday (7).
  *dayOfWeek = static_cast<int>((days % 7 + 13) % 7) + 1;
  return true;
}

void SetCalendarFaultHookForTest(CalendarFaultHook hook) { g_faultHook.store(hook); }

}  // namespace kx

namespace {

// Lies outside the accepted month range, among others, so fields marked this way fail FromFields
// again and later calendar steps keep them marked.
constexpr uint16_t kInvalidField = 65535;

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi over at most count characters from pos of a text of length len.
int SliceToInt(const char* text, size_t len, size_t pos, size_t count) {
  // Null text or a position past the end reads as 0, so short input gives zero fields rather than
  // an error.
  if (!text || pos >= len) return 0;
  const char* p = text + pos;
  // Comparing count with what is left keeps stop within the text, which therefore needs no
  // terminator.
  const char* stop = text + (count < len - pos ? pos + count : len);
  while (p < stop && IsCSpace(*p)) ++p;
  bool negative = false;
  // The sign uses up one of the count characters, and reading stops at the first non-digit: "1x"
  // gives 1.
  if (p < stop && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int value = 0;
  while (p < stop && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

// Keeps the low 16 bits, so -1 becomes 65535.
uint16_t Field(int v) { return static_cast<uint16_t>(v); }

// The length alone picks the layout; other lengths leave the default value. "20240305" is a date,
// 14 characters add hour, minute and second, and 17 add milliseconds. Nine characters are a time
// of day, so "093015250" is 09:30:15.250. Ranges are not checked here but when ToCalendar is
// called.
void ParseChars(KX_SystemTime* t, const char* text, size_t len) {
  *t = KX_SystemTime();
  if (!text) return;
  switch (len) {
    case 9:
      // A time alone gets a real date, so that calendar arithmetic and differences work on it.
      t->year = 2000;
      t->month = 1;
      t->day = 1;
      t->hour = Field(SliceToInt(text, len, 0, 2));
      t->minute = Field(SliceToInt(text, len, 2, 2));
      t->second = Field(SliceToInt(text, len, 4, 2));
      t->milliseconds = Field(SliceToInt(text, len, 6, 3));
      return;
    case 8:
    case 14:
    case 17:
      t->year = Field(SliceToInt(text, len, 0, 4));
      t->month = Field(SliceToInt(text, len, 4, 2));
      t->day = Field(SliceToInt(text, len, 6, 2));
      if (len == 8) return;
      t->hour = Field(SliceToInt(text, len, 8, 2));
      t->minute = Field(SliceToInt(text, len, 10, 2));
      t->second = Field(SliceToInt(text, len, 12, 2));
      if (len == 17) t->milliseconds = Field(SliceToInt(text, len, 14, 3));
      return;
    default:
      return;
  }
}

// Empty values show their locale pieces in this date, digits then dashed.
const kxp::SysTime kPlaceholder = {2222, 2, 2, 2, 2, 2, 2, 2};

// With the placeholder date the digits can only be 2s and padding zeros, so replacing those two
// leaves just the locale's separators: "02:02:02" becomes "--:--:--".
void Dash(std::string* piece) {
  for (char& c : *piece)
    if (c == '2' || c == '0') c = '-';
}

}  // namespace

KX_SystemTime::KX_SystemTime(bool takeNow) : KX_SystemTime() {
  if (takeNow) {
    kxp::SysTime now;
    kxp::GetLocalTimeNow(&now);
    *this = now;
  }
}

KX_SystemTime::KX_SystemTime(const char* text) { Parse(text); }
KX_SystemTime::KX_SystemTime(const std::string& text) { Parse(text); }
KX_SystemTime::KX_SystemTime(const kxp::SysTime& t) { *this = t; }

KX_SystemTime& KX_SystemTime::operator=(const char* text) {
  Parse(text);
  return *this;
}

KX_SystemTime& KX_SystemTime::operator=(const std::string& text) {
  Parse(text);
  return *this;
}

KX_SystemTime& KX_SystemTime::operator=(const kxp::SysTime& t) {
  // Relies on this object starting with the same fields, in the same order and sizes, as
  // kxp::SysTime. ToSysTime copies the other way on the same terms, so fields must not be
  // reordered or put in front.
  std::memcpy(this, &t, sizeof t);
  return *this;
}

kxp::SysTime KX_SystemTime::ToSysTime() const {
  kxp::SysTime t;
  std::memcpy(&t, this, sizeof t);
  return t;
}

void KX_SystemTime::Parse(const char* text) { ParseChars(this, text, text ? std::strlen(text) : 0); }
// Uses the string's own size, so an embedded zero character counts toward the length that selects
// the layout.
void KX_SystemTime::Parse(const std::string& text) { ParseChars(this, text.data(), text.size()); }

// Leaves milliseconds alone on both paths; SetFromCalendar clears them, while Shift needs them
// kept.
void KX_SystemTime::WriteCalendarFields(const kx::CalendarTime& t) {
  int y, mo, d, h, mi, s, dow;
  if (!t.Split(&y, &mo, &d, &h, &mi, &s, &dow)) {
    year = month = dayOfWeek = day = hour = minute = second = kInvalidField;
    return;
  }
  year = Field(y);
  month = Field(mo);
  dayOfWeek = Field(dow);
  day = Field(d);
  hour = Field(h);
  minute = Field(mi);
  second = Field(s);
}

void KX_SystemTime::SetFromCalendar(const kx::CalendarTime& t) {
  WriteCalendarFields(t);
  milliseconds = 0;
}

// Milliseconds are dropped here, and callers that need them add them back on their own.
kx::CalendarTime KX_SystemTime::ToCalendar() const {
  return kx::CalendarTime::FromFields(year, month, day, hour, minute, second);
}

void KX_SystemTime::SetDateNumber(int n) {
  char text[16];
  // Padding to eight digits keeps the fixed positions valid: 990101 becomes "00990101", which is
  // year 99, month 1, day 1.
  std::snprintf(text, sizeof text, "%08d", n);
  SetDate(text, false);
}

// Slashed text has its month at position 5 and its day at 8, as in "2024/03/05". The separator
// characters themselves are not checked, and the time of day is not changed.
void KX_SystemTime::SetDate(const char* text, bool slashed) {
  const size_t len = text ? std::strlen(text) : 0;
  year = Field(SliceToInt(text, len, 0, 4));
  month = Field(SliceToInt(text, len, slashed ? 5 : 4, 2));
  day = Field(SliceToInt(text, len, slashed ? 8 : 6, 2));
  dayOfWeek = 0;
}

void KX_SystemTime::SetDateNumberAndTime(int n, int h, int mi, int s, int ms) {
  SetDateNumber(n);
  SetTimeOfDay(h, mi, s, ms);
}

void KX_SystemTime::CopyDate(const KX_SystemTime& other) {
  year = other.year;
  month = other.month;
  day = other.day;
  dayOfWeek = 0;
}

void KX_SystemTime::SetTimeOfDay(int h, int mi, int s, int ms) {
  hour = Field(h);
  minute = Field(mi);
  second = Field(s);
  milliseconds = Field(ms);
}

void KX_SystemTime::CopyTimeOfDay(const KX_SystemTime& other) {
  hour = other.hour;
  minute = other.minute;
  second = other.second;
  milliseconds = other.milliseconds;
}

std::string KX_SystemTime::GetDateText(bool slashed) const {
  char text[32];
  std::snprintf(text, sizeof text, slashed ? "%04u/%02u/%02u" : "%04u%02u%02u", year, month, day);
  return text;
}

std::string KX_SystemTime::GetTimeOfDayText() const {
  char text[32];
  std::snprintf(text, sizeof text, "%02u%02u%02u%03u", hour, minute, second, milliseconds);
  return text;
}

std::string KX_SystemTime::GetText() const {
  char text[48];
  // The same 17-digit layout that Parse reads, so fields within their normal widths survive the
  // round trip. A field of 65535 prints five digits; even seven of those fit the buffer.
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u%03u", year, month, day, hour, minute, second,
                milliseconds);
  return text;
}

bool KX_SystemTime::IsSameDate(const char* text) const {
  const size_t len = text ? std::strlen(text) : 0;
  // Only the first eight characters count, so a full 17-digit text can be passed as well.
  if (year != SliceToInt(text, len, 0, 4)) return false;
  if (month != SliceToInt(text, len, 4, 2)) return false;
  return day == SliceToInt(text, len, 6, 2);
}

bool KX_SystemTime::operator==(const KX_SystemTime& o) const { return Compare(o) == 0; }

int KX_SystemTime::Compare(const KX_SystemTime& o) const {
  // Listed from most to least significant, so the first difference decides. dayOfWeek is left out,
  // because SetDate and CopyDate set it to 0 while calendar steps compute it.
  const uint16_t a[7] = {year, month, day, hour, minute, second, milliseconds};
  const uint16_t b[7] = {o.year, o.month, o.day, o.hour, o.minute, o.second, o.milliseconds};
  for (int i = 0; i < 7; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Compares as text, so only a full 17-digit string can be equal: against "20240305", midnight of
// that same day compares greater because it is longer.
int KX_SystemTime::CompareText(const char* text) const { return std::strcmp(GetText().c_str(), text ? text : ""); }

// Moves the time through the calendar. A starting value or result outside the calendar is no
// exception: the other fields become 65535 and milliseconds stay. If the hook throws, the fields
// are not yet written, so the value is unchanged and op appears in the trace.
void KX_SystemTime::Shift(int64_t seconds, const char* op) {
  const uint16_t ms = milliseconds;
  try {
    if (kx::CalendarFaultHook hook = kx::g_faultHook.load()) hook();
    WriteCalendarFields(ToCalendar().AddSeconds(seconds));
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_SystemTime ] %s - Error !", op);
  }
  milliseconds = ms;
}

// The product must fit 64 bits. Amounts from the int wrappers such as Add_Day do so easily.
void KX_SystemTime::AddDays(int64_t n) { Shift(n * 86400, "Add_Day"); }
void KX_SystemTime::AddMinutes(int64_t n) { Shift(n * 60, "Add_Minute"); }
void KX_SystemTime::AddSeconds(int64_t n) { Shift(n, "Add_Second"); }
void KX_SystemTime::SubDays(int64_t n) { Shift(-n * 86400, "Sub_Day"); }

// Expects n not to be negative; the int wrappers send negative amounts to the opposite operation.
// Taking 30 from 10:45 only changes the minute field, without consulting the calendar, while
// taking 30 from 10:15 goes through Shift and gives 09:45.
void KX_SystemTime::SubMinutes(int64_t n) {
  if (minute >= n) {
    minute = Field(minute - static_cast<int>(n));
    return;
  }
  Shift(-n * 60, "Sub_Minute");
}

void KX_SystemTime::SubSeconds(int64_t n) {
  if (second >= n) {
    second = Field(second - static_cast<int>(n));
    return;
  }
  Shift(-n, "Sub_Second");
}

void KX_SystemTime::AddMilli(int64_t n) {
  const int64_t s = milliseconds + n;
  if (s >= 1000) {
    // Setting milliseconds before the carry works because Shift preserves them: 999 plus 2 gives 1
    // and one added second.
    milliseconds = Field(static_cast<int>(s % 1000));
    AddSeconds(s / 1000);
  } else {
    milliseconds = Field(static_cast<int>(s));
  }
}

void KX_SystemTime::SubMilli(int64_t n) {
  if (milliseconds >= n) {
    // Enough milliseconds are present, so no second is borrowed and the date is not looked at.
    milliseconds = Field(milliseconds - static_cast<int>(n));
  } else if (n <= 1000) {
    // One borrowed second is enough up to 1000: 200 minus 500 gives 700 in the second before.
    SubSeconds(1);
    milliseconds = Field(milliseconds + 1000 - static_cast<int>(n));
  } else {
    const int r = static_cast<int>(n % 1000);
    // The remainder decides whether one more second is borrowed. Taking 2500 from 200 leaves 700
    // and subtracts 3 seconds; taking it from 600 leaves 100 and subtracts 2.
    if (milliseconds < r) {
      milliseconds = Field(milliseconds + 1000 - r);
      SubSeconds(n / 1000 + 1);
    } else {
      SubSeconds(n / 1000);
      milliseconds = Field(milliseconds - r);
    }
  }
}

// The amounts are widened first so that the magnitude of INT_MIN exists.
void KX_SystemTime::Add_Day(int n) { n < 0 ? SubDays(-static_cast<int64_t>(n)) : AddDays(n); }
void KX_SystemTime::Add_Minute(int n) { n < 0 ? SubMinutes(-static_cast<int64_t>(n)) : AddMinutes(n); }
void KX_SystemTime::Add_Second(int n) { n < 0 ? SubSeconds(-static_cast<int64_t>(n)) : AddSeconds(n); }
void KX_SystemTime::Add_MilliSec(int n) { n < 0 ? SubMilli(-static_cast<int64_t>(n)) : AddMilli(n); }
void KX_SystemTime::Sub_Day(int n) { n < 0 ? AddDays(-static_cast<int64_t>(n)) : SubDays(n); }
void KX_SystemTime::Sub_Minute(int n) { n < 0 ? AddMinutes(-static_cast<int64_t>(n)) : SubMinutes(n); }
void KX_SystemTime::Sub_Second(int n) { n < 0 ? AddSeconds(-static_cast<int64_t>(n)) : SubSeconds(n); }
void KX_SystemTime::Sub_MilliSec(int n) { n < 0 ? AddMilli(-static_cast<int64_t>(n)) : SubMilli(n); }

// Whole seconds between two calendar times are exact here, so rounding the
// day difference half away from zero changes nothing.
int64_t KX_SystemTime::DiffSeconds(const KX_SystemTime& from, const KX_SystemTime& to) {
  const kx::CalendarTime a = from.ToCalendar();
  const kx::CalendarTime b = to.ToCalendar();
  // An unusable date on either side gives 0, the same answer as two equal times.
  if (!a.IsValid() || !b.IsValid()) return 0;
  return b.Seconds() - a.Seconds();
}

int64_t KX_SystemTime::operator-(const KX_SystemTime& other) const {
  // The millisecond part may be negative and corrects the whole seconds: 10:00:01.100 minus
  // 10:00:00.900 is 1000 + 100 - 900 = 200.
  return DiffSeconds(other, *this) * 1000 + milliseconds - other.milliseconds;
}

int32_t KX_SystemTime::Diff_MilliSec(const KX_SystemTime& from, const KX_SystemTime& to) {
  // Keeps the low 32 bits of the difference, so it wraps beyond about 24.8 days: 30 days,
  // 2,592,000,000 ms, come out as -1,702,967,296. The 64-bit operator- gives the full value.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(to - from)));
}

int32_t KX_SystemTime::Diff_MilliSec(const char* from, const char* to) {
  return Diff_MilliSec(KX_SystemTime(from), KX_SystemTime(to));
}

int32_t KX_SystemTime::Diff_MilliSec(const std::string& from, const std::string& to) {
  return Diff_MilliSec(KX_SystemTime(from), KX_SystemTime(to));
}

int32_t KX_SystemTime::Diff_Second(const KX_SystemTime& from, const KX_SystemTime& to) {
  const int64_t s = DiffSeconds(from, to);
  // Clamps to the int32_t limits, unlike Diff_MilliSec, which wraps.
  if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(s);
}

// Each letter expands on its own, so "Y/M/D" gives "2024/03/05" and "YY" prints the year twice.
// Case matters for M (month) and m (minute), and for S (second) and s (milliseconds). Other
// characters are copied, and a null pattern gives an empty text.
std::string KX_SystemTime::FormatPattern(const char* pattern) const {
  std::string out;
  if (!pattern) return out;
  const bool empty = IsEmpty();
  // Only the locale pieces O and o use the placeholder; the digit letters print the stored fields
  // even when the value is empty.
  const kxp::SysTime shown = empty ? kPlaceholder : ToSysTime();
  char num[16];
  for (const char* p = pattern; *p; ++p) {
    switch (*p) {
      case 'Y':
      case 'y':
        std::snprintf(num, sizeof num, "%04u", year);
        out += num;
        break;
      case 'M':
        std::snprintf(num, sizeof num, "%02u", month);
        out += num;
        break;
      case 'D':
      case 'd':
        std::snprintf(num, sizeof num, "%02u", day);
        out += num;
        break;
      case 'H':
      case 'h':
        std::snprintf(num, sizeof num, "%02u", hour);
        out += num;
        break;
      case 'm':
        std::snprintf(num, sizeof num, "%02u", minute);
        out += num;
        break;
      case 'S':
        std::snprintf(num, sizeof num, "%02u", second);
        out += num;
        break;
      case 's':
        std::snprintf(num, sizeof num, "%03u", milliseconds);
        out += num;
        break;
      case 'O': {
        std::string piece;
        kxp::FormatLocaleShortDate(shown, &piece);
        if (empty) Dash(&piece);
        out += piece;
        break;
      }
      case 'o': {
        std::string piece;
        kxp::FormatLocaleTime24(shown, &piece);
        // At the last letter p[1] is the terminator, so looking ahead stays inside the pattern.
        // The extra p step consumes the 'a', which would otherwise be copied to the output.
        if (p[1] == 'a' || p[1] == 'A') {
          std::snprintf(num, sizeof num, ".%03u", shown.milliseconds);
          piece += num;
          ++p;
        }
        // Runs after the milliseconds are appended, so that their digits turn into dashes too.
        if (empty) Dash(&piece);
        out += piece;
        break;
      }
      default:
        out += *p;
        break;
    }
  }
  return out;
}

// end copies start, so a new range has zero length; a second clock reading could already differ.
KX_TimeRange::KX_TimeRange(bool takeNow) : start(takeNow), end(start) {}
