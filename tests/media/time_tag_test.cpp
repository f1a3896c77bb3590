/*
 * Turns raw time and zone tags into time records and checks the texts and zone values read back
 * from them. The two helpers build a tag, convert it into a fresh record and return the success
 * flag with the record, so that a refused tag can also be checked for leaving the record blank.
 * Both conversions lengthen a clip whose ends are equal by 33 ms; only the zone tag can explain an
 * end that lies before the start.
 */
#include "media/time_tag.h"

#include <gtest/gtest.h>

#include "support/clip_writer.h"

namespace {

struct Built {
  bool ok;
  TimeTagRecord record;
};

Built FromTime(const std::string& start, const std::string& end) {
  kxtest::Bytes tag = kxtest::TimeTag(start, end);
  TimeTagRecord r;
  bool ok = kx::BuildRecordFromTimeTag(tag.data(), r.data());
  return {ok, r};
}

Built FromZone(int32_t zone1, int32_t zone2, const std::string& start, const std::string& end) {
  kxtest::Bytes tag = kxtest::ZoneTag(8400, zone1, zone2, start, end, 1);
  TimeTagRecord r;
  bool ok = kx::BuildRecordFromZoneTag(tag.data(), r.data());
  return {ok, r};
}

TEST(TimeTagTest, RecordFromTimeTag) {
  struct Case {
    const char *start, *end;
    bool ok;
    const char *wantStart, *wantEnd;
  } cases[] = {
      {"20240228235959000", "20240229000010500", true, "20240228235959000", "20240229000010500"},
      // Equal ends: 33 ms are added, across midnight here.
      {"20240228235959980", "20240228235959980", true, "20240228235959980", "20240229000000013"},
      // Start after end: nothing.
      {"20240229000010500", "20240228235959000", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Built b = FromTime(c.start, c.end);
    EXPECT_EQ(c.ok, b.ok);
    EXPECT_EQ(c.wantStart, b.record.StartText());
    EXPECT_EQ(c.wantEnd, b.record.EndText());
    // A time tag holds only the two times, so the zone values stay 0.
    EXPECT_EQ(0, b.record.ZoneValue1());
    EXPECT_EQ(0, b.record.ZoneValue2());
  }
}

TEST(TimeTagTest, RecordFromZoneTag) {
  struct Case {
    int32_t zone2;
    const char *start, *end;
    bool ok;
    const char* wantEnd;
  } cases[] = {
      {-60, "20241027020000000", "20241027023000000", true, "20241027023000000"},
      {-60, "20241027020000000", "20241027020000000", true, "20241027020000033"},
      // The clock was set back: a bias of -60 moves the end one hour later.
      {-60, "20241027025000000", "20241027021000000", true, "20241027031000000"},
      {60, "20241027025000000", "20241027021000000", true, "20241027011000000"},
      {0, "20241027025000000", "20241027021000000", false, ""},
  };
  // The second zone value is in minutes and is subtracted from an end before the start: 02:10 -
  // (-60) gives 03:10, and 02:10 - 60 gives 01:10. With 0 the tag is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Built b = FromZone(480, c.zone2, c.start, c.end);
    EXPECT_EQ(c.ok, b.ok);
    EXPECT_EQ(c.wantEnd, b.record.EndText());
    EXPECT_EQ(c.ok ? c.start : "", b.record.StartText());
    EXPECT_EQ(c.ok ? 480 : 0, b.record.ZoneValue1());
    EXPECT_EQ(c.ok ? c.zone2 : 0, b.record.ZoneValue2());
  }
}

TEST(TimeTagTest, TimeLineRecordKeepsItsWholeSize) {
  TimeTagRecord r(kxtest::TimeLineTag(480, -60, "20240101000000000", "20240101001000000", 200));
  // 140 bytes is the least a record holds; longer input is not cut to it.
  EXPECT_EQ(200u, r.size());
  EXPECT_EQ(480, r.ZoneValue1());
  EXPECT_EQ(-60, r.ZoneValue2());
  EXPECT_EQ("20240101000000000", r.StartText());
  EXPECT_EQ("20240101001000000", r.EndText());
  // Short bytes are padded to the record's size.
  EXPECT_EQ(140u, TimeTagRecord(kxtest::Bytes(10, 0x31)).size());
}

TEST(TimeTagTest, FieldsWithoutTerminatorStayInTheirField) {
  // 36 bytes are two 18-byte fields, each with room for 17 digits and a terminator. Without one,
  // reading must stop at the field's end instead of running into the next.
  kxtest::Bytes tag(36, '9');  // no NUL anywhere
  TimeTagRecord r;
  EXPECT_TRUE(kx::BuildRecordFromTimeTag(tag.data(), r.data()));
  EXPECT_EQ(std::string(18, '9'), r.StartText());
  EXPECT_EQ(kx::FieldText(tag.data(), 18), std::string(18, '9'));
}

}  // namespace
