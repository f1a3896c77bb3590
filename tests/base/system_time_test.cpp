// The time value: parsing, text forms, comparisons, calendar arithmetic,
// differences, pattern formatting and the time range.
#include "base/system_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "support/trace_capture.h"

namespace {

// The order follows the record, with dayOfWeek third, before day; the brace lists in the tables
// depend on it. Int holds the unsigned 16-bit values unchanged, including 65535.
struct Fields {
  int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

Fields Of(const KX_SystemTime& t) {
  return {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
}

// Tests compare this text instead of single fields, so that one failure shows the whole value,
// with the day of week at the end.
std::string Show(const Fields& f) {
  char text[96];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d dow %d", f.year, f.month, f.day, f.hour, f.minute, f.second,
                f.milliseconds, f.dayOfWeek);
  return text;
}

// Nothing is checked here and dayOfWeek stays 0. Tests rely on this to build values such as month
// 13 or hour 24.
KX_SystemTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  KX_SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.SetTimeOfDay(h, mi, s, ms);
  return t;
}

// A copy of the text in a buffer of exactly its size, so that the sanitizer
// sees any read past its end.
std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  return buf;
}

// ---- layout -------------------------------------------------------------

TEST(SystemTimeLayout, FieldsLieInTheCalendarRecordOrderLittleEndian) {
  KX_SystemTime t = Make(2024, 2, 29, 23, 59, 58, 999);
  t.dayOfWeek = 4;
  unsigned char bytes[16];
  std::memcpy(bytes, &t, sizeof bytes);
  const int expect[8] = {2024, 2, 4, 29, 23, 59, 58, 999};
  // The low byte comes first: 2024 is 0x07E8 and is stored as E8 07.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, expect[i]) << "field " << i;

  kxp::SysTime sys = t.ToSysTime();
  // The platform's record must match byte for byte in all 16 bytes, not just field by field.
  EXPECT_EQ(0, std::memcmp(&sys, &t, 16));
  KX_SystemTime back(sys);
  EXPECT_EQ(0, std::memcmp(&back, &t, 16));

  KX_TimeRange range(Make(2024, 1, 1), t);
  unsigned char pair[32];
  std::memcpy(pair, &range, sizeof pair);
  // The range is two records back to back: its end starts at offset 16, with no padding or header
  // before it.
  EXPECT_EQ(0, std::memcmp(pair + 16, &t, 16));
}

TEST(SystemTimeLayout, DefaultAndCopiesAreBytewise) {
  KX_SystemTime empty;
  const unsigned char zero[16] = {};
  EXPECT_EQ(0, std::memcmp(&empty, zero, 16));
  KX_SystemTime t = Make(1999, 12, 31, 1, 2, 3, 4);
  t.dayOfWeek = 77;  // copied although never compared
  KX_SystemTime c(t);
  EXPECT_EQ(0, std::memcmp(&c, &t, 16));
  KX_SystemTime a;
  a = t;
  EXPECT_EQ(0, std::memcmp(&a, &t, 16));
}

// ---- parsing ------------------------------------------------------------

struct ParseCase {
  const char* text;
  Fields expect;
};

// The length picks the form: 8 is a date, 9 a time of day placed on 2000-01-01, 14 both, and 17
// adds milliseconds. Each part is read on its own, so "1x3456789" splits into "1x", "34", "56" and
// "789" and gives hour 1. In "-0010203" the year part "-001" is -1 and is stored as 65535. Other
// lengths give an empty value.
const ParseCase kParseCases[] = {
    {"20240229", {2024, 2, 0, 29, 0, 0, 0, 0}},
    {"235959999", {2000, 1, 0, 1, 23, 59, 59, 999}},
    {"20240229235959", {2024, 2, 0, 29, 23, 59, 59, 0}},
    {"20240229235959123", {2024, 2, 0, 29, 23, 59, 59, 123}},
    {"2024022923", {0, 0, 0, 0, 0, 0, 0, 0}},          // 10 characters
    {"202402292359591234", {0, 0, 0, 0, 0, 0, 0, 0}},  // 18
    {"", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"99999999", {9999, 99, 0, 99, 0, 0, 0, 0}},  // not validated
    {"2024ab01", {2024, 0, 0, 1, 0, 0, 0, 0}},    // non-digits read as 0
    {"  12 3 4", {12, 3, 0, 4, 0, 0, 0, 0}},      // leading blanks, like atoi
    {"-0010203", {65535, 2, 0, 3, 0, 0, 0, 0}},   // a sign is read, then stored unsigned
    {"1x3456789", {2000, 1, 0, 1, 1, 34, 56, 789}},
    {"20241301250000", {2024, 13, 0, 1, 25, 0, 0, 0}},
};

TEST(SystemTimeParse, LengthSelectsTheForm) {
  for (const ParseCase& c : kParseCases) {
    KX_SystemTime fromChars(c.text);
    KX_SystemTime fromString{std::string(c.text)};
    // The target starts with every field set, so a field that assignment fails to overwrite would
    // show in the comparison.
    KX_SystemTime assigned = Make(1, 2, 3, 4, 5, 6, 7);
    assigned.dayOfWeek = 5;
    assigned = c.text;
    EXPECT_EQ(Show(c.expect), Show(Of(fromChars))) << c.text;
    EXPECT_EQ(Show(c.expect), Show(Of(fromString))) << c.text;
    EXPECT_EQ(Show(c.expect), Show(Of(assigned))) << c.text;
  }
}

TEST(SystemTimeParse, NullGivesTheEmptyValue) {
  KX_SystemTime t(static_cast<const char*>(nullptr));
  EXPECT_TRUE(t.IsEmpty());
  // The value is filled again first, otherwise an assignment that did nothing would pass.
  t = Make(2024, 1, 1, 1);
  t = static_cast<const char*>(nullptr);
  EXPECT_TRUE(t.IsEmpty());
}

TEST(SystemTimeParse, FullTextRoundTrips) {
  for (const char* text : {"20240229235959123", "00010101000000000", "99991231235959999", "20000101120000001"}) {
    EXPECT_EQ(text, KX_SystemTime(text).GetText());
  }
  EXPECT_EQ("20240229000000000", KX_SystemTime("20240229").GetText());
  EXPECT_EQ("20000101235959999", KX_SystemTime("235959999").GetText());
}

