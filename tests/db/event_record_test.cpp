/*
 * Checks the byte layout of the event database files: a 32-byte header, a 260-byte channel name
 * block in backup files, then fixed records of 352 bytes. Most cases build a file image with
 * DbBuilder, pass its bytes to the kx functions and compare the decoded values, and several encode
 * those values again and expect the same bytes. Two independent writers therefore have to agree,
 * so a layout change must be made in both the kx code and the fixture writer. The later groups
 * cover path parsing, status transitions, and the copying of EventRecordFields into and out of a
 * raw record. The last group checks the fixture writer itself, since the other groups rely on its
 * output.
 */
#include "db/event_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/path.h"
#include "support/db_writer.h"

namespace {

using kx::DbHeader;
using kx::EventRecord;
using kx::EventRecordFields;
using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbRecord;
using kxtest::DbType;

// Returns a pointer into the vector's own storage, so the vector must stay alive and unresized
// while the pointer is used. dataOffset is 32 for camera and audio files and 292 for backup files;
// with offset 32, index 2 gives byte 32 + 2 * 352 = 736. There is no bounds check.
const uint8_t* Rec(const std::vector<uint8_t>& file, size_t dataOffset, size_t index) {
  return file.data() + dataOffset + index * kx::kEventRecordSize;
}

// Reads a little-endian value byte by byte, so neither alignment nor host byte order matters. The
// top byte is cast first because it would otherwise be promoted to a signed int, and a value of
// 0x80 or more shifted by 24 does not fit there.
uint32_t U32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// ---- Header ---------------------------------------------------------------

TEST(EventRecordHeader, EncodesFieldsLittleEndianAtTheirOffsets) {
  DbHeader h;
  // Four different bytes make a swapped byte order visible: this count has to come out as 4, 3, 2,
  // 1.
  h.recordCount = 0x01020304;
  h.activeCount = -2;
  h.lastDate = "20070315";
  h.headerMark = 1;
  h.dataOffset = 292;
  uint8_t b[kx::kDbHeaderSize];
  // The filler exposes bytes the encoder fails to write. The date takes 8 characters of an 18-byte
  // field at offset 8, so the 10 bytes behind it have to be zeroed by the encoder.
  std::memset(b, 0xAA, sizeof b);
  kx::EncodeDbHeader(h, b);
  // Count at 0, active count at 4 (-2 is FE FF FF FF), date at 8 to 25, a two-byte mark at 26 and
  // the data offset at 28. 292 is 0x124, hence 0x24, 1, 0, 0.
  const uint8_t expect[32] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, '2', '0', '0', '7', '0', '3', '1', '5',
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x24, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(expect, b, 32));
  DbHeader back = kx::DecodeDbHeader(b);
  EXPECT_EQ(h.recordCount, back.recordCount);
  EXPECT_EQ(h.activeCount, back.activeCount);
  EXPECT_EQ(h.lastDate, back.lastDate);
  EXPECT_EQ(h.headerMark, back.headerMark);
  EXPECT_EQ(h.dataOffset, back.dataOffset);
}

// Builds one file of each database type with two clips, the second with status 0. That clip still
// counts as a record and still supplies the last date, but it is not active, so the header has to
// read 2 records, 1 active and 20070316.
TEST(EventRecordHeader, DecodesWriterHeadersOfEveryKind) {
  struct Case {
    DbType type;
    uint32_t offset;
    const char* name;
  } cases[] = {{DbType::kCamera, 32, ""},
               {DbType::kAudio, 32, ""},
               {DbType::kBackup, 292, "Camera 3"},
               {DbType::kBackupAudio, 292, "Audio 3"}};
  for (const Case& c : cases) {
    DbBuilder db(c.type, 3);
    db.AddClip("20070315101500000", "20070315102000000");
    db.AddClip("20070316080000000", "20070316081500000", Clip().Status(0));
    std::vector<uint8_t> file = db.Bytes();
    // Catches a wrong block size before the pointers below rely on it: 32 + 704 = 736 bytes, or
    // 292 + 704 = 996 with a name block.
    ASSERT_EQ(c.offset + 2 * 352u, file.size());
    DbHeader h = kx::DecodeDbHeader(file.data());
    EXPECT_EQ(2, h.recordCount);
    EXPECT_EQ(1, h.activeCount);
    EXPECT_EQ("20070316", h.lastDate);
    EXPECT_EQ(1, h.headerMark);
    EXPECT_EQ(c.offset, h.dataOffset);
    // The name block lies between the header and the first record, bytes 32 to 291, and exists
    // just in the files whose data starts at 292. At offset 32 the same bytes would already be
    // record data.
    if (c.offset == 292) {
      EXPECT_EQ(c.name, kx::DecodeChannelNameBlock(file.data() + 32));
    }
    // The header written back is the writer's byte for byte.
    uint8_t again[32];
    kx::EncodeDbHeader(h, again);
    EXPECT_EQ(0, std::memcmp(again, file.data(), 32));
  }
}

// The argument selects a backup header, whose data starts 260 bytes later to leave room for the
// channel name block.
TEST(EventRecordHeader, NewHeaderCarriesMarkAndKindOffset) {
  EXPECT_EQ(32u, kx::NewDbHeader(false).dataOffset);
  EXPECT_EQ(292u, kx::NewDbHeader(true).dataOffset);
  EXPECT_EQ(1, kx::NewDbHeader(true).headerMark);
  EXPECT_EQ(0, kx::NewDbHeader(false).recordCount);
}

// A stored data offset of 0 stays 0 in the decoded header; it is turned into 32 where an offset is
// computed. Code that locates records therefore has to go through EffectiveDataOffset or
// RecordOffset and not use the field directly.
TEST(EventRecordHeader, StoredDataOffsetZeroReadsAs32) {
  DbBuilder db;
  db.AddClips(3, "20070315000000000", 60000, 30000);
  db.SetDataOffset(0);
  std::vector<uint8_t> file = db.Bytes();
  DbHeader h = kx::DecodeDbHeader(file.data());
  EXPECT_EQ(0u, h.dataOffset);
  EXPECT_EQ(32u, kx::EffectiveDataOffset(h.dataOffset));
  // RecordOffset takes the raw stored offset and applies the 0-to-32 rule itself: 32 + 2 * 352 =
  // 736. That is the third clip, which starts two 60000 ms steps after midnight, at 00:02:00.
  EXPECT_EQ(32u + 2 * 352, kx::RecordOffset(h.dataOffset, 2));
  EXPECT_EQ(292u, kx::EffectiveDataOffset(292));
  // The length agrees once 0 is read as 32, so nothing is corrected.
  kx::HeaderLengthCheck check = kx::CheckHeaderLength(h, file.size(), false);
  EXPECT_TRUE(check.consistent);
  EXPECT_EQ(file.size(), check.endOffset);
  EXPECT_EQ("20070315000200000",
            kx::DecodeEventRecord(file.data() + kx::RecordOffset(h.dataOffset, 2)).fileName);
}

