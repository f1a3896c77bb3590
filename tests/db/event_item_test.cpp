/*
 * Checks how EventItem2 describes one recorded media file, together with the codec table. Most
 * tests write small AVI or WAV files into a temporary folder, make an item by hand or from encoded
 * record bytes, call a method and compare the fields. The fields depend on one another: folder,
 * kind, type and name compose the full path, the file found there supplies start and end through
 * its tags or text stream, and those give duration and flags. A composed path can outlive changes
 * to its parts, so fresh items are used, and the shared module folder is restored after each test
 * that changes it.
 */
#include "db/event_item.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "db/codec_table.h"
#include "db/event_record.h"
#include "platform/avi.h"
#include "platform/fs.h"
#include "support/clip_writer.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::AviClip;
using kxtest::AviTag;
using kxtest::ClipSpec;
using kxtest::ClipTime;
using kxtest::TempDir;

// Points the module folder somewhere for one test.
class ModuleFolderScope {
 public:
  // The old folder is read in the initializer, before the body replaces it. With the order
  // reversed the destructor would restore the test's own folder and the change would leak into
  // later tests.
  explicit ModuleFolderScope(const std::string& folder) : saved_(kx::ModuleFolder()) { kx::SetModuleFolder(folder); }
  ~ModuleFolderScope() { kx::SetModuleFolder(saved_); }

 private:
  std::string saved_;
};

uint32_t Attributes(const std::string& path) { return kxp::GetAttributes(path, nullptr); }
// The invalid marker is ruled out before the bit is tested, so a failed query on a missing file
// reads as "not set" whatever bits the marker itself contains.
bool HasSystemAttribute(const std::string& path) {
  uint32_t a = Attributes(path);
  return a != kxp::kInvalidAttributes && (a & kxp::kAttrSystem);
}
// A failed ASSERT inside a helper ends the helper and not the calling test, so a test that uses it
// goes on after the failure is recorded.
void SetSystemAttribute(const std::string& path) {
  ASSERT_TRUE(kxp::SetAttributes(path, kxp::kAttrSystem | kxp::kAttrArchive, nullptr));
}

// The buffer starts as zeros, so bytes the encoder does not write have a known value and two
// records can be compared whole.
std::vector<uint8_t> Record(const kx::EventRecord& r) {
  std::vector<uint8_t> b(kx::kEventRecordSize, 0);
  kx::EncodeEventRecord(r, b.data());
  return b;
}

// An AVI item whose composed path is folder + "Event" + name + ".Avi".
EventItem2 AviItem(const std::string& folder, const std::string& name) {
  // No times are set here, so a test that needs them must fill startTime and endTime or let a
  // reader take them from the file. Status 1 is the plain state that the status tests start from.
  EventItem2 item;
  item.status = 1;
  item.fileType = 0;
  item.eventKind = 0;
  item.folder = folder;
  item.fileName = name;
  return item;
}

// EXPECT is used because ASSERT needs a function returning void. A failed write is therefore
// reported, but the path is still returned.
std::string WriteClip(const std::string& path, const AviClip& clip) {
  EXPECT_TRUE(kxtest::WriteFileBytes(path, kxtest::BuildAvi(clip).bytes)) << path;
  return path;
}

// ---- codec table -----------------------------------------------------------

TEST(CodecTable, FiftySevenDistinctCodesOverTheNumbersZeroAndTwoToEighteen) {
  // Sets drop duplicates, so a repeated code would leave fewer than 57 entries. The lookup inside
  // the loop also catches a code listed twice with different numbers, because one of the two rows
  // would then get the other's number back.
  std::set<std::string> codes;
  std::set<int> numbers;
  for (int i = 0; i < kx::kCodecTableSize; ++i) {
    const kx::CodecEntry& e = kx::CodecTableEntry(i);
    ASSERT_EQ(4u, std::strlen(e.code)) << i;
    codes.insert(e.code);
    numbers.insert(e.number);
    const uint32_t fourcc = kxp::AviFourCC(e.code[0], e.code[1], e.code[2], e.code[3]);
    EXPECT_EQ(e.number, kx::CodecNumberOfHandler(fourcc)) << e.code;
  }
  EXPECT_EQ(57u, codes.size());
  // The number 1 is deliberately absent from the expected set: 0 is added by hand and the loop
  // continues at 2.
  std::set<int> expected = {0};
  for (int n = 2; n <= 18; ++n) expected.insert(n);
  EXPECT_EQ(expected, numbers);
}

// 99 is the answer for "no such handler" and lies outside the numbers used in the table. A handler
// of 0 takes the same way out as an unknown code and is not confused with codec number 0.
TEST(CodecTable, HandlersCompareWithoutCaseAndUnknownOnesGive99) {
  EXPECT_EQ(kx::CodecNumberOfHandler(kxp::AviFourCC('X', 'V', 'I', 'D')),
            kx::CodecNumberOfHandler(kxp::AviFourCC('x', 'v', 'i', 'd')));
  EXPECT_NE(99, kx::CodecNumberOfHandler(kxp::AviFourCC('h', '2', '6', '4')));
  EXPECT_EQ(99, kx::CodecNumberOfHandler(kxp::AviFourCC('Q', 'Q', 'Q', 'Q')));
  EXPECT_EQ(99, kx::CodecNumberOfHandler(0));
}

// ---- composition -----------------------------------------------------------

TEST(EventItemCompose, FolderFormsTable) {
  // The two lengths matter. With backslashes a 17-digit name gets the prefix for its kind while a
  // 12-digit one stands alone, so kind 0 gives Event20070315120000000.Avi but plain
  // 200703151200.Avi. With forward slashes both lengths get the prefix.
  const std::string t17 = "20070315120000000";
  const std::string t12 = "200703151200";
  struct Case {
    const char* folder;
    int kind, type;
    std::string name;
    std::string expect;
  } cases[] = {
      {"D:\\REC\\CAM01\\0315\\", 0, 0, t17, "D:\\REC\\CAM01\\0315\\Event" + t17 + ".Avi"},
      {"D:\\REC\\CAM01\\0315\\", 0, 0, t12, "D:\\REC\\CAM01\\0315\\" + t12 + ".Avi"},
      {"D:\\REC\\AUD01\\0315\\", 1, 1, t17, "D:\\REC\\AUD01\\0315\\KXDST" + t17 + ".Wav"},
      {"D:\\REC\\CAM01\\0315\\", 200, 2, t17, "D:\\REC\\CAM01\\0315\\AEvent" + t17 + ".M1v"},
      // Forward slashes: always the prefix, and lower case.
      {"D:/Rec/Cam01/0315/", 0, 0, t17, "d:/rec/cam01/0315/event" + t17 + ".avi"},
      {"D:/Rec/Cam01/0315/", 2, 3, t12, "d:/rec/cam01/0315/levent" + t12 + ".vid"},
      // A separator inside but not at the end.
      {"D:\\REC\\CAM01\\0315", 0, 0, t17, "D:\\REC\\CAM01\\0315\\Event" + t17 + ".Avi"},
      {"D:\\REC\\CAM01\\0315", 0, 0, t12, "D:\\REC\\CAM01\\0315\\" + t12 + ".Avi"},
      {"D:/Rec/Cam01", 1, 0, t12, "d:/rec/cam01/kxdst" + t12 + ".avi"},
      // Neither separator, or no folder: nothing.
      {"RECORDS", 0, 0, t17, ""},
      {"", 0, 0, t17, ""},
      // Unknown type: folder and name as they are.
      {"D:\\REC\\", 0, 4, "clip.bin", "D:\\REC\\clip.bin"},
      {"", 0, 4, "clip.bin", "clip.bin"},
  };
  // A new item is made for each row because a local item keeps a path it has already composed; a
  // reused one would return the first row's answer throughout.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.name);
    EventItem2 item;
    item.folder = c.folder;
    item.eventKind = c.kind;
    item.fileType = c.type;
    item.fileName = c.name;
    item.ComposeFullFileName();
    EXPECT_EQ(c.expect, item.fullFileName);
  }
}