// Texts of every length up to 40, of digits, letters and mixed, null, with
// the date and comparison operations on them: no read past the text, and
// only the four lengths give a value.
TEST(SystemTimeParse, TextsOfAnyLengthAreHandled) {
  // Beside digits and letters there are signs and blanks, which number parsing treats specially,
  // and bytes above 0x7f, which are negative where char is signed.
  const std::string fills[] = {"0123456789", "abcdefghij", "9 -+/x:\t07", "\xff\x80\x01\x7f"};
  for (const std::string& fill : fills) {
    for (size_t len = 0; len <= 40; ++len) {
      std::string text;
      for (size_t i = 0; i < len; ++i) text += fill[i % fill.size()];
      auto buf = Exact(text);
      KX_SystemTime t(buf.get());
      const bool known = len == 8 || len == 9 || len == 14 || len == 17;
      if (!known) {
        EXPECT_TRUE(t.IsEmpty()) << len << " '" << text << "'";
      }
      // Any nine characters count as a time of day, so even letters give the fixed date in 2000.
      if (len == 9) {
        EXPECT_EQ(2000, t.year);
      }
      EXPECT_EQ(0, t.dayOfWeek);
      EXPECT_EQ(Show(Of(t)), Show(Of(KX_SystemTime(text))));

      KX_SystemTime d = Make(2024, 1, 1, 5, 6, 7, 8);
      // The flag selects the layout with separators, which reads month and day further along the
      // text than the plain one. Both must cope with a text too short for them and leave the hour
      // alone.
      d.SetDate(buf.get(), false);
      d.SetDate(buf.get(), true);
      EXPECT_EQ(5, d.hour);
      (void)d.IsSameDate(buf.get());
      (void)(d < buf.get());
      (void)(d >= buf.get());
      (void)KX_SystemTime::Diff_MilliSec(buf.get(), buf.get());
      (void)(d - buf.get());
      (void)t.FormatPattern(buf.get());
      // The value may be empty or no calendar time at this point; the steps must still return.
      t.Add_Second(1);
      t.Sub_MilliSec(1500);
    }
  }
  KX_SystemTime d = Make(2024, 1, 1);
  // A null text sets the date to zero instead of leaving the old one.
  d.SetDate(static_cast<const char*>(nullptr), false);
  EXPECT_TRUE(d.IsDateEmpty());
  EXPECT_TRUE(d.IsSameDate(static_cast<const char*>(nullptr)));  // read as "", all zero
  EXPECT_FALSE(Make(2024, 1, 1).IsSameDate(static_cast<const char*>(nullptr)));
  // A null text compares like "", which sorts before any value's text.
  EXPECT_TRUE(Make(2024, 1, 1) > static_cast<const char*>(nullptr));
  EXPECT_EQ("", d.FormatPattern(static_cast<const char*>(nullptr)));
}

// ---- text forms and date part --------------------------------------------

TEST(SystemTimeText, FixedWidthForms) {
  KX_SystemTime t = Make(2024, 1, 5, 7, 8, 9, 12);
  EXPECT_EQ("20240105070809012", t.GetText());
  EXPECT_EQ("20240105", t.GetDateText(false));
  EXPECT_EQ("2024/01/05", t.GetDateText(true));
  EXPECT_EQ("070809012", t.GetTimeOfDayText());
  // The number is year * 10000 + month * 100 + day. Year 7 therefore gives 70102 below, without
  // the leading zeros of the text form.
  EXPECT_EQ(20240105, t.GetDateNumber());
  KX_SystemTime early = Make(7, 1, 2);
  EXPECT_EQ("00070102000000000", early.GetText());
  EXPECT_EQ("0007/01/02", early.GetDateText(true));
  EXPECT_EQ(70102, early.GetDateNumber());
}

TEST(SystemTimeText, DateSettersKeepTheTimeOfDay) {
  KX_SystemTime t = Make(1999, 9, 9, 13, 14, 15, 16);
  t.dayOfWeek = 3;
  t.SetDateNumber(20240307);
  EXPECT_EQ("20240307131415016", t.GetText());
  // A date setter clears dayOfWeek, since the old one belonged to the old date. It is not computed
  // anew.
  EXPECT_EQ(0, t.dayOfWeek);

  t.dayOfWeek = 3;
  t.SetDate("2023/11/30", true);
  EXPECT_EQ("20231130131415016", t.GetText());
  EXPECT_EQ(0, t.dayOfWeek);
  t.SetDate(std::string("20220102"), false);
  EXPECT_EQ("20220102131415016", t.GetText());

  t.SetDateNumber(70102);  // "%08d" gives 00070102
  EXPECT_EQ("00070102131415016", t.GetText());

  t.SetDateNumberAndTime(20240229, 1, 2, 3, 4);
  EXPECT_EQ("20240229010203004", t.GetText());

  KX_SystemTime other = Make(2011, 12, 13, 21, 22, 23, 24);
  other.dayOfWeek = 6;
  t.dayOfWeek = 2;
  t.CopyDate(other);
  EXPECT_EQ("20111213010203004", t.GetText());
  // CopyDate clears the day of week too, instead of taking the 6 of its source.
  EXPECT_EQ(0, t.dayOfWeek);
  t.dayOfWeek = 2;
  t.CopyTimeOfDay(other);
  EXPECT_EQ("20111213212223024", t.GetText());
  // Copying the time of day leaves the date part alone, and with it the day of week.
  EXPECT_EQ(2, t.dayOfWeek);
  t.SetTimeOfDay(0, 0, 0, 1);
  EXPECT_EQ("20111213000000001", t.GetText());
}

TEST(SystemTimeText, SameDateAndEmptiness) {
  KX_SystemTime t = Make(2024, 2, 29, 23, 0, 0, 0);
  // Each refused value below differs from this date in a single field, so every one of the three
  // fields is shown to count.
  EXPECT_TRUE(t.IsSameDate(Make(2024, 2, 29)));
  EXPECT_FALSE(t.IsSameDate(Make(2024, 2, 28, 23)));
  EXPECT_FALSE(t.IsSameDate(Make(2023, 2, 29, 23)));
  EXPECT_FALSE(t.IsSameDate(Make(2024, 3, 29, 23)));
  EXPECT_TRUE(t.IsSameDate("20240229"));
  EXPECT_TRUE(t.IsSameDate(std::string("20240229")));
  EXPECT_TRUE(t.IsSameDate("20240229235959000"));  // only the first eight characters count
  EXPECT_FALSE(t.IsSameDate("20240228"));
  EXPECT_FALSE(t.IsSameDate("20240329"));
  EXPECT_FALSE(t.IsSameDate("20230229"));
  EXPECT_FALSE(t.IsSameDate("2024"));

  KX_SystemTime e;
  e.dayOfWeek = 6;  // ignored
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_TRUE(e.IsDateEmpty());
  EXPECT_TRUE(e.IsTimeEmpty());
  KX_SystemTime onlyMs;
  // The smallest possible time is enough to make a value non-empty. The date and time checks are
  // independent of each other.
  onlyMs.milliseconds = 1;
  EXPECT_FALSE(onlyMs.IsEmpty());
  EXPECT_TRUE(onlyMs.IsDateEmpty());
  EXPECT_FALSE(onlyMs.IsTimeEmpty());
  KX_SystemTime onlyDay;
  onlyDay.day = 1;
  EXPECT_FALSE(onlyDay.IsEmpty());
  EXPECT_FALSE(onlyDay.IsDateEmpty());
  EXPECT_TRUE(onlyDay.IsTimeEmpty());
}