// The file length decides the record count whenever it disagrees with the header. The corrected
// count is the number of whole records behind the data offset, and the active count is limited to
// the range from 0 to that count. Example: 5 records and a 100-byte tail give 1892 bytes; (1892 -
// 32) / 352 is 5 with 100 left over, so a header saying 7 and 6 becomes 5 and 5. In "negative
// count that would match", 384 - 352 equals the file size of 32, yet the header must still be
// rejected.
TEST(EventRecordHeader, LengthDisagreementIsCorrected) {
  struct Case {
    const char* what;
    DbType type;
    int records;        // whole records written
    int tail;           // bytes of a partial record behind them
    int32_t recordCount, activeCount;
    uint32_t dataOffset;
    int64_t truncateTo;  // -1: not truncated
    bool consistent;
    int32_t wantRecords, wantActive;
    uint32_t wantOffset;
  } cases[] = {
      {"agrees", DbType::kCamera, 5, 0, 5, 4, 32, -1, true, 5, 4, 32},
      {"header says 7 of 5 plus 100 bytes", DbType::kCamera, 5, 100, 7, 6, 32, -1, false, 5, 5, 32},
      {"active already lower stays", DbType::kCamera, 5, 100, 7, 3, 32, -1, false, 5, 3, 32},
      {"records beyond the count", DbType::kCamera, 6, 0, 2, 2, 32, -1, false, 6, 2, 32},
      {"truncated mid-record", DbType::kCamera, 4, 0, 4, 4, 32, 32 + 352 * 3 + 17, false, 3, 3, 32},
      {"header only", DbType::kCamera, 0, 0, 3, 3, 32, -1, false, 0, 0, 32},
      {"shorter than the data offset", DbType::kBackup, 0, 0, 3, 3, 292, 100, false, 0, 0, 292},
      {"stored 0 becomes 32", DbType::kCamera, 2, 10, 9, 9, 0, -1, false, 2, 2, 32},
      {"negative counts", DbType::kCamera, 2, 0, -1, -5, 32, -1, false, 2, 0, 32},
      {"negative count that would match", DbType::kCamera, 0, 0, -1, 0, 384, 32, false, 0, 0, 32},
      {"absurd data offset", DbType::kCamera, 3, 0, 3, 3, 0xFFFFFFF0u, -1, false, 3, 3, 32},
      {"backup agrees", DbType::kBackup, 2, 0, 2, 2, 292, -1, true, 2, 2, 292},
      {"backup with one extra record", DbType::kBackupAudio, 3, 0, 2, 2, 292, -1, false, 3, 2, 292},
      {"backup with camera offset", DbType::kBackup, 2, 0, 3, 3, 32, -1, false, 2, 2, 292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbBuilder db(c.type, 1);
    if (c.records) db.AddClips(c.records, "20070315000000000", 60000, 30000);
    // The tail stands for a partly written record. It is shorter than 352 bytes in each row, so it
    // must never raise the record count.
    db.AppendTail(std::vector<uint8_t>(c.tail, 0x5A));
    db.SetRecordCount(c.recordCount).SetActiveCount(c.activeCount).SetDataOffset(c.dataOffset);
    // Cutting at 32 + 352 * 3 + 17 leaves three whole records and 17 bytes of the fourth, so three
    // are expected. The backup row cut to 100 bytes ends inside the name block and holds no
    // records.
    if (c.truncateTo >= 0) db.TruncateTo(static_cast<size_t>(c.truncateTo));
    std::vector<uint8_t> file = db.Bytes();
    DbHeader stored = kx::DecodeDbHeader(file.data());
    // The check is told the kind separately because the stored offset cannot be relied on to show
    // it: a backup file that stores offset 32 has to be corrected to 292, and a camera file that
    // stores 0xFFFFFFF0 to 32.
    bool backup = c.type == DbType::kBackup || c.type == DbType::kBackupAudio;
    kx::HeaderLengthCheck check = kx::CheckHeaderLength(stored, file.size(), backup);
    EXPECT_EQ(c.consistent, check.consistent);
    EXPECT_EQ(c.wantRecords, check.header.recordCount);
    EXPECT_EQ(c.wantActive, check.header.activeCount);
    // Compared through EffectiveDataOffset, so a corrected header may hold either 0 or 32 for a
    // camera file.
    EXPECT_EQ(c.wantOffset, kx::EffectiveDataOffset(check.header.dataOffset));
    EXPECT_EQ(stored.lastDate, check.header.lastDate);
    // The end offset is where the whole records stop, with any partial tail left out. The ull
    // suffix makes the product 64-bit.
    EXPECT_EQ(kx::EffectiveDataOffset(check.header.dataOffset) + 352ull * check.header.recordCount,
              check.endOffset);
    // The end may lie beyond the file just when the file is shorter than its data offset, as with
    // the 100-byte backup, where no records are left and the end is 292.
    EXPECT_LE(check.endOffset, std::max<uint64_t>(file.size(), check.header.dataOffset));
  }
}

// The block is 260 bytes wide. The encoder zero-fills behind the name and keeps a terminator, so
// it stores at most 259 characters, while the decoder also accepts a block that is full to the
// last byte.
TEST(EventRecordHeader, ChannelNameBlock) {
  uint8_t block[kx::kDbNameBlockSize];
  std::memset(block, 0xAA, sizeof block);
  kx::EncodeChannelNameBlock("Gate", 4, block);
  EXPECT_EQ("Gate", kx::DecodeChannelNameBlock(block));
  // Starts at 4, the terminator position of "Gate", so both the terminator and the padding are
  // checked against the 0xAA filler.
  for (size_t i = 4; i < sizeof block; ++i) ASSERT_EQ(0, block[i]) << i;

  // The channel number matters just for an empty name, which is replaced by the default "Camera
  // 4"; with "Gate" above the same number leaves no trace.
  kx::EncodeChannelNameBlock("", 4, block);
  EXPECT_EQ("Camera 4", kx::DecodeChannelNameBlock(block));
  EXPECT_EQ("Audio 2", kx::DefaultChannelName(true, 2));

  // Longer names keep their terminator inside the block.
  kx::EncodeChannelNameBlock(std::string(300, 'n'), 4, block);
  EXPECT_EQ(std::string(259, 'n'), kx::DecodeChannelNameBlock(block));
  EXPECT_EQ(0, block[259]);

  // A block without any terminator reads up to its width only.
  DbBuilder db(DbType::kBackup, 1);
  db.SetChannelName(std::string(260, 'x'));
  db.AddClip("20070315101500000", "20070315102000000");
  std::vector<uint8_t> file = db.Bytes();
  // The byte after the block is the status of the first record, which is not 0 here, so a decoder
  // that searched for a terminator without a limit would run on into the record.
  EXPECT_EQ(std::string(260, 'x'), kx::DecodeChannelNameBlock(file.data() + 32));
}

// ---- Names and paths --------------------------------------------------------

TEST(EventRecordNames, ListsAndAbove3ReadsAs4) {
  // Values from 0 to 3 select a list entry. Anything else, negative numbers included, selects the
  // entry for 4, so a byte such as 200 from a file can never index past the list.
  struct Case {
    int value;
    const char* kind;
    const char* ext;
  } cases[] = {{0, "Event", ".Avi"},  {1, "KXDST", ".Wav"},  {2, "LEvent", ".M1v"},
               {3, "MEvent", ".Vid"}, {4, "AEvent", ".UnK"}, {9, "AEvent", ".UnK"},
               {200, "AEvent", ".UnK"}, {255, "AEvent", ".UnK"}, {-1, "AEvent", ".UnK"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.kind, kx::EventKindPrefix(c.value)) << c.value;
    EXPECT_STREQ(c.ext, kx::FileTypeExtension(c.value)) << c.value;
  }
  // The first flag selects audio, the second backup. DbFileName takes them in the same order after
  // the folder, which must already end in its separator.
  EXPECT_STREQ("Cam", kx::DbPrefix(false, false));
  EXPECT_STREQ("Aud", kx::DbPrefix(true, false));
  EXPECT_STREQ("Backup", kx::DbPrefix(false, true));
  EXPECT_STREQ("BackupA", kx::DbPrefix(true, true));
  EXPECT_EQ("D:\\DB\\Cam12.db", kx::DbFileName("D:\\DB\\", false, false, 12));
  EXPECT_EQ("D:\\DB\\Aud3.db", kx::DbFileName("D:\\DB\\", true, false, 3));
  EXPECT_EQ("E:\\BK\\BackupA7.db", kx::DbFileName("E:\\BK\\", true, true, 7));
}

// The last backslash separates folder and name, the last '.' of the name starts the extension, and
// the prefix decides the kind. BACKUPA has to be tried before BACKUP, otherwise "backupa16" would
// be a plain backup with channel 0. A dot in a folder or host is not an extension, so
// "D:\REC.V2\CAM1" is refused. In "D:\REC/AUD9.DB" the name is "REC/AUD9.DB": the three-letter
// prefix is "REC", the rest starts with '/', and the channel is 0. A path without two leading
// backslashes gets the host "local".
TEST(EventRecordPaths, DerivationTable) {
  struct Case {
    const char* path;
    kx::DbKind kind;
    int channel;
    int role;
    const char* host;
  } cases[] = {
      {"D:\\REC\\CAM12.DB", kx::DbKind::kCamera, 12, 0, "local"},
      {"d:\\rec\\cam12.db", kx::DbKind::kCamera, 12, 0, "local"},
      {"D:\\REC\\Aud3.db", kx::DbKind::kAudio, 3, 0, "local"},
      {"E:\\BK\\Backup5.db", kx::DbKind::kBackup, 5, 0, "local"},
      {"E:\\BK\\backupa16.db", kx::DbKind::kBackupAudio, 16, 0, "local"},
      {"E:\\BK\\BACKUPA2.PK", kx::DbKind::kBackupAudio, 2, 128, "local"},
      {"D:\\REC\\Cam1.pd", kx::DbKind::kCamera, 1, 128, "local"},
      {"D:\\REC\\Cam1.rd", kx::DbKind::kCamera, 1, 255, "local"},
      {"D:\\REC\\CAM1.TMP", kx::DbKind::kCamera, 1, 512, "local"},
      {"D:\\REC\\CAM1.BAK", kx::DbKind::kCamera, 1, kx::kRoleRefused, "local"},
      {"D:\\REC\\CAM1", kx::DbKind::kCamera, 1, kx::kRoleRefused, "local"},
      {"D:\\REC.V2\\CAM1", kx::DbKind::kCamera, 1, kx::kRoleRefused, "local"},
      {"\\\\SERVER\\REC\\AUD3.DB", kx::DbKind::kAudio, 3, 0, "SERVER"},
      {"\\\\server\\rec\\cam4.db", kx::DbKind::kCamera, 4, 0, "SERVER"},
      {"\\\\SERVER", kx::DbKind::kCamera, 0, kx::kRoleRefused, "SERVER"},
      {"\\\\HOST.LAN", kx::DbKind::kCamera, 0, kx::kRoleRefused, "HOST.LAN"},
      {"\\SINGLE\\CAM2.DB", kx::DbKind::kCamera, 2, 0, "local"},
      // Any other name is a camera with a three-letter prefix.
      {"D:\\REC\\XYZ8.DB", kx::DbKind::kCamera, 8, 0, "local"},
      {"D:\\REC\\CAM007.DB", kx::DbKind::kCamera, 7, 0, "local"},
      // The number is read as the C library's decimal conversion reads the
      // text up to the last '.': leading blanks and a sign, then digits up to
      // the first other character; none gives 0, too large the int limit.
      {"D:\\REC\\CAM1.2.DB", kx::DbKind::kCamera, 1, 0, "local"},
      {"D:\\REC\\CAM12A.DB", kx::DbKind::kCamera, 12, 0, "local"},
      {"D:\\REC\\CAM-1.DB", kx::DbKind::kCamera, -1, 0, "local"},
      {"D:\\REC\\AUD+4.DB", kx::DbKind::kAudio, 4, 0, "local"},
      {"D:\\REC\\CAM 12.DB", kx::DbKind::kCamera, 12, 0, "local"},
      {"D:\\REC\\BACKUP3X.DB", kx::DbKind::kBackup, 3, 0, "local"},
      {"D:\\REC\\CAMX.DB", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC\\CAM.DB", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC\\CAM-.DB", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC\\CAM99999999999.DB", kx::DbKind::kCamera, 2147483647, 0, "local"},
      {"D:\\REC\\CAM-99999999999.DB", kx::DbKind::kCamera, -2147483647 - 1, 0, "local"},
      // Only a backslash separates folders: a '/' stays part of the name.
      {"D:/rec/aud9.db", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC/AUD9.DB", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC\\SUB/AUD9.DB", kx::DbKind::kCamera, 0, 0, "local"},
      {"D:\\REC/X\\AUD9.DB", kx::DbKind::kAudio, 9, 0, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kx::DbPathInfo info = kx::ParseDbPath(c.path);
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(info.kind));
    // The two flags repeat what the kind says, so they must be derived together with it; code may
    // test either form.
    EXPECT_EQ(c.kind == kx::DbKind::kAudio || c.kind == kx::DbKind::kBackupAudio, info.isAudio);
    EXPECT_EQ(c.kind == kx::DbKind::kBackup || c.kind == kx::DbKind::kBackupAudio, info.isBackup);
    EXPECT_EQ(c.channel, info.channel);
    EXPECT_EQ(c.role, info.role);
    EXPECT_EQ(c.host, info.host);
  }
  // The stored path is upper-cased as a whole, host and folders included, which is also why the
  // host in the table reads SERVER for a lower-case path.
  EXPECT_EQ("\\\\SERVER\\REC\\AUD3.DB", kx::ParseDbPath("\\\\server\\rec\\aud3.db").upperPath);
}

// DbType of the fixture writer and DbKind of the parser are separate enums that are compared here
// by number, so their values must stay in the same order. A new kind has to be added to both at
// the same position.
TEST(EventRecordPaths, WriterFileNamesParseBack) {
  for (DbType t : {DbType::kCamera, DbType::kAudio, DbType::kBackup, DbType::kBackupAudio}) {
    DbBuilder db(t, 21);
    kx::DbPathInfo info = kx::ParseDbPath("Z:\\tmp\\" + db.FileName());
    EXPECT_EQ(static_cast<int>(t), static_cast<int>(info.kind)) << db.FileName();
    EXPECT_EQ(21, info.channel);
    EXPECT_EQ(kx::kRoleLive, info.role);
  }
}

// ---- Records ------------------------------------------------------------------

TEST(EventRecordCodec, DecodesWriterRecordsAcrossMonths) {
  // Channel 2 shows up in the folder, which the writer builds from the media root, the channel
  // name and the month and day of the start time: "E:\VIDEO\" + "CAM02\" + "0131\".
  DbBuilder db(DbType::kCamera, 2);
  db.SetMediaRoot("E:\\VIDEO\\");
  db.AddClip("20070131235900000", "20070201000100500", Clip().Size(123456789));
  db.AddClip("20070201000200250", "20070201000700250", Clip().Status(4).Zone(-480, -60).ExtendedTag());
  db.AddClip("20070305120000000", "20070305120500000", Clip().Dst(-60).Status(3));
  db.AddClip("20070401080000000", "", Clip().NoTimes().Status(2).Kind(3).FileType(2));
  std::vector<uint8_t> file = db.Bytes();
  ASSERT_EQ(32u + 4 * 352, file.size());

  EventRecord r0 = kx::DecodeEventRecord(Rec(file, 32, 0));
  EXPECT_EQ(1, r0.status);
  EXPECT_EQ("20070131235900000", r0.fileName);
  EXPECT_EQ("E:\\VIDEO\\CAM02\\0131\\", r0.folder);
  EXPECT_EQ(0, r0.fileType);
  // A clip with default options has status 1, type 0, kind 0 and the times flag alone.
  EXPECT_EQ(kx::kFlagTimes, r0.flags);
  EXPECT_EQ(0, r0.eventKind);
  EXPECT_EQ(123456789u, r0.fileSize);
  EXPECT_EQ("000", r0.startMillis);
  EXPECT_EQ("20070201000100500", r0.endTime);

  EventRecord r1 = kx::DecodeEventRecord(Rec(file, 32, 1));
  EXPECT_EQ(4, r1.status);
  // The start milliseconds are the last three digits of the 17-digit start time, here
  // 20070201000200250. They are stored apart from the name, as the end time is.
  EXPECT_EQ("250", r1.startMillis);
  EXPECT_EQ(kx::kFlagTimes | kx::kFlagZone | kx::kFlagExtTag, r1.flags);
  EXPECT_EQ(-480, r1.zoneValue1);
  EXPECT_EQ(-60, r1.zoneValue2);

  EventRecord r2 = kx::DecodeEventRecord(Rec(file, 32, 2));
  // No kind was set on this clip: Dst() itself makes it kind 1 and puts its value into the second
  // zone field.
  EXPECT_EQ(1, r2.eventKind);
  EXPECT_EQ(-60, r2.zoneValue2);
  EXPECT_EQ("20070305", kx::RecordDate(Rec(file, 32, 2)));

  EventRecord r3 = kx::DecodeEventRecord(Rec(file, 32, 3));
  // NoTimes leaves the times flag clear and both time fields empty; the start can still be read
  // from the file name.
  EXPECT_EQ(0, r3.flags);
  EXPECT_EQ("", r3.startMillis);
  EXPECT_EQ("", r3.endTime);
  EXPECT_EQ(2, r3.fileType);
  EXPECT_EQ(3, r3.eventKind);

  // Re-encoding gives the writer's bytes.
  for (size_t i = 0; i < 4; ++i) {
    uint8_t again[kx::kEventRecordSize];
    kx::EncodeEventRecord(kx::DecodeEventRecord(Rec(file, 32, i)), again);
    // Byte equality also covers the reserved bytes, which the encoder writes as zero, so a file
    // that uses them would not survive decoding and encoding unchanged.
    EXPECT_EQ(0, std::memcmp(again, Rec(file, 32, i), kx::kEventRecordSize)) << i;
  }
}

// The codec keeps raw values as they are. Type 9 and kind 200 come back unchanged here, whereas
// LoadFromRecord folds both to 4. The extreme numbers check that no sign or high bit is lost on
// the way.
TEST(EventRecordCodec, RoundTripThroughBytes) {
  EventRecord r;
  r.status = 7;
  r.fileName = "20071231235959999";
  r.folder = "\\\\NAS\\rec\\cam16\\1231\\";
  r.fileType = 9;
  r.flags = 0x07;
  r.eventKind = 200;
  r.fileSize = 0xFFFFFFFFu;
  r.startMillis = "999";
  r.endTime = "20080101000100000";
  r.zoneValue1 = INT32_MIN;
  r.zoneValue2 = INT32_MAX;
  uint8_t b[kx::kEventRecordSize];
  // Without this filler the zero checks at the end could pass on bytes the encoder never wrote.
  std::memset(b, 0xCC, sizeof b);
  kx::EncodeEventRecord(r, b);
  EXPECT_EQ(r, kx::DecodeEventRecord(b));
  EXPECT_EQ(9, b[279]);
  EXPECT_EQ(200, b[281]);
  EXPECT_EQ(0xFFFFFFFFu, U32At(b + 284));
  EXPECT_EQ(0x80000000u, U32At(b + 308));
  // Bytes 316 to 351 are the reserved tail behind the second zone value; 282 and 283 are the
  // reserved pair between the kind and the file size.
  for (size_t i = 316; i < 352; ++i) ASSERT_EQ(0, b[i]) << i;
  EXPECT_EQ(0, b[282]);
  EXPECT_EQ(0, b[283]);
}

// A field that is full to its width has no terminator, and the next field follows directly. Each
// read must stop at the width: 18 for the name, 260 for the folder, 3 for the milliseconds, 17 for
// the end time and 18 for the header date. An unlimited string read of the name would run on into
// the folder.
TEST(EventRecordCodec, UnterminatedTextsStayInsideTheirFields) {
  DbRecord raw;
  raw.fileName = std::string(18, 'F');   // no terminator
  raw.folder = std::string(260, 'D');    // no terminator
  raw.fileType = 1;
  raw.startMillis = "123";
  raw.endTime = "20070315101500999";
  raw.flags = kx::kFlagTimes;
  DbBuilder db;
  db.AddRecord(raw);
  db.SetLastDate(std::string(18, '9'));
  std::vector<uint8_t> file = db.Bytes();

  EventRecord r = kx::DecodeEventRecord(Rec(file, 32, 0));
  EXPECT_EQ(std::string(18, 'F'), r.fileName);
  EXPECT_EQ(std::string(260, 'D'), r.folder);
  EXPECT_EQ("123", r.startMillis);
  EXPECT_EQ("20070315101500999", r.endTime);
  EXPECT_EQ(1, r.fileType);
  EXPECT_EQ(std::string(18, 'F'), kx::RecordFileName(Rec(file, 32, 0)));
  EXPECT_EQ(std::string(18, '9'), kx::DecodeDbHeader(file.data()).lastDate);

  // Encoding the decoded values reproduces the unterminated fields.
  uint8_t again[kx::kEventRecordSize];
  kx::EncodeEventRecord(r, again);
  EXPECT_EQ(0, std::memcmp(again, Rec(file, 32, 0), kx::kEventRecordSize));
  uint8_t header[kx::kDbHeaderSize];
  kx::EncodeDbHeader(kx::DecodeDbHeader(file.data()), header);
  EXPECT_EQ(0, std::memcmp(header, file.data(), kx::kDbHeaderSize));

  // Loading keeps the millisecond digits apart from the end time.
  EventRecordFields item;
  kx::LoadFromRecord(Rec(file, 32, 0), &item);
  // The start time is put together from the first 14 characters of the file name and the 3
  // millisecond digits. Those digits sit directly before the end time with no terminator between
  // them, so a read past 3 would append the end time as well.
  EXPECT_EQ(std::string(14, 'F') + "123", item.startTime);
  EXPECT_EQ("20070315101500999", item.endTime);
}

// The encoder fills a text field to its full width without keeping room for a terminator, so 18
// name characters survive. StoreToRecord is stricter and keeps 17, plus a terminator.
TEST(EventRecordCodec, EncodeCutsOverlongTextsAtTheFieldWidth) {
  EventRecord r;
  r.fileName = std::string(40, 'n');
  r.folder = std::string(400, 'f');
  r.startMillis = "12345";
  r.endTime = std::string(30, '7');
  r.fileType = 0x11;
  // One spare byte on each side of the record shows any write before its start or past its end.
  uint8_t b[kx::kEventRecordSize + 2];
  std::memset(b, 0xEE, sizeof b);
  kx::EncodeEventRecord(r, b + 1);
  EXPECT_EQ(0xEE, b[0]);
  EXPECT_EQ(0xEE, b[kx::kEventRecordSize + 1]);
  EventRecord back = kx::DecodeEventRecord(b + 1);
  EXPECT_EQ(std::string(18, 'n'), back.fileName);
  EXPECT_EQ(std::string(260, 'f'), back.folder);
  EXPECT_EQ("123", back.startMillis);
  EXPECT_EQ(std::string(17, '7'), back.endTime);
  // The type byte lies directly behind the 260-byte folder, so an overrun by one character would
  // replace 0x11 with 'f'.
  EXPECT_EQ(0x11, back.fileType);
}

// ---- Media file names ------------------------------------------------------------

TEST(EventRecordMediaName, ComposeTable) {
  // The kind prefix is added just to names of exactly 17 characters, the length of a full
  // timestamp. Names of 12, 16 and 18 characters are used as they stand, and then the kind has no
  // effect on the result. The extension is added in either case.
  struct Case {
    const char* folder;
    int kind;
    const char* name;
    int type;
    const char* expect;
  } cases[] = {
      {"D:\\REC\\CAM01\\0315\\", 0, "20070315101500000", 0, "D:\\REC\\CAM01\\0315\\Event20070315101500000.Avi"},
      {"D:\\REC\\CAM01\\0315\\", 1, "20070315101500000", 0, "D:\\REC\\CAM01\\0315\\KXDST20070315101500000.Avi"},
      {"D:\\REC\\AUD01\\0315\\", 2, "20070315101500000", 1, "D:\\REC\\AUD01\\0315\\LEvent20070315101500000.Wav"},
      {"D:\\REC\\CAM01\\0315\\", 0, "200703151015", 0, "D:\\REC\\CAM01\\0315\\200703151015.Avi"},
      {"D:\\REC\\CAM01\\0315\\", 200, "20070315101500000", 9, "D:\\REC\\CAM01\\0315\\AEvent20070315101500000.UnK"},
      {"D:\\REC\\CAM01\\0315\\", 3, "2007031510150000", 3, "D:\\REC\\CAM01\\0315\\2007031510150000.Vid"},
      {"D:\\REC\\CAM01\\0315\\", 3, "200703151015000000", 2, "D:\\REC\\CAM01\\0315\\200703151015000000.M1v"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, kx::ComposeMediaFileName(c.folder, c.kind, c.name, c.type));
}

// Follows two odd records from the raw bytes to the media path. Loading turns type 9 and kind 200
// into 4, and composing from 4 gives the same AEvent and .UnK as the unfolded values do in the
// table above. The second clip's 12-character name gets no prefix.
TEST(EventRecordMediaName, WriterRecordsWithOddTypeAndKind) {
  DbBuilder db;
  db.AddClip("20070315101500000", "20070315102000000", Clip().FileType(9).Kind(200));
  db.AddClip("20070315103000000", "20070315103500000", Clip().Name("200703151030"));
  std::vector<uint8_t> file = db.Bytes();
  EventRecordFields a, b;
  kx::LoadFromRecord(Rec(file, 32, 0), &a);
  kx::LoadFromRecord(Rec(file, 32, 1), &b);
  EXPECT_EQ(4, a.fileType);
  EXPECT_EQ(4, a.eventKind);
  EXPECT_EQ("D:\\REC\\CAM01\\0315\\AEvent20070315101500000.UnK",
            kx::ComposeMediaFileName(a.folder, a.eventKind, a.fileName, a.fileType));
  EXPECT_EQ("D:\\REC\\CAM01\\0315\\200703151030.Avi",
            kx::ComposeMediaFileName(b.folder, b.eventKind, b.fileName, b.fileType));
}

// ---- Status --------------------------------------------------------------------

TEST(EventRecordStatus, LoadedAndCountedStatuses) {
  //                      0      1     2     3     4     5      6      7     8      255
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255};
  // The columns follow the values listed above. The two predicates differ just at 6: such a record
  // is loaded but not counted, so the number of loaded records can be larger than the counted
  // number.
  const bool loaded[] = {false, true, true, true, true, false, true, true, false, false};
  const bool counted[] = {false, true, true, true, true, false, false, true, false, false};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    EXPECT_EQ(loaded[i], kx::IsLoadedStatus(values[i])) << values[i];
    EXPECT_EQ(counted[i], kx::IsCountedStatus(values[i])) << values[i];
  }
}

// Each row gives the current status, the request and the force flag, then the expected decision. A
// refusal returns the current status, so a caller may store the result either way. From 4, a
// request for 2 does not remove the protection but leads to 7; from 7, a request for 1 or 3 leads
// back to 4. Leaving 4 or 7 for another status takes force, and then the attribute is cleared. The
// request 256 must be refused before it is narrowed to a byte, where it would turn into 0.
TEST(EventRecordStatus, ChangeTable) {
  using A = kx::SystemAttributeAction;
  struct Case {
    int current, requested;
    bool force;
    bool allowed;
    int result;
    A attribute;
  } cases[] = {
      // Deleted, excluded, in progress and unknown statuses never change.
      {0, 1, true, false, 0, A::kNone},
      {0, 4, false, false, 0, A::kNone},
      {5, 1, true, false, 5, A::kNone},
      {6, 4, true, false, 6, A::kNone},
      {6, 0, true, false, 6, A::kNone},
      {8, 1, true, false, 8, A::kNone},
      // Protecting sets the attribute from any changeable status.
      {1, 4, false, true, 4, A::kSet},
      {2, 4, false, true, 4, A::kSet},
      {4, 4, false, true, 4, A::kSet},
      {7, 4, false, true, 4, A::kSet},
      // From 4.
      {4, 2, false, true, 7, A::kNone},
      {4, 2, true, true, 7, A::kNone},
      {4, 1, false, false, 4, A::kNone},
      {4, 1, true, true, 1, A::kClear},
      {4, 0, false, false, 4, A::kNone},
      {4, 0, true, true, 0, A::kClear},
      {4, 7, false, false, 4, A::kNone},
      // From 7.
      {7, 1, false, true, 4, A::kNone},
      {7, 3, false, true, 4, A::kNone},
      {7, 2, false, false, 7, A::kNone},
      {7, 2, true, true, 2, A::kClear},
      {7, 0, true, true, 0, A::kClear},
      // From 1, 2, 3: the request is taken as it is.
      {1, 2, false, true, 2, A::kNone},
      {2, 1, false, true, 1, A::kNone},
      {3, 0, false, true, 0, A::kNone},
      {1, 3, false, true, 3, A::kNone},
      {2, 7, false, true, 7, A::kNone},
      {1, 6, false, true, 6, A::kNone},
      // Requests that no status byte means are refused.
      {1, 8, true, false, 1, A::kNone},
      {1, -1, true, false, 1, A::kNone},
      {4, 256, true, false, 4, A::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " -> " << c.requested << (c.force ? " forced" : ""));
    kx::StatusChange s = kx::DecideStatusChange(c.current, c.requested, c.force);
    EXPECT_EQ(c.allowed, s.allowed);
    // Checked for refused rows too, where it must equal the current status.
    EXPECT_EQ(c.result, s.newStatus);
    EXPECT_EQ(static_cast<int>(c.attribute), static_cast<int>(s.attribute));
  }
}

// ---- Store into / load from a record ---------------------------------------------

EventRecordFields FullItem() {
  EventRecordFields item;
  item.status = 1;
  item.fileType = 0;
  item.eventKind = 0;
  item.flags = kx::kFlagTimes | kx::kFlagZone | kx::kFlagExtTag;
  item.fileSize = 4096000;
  item.zoneValue1 = -480;
  item.zoneValue2 = -60;
  item.startTime = "20070315101500123";
  item.endTime = "20070315102000456";
  item.fileName = "20070315101500123";
  item.folder = "D:\\REC\\CAM01\\0315\\";
  return item;
}

// With true as its last argument StoreToRecord writes a new record, including name, folder, type
// and kind. The result has to match what the fixture writer produces for the same clip, byte for
// byte.
TEST(EventRecordStore, FullStoreMatchesTheWriter) {
  DbBuilder db;
  db.AddClip("20070315101500123", "20070315102000456", Clip().Size(4096000).Zone(-480, -60).ExtendedTag());
  db.AddClip("20070315103000000", "", Clip().NoTimes().Status(2).Kind(1).FileType(1).Size(7));
  std::vector<uint8_t> file = db.Bytes();

  // The buffer has to be zeroed first: a full store does not write the time and zone fields that
  // the item lacks, and leftovers there would end up in the file.
  uint8_t rec[kx::kEventRecordSize] = {};
  kx::StoreToRecord(FullItem(), rec, true);
  EXPECT_EQ(0, std::memcmp(rec, Rec(file, 32, 0), kx::kEventRecordSize));

  // No start time, end time or flags are set, so the time and zone fields of the record stay zero,
  // like those of the NoTimes clip.
  EventRecordFields noTimes;
  noTimes.status = 2;
  noTimes.fileType = 1;
  noTimes.eventKind = 1;
  noTimes.fileSize = 7;
  noTimes.fileName = "20070315103000000";
  noTimes.folder = "D:\\REC\\CAM01\\0315";  // separator added
  uint8_t rec2[kx::kEventRecordSize] = {};
  kx::StoreToRecord(noTimes, rec2, true);
  EXPECT_EQ(0, std::memcmp(rec2, Rec(file, 32, 1), kx::kEventRecordSize));
}

TEST(EventRecordStore, FullStoreZeroesFlagsAndReservedAndDropsUnknownTimes) {
  // A non-zero buffer separates the bytes a full store clears from those it leaves alone.
  uint8_t rec[kx::kEventRecordSize];
  std::memset(rec, 0x7F, sizeof rec);
  EventRecordFields item = FullItem();
  item.flags = kx::kFlagTimes;
  item.endTime = "2007";  // not a whole time: no times are stored
  kx::StoreToRecord(item, rec, true);
  // The item asked for the times flag, but the flag is stored just together with usable times;
  // "2007" is not one, so the flags byte becomes 0. The zone values of the item are not written
  // either, as its zone flag is off.
  EXPECT_EQ(0, rec[280]);
  EXPECT_EQ(0, rec[282]);
  EXPECT_EQ(0, rec[283]);
  EXPECT_EQ(1, rec[0]);
  // Fields that the item does not know are left to the zeroed buffer.
  EXPECT_EQ(0x7F, rec[288]);
  EXPECT_EQ(0x7F, rec[308]);
}

// A missing separator is added in the style of the path: '/' when the path uses just slashes, a
// backslash when it uses backslashes or both. An empty folder stays empty, since a lone separator
// would turn it into a root path.
TEST(EventRecordStore, FolderSeparatorRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"D:\\REC\\CAM01\\0315\\", "D:\\REC\\CAM01\\0315\\"},
               {"D:\\REC\\CAM01\\0315", "D:\\REC\\CAM01\\0315\\"},
               {"d:/rec/cam01/0315/", "d:/rec/cam01/0315/"},
               {"d:/rec/cam01/0315", "d:/rec/cam01/0315/"},
               {"d:/rec\\cam01", "d:/rec\\cam01\\"},
               {"", ""}};
  for (const Case& c : cases) {
    EventRecordFields item = FullItem();
    item.folder = c.in;
    uint8_t rec[kx::kEventRecordSize] = {};
    kx::StoreToRecord(item, rec, true);
    EXPECT_EQ(c.out, kx::DecodeEventRecord(rec).folder) << c.in;
  }
}