// An empty host and "local" behave alike here. The kept path is neither rebuilt from folder and
// name nor dropped because its file is absent, so code that changes the parts must empty
// fullFileName before composing again.
TEST(EventItemCompose, AComposedNameIsKeptByLocalItems) {
  EventItem2 item = AviItem("D:\\REC\\CAM01\\0315\\", "20070315120000000");
  item.fullFileName = "X:\\elsewhere\\clip.avi";
  item.ComposeFullFileName();
  EXPECT_EQ("X:\\elsewhere\\clip.avi", item.fullFileName);
  item.host = "local";
  item.ComposeFullFileName();
  EXPECT_EQ("X:\\elsewhere\\clip.avi", item.fullFileName);
}

// The static form works on raw record bytes and differs from the member in two ways: a 12-digit
// name gets its prefix with backslashes too, and an unknown type such as 9 yields the extension
// .unk instead of the bare folder and name.
TEST(EventItemCompose, RecordFormAlwaysUsesThePrefix) {
  struct Case {
    const char* folder;
    int kind, type;
    const char* name;
    const char* expect;
  } cases[] = {
      {"D:\\REC\\CAM01\\0315\\", 0, 0, "200703151200", "D:\\REC\\CAM01\\0315\\Event200703151200.Avi"},
      {"D:\\REC\\CAM01\\0315", 1, 1, "20070315120000000", "D:\\REC\\CAM01\\0315\\KXDST20070315120000000.Wav"},
      {"D:/Rec/Cam01/0315/", 0, 9, "20070315120000000", "d:/rec/cam01/0315/event20070315120000000.unk"},
      {"D:/Rec/Cam01", 3, 0, "20070315120000000", "d:/rec/cam01/mevent20070315120000000.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    kx::EventRecord r;
    r.status = 1;
    r.folder = c.folder;
    r.fileName = c.name;
    r.eventKind = static_cast<uint8_t>(c.kind);
    r.fileType = static_cast<uint8_t>(c.type);
    // Starting from "junk" shows that the output is replaced and not appended to; the failing
    // calls further down use it to show that the output is emptied.
    std::string out = "junk";
    EXPECT_TRUE(EventItem2::GetFullFileName(Record(r).data(), &out));
    EXPECT_EQ(c.expect, out);
  }

  // A folder with neither separator cannot be joined to a name. The call then returns false,
  // empties the output and writes exactly one trace line, whose text is compared in full, so
  // rewording the message breaks this test.
  for (const char* folder : {"", "RECORDS"}) {
    kxtest::TraceCapture trace;
    kx::EventRecord r;
    r.folder = folder;
    r.fileName = "20070315120000000";
    std::string out = "junk";
    EXPECT_FALSE(EventItem2::GetFullFileName(Record(r).data(), &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(1, trace.Count("$$$ [ 235-KxDBManDll ] EventItem2::GetFullFileName - Path !\n"));
  }
}

// ---- relocation --------------------------------------------------------------

TEST(EventItemRelocate, BackupItemFallsBackToTheModuleFolderUnchecked) {
  // The recorded folder does not hold the clip, so the search ends at the module folder plus the
  // file name. That last form is returned without looking for the file, hence a true result for a
  // path that does not exist.
  ModuleFolderScope module("E:\\PLAYER\\");
  EventItem2 item = AviItem("D:\\BK\\CAM01\\0315\\", "20070315120000000");
  item.backupItem = 1;
  item.ComposeFullFileName();
  EXPECT_EQ("E:\\PLAYER\\Event20070315120000000.Avi", item.fullFileName);
  // A relocated item's folder loses its trailing backslash, while a folder that was not relocated
  // keeps the text it had. Code that joins folder and name by hand has to cope with both.
  EXPECT_EQ("E:\\PLAYER", item.folder);

  std::string out;
  EXPECT_TRUE(EventItem2::ResolveMediaPath("local", "D:\\BK\\CAM01\\0315\\clip.avi", &out));
  EXPECT_EQ("E:\\PLAYER\\clip.avi", out);
}

// The search order is the recorded path, the same folders on the module folder's drive, the last
// two folders below the module folder, and finally the bare file name in the module folder. The
// test creates two copies and deletes them one after the other, so each deletion uncovers the next
// place.
TEST(EventItemRelocate, TriesTheModuleDriveThenCameraAndDayUnderTheModuleFolder) {
  TempDir tmp;
  const std::string name = "Event20070315120000000.Avi";
  // substr(2) in the recorded path cuts the drive letter and colon from the temporary folder, so
  // that path and the real copy differ in the drive alone.
  ModuleFolderScope module(tmp.MakeFolder("PLAYER"));
  // The record says drive Y:, the same folders on the module's drive Z: hold the copy.
  const std::string recorded = "Y:" + tmp.path().substr(2) + "BK\\CAM01\\0315\\";
  const std::string onModuleDrive = tmp.MakeFolder("BK\\CAM01\\0315") + name;
  const std::string underModule = tmp.MakeFolder("PLAYER\\CAM01\\0315") + name;
  ASSERT_TRUE(kxtest::WriteFile(onModuleDrive, "a"));
  ASSERT_TRUE(kxtest::WriteFile(underModule, "b"));

  // Each call starts from an empty composed path and the recorded folder, so a result cannot be
  // carried over from the step before.
  auto resolve = [&]() {
    EventItem2 item = AviItem(recorded, "20070315120000000");
    item.backupItem = 1;
    item.ComposeFullFileName();
    return item;
  };
  // Both copies exist at this point, so the result shows precedence and not mere availability.
  EventItem2 first = resolve();
  EXPECT_TRUE(kx::ModuleFolder() == tmp.Path("PLAYER\\"));
  EXPECT_EQ(onModuleDrive, first.fullFileName);
  EXPECT_EQ(onModuleDrive.substr(0, onModuleDrive.rfind('\\')), first.folder);

  ASSERT_TRUE(kxp::PlainDelete(onModuleDrive, nullptr));
  EXPECT_EQ(underModule, resolve().fullFileName);

  ASSERT_TRUE(kxp::PlainDelete(underModule, nullptr));
  EXPECT_EQ(tmp.Path("PLAYER\\") + name, resolve().fullFileName);

  // A file that is where the record says stays there.
  const std::string inPlace = tmp.MakeFolder("REC\\CAM01\\0315") + name;
  ASSERT_TRUE(kxtest::WriteFile(inPlace, "c"));
  EventItem2 item = AviItem(tmp.Path("REC\\CAM01\\0315\\"), "20070315120000000");
  item.backupItem = 1;
  item.ComposeFullFileName();
  EXPECT_EQ(inPlace, item.fullFileName);
  EXPECT_EQ(tmp.Path("REC\\CAM01\\0315\\"), item.folder);
  // ... and a composed name of a backup item is redone once its file is gone.
  item.fullFileName = tmp.Path("gone.avi");
  // This is where backup items part from ordinary local ones: the old path is tested for its file
  // and, when that is gone, composed again from folder and name. An ordinary item would have kept
  // gone.avi.
  item.ComposeFullFileName();
  EXPECT_EQ(inPlace, item.fullFileName);
}

// A share path begins with two backslashes and has no drive letter to put in place of the recorded
// one, so that step of the search has nothing to work with.
TEST(EventItemRelocate, ModuleFolderOnAShareSkipsTheDriveSwap) {
  TempDir tmp;
  ModuleFolderScope module("\\\\PLAYBACK\\share\\");
  std::string out;
  // The drive swap would have found this file; a share module folder never tries it.
  const std::string name = "clip.avi";
  ASSERT_TRUE(kxtest::WriteFile(tmp.MakeFolder("BK\\CAM01\\0315") + name, "a"));
  EXPECT_TRUE(EventItem2::ResolveMediaPath("", "Y:" + tmp.path().substr(2) + "BK\\CAM01\\0315\\" + name, &out));
  EXPECT_EQ("\\\\PLAYBACK\\share\\clip.avi", out);
  // A path with too few folders goes straight to the last form.
  EXPECT_TRUE(EventItem2::ResolveMediaPath("", "Y:\\clip.avi", &out));
  EXPECT_EQ("\\\\PLAYBACK\\share\\clip.avi", out);
}

// For a drive path the letter and colon give way to the host, so D:\REC\... becomes
// \\SRV9\REC\..., which relies on a share named after the top folder. For a share path only the
// host part is exchanged, and a path that consists of nothing but a host becomes the new host
// alone.
TEST(EventItemRelocate, RemoteHostRewritesOntoItsShares) {
  struct Case {
    const char* path;
    const char* expect;
  } cases[] = {
      {"D:\\REC\\CAM01\\0315\\clip.avi", "\\\\SRV9\\REC\\CAM01\\0315\\clip.avi"},
      {"\\\\OLDHOST\\REC\\CAM01\\clip.avi", "\\\\SRV9\\REC\\CAM01\\clip.avi"},
      {"\\\\OLDHOST", "\\\\SRV9"},
      // Already on that host (any case): left as it is.
      {"\\\\srv9\\REC\\clip.avi", "\\\\srv9\\REC\\clip.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    // The rewritten path is handed back even though the result is false, so a caller must not take
    // false to mean that the output was left alone.
    EXPECT_FALSE(EventItem2::ResolveMediaPath("SRV9", c.path, &out));  // no such share here
    EXPECT_EQ(c.expect, out);
  }

  // A file that exists where the record says is not looked for elsewhere.
  TempDir tmp;
  const std::string here = tmp.Path("clip.avi");
  ASSERT_TRUE(kxtest::WriteFile(here, "x"));
  std::string out;
  // The result is false here as well, although the file exists, because the path was not moved.
  // False therefore does not tell a missing file from one that is already in place.
  EXPECT_FALSE(EventItem2::ResolveMediaPath("SRV9", here, &out));
  EXPECT_EQ(here, out);

  // A remote item that is not found keeps its composed name and folder.
  EventItem2 item = AviItem("D:\\REC\\CAM01\\0315\\", "20070315120000000");
  // The item adopts a rewritten path only on success. ResolveMediaPath would give \\SRV9\REC\...,
  // but since that is not found the item stays with its own composed name.
  item.host = "SRV9";
  item.ComposeFullFileName();
  EXPECT_EQ("D:\\REC\\CAM01\\0315\\Event20070315120000000.Avi", item.fullFileName);
  EXPECT_EQ("D:\\REC\\CAM01\\0315\\", item.folder);
}

// ---- records ---------------------------------------------------------------------

kx::EventRecord SampleRecord() {
  // The start is stored in two pieces: the name's digits down to the second, and startMillis in
  // place of the name's last three. Here 20240228235959000 and "250" make 20240228235959250. The
  // clip also crosses midnight into 29 February, so the date arithmetic has to know the leap year.
  kx::EventRecord r;
  r.status = 1;
  r.fileName = "20240228235959000";
  r.folder = "D:\\REC\\CAM01\\0228\\";
  r.fileType = 0;
  r.eventKind = 0;
  r.flags = kx::kFlagTimes | kx::kFlagZone;
  r.fileSize = 123456;
  r.startMillis = "250";
  r.endTime = "20240229000029750";
  r.zoneValue1 = 480;
  r.zoneValue2 = -60;
  return r;
}

TEST(EventItemRecord, LoadStoreRoundTripAndDuration) {
  // The item is filled with leftovers first, because loading must clear them. A stale fullFileName
  // would be kept by the next composition, and a stale host or backup mark would change where the
  // file is looked for.
  const std::vector<uint8_t> rec = Record(SampleRecord());
  EventItem2 item;
  item.backupItem = 1;
  item.host = "SRV";
  item.fullFileName = "old";
  item.LoadFromRecord(rec.data(), false);
  EXPECT_EQ(0, item.backupItem);
  EXPECT_EQ("", item.host);
  EXPECT_EQ("", item.fullFileName);
  EXPECT_EQ("20240228235959250", item.startTime);
  EXPECT_EQ("20240229000029750", item.endTime);
  // From 23:59:59.250 to 00:00:29.750 on the next day is 30.5 seconds.
  EXPECT_EQ(30500, item.durationMs);
  EXPECT_EQ(480, item.zoneValue1);
  EXPECT_EQ(-60, item.zoneValue2);
  EXPECT_EQ(kx::kFlagTimes | kx::kFlagZone, item.flags);
  EXPECT_EQ(123456u, item.fileSize);
  // The count stays 0 because the second argument was false, so the load had no reason to open the
  // clip.
  EXPECT_EQ(0, item.frameCount);

  // The 0xEE fill marks bytes that the store does not touch. The encoded sample has zeros in the
  // 36 bytes from offset 316, so the expected copy is patched there before the two are compared.
  std::vector<uint8_t> back(kx::kEventRecordSize, 0xEE);
  item.StoreToRecord(back.data(), true);
  std::vector<uint8_t> expect = rec;
  std::memset(expect.data() + 316, 0xEE, 36);  // a full store leaves the reserved tail alone
  EXPECT_EQ(expect, back);

  // The record constructor gives the same item without opening anything.
  EventItem2 built(rec.data());
  EXPECT_EQ(item.startTime, built.startTime);
  EXPECT_EQ(item.endTime, built.endTime);
  EXPECT_EQ(item.durationMs, built.durationMs);
  EXPECT_EQ(item.flags, built.flags);
}

// Loading and the record constructor disagree on one row: with a 12-digit name the load accepts
// the times, while the constructor refuses them because the start does not reach 17 characters. In
// the other rows a missing flag, missing milliseconds or a missing end stops both.
TEST(EventItemRecord, TimesNeedTheFlagAndBothPartsInFull) {
  struct Case {
    const char* name;
    uint8_t flags;
    const char* millis;
    const char* end;
    bool loadTimes;   // LoadFromRecord
    bool buildTimes;  // the record constructor: both texts of 17 characters
  } cases[] = {
      {"20240228235959000", kx::kFlagTimes, "250", "20240229000029750", true, true},
      {"20240228235959000", 0, "250", "20240229000029750", false, false},
      {"20240228235959000", kx::kFlagTimes, "", "20240229000029750", false, false},
      {"20240228235959000", kx::kFlagTimes, "250", "", false, false},
      {"202402282359", kx::kFlagTimes, "250", "20240229000029750", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.millis + "/" + c.end);
    kx::EventRecord r = SampleRecord();
    r.fileName = c.name;
    r.flags = c.flags;
    r.startMillis = c.millis;
    r.endTime = c.end;
    const std::vector<uint8_t> rec = Record(r);
    EventItem2 loaded;
    loaded.LoadFromRecord(rec.data(), false);
    // Only presence is checked, since the text that the short name leads to is not a full 17-digit
    // time.
    EXPECT_EQ(c.loadTimes, !loaded.startTime.empty());
    EventItem2 built(rec.data());
    EXPECT_EQ(c.buildTimes, built.HasTimes());
    // The record's own flag is not simply copied. Rows with kFlagTimes set but a part missing must
    // lose it, so that the flag and the texts agree.
    EXPECT_EQ(c.buildTimes, (built.flags & kx::kFlagTimes) != 0);
    if (!c.buildTimes) {
      EXPECT_EQ("", built.startTime);
      EXPECT_EQ(0, built.durationMs);
    }
  }
}

// The flags are zeroed, so the times held in the record do not count and have to come from the
// clip. That shows in the start, which ends in 000 from the first text sample and not in the
// record's 250.
TEST(EventItemRecord, LoadWithFrameCountReadsTheClip) {
  TempDir tmp;
  ClipSpec shape;
  shape.frames = 45;
  WriteClip(tmp.Path("Event20240228235959000.Avi"), kxtest::RecorderClip(shape));
  kx::EventRecord r = SampleRecord();
  r.folder = tmp.path();
  r.flags = 0;
  const std::vector<uint8_t> rec = Record(r);

  EventItem2 item;
  item.LoadFromRecord(rec.data(), true);
  EXPECT_EQ(45, item.frameCount);
  EXPECT_EQ(18, item.codec);  // the clip writer's own handler
  // The times came from the text stream: first and last sample.
  EXPECT_EQ("20240228235959000", item.startTime);
  // Samples are numbered from 0, so the last of 45 is frame 44.
  EXPECT_EQ(kxtest::FrameTime(shape.start, 44).Text(), item.endTime);
  EXPECT_EQ(1, item.status);

  // Without countFrames and without times nothing is opened.
  EventItem2 quiet;
  quiet.LoadFromRecord(rec.data(), false);
  EXPECT_EQ(0, quiet.frameCount);
  EXPECT_EQ("", quiet.startTime);
}

// Ordering and equality look at fileName; the items here have nothing else set. Fixed-width digit
// texts sort as times do, which is why plain text comparison is enough.
TEST(EventItemRecord, ContainsAndOrder) {
  EventItem2 a, b;
  a.fileName = "20240228235959000";
  b.fileName = "20240229000000000";
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a <= a);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);

  // The range includes both ends: the start and end themselves are inside, and one millisecond
  // beyond either is outside. Without times, or for a null argument, the answer is false.
  EXPECT_FALSE(a.Contains("20240228235959000"));  // no times
  a.startTime = "20240228235959000";
  a.endTime = "20240229000029000";
  EXPECT_TRUE(a.Contains("20240228235959000"));
  EXPECT_TRUE(a.Contains("20240229000029000"));
  EXPECT_TRUE(a.Contains("20240229000000000"));
  EXPECT_FALSE(a.Contains("20240229000029001"));
  EXPECT_FALSE(a.Contains("20240228235958999"));
  EXPECT_FALSE(a.Contains(nullptr));
}

// ---- duration ---------------------------------------------------------------------

TEST(EventItemDuration, ComputeDurationTable) {
  // The bias is in minutes and is subtracted from the end. With a start of 02:45, an end of 02:15
  // and a bias of -60, the end becomes 03:15 and the duration 30 minutes. An end level with the
  // start or up to one second before it is treated differently: it is set to the start plus 1000
  // ms, with no bias involved.
  struct Case {
    const char* start;
    const char* end;
    int32_t zone2;
    const char* expectEnd;  // "" : times emptied
    int32_t duration;
    bool timesFlag;
  } cases[] = {
      {"20070101120000000", "20070101120030500", 0, "20070101120030500", 30500, true},
      // End equal to or just before the start: one second.
      {"20070101120000000", "20070101120000000", 0, "20070101120001000", 1000, true},
      {"20070101120000500", "20070101120000000", 0, "20070101120001500", 1000, true},
      {"20070101120001000", "20070101120000000", 0, "20070101120002000", 1000, true},
      // The clock went back an hour: a bias of -60 minutes moves the end later.
      {"20071028024500000", "20071028021500000", -60, "20071028031500000", 30 * 60 * 1000, true},
      {"20071028024500000", "20071028024400000", -60, "20071028034400000", 59 * 60 * 1000, true},
      // Without a bias the times are dropped.
      {"20071028024500000", "20071028021500000", 0, "", 0, false},
      // A bias that does not mend it leaves the item as it was.
      {"20071028024500000", "20071028021500000", 60, "20071028021500000", 0, false},
      // Across a year end.
      {"20071231235959000", "20080101000001000", 0, "20080101000001000", 2000, true},
  };
  // Flags start at 0 in each row, so a set kFlagTimes can only come from ComputeDuration. In the
  // row with bias 60 the end would move to 01:15, still before the start, so both texts stay while
  // duration and flag remain unset.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    EventItem2 item;
    item.startTime = c.start;
    item.endTime = c.end;
    item.zoneValue2 = c.zone2;
    item.ComputeDuration();
    EXPECT_EQ(c.expectEnd, item.endTime);
    // Start and end are dropped together or not at all, so an empty expected end implies an empty
    // start.
    EXPECT_EQ(*c.expectEnd ? c.start : "", item.startTime);
    EXPECT_EQ(c.duration, item.durationMs);
    EXPECT_EQ(c.timesFlag, (item.flags & kx::kFlagTimes) != 0);
  }
}

// Start and end are equal in the second item, which would normally earn the one-second length.
// Month 13 has to be rejected before that rule applies, and the flag that was already set must go
// along with the texts.
TEST(EventItemDuration, WithoutTimesOrWithImpossibleOnesNothingIsMade) {
  EventItem2 none;
  none.ComputeDuration();
  EXPECT_EQ("", none.endTime);
  EXPECT_EQ(0, none.durationMs);
  EXPECT_EQ(0, none.flags);

  EventItem2 bad;
  bad.startTime = "20071345120000000";  // month 13
  bad.endTime = "20071345120000000";
  bad.flags = kx::kFlagTimes;
  bad.ComputeDuration();
  EXPECT_EQ("", bad.startTime);
  EXPECT_EQ("", bad.endTime);
  EXPECT_EQ(0, bad.flags);
}

// Times already present are enough, and no file is needed. Without them and without a handle the
// call fails instead of opening the item's own path.
TEST(EventItemDuration, EnsureDurationUsesTheFileOnlyWhenGiven) {
  EventItem2 timed;
  timed.startTime = "20070101120000000";
  timed.endTime = "20070101120010000";
  EXPECT_TRUE(timed.EnsureDuration(nullptr));
  EXPECT_EQ(10000, timed.durationMs);

  EventItem2 untimed = AviItem("Z:\\nowhere\\", "20070101120000000");
  EXPECT_FALSE(untimed.EnsureDuration(nullptr));

  TempDir tmp;
  ClipSpec shape;
  shape.frames = 31;
  shape.start = ClipTime::Parse("20070101120000000");
  const std::string path = WriteClip(tmp.Path("Event20070101120000000.Avi"), kxtest::RecorderClip(shape));
  kxp::AviFileHandle f = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileOpenRead(path, &f));
  EventItem2 item = AviItem(tmp.path(), "20070101120000000");
  // The caller owns the handle: it is opened here, only read from by the call, and released at the
  // end of the test.
  EXPECT_TRUE(item.EnsureDuration(f));
  EXPECT_EQ(1000, item.durationMs);  // 31 frames: 0 .. 1000 ms
  EXPECT_EQ(31, item.frameCount);
  kxp::AviFileRelease(f);
}