// ---- comparison ---------------------------------------------------------

TEST(SystemTimeCompare, FirstDifferingFieldDecides) {
  const KX_SystemTime base = Make(2024, 6, 15, 12, 30, 30, 500);
  // Each later value is greater in one field and smaller in every later one.
  const KX_SystemTime later[] = {
      Make(2025, 1, 1, 0, 0, 0, 0),      Make(2024, 7, 1, 0, 0, 0, 0),    Make(2024, 6, 16, 0, 0, 0, 0),
      Make(2024, 6, 15, 13, 0, 0, 0),    Make(2024, 6, 15, 12, 31, 0, 0), Make(2024, 6, 15, 12, 30, 31, 0),
      Make(2024, 6, 15, 12, 30, 30, 501),
  };
  for (const KX_SystemTime& l : later) {
    SCOPED_TRACE(l.GetText());
    EXPECT_TRUE(base < l);
    EXPECT_TRUE(base <= l);
    EXPECT_FALSE(base > l);
    EXPECT_FALSE(base >= l);
    EXPECT_TRUE(l > base);
    EXPECT_TRUE(l >= base);
    EXPECT_TRUE(base != l);
    EXPECT_FALSE(base == l);
  }
  KX_SystemTime same = base;
  // Equality and order ignore the day of week, so values that came by different routes, parsed or
  // calculated, still compare equal.
  same.dayOfWeek = 6;
  EXPECT_TRUE(base == same);
  EXPECT_FALSE(base != same);
  EXPECT_TRUE(base <= same);
  EXPECT_TRUE(base >= same);
  EXPECT_FALSE(base < same);
  EXPECT_FALSE(base > same);
}

TEST(SystemTimeCompare, AgainstTextComparesStrings) {
  // The value is turned into its 17 characters and compared as a string. A prefix such as "2024"
  // therefore sorts before it, and "3" sorts after it although it is shorter.
  const KX_SystemTime t = Make(2024, 2, 29, 12, 0, 0, 0);  // "20240229120000000"
  EXPECT_FALSE(t < "2024");
  EXPECT_FALSE(t <= "2024");
  EXPECT_TRUE(t > "2024");
  EXPECT_TRUE(t >= "2024");
  EXPECT_TRUE(t < "3");  // a shorter text that sorts later
  EXPECT_TRUE(t < "20240229120000001");
  EXPECT_TRUE(t <= "20240229120000000");
  EXPECT_TRUE(t >= "20240229120000000");
  EXPECT_FALSE(t < "20240229120000000");
  EXPECT_TRUE(t > "20240229115959999");
  EXPECT_TRUE(t > std::string("20240229115959999"));
  EXPECT_TRUE(t < std::string("20240229120000001"));
  EXPECT_TRUE(t <= std::string("2025"));
  EXPECT_TRUE(t >= std::string(""));
  // Byte order: a character above 0x7f sorts after the digits.
  EXPECT_TRUE(t < "\xff");
  // A value whose year does not fit four digits compares by its longer text.
  KX_SystemTime wide = Make(65535, 1, 1);
  // The year takes five digits, so the text starts with "65535" and goes on, which makes it
  // greater than that prefix.
  EXPECT_TRUE(wide > "65535");
}

// ---- arithmetic ---------------------------------------------------------

using Op = void (KX_SystemTime::*)(int);

// The calendar counts days of the week from 1 for Sunday to 7 for Saturday, so 2024-02-29, a
// Thursday, is 5. A parsed start text has 0 there.
struct ArithCase {
  const char* start;
  const char* name;
  Op op;
  int n;
  const char* expect;
  int dayOfWeek;  // -1: not checked
};

// Expands to two initializers, the name for messages and the member pointer, so the two cannot
// drift apart in a row.
#define OP(f) #f, &KX_SystemTime::f