// A full store keeps a terminator inside each text field, so the name holds 17 characters and the
// folder 259. The folder must also still end in its separator after the cut, because the media
// path is made by joining folder and name.
TEST(EventRecordStore, OverlongNameAndFolderAreCutInsideTheirFields) {
  EventRecordFields item = FullItem();
  item.fileName = std::string(30, 'N');
  item.folder = "D:\\" + std::string(400, 'F');
  uint8_t buf[kx::kEventRecordSize + 2];
  std::memset(buf, 0xAA, sizeof buf);
  uint8_t* rec = buf + 1;
  kx::StoreToRecord(item, rec, true);
  EXPECT_EQ(0xAA, buf[0]);
  EXPECT_EQ(0xAA, buf[sizeof buf - 1]);
  EventRecord r = kx::DecodeEventRecord(rec);
  EXPECT_EQ(std::string(17, 'N'), r.fileName);
  EXPECT_EQ(0, rec[18]);  // terminator kept inside the name field
  // The folder starts at byte 19. 258 characters and the separator fill bytes 19 to 277, and the
  // terminator is byte 278, the last one of the field.
  ASSERT_EQ(259u, r.folder.size());
  EXPECT_EQ('\\', r.folder.back());
  EXPECT_EQ("D:\\FFF", r.folder.substr(0, 6));
  EXPECT_EQ(0, rec[278]);
  EXPECT_EQ(0, rec[279]);  // fileType follows untouched by the folder
  EXPECT_EQ(kx::kFlagTimes | kx::kFlagZone | kx::kFlagExtTag, rec[280]);

  // Here the separator is already present but lies beyond the cut; it has to move to the last
  // usable position and not get lost.
  item.folder = std::string(300, 'G') + "\\";
  kx::StoreToRecord(item, rec, true);
  r = kx::DecodeEventRecord(rec);
  EXPECT_EQ(std::string(258, 'G') + "\\", r.folder);
}

