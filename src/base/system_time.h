// The library's time value: a local wall-clock calendar time with
// millisecond resolution, its fixed text forms, arithmetic and differences,
// and a span of two such values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/clock.h"

namespace kx {

// A calendar time to the second, held as whole seconds since 1899-12-30
// 00:00:00 (the epoch of the automation date). Years 100 to 9999; anything
// else, and any field outside its calendar range, is invalid.
class CalendarTime {
 public:
  static constexpr int kMinYear = 100;
  static constexpr int kMaxYear = 9999;

  CalendarTime() = default;  // invalid

  static CalendarTime FromFields(int year, int month, int day, int hour, int minute, int second);
  static CalendarTime FromSeconds(int64_t secondsSinceEpoch);
  // Days since the epoch; for dates before it the fraction still counts
  // forward from midnight (-1.25 is 1899-12-29 06:00). Rounded to the second.
  static CalendarTime FromAutomationDate(double date);

  bool IsValid() const { return valid_; }
  int64_t Seconds() const { return seconds_; }  // 0 when invalid
  double AutomationDate() const;                 // 0 when invalid

  // Invalid when this is invalid or the result leaves the range.
  CalendarTime AddSeconds(int64_t seconds) const;

  // Calendar fields; false (fields untouched) when invalid. dayOfWeek runs
  // from 1 (Sunday) to 7 (Saturday).
  bool Split(int* year, int* month, int* day, int* hour, int* minute, int* second, int* dayOfWeek) const;

 private:
  int64_t seconds_ = 0;
  bool valid_ = false;
};

// Called at the start of every calendar computation of the time value's
// arithmetic; a hook that throws simulates a failure there. Test use only.
using CalendarFaultHook = void (*)();
void SetCalendarFaultHookForTest(CalendarFaultHook hook);

}  // namespace kx