// The last column also tells which path ran, since a start text has day of week 0 and the calendar
// writes 1 to 7. Sub_Second(30) at second 30 just lowers the field and leaves 0; 31 has to borrow
// and gives 5. Sub_MilliSec(1500) from 2.200 s borrows one second for the milliseconds, takes two
// from the field and leaves 0.700 without the calendar; from 0.200 s it cannot.
const ArithCase kArithCases[] = {
    // Carries and borrows through the calendar.
    {"20240228235959500", OP(Add_Second), 1, "20240229000000500", 5},
    {"20230228000000000", OP(Add_Day), 1, "20230301000000000", 4},
    {"20240228000000000", OP(Add_Day), 1, "20240229000000000", 5},
    {"20000228000000000", OP(Add_Day), 1, "20000229000000000", 3},
    {"19000228000000000", OP(Add_Day), 1, "19000301000000000", 5},
    {"21000228000000000", OP(Add_Day), 1, "21000301000000000", 2},
    {"20240229000000000", OP(Add_Day), 365, "20250228000000000", 6},
    {"20231231235959999", OP(Add_Second), 1, "20240101000000999", 2},
    {"20231231235900000", OP(Add_Minute), 1, "20240101000000000", 2},
    {"20240131120000000", OP(Add_Minute), 24 * 60, "20240201120000000", 5},
    {"20240101000000000", OP(Add_Second), 366 * 86400, "20250101000000000", 4},
    {"20240301000030000", OP(Sub_Second), 31, "20240229235959000", 5},
    {"20240301000000000", OP(Sub_Day), 1, "20240229000000000", 5},
    {"20230301000000000", OP(Sub_Day), 1, "20230228000000000", 3},
    {"20240101003000000", OP(Sub_Minute), 31, "20231231235900000", 1},
    {"20240101000000250", OP(Sub_Day), 366, "20221231000000250", 7},
    {"18991231000000000", OP(Sub_Day), 2, "18991229000000000", 6},  // before the serial epoch
    {"01000101000100000", OP(Sub_Second), 60, "01000101000000000", 6},
    // The fast paths change only the one field (dayOfWeek stays 0).
    {"20240301000030000", OP(Sub_Second), 30, "20240301000000000", 0},
    {"20240301003000000", OP(Sub_Minute), 30, "20240301000000000", 0},
    {"20240301003000000", OP(Sub_Minute), 0, "20240301003000000", 0},
    // Negative amounts do the opposite operation.
    {"20240304000000000", OP(Add_Day), -3, "20240301000000000", 6},
    {"20240301000000000", OP(Sub_Day), -1, "20240302000000000", 7},
    {"20240301000000000", OP(Add_Minute), -1, "20240229235900000", 5},
    {"20240229235900000", OP(Sub_Minute), -1, "20240301000000000", 6},
    {"20240301000000000", OP(Add_Second), -1, "20240229235959000", 5},
    {"20240229235959000", OP(Sub_Second), -1, "20240301000000000", 6},
    // Milliseconds.
    {"20240101000000700", OP(Add_MilliSec), 2500, "20240101000003200", 2},
    {"20240101000000700", OP(Add_MilliSec), 300, "20240101000001000", 2},
    {"20240101000000700", OP(Add_MilliSec), 299, "20240101000000999", 0},
    {"20231231235959999", OP(Add_MilliSec), 1, "20240101000000000", 2},
    {"20240101000002200", OP(Sub_MilliSec), 1500, "20240101000000700", 0},
    {"20240101000000200", OP(Sub_MilliSec), 1500, "20231231235958700", 1},
    {"20240101000001200", OP(Sub_MilliSec), 1000, "20240101000000200", 0},
    {"20240101000000200", OP(Sub_MilliSec), 1000, "20231231235959200", 1},
    {"20240101000000200", OP(Sub_MilliSec), 200, "20240101000000000", 0},
    {"20240101000000200", OP(Sub_MilliSec), 201, "20231231235959999", 1},
    {"20240101000005600", OP(Sub_MilliSec), 2300, "20240101000003300", 0},
    {"20240101000000700", OP(Sub_MilliSec), -2500, "20240101000003200", 2},
    {"20240101000003200", OP(Add_MilliSec), -2500, "20240101000000700", 0},
};

TEST(SystemTimeArithmetic, CarriesThroughTheCalendar) {
  kxtest::TraceCapture traces;
  for (const ArithCase& c : kArithCases) {
    KX_SystemTime t(c.start);
    (t.*c.op)(c.n);
    EXPECT_EQ(c.expect, t.GetText()) << c.start << " " << c.name << "(" << c.n << ")";
    if (c.dayOfWeek >= 0) {
      EXPECT_EQ(c.dayOfWeek, t.dayOfWeek) << c.start << " " << c.name << "(" << c.n << ")";
    }
  }
  // A carry or borrow is ordinary work and must leave no trace line.
  EXPECT_TRUE(traces.Lines().empty());
}

TEST(SystemTimeArithmetic, AddAndSubAreInverse) {
  const char* starts[] = {"20240229120000000", "19991231235959999", "21000101000000000", "01000301000000000"};
  // The amounts lie around the unit limits: 60 seconds, 1000 milliseconds, 1440 minutes in a day.
  // The largest, 2000000 days or about 5476 years, still ends before year 9999 from the latest
  // start.
  const int amounts[] = {1, 59, 60, 61, 999, 1000, 1001, 1439, 1440, 100000, 2000000};
  for (const char* s : starts) {
    for (int n : amounts) {
      for (auto ops : {std::make_pair(&KX_SystemTime::Add_Day, &KX_SystemTime::Sub_Day),
                       std::make_pair(&KX_SystemTime::Add_Minute, &KX_SystemTime::Sub_Minute),
                       std::make_pair(&KX_SystemTime::Add_Second, &KX_SystemTime::Sub_Second),
                       std::make_pair(&KX_SystemTime::Add_MilliSec, &KX_SystemTime::Sub_MilliSec)}) {
        KX_SystemTime t(s);
        (t.*ops.first)(n);
        (t.*ops.second)(n);
        EXPECT_EQ(s, t.GetText()) << n;
      }
    }
  }
  // Day, minute and second steps agree with one another.
  KX_SystemTime byDay("20240115103000250"), byMinute("20240115103000250"), bySecond("20240115103000250");
  byDay.Add_Day(400);
  // A day has 1440 minutes and 86400 seconds. The largest amount, 34560000 seconds, is well inside
  // an int.
  byMinute.Add_Minute(400 * 1440);
  bySecond.Add_Second(400 * 86400);
  EXPECT_EQ(byDay.GetText(), byMinute.GetText());
  EXPECT_EQ(byDay.GetText(), bySecond.GetText());
  // 366 days lead to 2025-01-15, as February 2024 has 29 days, and the other 34 to February 18.
  EXPECT_EQ("20250218103000250", byDay.GetText());
}