// ---- text samples -----------------------------------------------------------------------

TEST(EventItemTextSample, ParseTable) {
  // The time follows the '-', and the sample comes in two forms: with milliseconds after a '.',
  // which needs a date from the caller, or with its own date in brackets, which then counts as
  // millisecond 000. Short fields are padded, so 1:2:3.4 becomes 010203004, whereas four
  // millisecond digits are refused because the result would exceed 17 characters.
  struct Case {
    const char* sample;
    const char* date;
    const char* expect;  // nullptr: fails
  } cases[] = {
      {"CAM-12:34:56.789", "20070101", "20070101123456789"},
      {"Cam01-23:59:59 (2024/02/28)", nullptr, "20240228235959000"},
      {"Cam01-23:59:59(2024/2/8)", "20070101", "20240208235959000"},  // the sample's own date wins
      {"X-1:2:3.4", "20070101", "20070101010203004"},
      {"CAM-12:34:56.789", nullptr, nullptr},    // no date anywhere
      {"CAM-12:34:56.789", "2007", nullptr},
      {"CAM 12:34:56.789", "20070101", nullptr},  // no '-'
      {"CAM-12:34.789", "20070101", nullptr},     // one ':'
      {"CAM-12:34:56", "20070101", nullptr},      // no '.'
      {"Cam01-23:59:59 (2024/02/28", nullptr, nullptr},
      {"Cam01-23:59:59 (2024-02/28)", nullptr, nullptr},
      {"Cam01-23:59:59 (2024/02-28)", nullptr, nullptr},
      {"CAM-12:34:56.7890", "20070101", nullptr},  // does not fit the text
      {"", "20070101", nullptr},
  };
  EventItem2 item;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    // The marker text shows that a failed parse leaves the output as it was, unlike
    // GetFullFileName, which empties it.
    std::string out = "unchanged";
    EXPECT_EQ(c.expect ? 1 : 0, item.ParseTextSample(c.sample, c.date, &out));
    EXPECT_EQ(c.expect ? c.expect : "unchanged", out);
  }
  std::string out;
  EXPECT_EQ(0, item.ParseTextSample(nullptr, "20070101", &out));
}