// 16 bytes in the layout of the system's calendar-time record, so that it
// can be copied byte for byte into files, messages and system calls.
// Fields are not validated; only the arithmetic and the locale formatting
// read them as a calendar date.
struct KX_SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;  // whatever the last writer left; never compared
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;

  // All fields zero (the empty value).
  KX_SystemTime() : year(0), month(0), dayOfWeek(0), day(0), hour(0), minute(0), second(0), milliseconds(0) {}
  // Zero, then the current local time when takeNow is set.
  explicit KX_SystemTime(bool takeNow);
  // Parsed by the text's length (see Parse).
  explicit KX_SystemTime(const char* text);
  explicit KX_SystemTime(const std::string& text);
  explicit KX_SystemTime(const kxp::SysTime& t);
  KX_SystemTime(const KX_SystemTime&) = default;
  KX_SystemTime& operator=(const KX_SystemTime&) = default;
  KX_SystemTime& operator=(const char* text);
  KX_SystemTime& operator=(const std::string& text);
  KX_SystemTime& operator=(const kxp::SysTime& t);

  kxp::SysTime ToSysTime() const;

  // The length alone selects the form: 8 YYYYMMDD, 9 HHMMSSmmm (on
  // 2000-01-01), 14 YYYYMMDDHHMMSS, 17 YYYYMMDDHHMMSSmmm; each slice is read
  // like atoi. Any other length, null or empty gives the empty value.
  // dayOfWeek is 0 afterwards.
  void Parse(const char* text);
  void Parse(const std::string& text);
  void Clear() { *this = KX_SystemTime(); }

  // Year, month, day of week, day, hour, minute, second of a calendar time;
  // milliseconds 0. An invalid one gives 65535 in those fields.
  void SetFromCalendar(const kx::CalendarTime& t);
  // The value without its milliseconds; invalid unless it is a calendar time.
  kx::CalendarTime ToCalendar() const;

  // Date part and time of day. The date setters leave dayOfWeek 0 and the
  // time of day as it was.
  void SetDateNumber(int n);  // n as "%08d", unslashed
  void SetDate(const char* text, bool slashed);
  void SetDate(const std::string& text, bool slashed) { SetDate(text.c_str(), slashed); }
  void SetDateNumberAndTime(int n, int hour, int minute, int second, int milliseconds);
  void CopyDate(const KX_SystemTime& other);
  void SetTimeOfDay(int hour, int minute, int second, int milliseconds);
  void CopyTimeOfDay(const KX_SystemTime& other);

  int GetDateNumber() const { return year * 10000 + month * 100 + day; }
  std::string GetDateText(bool slashed = false) const;  // YYYYMMDD or YYYY/MM/DD
  std::string GetTimeOfDayText() const;                 // HHMMSSmmm
  std::string GetText() const;                          // YYYYMMDDHHMMSSmmm

  bool IsSameDate(const KX_SystemTime& other) const {
    return year == other.year && month == other.month && day == other.day;
  }
  bool IsSameDate(const char* text) const;  // text YYYYMMDD
  bool IsSameDate(const std::string& text) const { return IsSameDate(text.c_str()); }

  bool IsEmpty() const { return IsDateEmpty() && IsTimeEmpty(); }
  bool IsDateEmpty() const { return year == 0 && month == 0 && day == 0; }
  bool IsTimeEmpty() const { return hour == 0 && minute == 0 && second == 0 && milliseconds == 0; }

  // Field order, year first; dayOfWeek is ignored.
  bool operator==(const KX_SystemTime& o) const;
  bool operator!=(const KX_SystemTime& o) const { return !(*this == o); }
  bool operator<(const KX_SystemTime& o) const { return Compare(o) < 0; }
  bool operator<=(const KX_SystemTime& o) const { return Compare(o) <= 0; }
  bool operator>(const KX_SystemTime& o) const { return Compare(o) > 0; }
  bool operator>=(const KX_SystemTime& o) const { return Compare(o) >= 0; }
  // Against a text: GetText() compared with it byte by byte, so a text of
  // another length compares as a string. Null counts as "".
  bool operator<(const char* text) const { return CompareText(text) < 0; }
  bool operator<=(const char* text) const { return CompareText(text) <= 0; }
  bool operator>(const char* text) const { return CompareText(text) > 0; }
  bool operator>=(const char* text) const { return CompareText(text) >= 0; }
  bool operator<(const std::string& text) const { return CompareText(text.c_str()) < 0; }
  bool operator<=(const std::string& text) const { return CompareText(text.c_str()) <= 0; }
  bool operator>(const std::string& text) const { return CompareText(text.c_str()) > 0; }
  bool operator>=(const std::string& text) const { return CompareText(text.c_str()) >= 0; }

  // In place, with carries through the calendar; a negative amount does the
  // opposite operation. A value that is not a calendar time, or a result
  // outside years 100..9999, leaves 65535 in year through second.
  void Add_Day(int n);
  void Add_Minute(int n);
  void Add_Second(int n);
  void Add_MilliSec(int n);
  void Sub_Day(int n);
  void Sub_Minute(int n);
  void Sub_Second(int n);
  void Sub_MilliSec(int n);

  // Milliseconds from other to this. Whole seconds are rounded half away
  // from zero; when either side is not a calendar time they count as 0 and
  // only the milliseconds fields differ.
  int64_t operator-(const KX_SystemTime& other) const;
  int64_t operator-(const char* other) const { return *this - KX_SystemTime(other); }
  int64_t operator-(const std::string& other) const { return *this - KX_SystemTime(other); }
  // to - from: the low 32 bits of the millisecond difference.
  static int32_t Diff_MilliSec(const KX_SystemTime& from, const KX_SystemTime& to);
  static int32_t Diff_MilliSec(const char* from, const char* to);
  static int32_t Diff_MilliSec(const std::string& from, const std::string& to);
  // to - from in whole seconds, milliseconds ignored; held to the int32 range.
  static int32_t Diff_Second(const KX_SystemTime& from, const KX_SystemTime& to);

  // Y/y year, M month, D/d day, H/h hour, m minute, S second, s milliseconds,
  // O the locale's short date, o the locale's 24-hour time (oa/oA adds
  // ".mmm"); anything else is copied. The empty value shows its locale
  // pieces as dashes.
  std::string FormatPattern(const char* pattern) const;
  std::string FormatPattern(const std::string& pattern) const { return FormatPattern(pattern.c_str()); }

 private:
  int Compare(const KX_SystemTime& o) const;
  int CompareText(const char* text) const;
  // The arithmetic on a non-negative amount.
  void AddDays(int64_t n);
  void AddMinutes(int64_t n);
  void AddSeconds(int64_t n);
  void AddMilli(int64_t n);
  void SubDays(int64_t n);
  void SubMinutes(int64_t n);
  void SubSeconds(int64_t n);
  void SubMilli(int64_t n);
  // Moves the value by seconds through the calendar, keeping milliseconds;
  // op names the operation in the failure trace.
  void Shift(int64_t seconds, const char* op);
  void WriteCalendarFields(const kx::CalendarTime& t);
  static int64_t DiffSeconds(const KX_SystemTime& from, const KX_SystemTime& to);
};