// Not a calendar time, or a result outside years 100..9999: year through
// second become 65535, milliseconds stay.
TEST(SystemTimeArithmetic, InvalidValuesBecome65535) {
  struct Start {
    const char* what;
    KX_SystemTime t;
  };
  const Start starts[] = {
      {"empty", KX_SystemTime()},
      {"month 13", Make(2024, 13, 1, 12, 30, 30)},
      {"month 0", Make(2024, 0, 1, 12, 30, 30)},
      {"day 32", Make(2024, 1, 32, 12, 30, 30)},
      {"Feb 29 of 2023", Make(2023, 2, 29, 12, 30, 30)},
      {"day 0", Make(2024, 1, 0, 12, 30, 30)},
      {"hour 24", Make(2024, 1, 1, 24, 30, 30)},
      {"minute 60", Make(2024, 1, 1, 12, 60, 30)},
      {"second 60", Make(2024, 1, 1, 12, 30, 60)},
      {"year 99", Make(99, 12, 31, 12, 30, 30)},
      {"year 10000", Make(10000, 1, 1, 12, 30, 30)},
  };
  // A step of 0 days is included because adding goes through the calendar even then, and so spoils
  // an invalid value. The 1000 milliseconds are a whole second and leave the 123 as it was.
  struct Step {
    const char* name;
    Op op;
    int n;
  };
  // Sub_Minute and Sub_Second with more than the field holds (slow path).
  const Step steps[] = {{OP(Add_Day), 1},    {OP(Add_Minute), 1},  {OP(Add_Second), 1},  {OP(Sub_Day), 1},
                        {OP(Sub_Minute), 61}, {OP(Sub_Second), 61}, {OP(Add_Day), 0},     {OP(Add_Second), -61},
                        {OP(Add_MilliSec), 1000}};
  kxtest::TraceCapture traces;
  for (const Start& s : starts) {
    for (const Step& step : steps) {
      KX_SystemTime t = s.t;
      t.milliseconds = 123;
      (t.*step.op)(step.n);
      const Fields f = Of(t);
      EXPECT_EQ(Show({65535, 65535, 65535, 65535, 65535, 65535, 65535, 123}), Show(f)) << s.what << " " << step.name;
    }
  }

  // One second past the last valid moment. The year does not become 10000; the value is marked as
  // no time.
  KX_SystemTime top("99991231235959000");
  top.Add_Second(1);
  EXPECT_EQ(Show({65535, 65535, 65535, 65535, 65535, 65535, 65535, 0}), Show(Of(top)));
  KX_SystemTime bottom("01000101000000500");
  // 500 - 501 milliseconds borrow a second and leave 999. That second then falls before year 100,
  // so the date fails while the milliseconds keep their new value.
  bottom.Sub_MilliSec(501);
  EXPECT_EQ(Show({65535, 65535, 65535, 65535, 65535, 65535, 65535, 999}), Show(Of(bottom)));
  KX_SystemTime far("20240101000000000");
  far.Add_Day(INT_MAX);
  EXPECT_EQ(65535, far.year);
  far = "20240101000000000";
  far.Sub_Day(INT_MIN);  // the magnitude of INT_MIN
  EXPECT_EQ(65535, far.year);
  far = "20240101000000000";
  // 2147483648 ms are 24 days, 20:31:23.648, which lead back to December 7, 03:28:36.352. The
  // magnitude does not fit an int, so it cannot be had by negating the argument.
  far.Add_MilliSec(INT_MIN);
  EXPECT_EQ("20231207032836352", far.GetText());
  far = "20240101000000000";
  far.Add_MilliSec(INT_MAX);
  EXPECT_EQ("20240125203123647", far.GetText());

  // A failed conversion is a value, not an error: nothing is traced.
  EXPECT_TRUE(traces.Lines().empty());
}

TEST(SystemTimeArithmetic, FastPathsApplyEvenToInvalidValues) {
  KX_SystemTime e;
  e.Sub_Second(0);
  e.Sub_Minute(0);
  EXPECT_TRUE(e.IsEmpty());
  KX_SystemTime odd = Make(2024, 13, 1, 0, 40, 50);
  // 40 - 40 and 50 - 20 fit their fields, so the calendar is not asked and month 13 goes
  // unnoticed. An amount larger than the field would have turned the value into 65535s.
  odd.Sub_Minute(40);
  odd.Sub_Second(20);
  EXPECT_EQ("20241301000030000", odd.GetText());
}

void ThrowingHook() { throw std::runtime_error("calendar fault"); }

// While this lives, calendar work throws. The destructor removes the hook however the scope is
// left, so a fault cannot spill into later tests.
struct HookGuard {
  HookGuard() { kx::SetCalendarFaultHookForTest(&ThrowingHook); }
  ~HookGuard() { kx::SetCalendarFaultHookForTest(nullptr); }
};

TEST(SystemTimeArithmetic, FailureInTheCalendarIsTracedPerOperation) {
  struct Step {
    const char* name;
    Op op;
    int n;
    const char* trace;
  };
  // The start is 00:30:30.700, so the subtracted minutes and seconds have to be 31 or more to
  // reach the calendar. The trace names the operation that did the work: Sub_Day(-1) is passed on
  // to Add_Day, and Sub_MilliSec(31500) takes 500 from the milliseconds and passes 31 to
  // Sub_Second.
  const Step steps[] = {
      {OP(Add_Day), 1, "$$$ [ 235-KX_SystemTime ] Add_Day - Error !"},
      {OP(Add_Minute), 1, "$$$ [ 235-KX_SystemTime ] Add_Minute - Error !"},
      {OP(Add_Second), 1, "$$$ [ 235-KX_SystemTime ] Add_Second - Error !"},
      {OP(Sub_Day), 1, "$$$ [ 235-KX_SystemTime ] Sub_Day - Error !"},
      {OP(Sub_Minute), 31, "$$$ [ 235-KX_SystemTime ] Sub_Minute - Error !"},
      {OP(Sub_Second), 31, "$$$ [ 235-KX_SystemTime ] Sub_Second - Error !"},
      {OP(Sub_Day), -1, "$$$ [ 235-KX_SystemTime ] Add_Day - Error !"},
      {OP(Add_MilliSec), 1500, "$$$ [ 235-KX_SystemTime ] Add_Second - Error !"},
      {OP(Sub_MilliSec), 31500, "$$$ [ 235-KX_SystemTime ] Sub_Second - Error !"},
  };
  for (const Step& step : steps) {
    // A fresh capture per step makes the count of one line apply to that step alone.
    kxtest::TraceCapture traces;
    KX_SystemTime t("20240101003030700");
    {
      // The fault covers just the call itself; the exception must be caught inside the operation,
      // or it would end the test here.
      HookGuard fault;
      (t.*step.op)(step.n);
    }
    ASSERT_EQ(1u, traces.Lines().size()) << step.name;
    EXPECT_EQ(step.trace, traces.Lines()[0]);
    // The fields were not reached; the value is otherwise as before.
    EXPECT_EQ(2024, t.year) << step.name;
    EXPECT_EQ(30, t.minute) << step.name;
  }
  // The fast paths do not reach the calendar.
  kxtest::TraceCapture traces;
  HookGuard fault;
  KX_SystemTime t("20240101003030700");
  // These amounts use up their fields exactly, the largest that need no borrow. The hook is still
  // set, so reaching the calendar would leave a trace line.
  t.Sub_Minute(30);
  t.Sub_Second(30);
  t.Sub_MilliSec(700);
  EXPECT_EQ("20240101000000000", t.GetText());
  EXPECT_TRUE(traces.Lines().empty());
}

// ---- differences ----------------------------------------------------------

struct DiffCase {
  const char* from;
  const char* to;
  int64_t ms;
  int32_t seconds;
};