// With false as its last argument StoreToRecord merges into an existing record: it updates the
// status and adds what the record does not have yet. Name, folder, type, kind and the reserved
// bytes must keep their old values, even where the item holds others.
TEST(EventRecordStore, MergeLeavesEveryOtherByteUntouched) {
  DbRecord raw;
  raw.status = 1;
  raw.fileName = "20070315101500123";
  raw.folder = "D:\\REC\\CAM01\\0315\\";
  raw.fileType = 0;
  raw.fileSize = 1111;
  // Distinct non-zero markers in the reserved bytes show whether a merge clears or moves them, as
  // a full store would clear these two.
  raw.reserved282 = 0x82;
  raw.reserved283 = 0x83;
  raw.reservedTail = 0x5C;
  DbBuilder db;
  db.AddRecord(raw);
  const std::vector<uint8_t> file = db.Bytes();
  const uint8_t* before = Rec(file, 32, 0);

  uint8_t rec[kx::kEventRecordSize];
  std::memcpy(rec, before, sizeof rec);
  EventRecordFields item = FullItem();
  item.status = 4;
  item.fileName = "something else";  // not written by a merge
  item.folder = "X:\\";
  item.fileType = 3;
  kx::StoreToRecord(item, rec, false);

  EXPECT_EQ(4, rec[0]);
  EXPECT_EQ(kx::kFlagTimes | kx::kFlagZone | kx::kFlagExtTag, rec[280]);
  EXPECT_EQ(4096000u, U32At(rec + 284));
  // The 3 millisecond digits and the 17 digits of the end time are adjacent without a terminator,
  // which makes one run of 20 bytes from 288 to 307.
  EXPECT_EQ(0, std::memcmp(rec + 288, "12320070315102000456", 20));
  EXPECT_EQ(static_cast<uint32_t>(-480), U32At(rec + 308));
  EXPECT_EQ(static_cast<uint32_t>(-60), U32At(rec + 312));
  // The bytes a merge may change: the status, the flags, and 284 to 315, which hold the file size,
  // the times and the two zone values.
  auto written = [](size_t i) { return i == 0 || i == 280 || (i >= 284 && i < 316); };
  for (size_t i = 0; i < kx::kEventRecordSize; ++i) {
    if (!written(i)) {
      ASSERT_EQ(before[i], rec[i]) << "byte " << i;
    }
  }
}