static_assert(sizeof(KX_SystemTime) == 16, "time value is 16 bytes");
static_assert(std::is_standard_layout<KX_SystemTime>::value, "time value is copied byte for byte");
static_assert(std::is_trivially_copyable<KX_SystemTime>::value, "time value is copied byte for byte");
static_assert(offsetof(KX_SystemTime, year) == offsetof(kxp::SysTime, year), "layout");
static_assert(offsetof(KX_SystemTime, month) == offsetof(kxp::SysTime, month), "layout");
static_assert(offsetof(KX_SystemTime, dayOfWeek) == offsetof(kxp::SysTime, dayOfWeek), "layout");
static_assert(offsetof(KX_SystemTime, day) == offsetof(kxp::SysTime, day), "layout");
static_assert(offsetof(KX_SystemTime, hour) == offsetof(kxp::SysTime, hour), "layout");
static_assert(offsetof(KX_SystemTime, minute) == offsetof(kxp::SysTime, minute), "layout");
static_assert(offsetof(KX_SystemTime, second) == offsetof(kxp::SysTime, second), "layout");
static_assert(offsetof(KX_SystemTime, milliseconds) == 14, "layout");

// A span between two time values, both ends inclusive.
struct KX_TimeRange {
  KX_SystemTime start;
  KX_SystemTime end;

  KX_TimeRange() = default;
  // Both ends the current local time when takeNow is set, empty otherwise.
  explicit KX_TimeRange(bool takeNow);
  KX_TimeRange(const KX_SystemTime& s, const KX_SystemTime& e) : start(s), end(e) {}
  KX_TimeRange(const char* s, const char* e) : start(s), end(e) {}
  KX_TimeRange(const std::string& s, const std::string& e) : start(s), end(e) {}

  void Set(const KX_SystemTime& s, const KX_SystemTime& e) {
    start = s;
    end = e;
  }
  void Set(const char* s, const char* e) {
    start.Parse(s);
    end.Parse(e);
  }
  void Set(const std::string& s, const std::string& e) {
    start.Parse(s);
    end.Parse(e);
  }
  void Get(KX_SystemTime* s, KX_SystemTime* e) const {
    *s = start;
    *e = end;
  }
  void GetTexts(std::string* s, std::string* e) const {
    *s = start.GetText();
    *e = end.GetText();
  }

  bool ContainsDate(int dateNumber) const {
    return start.GetDateNumber() <= dateNumber && dateNumber <= end.GetDateNumber();
  }
  bool Contains(const KX_SystemTime& t) const { return start <= t && t <= end; }
  bool Overlaps(const KX_TimeRange& o) const {
    return Contains(o.start) || o.Contains(start) || Contains(o.end) || o.Contains(end);
  }
  int32_t DurationMilliSec() const { return KX_SystemTime::Diff_MilliSec(start, end); }
  bool IsEmpty() const { return start.IsEmpty() || end.IsEmpty(); }
};

static_assert(sizeof(KX_TimeRange) == 32, "time range is 32 bytes");
static_assert(std::is_standard_layout<KX_TimeRange>::value, "time range is copied byte for byte");
static_assert(offsetof(KX_TimeRange, start) == 0 && offsetof(KX_TimeRange, end) == 16, "layout");