// Seconds are the difference of the times with their milliseconds dropped, not ms / 1000 rounded.
// From 0.900 to 1.100 is 200 ms but one second, and from 59.999 to the next midnight is 1 ms but
// also one second.
const DiffCase kDiffCases[] = {
    {"20240101115959100", "20240101120000900", 1800, 1},
    {"20240101120000900", "20240101115959100", -1800, -1},
    {"20240101120000900", "20240101120001100", 200, 1},  // seconds ignore milliseconds
    {"20240101120000100", "20240101120000100", 0, 0},
    {"20240228000000000", "20240301000000000", 2 * 86400000LL, 2 * 86400},
    {"20230228000000000", "20230301000000000", 86400000LL, 86400},
    {"20231231235959999", "20240101000000000", 1, 1},
    {"18991229120000000", "18991230120000000", 86400000LL, 86400},  // across the serial epoch
    {"20240220000000000", "20240311000000000", 20 * 86400000LL, 20 * 86400},
    {"20000102", "235959999", -1, -1},  // a time of day falls on 2000-01-01
};

TEST(SystemTimeDiff, MillisecondsAndSeconds) {
  for (const DiffCase& c : kDiffCases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    KX_SystemTime from(c.from), to(c.to);
    // Mind the order: the operator is later minus earlier, while the Diff functions take the start
    // first.
    EXPECT_EQ(c.ms, to - from);
    EXPECT_EQ(c.ms, to - c.from);
    EXPECT_EQ(c.ms, to - std::string(c.from));
    EXPECT_EQ(c.ms, KX_SystemTime::Diff_MilliSec(from, to));
    EXPECT_EQ(c.ms, KX_SystemTime::Diff_MilliSec(c.from, c.to));
    EXPECT_EQ(c.ms, KX_SystemTime::Diff_MilliSec(std::string(c.from), std::string(c.to)));
    EXPECT_EQ(c.seconds, KX_SystemTime::Diff_Second(from, to));
    EXPECT_EQ(-c.ms, from - to);
  }
}

TEST(SystemTimeDiff, WideSpans) {
  KX_SystemTime first("01000101000000000"), last("99991231235959000");
  // 3 615 899 days and one day less a second.
  const int64_t seconds = 3615899LL * 86400 + 86399;
  EXPECT_EQ(seconds * 1000, last - first);
  EXPECT_EQ(INT32_MAX, KX_SystemTime::Diff_Second(first, last));
  EXPECT_EQ(INT32_MIN, KX_SystemTime::Diff_Second(last, first));
  // 25 days exceed 32 bits of milliseconds: the low 32 bits are returned.
  KX_SystemTime a("20240101000000000"), b("20240126000000000");
  EXPECT_EQ(2160000000LL, b - a);
  // Unlike Diff_Second this wraps: 25 days come out as -2134967296. Spans that may pass about 24.8
  // days need the operator.
  EXPECT_EQ(static_cast<int32_t>(2160000000LL - 4294967296LL), KX_SystemTime::Diff_MilliSec(a, b));
  EXPECT_EQ(25 * 86400, KX_SystemTime::Diff_Second(a, b));
}

TEST(SystemTimeDiff, NoCalendarTimeCountsNoSeconds) {
  KX_SystemTime t("20240101120000250");
  KX_SystemTime e;
  // With one side not a calendar time, the whole-second part counts as 0 and just the milliseconds
  // are subtracted: 250 - 0.
  EXPECT_EQ(250, t - e);
  EXPECT_EQ(-250, e - t);
  EXPECT_EQ(0, KX_SystemTime::Diff_Second(e, t));
  // Ten characters match no form, so the second value is empty and the result is 0 - 250.
  EXPECT_EQ(-250, KX_SystemTime::Diff_MilliSec(t, KX_SystemTime("2024010112")));
}

// ---- calendar serial -----------------------------------------------------

TEST(CalendarTime, AutomationDatesOfKnownMoments) {
  struct Case {
    double date;
    int y, mo, d, h, mi, s, dow;
  };
  // The whole part counts days from 1899-12-30 and the fraction is the time of day. For negative
  // dates the fraction still runs forward: -1.25 is day -1, December 29, at 06:00, and not 18:00
  // of the day before.
  const Case cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0, 7},       {2.0, 1900, 1, 1, 0, 0, 0, 2},
      {25569.0, 1970, 1, 1, 0, 0, 0, 5},     {36526.5, 2000, 1, 1, 12, 0, 0, 7},
      {-1.25, 1899, 12, 29, 6, 0, 0, 6},     {-657434.0, 100, 1, 1, 0, 0, 0, 6},
      {45351.75, 2024, 2, 29, 18, 0, 0, 5},  {2958465.0 + 86399.0 / 86400, 9999, 12, 31, 23, 59, 59, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    kx::CalendarTime t = kx::CalendarTime::FromAutomationDate(c.date);
    ASSERT_TRUE(t.IsValid());
    int y, mo, d, h, mi, s, dow;
    ASSERT_TRUE(t.Split(&y, &mo, &d, &h, &mi, &s, &dow));
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.mo, mo);
    EXPECT_EQ(c.d, d);
    EXPECT_EQ(c.h, h);
    EXPECT_EQ(c.mi, mi);
    EXPECT_EQ(c.s, s);
    EXPECT_EQ(c.dow, dow);
    // The way back from fields must give the same second and the same date number, apart from
    // rounding in the double.
    kx::CalendarTime f = kx::CalendarTime::FromFields(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(t.Seconds(), f.Seconds());
    EXPECT_NEAR(c.date, f.AutomationDate(), 1e-9);
  }
  // The first two are the nearest whole days outside years 100 to 9999. The huge ones must be
  // refused before they are converted to an integer.
  for (double bad : {-657435.0, 2958466.0, 1e300, -1e300}) {
    EXPECT_FALSE(kx::CalendarTime::FromAutomationDate(bad).IsValid()) << bad;
  }
  EXPECT_FALSE(kx::CalendarTime::FromAutomationDate(std::nan("")).IsValid());
  // A fraction within half a second of midnight rounds into the next day.
  kx::CalendarTime r = kx::CalendarTime::FromAutomationDate(1.0 - 0.4 / 86400);
  // Seconds count from midnight of 1899-12-30, so 86400 is midnight of the following day.
  EXPECT_EQ(86400, r.Seconds());
}