// The record already carries all three flags, so a merge must not replace its size of 1111, its
// times or its zone values 1 and 2 with those of the item. The status is the exception and is
// overwritten.
TEST(EventRecordStore, MergeKeepsWhatTheRecordAlreadyHas) {
  DbBuilder db;
  db.AddClip("20070315101500000", "20070315102000000", Clip().Size(1111).Zone(1, 2).ExtendedTag());
  const std::vector<uint8_t> file = db.Bytes();
  uint8_t rec[kx::kEventRecordSize];
  std::memcpy(rec, Rec(file, 32, 0), sizeof rec);

  EventRecordFields item = FullItem();
  item.status = 2;
  kx::StoreToRecord(item, rec, false);
  EXPECT_EQ(2, rec[0]);
  // Puts the one expected change back, so that a comparison of the whole record proves nothing
  // else has moved.
  rec[0] = 1;
  EXPECT_EQ(0, std::memcmp(rec, Rec(file, 32, 0), sizeof rec));

  // An item without times, zone or tag changes the status only.
  EventRecordFields bare;
  bare.status = 3;
  uint8_t empty[kx::kEventRecordSize] = {};
  kx::StoreToRecord(bare, empty, false);
  EXPECT_EQ(3, empty[0]);
  for (size_t i = 1; i < sizeof empty; ++i) ASSERT_EQ(0, empty[i]) << i;
}