// ---- tag readers ------------------------------------------------------------------------------

struct EventItemTags : ::testing::Test {
  // The clips of one test share a single path, so a later ItemWithClip overwrites the file that an
  // earlier item still points to. Finish with one item before making the next.
  TempDir tmp;
  const std::string name = "20240228235959000";
  ClipSpec shape;

  // A recorder clip with these tags at the item's path.
  EventItem2 ItemWithClip(const std::vector<AviTag>& tags, const ClipSpec& s) {
    AviClip clip = kxtest::RecorderClip(s);
    clip.tags = tags;
    WriteClip(tmp.Path("Event" + name + ".Avi"), clip);
    return AviItem(tmp.path(), name);
  }
  // The shape is read at the moment of the call, so start, frames and text must be set before it.
  EventItem2 ItemWithClip(const std::vector<AviTag>& tags) { return ItemWithClip(tags, shape); }
};

AviTag Time(const std::string& s, const std::string& e) { return {"TIME", kxtest::TimeTag(s, e), {}}; }
AviTag Zone(int32_t version, int32_t z1, int32_t z2, const std::string& s, const std::string& e, uint8_t flag) {
  return {"KXTZ", kxtest::ZoneTag(version, z1, z2, s, e, flag), {}};
}
// The size can be varied to probe the length rule: 139 bytes are refused, and 140 is the default.
// The 160 bytes used below are accepted too, so this is a minimum and not an exact size as it is
// for "TIME".
AviTag TimeLine(int32_t z1, int32_t z2, const std::string& s, const std::string& e, size_t size = 140) {
  return {"KXTL", kxtest::TimeLineTag(z1, z2, s, e, size), {}};
}