// Every day from year 100 to 9999 follows the one before it.
TEST(CalendarTime, EveryDayFollowsThePreviousOne) {
  const int64_t first = kx::CalendarTime::FromFields(100, 1, 1, 0, 0, 0).Seconds();
  int py = 100, pm = 1, pd = 1, pdow = 0;
  int count = 0;
  // The loop has no limit of its own; it ends when the value leaves the valid range, and the
  // checks after it make sure that this is at the end of year 9999.
  for (int64_t s = first;; s += 86400) {
    kx::CalendarTime t = kx::CalendarTime::FromSeconds(s);
    if (!t.IsValid()) break;
    int y, mo, d, h, mi, sec, dow;
    ASSERT_TRUE(t.Split(&y, &mo, &d, &h, &mi, &sec, &dow));
    // The first day has no predecessor, so the starting values of pm, pd and pdow are not
    // compared.
    if (count > 0) {
      const bool nextDay = y == py && mo == pm && d == pd + 1;
      const bool nextMonth = y == py && mo == pm + 1 && d == 1;
      const bool nextYear = y == py + 1 && mo == 1 && d == 1 && pm == 12 && pd == 31;
      ASSERT_TRUE(nextDay || nextMonth || nextYear) << y << "-" << mo << "-" << d;
      // A new month on the 1st is not enough: the day before must have been the last of its month,
      // by the Gregorian leap rule. For a new year that is already part of nextYear.
      if (nextMonth) {
        const bool leap = (py % 4 == 0 && py % 100 != 0) || py % 400 == 0;
        const int len[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        ASSERT_EQ(len[pm - 1], pd) << py << "-" << pm;
      }
      // 7 is followed by 1: 7 % 7 + 1. The other days just go up by one.
      ASSERT_EQ(pdow % 7 + 1, dow);
    }
    // The fields must lead back to the very second they came from, which checks both directions of
    // the conversion for this day.
    ASSERT_EQ(s, kx::CalendarTime::FromFields(y, mo, d, 0, 0, 0).Seconds());
    py = y, pm = mo, pd = d, pdow = dow;
    ++count;
  }
  EXPECT_EQ(9999, py);
  EXPECT_EQ(12, pm);
  EXPECT_EQ(31, pd);
  // The last day is 3615899 days after the first, and both are counted.
  EXPECT_EQ(3615900, count);
}

TEST(CalendarTime, SetFromCalendarValue) {
  KX_SystemTime t("20240229235959999");
  t.SetFromCalendar(kx::CalendarTime::FromFields(2024, 3, 1, 1, 2, 3));
  // The calendar value has no milliseconds, so the former 999 become 0. The step operations differ
  // here: they keep or adjust the milliseconds themselves.
  EXPECT_EQ(Show({2024, 3, 6, 1, 1, 2, 3, 0}), Show(Of(t)));
  // A default calendar value is invalid and marks the fields as no time instead of leaving the old
  // ones.
  t.SetFromCalendar(kx::CalendarTime());
  EXPECT_EQ(Show({65535, 65535, 65535, 65535, 65535, 65535, 65535, 0}), Show(Of(t)));
  EXPECT_FALSE(kx::CalendarTime::FromFields(2024, 2, 30, 0, 0, 0).IsValid());
  EXPECT_TRUE(KX_SystemTime("20240229235959999").ToCalendar().IsValid());
  EXPECT_FALSE(KX_SystemTime().ToCalendar().IsValid());
}

TEST(SystemTimeNow, TakesTheLocalClock) {
  KX_SystemTime t(true);
  kxp::SysTime after;
  kxp::GetLocalTimeNow(&after);
  EXPECT_FALSE(t.IsEmpty());
  EXPECT_TRUE(t.ToCalendar().IsValid()) << t.GetText();
  EXPECT_LT(t.milliseconds, 1000);
  // The clock's own day of week (0 = Sunday) is the calendar's less one.
  KX_SystemTime check = t;
  // Adding 0 days still passes through the calendar, which rewrites dayOfWeek in its own 1 to 7
  // count.
  check.Add_Day(0);
  EXPECT_EQ(check.dayOfWeek - 1, t.dayOfWeek);
  // The second reading was taken after the value, so the difference must not be negative, and it
  // must stay under a minute.
  const int64_t later = KX_SystemTime(after) - t;
  EXPECT_GE(later, 0);
  EXPECT_LT(later, 60000);
  EXPECT_TRUE(KX_SystemTime(false).IsEmpty());
}

// ---- pattern formatting ---------------------------------------------------

std::string LocaleDate(const KX_SystemTime& t) {
  std::string s;
  kxp::FormatLocaleShortDate(t.ToSysTime(), &s);
  return s;
}

std::string LocaleTime(const KX_SystemTime& t) {
  std::string s;
  kxp::FormatLocaleTime24(t.ToSysTime(), &s);
  return s;
}

TEST(SystemTimeFormat, NumericLetters) {
  const KX_SystemTime t = Make(2024, 1, 5, 7, 8, 9, 12);
  // Case matters: M is the month and m the minute, S the seconds and s the milliseconds. Numbers
  // have fixed width, so the letters can stand next to each other.
  EXPECT_EQ("20240105", t.FormatPattern("YMD"));
  EXPECT_EQ("070809012", t.FormatPattern("HmSs"));
  EXPECT_EQ("2024-01-05 07:08:09.012", t.FormatPattern("Y-M-D H:m:S.s"));
  EXPECT_EQ("2024 05 07", t.FormatPattern("y d h"));
  // Characters that are no pattern letters, % among them, are copied as they are.
  EXPECT_EQ("[x%Z]", t.FormatPattern("[x%Z]"));
  EXPECT_EQ("", t.FormatPattern(""));
  EXPECT_EQ("20240105", t.FormatPattern(std::string("YMD")));
  EXPECT_EQ("00000000", KX_SystemTime().FormatPattern("YMD"));
}

TEST(SystemTimeFormat, LocaleLetters) {
  const KX_SystemTime t = Make(2024, 2, 29, 13, 5, 7, 42);
  const std::string date = LocaleDate(t), time = LocaleTime(t);
  ASSERT_FALSE(date.empty());
  ASSERT_FALSE(time.empty());
  EXPECT_EQ(date, t.FormatPattern("O"));
  EXPECT_EQ(time, t.FormatPattern("o"));
  // The a belongs to the o just before it and adds a point and three digits of milliseconds. After
  // anything else it is plain text, which is why "oaa" ends in a literal a.
  EXPECT_EQ(time + ".042", t.FormatPattern("oa"));
  EXPECT_EQ(time + ".042", t.FormatPattern("oA"));
  EXPECT_EQ(time + "b", t.FormatPattern("ob"));
  EXPECT_EQ(date + " " + time + ".042", t.FormatPattern("O oa"));
  EXPECT_EQ(time + ".042a", t.FormatPattern("oaa"));
  // dayOfWeek is not read.
  KX_SystemTime wrongDay = t;
  // A date with a wrong day of week, as after SetDate, must still format in the same way.
  wrongDay.dayOfWeek = 0;
  EXPECT_EQ(t.FormatPattern("O"), wrongDay.FormatPattern("O"));
}

TEST(SystemTimeFormat, EmptyValueShowsDashes) {
  const std::string shown = KX_SystemTime().FormatPattern("O oa");
  // This value is written with the digits 2 and 0 alone. In its text those two mark where digits
  // stand, and all other characters are the locale's own separators, so the dashes can be checked
  // without knowing the locale.
  const std::string placeholder = Make(2222, 2, 2, 2, 2, 2, 2).FormatPattern("O oa");
  ASSERT_EQ(placeholder.size(), shown.size()) << shown;
  ASSERT_GE(shown.size(), 5u);
  EXPECT_EQ(".---", shown.substr(shown.size() - 4)) << shown;
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_FALSE(shown[i] >= '0' && shown[i] <= '9') << shown;
    // At a digit position the empty value must show a dash; elsewhere it must show the same
    // separator.
    if (placeholder[i] == '2' || placeholder[i] == '0')
      EXPECT_EQ('-', shown[i]) << shown;
    else
      EXPECT_EQ(placeholder[i], shown[i]) << shown;
  }
  EXPECT_NE(std::string::npos, shown.find(' '));
  // Cutting off as many characters as "o" gives leaves the millisecond part, which shows that the
  // capital A behaves the same.
  EXPECT_EQ(".---", KX_SystemTime().FormatPattern("oA").substr(KX_SystemTime().FormatPattern("o").size()));
}