// Times are loaded when bit 0 is set and both parts are non-empty; their length is not checked. If
// one condition fails, the times flag is removed from the loaded item and both time strings are
// cleared, so the flag in an item always agrees with its strings. With the milliseconds "1" the
// start becomes 202 years' worth of nothing special but the 15 characters "200703151015001".
TEST(EventRecordLoad, LoadTable) {
  struct Case {
    const char* what;
    uint8_t flags;
    const char* millis;
    const char* end;
    bool times;
  } cases[] = {
      {"bit 0 with both parts", kx::kFlagTimes, "123", "20070315102000000", true},
      {"bit 0, empty millis", kx::kFlagTimes, "", "20070315102000000", false},
      {"bit 0, empty end", kx::kFlagTimes, "123", "", false},
      {"parts without bit 0", 0, "123", "20070315102000000", false},
      {"short parts are still taken", kx::kFlagTimes, "1", "2007", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbRecord raw;
    raw.status = 3;
    raw.fileName = "20070315101500999";
    raw.folder = "D:\\REC\\CAM01\\0315\\";
    // The zone flag is set in each row to show that zone values load independently of whether the
    // times are accepted.
    raw.flags = c.flags | kx::kFlagZone;
    raw.startMillis = c.millis;
    raw.endTime = c.end;
    raw.zoneValue1 = 5;
    raw.zoneValue2 = -60;
    DbBuilder db;
    db.AddRecord(raw);
    std::vector<uint8_t> file = db.Bytes();
    EventRecordFields item;
    // A reused item must not keep the start time of an earlier record when the new one has no
    // times.
    item.startTime = "stale";
    kx::LoadFromRecord(Rec(file, 32, 0), &item);
    EXPECT_EQ(3, item.status);
    EXPECT_EQ(5, item.zoneValue1);
    EXPECT_EQ(-60, item.zoneValue2);
    EXPECT_EQ(c.times, (item.flags & kx::kFlagTimes) != 0);
    if (c.times) {
      // The name ends in 999, but these digits are not used: the milliseconds come from their own
      // field.
      EXPECT_EQ(std::string("20070315101500") + c.millis, item.startTime);
      EXPECT_EQ(c.end, item.endTime);
    } else {
      EXPECT_EQ("", item.startTime);
      EXPECT_EQ("", item.endTime);
    }
  }
}

// The record has zone values but no flag that declares them, so they are ignored and the item
// keeps zeros.
TEST(EventRecordLoad, ZoneValuesOnlyWithBit1) {
  DbRecord raw;
  raw.fileName = "20070315101500999";
  raw.zoneValue1 = 7;
  raw.zoneValue2 = 8;
  DbBuilder db;
  db.AddRecord(raw);
  EventRecordFields item;
  // The pointer from Rec is used up within this statement. Stored in a variable, it could outlive
  // the bytes it points into.
  kx::LoadFromRecord(Rec(db.Bytes(), 32, 0), &item);
  EXPECT_EQ(0, item.zoneValue1);
  EXPECT_EQ(0, item.zoneValue2);
}

// Compares field by field, so that a failure names the field. The item has all its flags set,
// since a field whose flag is off would not be stored and could not come back.
TEST(EventRecordLoad, StoreThenLoadRoundTrip) {
  const EventRecordFields item = FullItem();
  uint8_t rec[kx::kEventRecordSize] = {};
  kx::StoreToRecord(item, rec, true);
  EventRecordFields back;
  kx::LoadFromRecord(rec, &back);
  EXPECT_EQ(item.status, back.status);
  EXPECT_EQ(item.fileType, back.fileType);
  EXPECT_EQ(item.eventKind, back.eventKind);
  EXPECT_EQ(item.flags, back.flags);
  EXPECT_EQ(item.fileSize, back.fileSize);
  EXPECT_EQ(item.zoneValue1, back.zoneValue1);
  EXPECT_EQ(item.zoneValue2, back.zoneValue2);
  EXPECT_EQ(item.startTime, back.startTime);
  EXPECT_EQ(item.endTime, back.endTime);
  EXPECT_EQ(item.fileName, back.fileName);
  EXPECT_EQ(item.folder, back.folder);
}

// ---- The fixture writer itself ---------------------------------------------------------

TEST(DbWriter, ClipSeriesCrossesDaysMonthsAndYears) {
  DbBuilder db(DbType::kAudio, 4);
  // One clip every 7 hours from late February of a leap year into March,
  // and across a year end.
  db.AddClips(10, "20080228200000000", 7 * 3600000LL, 5 * 60000 + 250);
  db.AddClips(3, "20071231230000000", 3600000LL, 1000);
  std::vector<uint8_t> file = db.Bytes();
  ASSERT_EQ(13u, kx::DecodeDbHeader(file.data()).recordCount);
  const char* starts[] = {"20080228200000000", "20080229030000000", "20080229100000000", "20080229170000000",
                          "20080301000000000"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(starts[i], kx::DecodeEventRecord(Rec(file, 32, i)).fileName);
  EventRecord first = kx::DecodeEventRecord(Rec(file, 32, 0));
  // The length of 5 * 60000 + 250 ms puts the end at 20:05:00.250.
  EXPECT_EQ("20080228200500250", first.endTime);
  EXPECT_EQ("D:\\REC\\AUD04\\0228\\", first.folder);
  EXPECT_EQ(1, first.fileType);
  EXPECT_EQ("D:\\REC\\AUD04\\0301\\", kx::DecodeEventRecord(Rec(file, 32, 4)).folder);
  EXPECT_EQ("20080101000000000", kx::DecodeEventRecord(Rec(file, 32, 11)).fileName);
  EXPECT_EQ("20080101010000000", kx::DecodeEventRecord(Rec(file, 32, 12)).fileName);
  // The last date comes from the record added last, not from the latest one: the first series
  // already runs to 2 March 2008, nine steps or 63 hours after its start.
  EXPECT_EQ("20080101", kx::DecodeDbHeader(file.data()).lastDate);
  EXPECT_EQ("20000101000000000", kxtest::ShiftTime("19991231235959999", 1));
  // 1900 is divisible by 100 but not by 400 and has no 29 February, so one second after 23:59:59
  // on the 28th is 1 March.
  EXPECT_EQ("19000301000000000", kxtest::ShiftTime("19000228235959000", 1000));
}

// The writer does not validate or sort, which lets other cases build damaged files. Folder, date
// and milliseconds are cut out by position: month 13 and day 45 give the folder "1345", and the
// letters A to Q give the date "ABCDEFGH" and the milliseconds "OPQ".
TEST(DbWriter, ImpossibleDatesAndOutOfOrderRecordsAreWrittenAsGiven) {
  DbBuilder db;
  db.AddClip("20071345256161999", "20071345256262999");
  db.AddClip("20070101000000000", "20070101000500000");
  db.AddClip("ABCDEFGHIJKLMNOPQ", "20070101000500000");
  std::vector<uint8_t> file = db.Bytes();
  EXPECT_EQ("20071345256161999", kx::DecodeEventRecord(Rec(file, 32, 0)).fileName);
  EXPECT_EQ("D:\\REC\\CAM01\\1345\\", kx::DecodeEventRecord(Rec(file, 32, 0)).folder);
  EXPECT_EQ("20070101", kx::RecordDate(Rec(file, 32, 1)));
  EXPECT_EQ("ABCDEFGH", kx::RecordDate(Rec(file, 32, 2)));
  EXPECT_EQ("OPQ", kx::DecodeEventRecord(Rec(file, 32, 2)).startMillis);
  EXPECT_EQ("ABCDEFGH", kx::DecodeDbHeader(file.data()).lastDate);
}

TEST(DbWriter, WritesAndReadsWindowsPaths) {
  // Mixes the random device with the clock so that runs at the same time are unlikely to pick the
  // same file name, even where the device yields a fixed sequence.
  std::mt19937_64 rng(std::random_device{}() ^
                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string path = "Z:\\tmp\\kx_dbwriter_" + std::to_string(rng() % 1000000000ull) + ".db";
  DbBuilder db(DbType::kBackup, 9);
  db.AddClips(250, "20070315000000000", 60000, 50000);
  db.SetStatus(7, 0);
  // Keeps 200 of the 250 records and 5 bytes of the next. The header is not adjusted to the cut,
  // so its active count still reads 249: 250 clips less the one set to status 0.
  db.TruncateTo(292 + 352 * 200 + 5);
  ASSERT_TRUE(db.WriteTo(path));
  std::vector<uint8_t> back;
  ASSERT_TRUE(kxtest::ReadFileBytes(path, &back));
  EXPECT_EQ(db.Bytes(), back);
  EXPECT_EQ(292u + 352 * 200 + 5, back.size());
  EXPECT_EQ(249, kx::DecodeDbHeader(back.data()).activeCount);
  std::string native;
  // std::remove needs the path in the form of the host system, while the writer and reader take
  // the Windows form and translate it themselves.
  ASSERT_TRUE(kxp::ToNativePath(path, &native));
  EXPECT_EQ(0, std::remove(native.c_str()));
  // Reading a file that no longer exists has to report failure, which also confirms that the right
  // file was removed.
  EXPECT_FALSE(kxtest::ReadFileBytes(path, &back));
}

}  // namespace