TEST_F(EventItemTags, TimeLineTagComesFirst) {
  // Each tag carries different milliseconds, 000, 100 and 200, so the start reveals which one was
  // used. The winner stands last in the file, so the choice follows the kind of tag and not its
  // position.
  EventItem2 item = ItemWithClip({Time("20240228235959000", "20240229000001000"),
                                  Zone(8400, 1, 2, "20240228235959100", "20240229000002100", 1),
                                  TimeLine(480, -60, "20240228235959200", "20240229000003200", 160)});
  // The flag is set beforehand because reading this tag has to clear it; on a fresh item the check
  // below would pass without any clearing.
  item.flags = kx::kFlagExtTag;
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228235959200", item.startTime);
  EXPECT_EQ("20240229000003200", item.endTime);
  EXPECT_EQ(4000, item.durationMs);
  EXPECT_EQ(480, item.zoneValue1);
  EXPECT_EQ(-60, item.zoneValue2);
  EXPECT_EQ(kx::kFlagTimes | kx::kFlagZone, item.flags);  // bit 2 cleared
}

// Bit 2 needs both conditions: a version of at least 8400 and a flag byte other than 0. The rows
// 8399 with 1 and 8400 with 0 each miss one of them, yet the times and the zone are still taken.
TEST_F(EventItemTags, ZoneTagWhenTheTimeLineTagIsShortAndItsBitTwoRule) {
  struct Case {
    int32_t version;
    uint8_t flag;
    bool bit2;
  } cases[] = {{8400, 1, true}, {9000, 7, true}, {8399, 1, false}, {8400, 0, false}};
  for (const Case& c : cases) {
    // Version and flag are packed into one number for the failure message, for example 84001 for
    // the first row.
    SCOPED_TRACE(c.version * 10 + c.flag);
    EventItem2 item = ItemWithClip({Time("20240228235959000", "20240229000001000"),
                                    TimeLine(480, -60, "20240228235959200", "20240229000003200", 139),
                                    Zone(c.version, 480, 0, "20240228235959100", "20240229000002100", c.flag)});
    EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
    EXPECT_EQ("20240228235959100", item.startTime);
    EXPECT_EQ("20240229000002100", item.endTime);
    EXPECT_EQ(480, item.zoneValue1);
    EXPECT_EQ(c.bit2, (item.flags & kx::kFlagExtTag) != 0);
    EXPECT_TRUE(item.flags & kx::kFlagZone);
  }
}