TEST(SystemTimeFormat, NotACalendarDateGivesNoLocaleText) {
  EXPECT_EQ("", Make(2024, 13, 1, 12).FormatPattern("O"));
  EXPECT_EQ("", Make(0, 0, 0, 12).FormatPattern("O"));  // a time without a date is not empty
  EXPECT_EQ("", Make(2024, 1, 1, 24).FormatPattern("o"));
  // For o just the time of day has to be valid, so the zero date does no harm, while O above gives
  // nothing for the same value.
  EXPECT_EQ(LocaleTime(Make(2024, 1, 1, 12)), Make(0, 0, 0, 12).FormatPattern("o"));
  // The failed date leaves its place empty, and the characters around it are still written.
  EXPECT_EQ("<>", Make(65535, 65535, 65535, 65535, 65535, 65535).FormatPattern("<O>"));
}

// ---- time range -----------------------------------------------------------

TEST(TimeRange, ConstructionAndTexts) {
  KX_TimeRange r("20240101080000000", "20240101090000500");
  std::string s, e;
  r.GetTexts(&s, &e);
  EXPECT_EQ("20240101080000000", s);
  EXPECT_EQ("20240101090000500", e);
  // One hour and 500 ms: 3600000 + 500.
  EXPECT_EQ(3600500, r.DurationMilliSec());
  KX_SystemTime a, b;
  r.Get(&a, &b);
  EXPECT_EQ(r.start, a);
  EXPECT_EQ(r.end, b);

  r.Set(std::string("20240102"), std::string("20240103"));
  EXPECT_EQ(KX_SystemTime("20240102"), r.start);
  r.Set("20240105", "20240106");
  EXPECT_EQ(KX_SystemTime("20240106"), r.end);
  // The ends are stored as given, not put in order, so a range set backwards has a negative
  // duration.
  r.Set(b, a);
  EXPECT_EQ(-3600500, r.DurationMilliSec());
  KX_TimeRange fromStrings(std::string("20240101"), std::string("20240102"));
  EXPECT_EQ(86400000, fromStrings.DurationMilliSec());

  EXPECT_TRUE(KX_TimeRange().IsEmpty());
  EXPECT_TRUE(KX_TimeRange(false).IsEmpty());
  // One empty end is enough to make the range empty. Two equal ends are not: that range is a
  // single moment.
  EXPECT_TRUE(KX_TimeRange(KX_SystemTime("20240101"), KX_SystemTime()).IsEmpty());
  EXPECT_TRUE(KX_TimeRange(KX_SystemTime(), KX_SystemTime("20240101")).IsEmpty());
  EXPECT_FALSE(KX_TimeRange("20240101", "20240101").IsEmpty());
  KX_TimeRange now(true);
  EXPECT_FALSE(now.IsEmpty());
  EXPECT_LE(now.start, now.end);
}

TEST(TimeRange, ContainsIsInclusive) {
  const KX_TimeRange r("20240228230000000", "20240301010000000");
  EXPECT_FALSE(r.ContainsDate(20240227));
  // Dates are compared without the time of day. The range starts at 23:00 on the 28th, yet the
  // whole date counts as contained.
  EXPECT_TRUE(r.ContainsDate(20240228));
  EXPECT_TRUE(r.ContainsDate(20240229));
  EXPECT_TRUE(r.ContainsDate(20240301));
  EXPECT_FALSE(r.ContainsDate(20240302));
  EXPECT_TRUE(r.Contains(KX_SystemTime("20240228230000000")));
  EXPECT_TRUE(r.Contains(KX_SystemTime("20240301010000000")));
  // One millisecond before the start, and below one after the end, are already outside.
  EXPECT_FALSE(r.Contains(KX_SystemTime("20240228225959999")));
  EXPECT_FALSE(r.Contains(KX_SystemTime("20240301010000001")));
}

TEST(TimeRange, Overlaps) {
  const KX_TimeRange r("20240101100000000", "20240101120000000");
  struct Case {
    const char* s;
    const char* e;
    bool overlaps;
  };
  // Both ends belong to a range, so two that share a single moment overlap; one millisecond more
  // and they do not.
  const Case cases[] = {
      {"20240101080000000", "20240101090000000", false},  // before
      {"20240101130000000", "20240101140000000", false},  // after
      {"20240101090000000", "20240101100000000", true},   // touches the start
      {"20240101120000000", "20240101130000000", true},   // touches the end
      {"20240101110000000", "20240101113000000", true},   // inside
      {"20240101080000000", "20240101140000000", true},   // around
      {"20240101090000000", "20240101110000000", true},   // across the start
      {"20240101110000000", "20240101130000000", true},   // across the end
      {"20240101120000001", "20240101130000000", false},  // a millisecond after
  };
  for (const Case& c : cases) {
    KX_TimeRange o(c.s, c.e);
    EXPECT_EQ(c.overlaps, r.Overlaps(o)) << c.s << " " << c.e;
    // The answer must not depend on which range is asked, so each case also runs the other way
    // round, which swaps the roles of "inside" and "around".
    EXPECT_EQ(c.overlaps, o.Overlaps(r)) << c.s << " " << c.e;
  }
}

}  // namespace