// The tag's end of 02:15 lies before its start of 02:45, as happens when the clock is set back
// during a clip. The bias of -60 turns the end into 03:15, which gives 30 minutes.
TEST_F(EventItemTags, ZoneTagAtTheEndOfDaylightSavingMovesTheEnd) {
  EventItem2 item = ItemWithClip({Zone(8400, 480, -60, "20241027024500000", "20241027021500000", 1)});
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20241027031500000", item.endTime);
  EXPECT_EQ(30 * 60 * 1000, item.durationMs);

  // Without a bias the tag gives no times, and the next reader is asked.
  EventItem2 next = ItemWithClip({Zone(8400, 480, 0, "20241027024500000", "20241027021500000", 1),
                                  Time("20241027024500000", "20241027025500000")});
  // The zone tag is read first and given up, and its 480 must not survive beside times that came
  // from another tag. That is why value and flag are checked as well as the end.
  EXPECT_EQ(1, next.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20241027025500000", next.endTime);
  EXPECT_EQ(0, next.zoneValue1);
  EXPECT_FALSE(next.flags & kx::kFlagZone);
}

TEST_F(EventItemTags, TimeTagAlone) {
  // Both texts are equal, so the end becomes the start plus one second, which here also carries it
  // over midnight.
  EventItem2 item = ItemWithClip({Time("20240228235959000", "20240228235959000")});
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228235959000", item.startTime);
  EXPECT_EQ("20240229000000000", item.endTime);  // equal ends: one second
  EXPECT_EQ(1000, item.durationMs);
  EXPECT_EQ(kx::kFlagTimes, item.flags);
  // Single readers that find nothing clear what they would have set.
  EXPECT_EQ(0, item.ReadZoneTag(nullptr));
  EXPECT_EQ("", item.startTime);
  EXPECT_EQ(0, item.flags & kx::kFlagTimes);
  EXPECT_EQ(1, item.ReadTimeTag(nullptr));
  EXPECT_EQ(0, item.ReadTimeLineTag(nullptr));
}

// A bad tag is passed over and the search goes on, so the second "TIME" tag is still found behind
// the oversized one. The zone tag has the right form but a start of only 13 digits, and is
// rejected for that text.
TEST_F(EventItemTags, TagsOfTheWrongSizeOrWithBadTextsAreSkipped) {
  AviTag longTime = Time("20240228235959000", "20240229000001000");
  longTime.data.resize(40);  // "TIME" must be exactly 36 bytes
  AviTag badZone = Zone(8400, 1, 2, "2024022823595", "20240229000002100", 1);
  EventItem2 item = ItemWithClip({longTime, badZone, Time("20240228235959500", "20240229000001500")});
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228235959500", item.startTime);
}

TEST_F(EventItemTags, TextStreamWhenThereAreNoTags) {
  shape.start = ClipTime::Parse("20240228120000000");
  shape.frames = 90;
  EventItem2 item = ItemWithClip({});
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228120000000", item.startTime);
  EXPECT_EQ(kxtest::FrameTime(shape.start, 89).Text(), item.endTime);
  // The last of 90 frames is number 89, and at 30 frames a second it falls at 2966 ms with the
  // fraction cut off. Counting 90 whole frames would give 3000.
  EXPECT_EQ(2966, item.durationMs);
  EXPECT_EQ(kx::kFlagTimes, item.flags);
  // The route through the text stream opens the video as well, so frame count and codec number
  // arrive along with the times.
  EXPECT_EQ(90, item.frameCount);
  EXPECT_EQ(18, item.codec);
}

TEST_F(EventItemTags, TextStreamOfAClipThatRunsPastMidnight) {
  // The last sample has no date; it is read with the start's and lands on the next day.
  shape.start = ClipTime::Parse("20240228235959000");
  shape.frames = 90;
  EventItem2 item = ItemWithClip({});
  EXPECT_EQ(1, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228235959000", item.startTime);
  // The last sample reads 00:00:01.966. With the start's date it would lie almost a day before the
  // start, so the date has to move on by one day.
  EXPECT_EQ("20240229000001966", item.endTime);
  EXPECT_EQ(2966, item.durationMs);
}

TEST_F(EventItemTags, TextStreamFromTheNameAndSingleFrameClips) {
  // The name's time with milliseconds 000 stands for the first sample.
  shape.start = ClipTime::Parse("20240228120000450");
  shape.frames = 10;
  EventItem2 item = ItemWithClip({});
  item.fileName = "20240228115959999";
  // The name no longer matches the file on disk, so the path is set by hand. It stays in force
  // because a local item keeps a composed path.
  item.fullFileName = tmp.Path("Event" + name + ".Avi");
  EXPECT_TRUE(item.ReadTextStreamTimes(nullptr, true));
  // The name ends in 999, yet the start ends in 000: only the digits down to the second are taken
  // from it. The end still comes from the last sample.
  EXPECT_EQ("20240228115959000", item.startTime);
  EXPECT_EQ(kxtest::FrameTime(shape.start, 9).Text(), item.endTime);

  // With a single frame the first sample is also the last, so no length can be read from the
  // stream and the one-second rule supplies the end.
  shape.frames = 1;
  EventItem2 one = ItemWithClip({});
  EXPECT_TRUE(one.ReadTextStreamTimes(nullptr, false));
  EXPECT_EQ("20240228120000000", one.startTime);  // the first sample has no milliseconds
  EXPECT_EQ("20240228120001000", one.endTime);
}

TEST_F(EventItemTags, TextStreamSkipsSamplesThatCannotBeParsed) {
  const std::string noon = "20240228120000000";
  shape.start = ClipTime::Parse(noon);
  shape.frames = 12;
  AviClip clip = kxtest::RecorderClip(shape);
  const std::string junk = "no time here";
  // Stream 1 is the text stream. The junk keeps its place in the stream but has no '-' or ':' to
  // parse, so the reader must step back from frame 11 to frame 10.
  clip.streams[1].samples[11]->data.assign(junk.begin(), junk.end());
  const std::string path = tmp.Path("Event" + noon + ".Avi");
  WriteClip(path, clip);
  EventItem2 item = AviItem(tmp.path(), noon);
  EXPECT_TRUE(item.ReadTextStreamTimes(nullptr, false));
  EXPECT_EQ(noon, item.startTime);
  EXPECT_EQ(kxtest::FrameTime(shape.start, 10).Text(), item.endTime);  // frame 11 is junk

  // Only the first sample carries a date: without it the start cannot be read,
  // unless the name stands in for it.
  clip.streams[1].samples[0]->data.assign(junk.begin(), junk.end());
  WriteClip(path, clip);
  EventItem2 dateless = AviItem(tmp.path(), noon);
  // Later samples do parse but hold no date, so none of them can serve as the start. Passing true
  // takes date and time from the name, which then also dates the last sample.
  EXPECT_FALSE(dateless.ReadTextStreamTimes(nullptr, false));
  EXPECT_EQ("", dateless.startTime);
  EXPECT_TRUE(dateless.ReadTextStreamTimes(nullptr, true));
  EXPECT_EQ(noon, dateless.startTime);
  EXPECT_EQ(kxtest::FrameTime(shape.start, 10).Text(), dateless.endTime);
}

TEST_F(EventItemTags, TextStreamWhoseLastFramesHaveNoSamples) {
  shape.start = ClipTime::Parse("20240228120000000");
  shape.frames = 30;
  AviClip clip = kxtest::RecorderClip(shape);
  // The recorder stopped writing text three frames before the end.
  for (int f = 27; f < 30; ++f) clip.streams[1].samples[f].reset();
  // The length is put back to 30 so that the stream still claims the frames whose samples were
  // removed. A reader that trusts the length asks for frame 29 first and has to walk back to 26.
  clip.streams[1].length = 30;
  WriteClip(tmp.Path("Event" + name + ".Avi"), clip);
  EventItem2 item = AviItem(tmp.path(), name);
  EXPECT_TRUE(item.ReadTextStreamTimes(nullptr, false));
  EXPECT_EQ("20240228120000000", item.startTime);
  EXPECT_EQ(kxtest::FrameTime(shape.start, 26).Text(), item.endTime);
}

// This is the end of the chain: once the tags and then the text stream yield nothing, the result
// is 0 with no partial times left. The name is not used as a substitute on this path.
TEST_F(EventItemTags, ClipWithoutTagsOrTextStreamHasNoTimes) {
  shape.text = false;
  EventItem2 item = ItemWithClip({});
  EXPECT_EQ(0, item.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("", item.startTime);
  EXPECT_EQ(0, item.flags & kx::kFlagTimes);
}

// ---- WAV ------------------------------------------------------------------------------

TEST(EventItemWave, TimesFromZoneTagThenStartTagAndDataLength) {
  TempDir tmp;
  const ClipTime start = ClipTime::Parse("20240228235950250");
  // Every call overwrites the same file, so each item has to be checked before the next one is
  // made.
  auto item = [&](const kxtest::WavClip& w) {
    EXPECT_TRUE(kxtest::WriteFileBytes(tmp.Path("Event20240228235950250.Wav"), kxtest::BuildWav(w)));
    EventItem2 it;
    it.fileType = 1;
    it.folder = tmp.path();
    it.fileName = "20240228235950250";
    return it;
  };

  // The recorder's form: "KXTZ" gives everything.
  EventItem2 a = item(kxtest::RecorderWav(start, 20));
  EXPECT_EQ(1, a.ReadMediaTimes(nullptr, false));
  EXPECT_EQ("20240228235950250", a.startTime);
  EXPECT_EQ("20240229000010250", a.endTime);
  EXPECT_EQ(480, a.zoneValue1);
  EXPECT_TRUE(a.flags & kx::kFlagZone);
  EXPECT_FALSE(a.flags & kx::kFlagExtTag);  // version 8400 but flag 0

  // Only "KES ": the end is the start plus the data's whole seconds.
  kxtest::WavClip w = kxtest::RecorderWav(start, 20);
  w.listChunks.erase(w.listChunks.begin());
  // At 16000 bytes a second, 328000 bytes are 20.5 seconds. The half second is dropped, so
  // 23:59:50.250 plus 20 seconds gives 00:00:10.250.
  w.dataBytes = 16000 * 20 + 8000;  // 20.5 s of samples
  EventItem2 b = item(w);
  EXPECT_EQ(1, b.ReadWaveTimes(false));
  EXPECT_EQ("20240228235950250", b.startTime);
  EXPECT_EQ("20240229000010250", b.endTime);
  EXPECT_EQ(0, b.flags & kx::kFlagZone);

  // From the name only: the name's time with milliseconds 000.
  EventItem2 c = item(w);
  EXPECT_EQ(1, c.ReadWaveTimes(true));
  EXPECT_EQ("20240228235950000", c.startTime);
  EXPECT_EQ("20240229000010000", c.endTime);

  // A millisecond field out of range reads as 0.
  w.listChunks[0].data = kxtest::TimeValue(2024, 2, 28, 23, 59, 50, 1500);
  // The 1500 is neither carried over into the seconds nor cut to 999; the field counts as 000 and
  // the rest of the time stands.
  EventItem2 d = item(w);
  EXPECT_EQ(1, d.ReadWaveTimes(false));
  EXPECT_EQ("20240228235950000", d.startTime);

  // No start anywhere, or no byte rate: no times.
  w.listChunks.clear();
  EventItem2 e = item(w);
  EXPECT_EQ(0, e.ReadWaveTimes(false));
  kxtest::WavClip zeroRate = kxtest::RecorderWav(start, 20);
  zeroRate.listChunks.erase(zeroRate.listChunks.begin());
  // The length comes from dividing the data bytes by this rate, so with 0 there is no end to
  // compute. The start is then emptied as well, although its tag is readable.
  zeroRate.avgBytesPerSec = 0;
  EventItem2 f = item(zeroRate);
  EXPECT_EQ(0, f.ReadWaveTimes(false));
  EXPECT_EQ("", f.startTime);
}

// ---- media files found on disk -----------------------------------------------------------------

TEST(EventItemBuild, NamesGiveKindFileNameAndWhereTimesComeFrom) {
  TempDir tmp;
  const std::string folder = tmp.MakeFolder("Cam01\\0228");
  // The item stores folder and path in lower case, so the expected texts are folded the same way.
  // The cast to unsigned char is required because tolower is undefined for negative values, which
  // a plain char can hold.
  const std::string lowerFolder = [&] {
    std::string s = folder;
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }();
  ClipSpec shape;
  shape.frames = 30;
  AviClip tagged = kxtest::RecorderClip(shape);
  // The zone tag runs from 02:10 to 02:20 on another day than the untagged clips, so a start taken
  // from this file is easy to recognise.
  tagged.tags = {Zone(8400, 480, 0, "20241027021000000", "20241027022000000", 1)};

  WriteClip(folder + "Event20240228235959000.avi", kxtest::RecorderClip(shape));
  WriteClip(folder + "KXDST20241027021000000.AVI", tagged);
  WriteClip(folder + "LEvent20240228235959000.avi", kxtest::RecorderClip(shape));
  WriteClip(folder + "Manual_Clip.Avi", tagged);
  ASSERT_TRUE(kxtest::WriteFile(folder + "Other.m1v", "mpeg"));
  ASSERT_TRUE(kxtest::WriteFile(folder + "notes.txt", "text"));
  ASSERT_TRUE(kxtest::WriteFileBytes(folder + "EVENT20240228235959000.WAV",
                                     kxtest::BuildWav(kxtest::RecorderWav(shape.start, 5))));

  // A name of "Event" plus 17 digits is trusted as it stands: the digits become fileName and no
  // times are loaded. "KXDST" gives kind 1 and reads the times from the file. A clip with a free
  // name such as Manual_Clip takes its fileName from the start found inside, while "LEvent" keeps
  // its prefix and kind 0. Files of other types keep the whole lower-case name with its extension.
  struct Case {
    const char* file;
    int type, kind;
    std::string fileName;
    std::string start;  // "" : no times
  } cases[] = {
      {"Event20240228235959000.avi", 0, 0, "20240228235959000", ""},
      {"KXDST20241027021000000.AVI", 0, 1, "20241027021000000", "20241027021000000"},
      {"LEvent20240228235959000.avi", 0, 0, "levent20240228235959000", ""},
      {"Manual_Clip.Avi", 0, 0, "20241027021000000", "20241027021000000"},
      {"Other.m1v", 2, 0, "other.m1v", ""},
      {"notes.txt", 4, 0, "notes.txt", ""},
      {"EVENT20240228235959000.WAV", 1, 0, "20240228235959000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EventItem2 item;
    // A host left from earlier use has to be cleared, since the file was just found on a local
    // path.
    item.host = "SRV";
    ASSERT_EQ(1, item.BuildFromMediaFile((folder + c.file).c_str(), true));
    std::string lowerFile = c.file;
    for (char& ch : lowerFile) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lowerFolder, item.folder);
    EXPECT_EQ(lowerFolder + lowerFile, item.fullFileName);
    EXPECT_EQ(c.type, item.fileType);
    EXPECT_EQ(c.kind, item.eventKind);
    EXPECT_EQ(c.fileName, item.fileName);
    EXPECT_EQ(c.start, item.startTime);
    EXPECT_EQ("", item.host);
    EXPECT_EQ(1, item.status);
    kxp::FileStatus st;
    ASSERT_TRUE(kxp::GetFileStatus(folder + c.file, &st, nullptr));
    // The item holds the size in 32 bits, so the 64-bit style file size is narrowed before the
    // comparison.
    EXPECT_EQ(static_cast<uint32_t>(st.size), item.fileSize);
  }
}

TEST(EventItemBuild, FailuresAndPathsWithoutFolder) {
  TempDir tmp;
  EventItem2 item;
  // A missing file, a null path and a folder all give 0; none of them is an error that needs
  // handling beyond the result.
  EXPECT_EQ(0, item.BuildFromMediaFile(tmp.Path("missing.avi").c_str(), true));
  EXPECT_EQ(0, item.BuildFromMediaFile(nullptr, true));
  EXPECT_EQ(0, item.BuildFromMediaFile(tmp.path().c_str(), true));  // a folder

  // A clip without a standard name whose file tells no times.
  ClipSpec shape;
  shape.text = false;
  WriteClip(tmp.Path("odd.avi"), kxtest::RecorderClip(shape));
  // A free name needs the clip's start to form its fileName, and this clip has neither tags with
  // times nor a text stream, so no item can be built.
  EXPECT_EQ(0, item.BuildFromMediaFile(tmp.Path("odd.avi").c_str(), true));
  // A "kxdst" clip needs its times from the file too.
  WriteClip(tmp.Path("kxdst20241027021000000.avi"), kxtest::RecorderClip(shape));
  EXPECT_EQ(0, item.BuildFromMediaFile(tmp.Path("kxdst20241027021000000.avi").c_str(), true));
}

// The three builds depend on their order. The first finds the attribute and reports status 4, the
// second removes it from the file, and the third, although it asks to keep protection, finds
// nothing left to keep and reports 1.
TEST(EventItemBuild, KeepProtectionKeepsOrRemovesTheSystemAttribute) {
  TempDir tmp;
  const std::string path = tmp.Path("Event20240228235959000.avi");
  WriteClip(path, kxtest::RecorderClip(ClipSpec()));

  SetSystemAttribute(path);
  EventItem2 kept;
  ASSERT_EQ(1, kept.BuildFromMediaFile(path.c_str(), true));
  EXPECT_EQ(4, kept.status);
  EXPECT_TRUE(HasSystemAttribute(path));
  EXPECT_TRUE(kept.IsProtected());

  EventItem2 dropped;
  ASSERT_EQ(1, dropped.BuildFromMediaFile(path.c_str(), false));
  EXPECT_EQ(1, dropped.status);
  EXPECT_FALSE(HasSystemAttribute(path));
  EXPECT_TRUE(Attributes(path) & kxp::kAttrArchive);  // other attributes stay

  EventItem2 plain;
  ASSERT_EQ(1, plain.BuildFromMediaFile(path.c_str(), true));
  EXPECT_EQ(1, plain.status);
}

// ---- status and protection ------------------------------------------------------------------

TEST(EventItemStatus, ProtectionFollowsTheSystemAttribute) {
  TempDir tmp;
  const std::string name = "20240228235959000";
  const std::string path = tmp.Path("Event" + name + ".Avi");
  ASSERT_TRUE(kxtest::WriteFile(path, "clip"));
  EventItem2 item = AviItem(tmp.path(), name);

  EXPECT_FALSE(item.IsProtected());
  // Status and file attribute can differ: false changes only the item, and the file is marked by
  // the second call, even though the status is already 4 by then.
  EXPECT_EQ(1, item.Protect(false));  // status only
  EXPECT_EQ(4, item.status);
  EXPECT_FALSE(HasSystemAttribute(path));
  EXPECT_EQ(1, item.Protect(true));
  EXPECT_TRUE(HasSystemAttribute(path));
  EXPECT_TRUE(item.IsProtected());

  // Protection has its own track through the states. From 4, an unforced 1 is refused, 2 leads to
  // 7 so that both facts are kept, and 3 leads back to 4. Only the forced 1 takes the attribute
  // off the file.
  EXPECT_EQ(0, item.SetStatus(1, false));  // protected: only forced
  EXPECT_EQ(4, item.status);
  EXPECT_EQ(1, item.SetStatus(2, false));  // unreadable while protected
  EXPECT_EQ(7, item.status);
  EXPECT_TRUE(HasSystemAttribute(path));
  EXPECT_EQ(1, item.SetStatus(3, false));  // readable again
  EXPECT_EQ(4, item.status);
  EXPECT_EQ(1, item.SetStatus(1, true));   // forced: protection removed
  EXPECT_EQ(1, item.status);
  EXPECT_FALSE(HasSystemAttribute(path));
  EXPECT_EQ(1, item.SetStatus(4, false));  // protect through the status
  EXPECT_TRUE(HasSystemAttribute(path));

  // Status 0 cannot be left by protecting or even by force, and the same holds for 5 and 6.
  EventItem2 deleted = AviItem(tmp.path(), name);
  deleted.status = 0;
  EXPECT_EQ(0, deleted.Protect(true));
  EXPECT_EQ(0, deleted.SetStatus(1, true));
  for (int frozen : {5, 6}) {
    EventItem2 it = AviItem(tmp.path(), name);
    it.status = frozen;
    EXPECT_EQ(0, it.SetStatus(1, true));
    EXPECT_EQ(frozen, it.status);
  }

  EventItem2 missing = AviItem(tmp.Path("gone\\"), name);
  EXPECT_FALSE(missing.IsProtected());
  // The result is 1 although no file could be marked, so it confirms the status change and not the
  // attribute.
  EXPECT_EQ(1, missing.Protect(true));  // nothing to mark, the status still changes
}

TEST(EventItemStatus, UnreadableMediaMarksTheItem) {
  TempDir tmp;
  const std::string name = "20240228235959000";
  ASSERT_TRUE(kxtest::WriteFile(tmp.Path("Event" + name + ".Avi"), "this is not a clip"));
  // A failed read moves the status as SetStatus(2) would: 1 and 3 become 2, 4 becomes 7, and 6
  // stays frozen. Two separate items are used per row because the first failure already changes
  // the status.
  struct Case {
    int before, after;
  } cases[] = {{1, 2}, {3, 2}, {2, 2}, {4, 7}, {7, 7}, {6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    EventItem2 a = AviItem(tmp.path(), name);
    a.status = c.before;
    EXPECT_FALSE(a.CountFrames());
    EXPECT_EQ(c.after, a.status);
    EventItem2 b = AviItem(tmp.path(), name);
    b.status = c.before;
    EXPECT_FALSE(b.ReadTextStreamTimesFromFile(false));
    EXPECT_EQ(c.after, b.status);
  }
  // A missing file counts as unreadable too; a protected one keeps its mark.
  const std::string other = "20240228235959111";
  const std::string path = tmp.Path("Event" + other + ".Avi");
  ASSERT_TRUE(kxtest::WriteFile(path, "x"));
  SetSystemAttribute(path);
  EventItem2 p = AviItem(tmp.path(), other);
  p.status = 7;
  EXPECT_FALSE(p.CountFrames());
  EXPECT_EQ(7, p.status);
  // Marking the item unreadable must not cost the file its protection.
  EXPECT_TRUE(HasSystemAttribute(path));

  EventItem2 gone = AviItem(tmp.Path("nowhere\\"), name);
  EXPECT_FALSE(gone.CountFrames());
  EXPECT_EQ(2, gone.status);
}

TEST(EventItemFrames, CountFramesTakesTheVideoLength) {
  TempDir tmp;
  const std::string name = "20240228235959000";
  ClipSpec shape;
  shape.frames = 20;
  shape.secondBlock = true;
  shape.text = false;  // no times from the file: the frames still count
  AviClip clip = kxtest::RecorderClip(shape);
  // The tag spans 2000 ms but the clip has only 20 frames, so the two results cannot be derived
  // from each other: the duration follows the tag and the count follows the video stream.
  clip.tags = {Time("20240228235959000", "20240229000001000")};
  WriteClip(tmp.Path("Event" + name + ".Avi"), clip);

  EventItem2 item = AviItem(tmp.path(), name);
  EXPECT_TRUE(item.CountFrames());
  EXPECT_EQ(20, item.frameCount);
  EXPECT_EQ(2000, item.durationMs);
  EXPECT_EQ(1, item.status);

  // A known count is not read again.
  item.frameCount = 7;
  // Any count other than 0 is taken as known and the clip is not opened, so a caller that has
  // replaced the file must reset the count first.
  EXPECT_TRUE(item.CountFrames());
  EXPECT_EQ(7, item.frameCount);

  // Without a composable name there is nothing to count.
  EventItem2 nameless = AviItem("", name);
  // With no folder there is no path to try, so the status stays 1. That differs from a path whose
  // file is missing, which turns the status to 2.
  EXPECT_FALSE(nameless.CountFrames());
  EXPECT_EQ(1, nameless.status);
}

TEST(EventItemFrames, CountFramesReadsTheLengthWhenTheTimesGiveNoDuration) {
  TempDir tmp;
  const std::string name = "20240228120000000";
  ClipSpec shape;
  shape.frames = 20;
  shape.text = false;
  AviClip clip = kxtest::RecorderClip(shape);
  clip.tags = {};
  WriteClip(tmp.Path("Event" + name + ".Avi"), clip);

  // The end lies two hours before the start; the bias moves it only one
  // hour later, so no duration comes of it.
  EventItem2 item = AviItem(tmp.path(), name);
  // With a bias of -60 the end moves from 10:00 to 11:00, still an hour before the start at 12:00.
  // The clip has no tags or text to offer instead, so the duration stays 0, but the frames must be
  // counted all the same and the item must not be marked unreadable.
  item.startTime = "20240228120000000";
  item.endTime = "20240228100000000";
  item.zoneValue2 = -60;
  item.flags = kx::kFlagTimes;
  EXPECT_TRUE(item.CountFrames());
  EXPECT_EQ(20, item.frameCount);
  EXPECT_EQ(0, item.durationMs);
  EXPECT_EQ(1, item.status);

  // The same through the record load that counts frames.
  kx::EventRecord r;
  r.status = 1;
  r.fileName = name;
  r.folder = tmp.path();
  // Together with the name this gives a start of 12:00:00.000, so the loaded item meets the same
  // unusable pair of times as the one built by hand.
  r.startMillis = "000";
  r.endTime = "20240228100000000";
  r.flags = kx::kFlagTimes | kx::kFlagZone;
  r.zoneValue2 = -60;
  EventItem2 loaded;
  // The temporary record lives until the end of this statement, so the pointer is valid during the
  // load but must not be kept afterwards.
  loaded.LoadFromRecord(Record(r).data(), true);
  EXPECT_EQ(20, loaded.frameCount);
  EXPECT_EQ(0, loaded.durationMs);
}

}  // namespace
