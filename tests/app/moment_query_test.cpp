// The clip at a moment, a channel's database by number and the command
// record, called through the library as a program of the suite loads it,
// over a recording whose clips are real AVI files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/clip_writer.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

using kxtest::Clip;
using kxtest::ClipSpec;
using kxtest::ClipTime;
using kxtest::DbBuilder;

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
// The decorated stdcall name ends in the byte count of its arguments: handle, pointer and int are
// three of 4 bytes each, hence 12. The other exports are looked up by their plain names on both
// platforms.
const char kEventCountEx1[] = "_KesDBMan_GetEventCountEx1@12";
#else
const char kLibraryFile[] = "libkxdbman.so";
const char kEventCountEx1[] = "KesDBMan_GetEventCountEx1";
#endif

// Function pointers filled by Resolve. A lookup by name carries no type information, so each
// signature here has to match the export in KxDBMan.h by hand; a wrong parameter list would still
// compile and would corrupt the call.
struct Api {
  KXDB_HANDLE(KXAPI* InitialDB)(const char*);
  KXDB_HANDLE(KXAPI* InitialDBEx1)(int, int);
  void(KXAPI* UnInitialDB)(KXDB_HANDLE*);
  int(KXAPI* GetEventCountEx1)(KXDB_HANDLE, const char*, int);
  int(KXAPI* GetEventItemEx1)(KXDB_HANDLE, const KXDB_TIME*, char*, int, int*, int, int, int);
  int(KXAPI* Command)(int, KXDB_COMMAND_RECORD*);
  void(KXAPI* FreeAllocateBuffer)(void*);
  void(KXAPI* ReadDBPath)(char*, int, int);
};

// Null until the first call of Lib, then kept for the rest of the process, so the tests of this
// file share one loaded library and whatever state it holds.
kxp::Library g_library = nullptr;
Api g_api;

// The pointer type comes from the slot, so the cast follows the declaration in Api. A missing
// export is reported as a non-fatal failure and leaves the slot null, which lets one run list
// several missing names at once.
template <typename F>
void Resolve(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(kxp::FindSymbol(g_library, name));
  if (!*slot) ADD_FAILURE() << "missing export " << name;
}

// Loads the library on first use and then hands out the same table. There is no lock around the
// first load, so the first call belongs on one thread.
const Api& Lib() {
  if (!g_library) {
    std::string self = kxtest::SelfPath();
    // Looks for the library beside the test program, with either kind of separator. For
    // "/t/bin/suite" cut is 6 and the prefix becomes "/t/bin/"; without a separator the bare file
    // name goes to the loader's own search.
    size_t cut = self.find_last_of("/\\");
    g_library = kxp::LoadDynamicLibrary((cut == std::string::npos ? "" : self.substr(0, cut + 1)) + kLibraryFile);
    if (!g_library) {
      ADD_FAILURE() << "cannot load " << kLibraryFile;
      // Without the library each slot is null and the next call would jump to address zero, so the
      // process stops here with the failure already recorded.
      std::abort();
    }
    Resolve(&g_api.InitialDB, "KesDBMan_InitialDB");
    Resolve(&g_api.InitialDBEx1, "KesDBMan_InitialDBEx1");
    Resolve(&g_api.UnInitialDB, "KesDBMan_UnInitialDB");
    Resolve(&g_api.GetEventCountEx1, kEventCountEx1);
    Resolve(&g_api.GetEventItemEx1, "KesDBMan_GetEventItemEx1");
    Resolve(&g_api.Command, "KesDBMan_Command");
    Resolve(&g_api.FreeAllocateBuffer, "KesDBMan_FreeAllocateBuffer");
    Resolve(&g_api.ReadDBPath, "KesDiskOnModule_ReadDBPath");
  }
  return g_api;
}

// Header mutexes are machine-wide: channels of our own.
int OwnChannel(int offset = 0) { return 60000 + static_cast<int>(kxp::CurrentProcessId() % 10000) * 4 + offset; }

// Turns 17 digits, yyyyMMddHHmmss and three of milliseconds, into the structure the exports take.
// The value starts zeroed, so a field that is not assigned below does not carry stack contents
// into the library.
KXDB_TIME At(const std::string& text17) {
  const ClipTime t = ClipTime::Parse(text17);
  KXDB_TIME v = {};
  v.year = (unsigned short)t.year;
  v.month = (unsigned short)t.month;
  v.day = (unsigned short)t.day;
  v.hour = (unsigned short)t.hour;
  v.minute = (unsigned short)t.minute;
  v.second = (unsigned short)t.second;
  v.milliseconds = (unsigned short)t.ms;
  return v;
}

// Every clip file holds 90 frames, key frames 0, 30 and 60; frame n shows
// its file's start + FrameTime(n), so the last one is 2.966 s in.
const int kFrames = 90;

// Puts media files and a database that points at them into a folder of the test's own. SetUp
// writes the media; Open writes the database and opens it, so a test can choose the size of the
// database and its channel.
class MomentQueryTest : public ::testing::Test {
 protected:
  // The number in the file name has to be the channel that Fixture gives the database. Both take
  // it from OwnChannel with the same offset, so pass the same offset to each.
  std::string Path(int offset) const { return dir_.Path("Cam" + std::to_string(OwnChannel(offset)) + ".db"); }
  // The folder is named by month and day alone: "20240228" gives "0228". It is created on the way,
  // and its path comes back with the trailing separator that MediaFile relies on.
  std::string Folder(const std::string& day) const { return dir_.MakeFolder("CAM\\" + day.substr(4, 4)); }
  std::string MediaFile(const std::string& name) const {
    return Folder(name.substr(0, 8)) + "Event" + name + ".Avi";
  }
  // A clip file named `name` whose frames begin at fileStart.
  void WriteMedia(const std::string& name, const std::string& fileStart) const {
    // The name and the first frame's time are separate on purpose: the first clip of SetUp is
    // named 09:59:58 while its frames begin at 10:00:00, which gives the cases a moment inside the
    // record but before the file.
    ClipSpec spec;
    spec.start = ClipTime::Parse(fileStart);
    spec.frames = kFrames;
    spec.keyEvery = 30;
    kxtest::AviClip clip = kxtest::RecorderClip(spec);
    // The tag carries the times of the first and the last frame. The last index is 89, not 90, so
    // a file that starts at 10:00:00.000 ends at 10:00:02.966.
    clip.tags.push_back(
        {"TIME", kxtest::TimeTag(spec.start.Text(), kxtest::FrameTime(spec.start, kFrames - 1).Text()), {}});
    // A fatal assertion in a helper leaves the helper, not the test: SetUp goes on with the next
    // file, and the failure is already recorded.
    ASSERT_TRUE(kxtest::WriteFileBytes(MediaFile(name), kxtest::BuildAvi(clip).bytes));
  }

  // 20240228: a clip whose record spans 09:59:58 to 10:00:10 around a file
  // of 10:00:00 to 10:00:02.966, and at 10:01:00 a clip without times in
  // its record (the last of the day). 20240301 08:00: one more. `pad`
  // clips without media files on 20240110 and 20240320 (over 1500 records
  // make the month view).
  DbBuilder Fixture(int pad, int offset) const {
    // With pad 0 the database holds three records; with 1000 it holds 2003, past the 1500 that
    // bring the month view. A thousand clips 10 s apart cover 10000 s, under three hours, so each
    // block stays on its own date.
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel(offset));
    db.AddClips(size_t(pad), "20240110000000000", 10000, 9000, Clip().Folder(Folder("20240110")));
    db.AddClip("20240228095958000", "20240228100010000", Clip().Folder(Folder("20240228")));
    db.AddClip("20240228100100000", "20240228100102966", Clip().Folder(Folder("20240228")).NoTimes());
    db.AddClip("20240301080000000", "20240301080002966", Clip().Folder(Folder("20240301")));
    db.AddClips(size_t(pad), "20240320000000000", 10000, 9000, Clip().Folder(Folder("20240320")));
    return db;
  }

  void SetUp() override {
    WriteMedia("20240228095958000", "20240228100000000");
    WriteMedia("20240228100100000", "20240228100100000");
    WriteMedia("20240301080000000", "20240301080000000");
  }

  // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. The
  // result may therefore be null: callers check it, and they close the handle with UnInitialDB.
  KXDB_HANDLE Open(int pad, int offset) {
    EXPECT_TRUE(Fixture(pad, offset).WriteTo(Path(offset)));
    KXDB_HANDLE h = Lib().InitialDB(Path(offset).c_str());
    EXPECT_NE(nullptr, h);
    return h;
  }

  kxtest::TempDir dir_;
};

TEST_F(MomentQueryTest, FrameAndKeyFrameOfAMoment) {
  // One question and its answer. Frame -1 with key frame -7 stands for no match: -1 is returned,
  // and -7 is what the test put into the key variable beforehand.
  struct Case {
    const char* name;
    const char* moment;
    int acrossDates, tolerance;
    int frame, keyFrame;
    const char* clip;  // the file name, null for none
  };
  // The tolerance is in seconds; acrossDates 0 looks back and 1 looks ahead. Frames run at 30 a
  // second: 1.500 s is frame 45, and 1.520 s is 45.6, so frame 46. From 23:59:58 on 28 February to
  // 08:00 on 1 March 2024 are 2 s, the whole 29th and 8 h, so 33 hours reach the clip and 32 miss
  // it by 2 s. Looking back from 07:00 on 1 March, the clip that ended at 10:01:02.966 is 44 h 58
  // min 57 s away, within 45 hours.
  const Case cases[] = {
      {"inside the file", "20240228100001000", 0, 0, 30, 30, "20240228095958000"},
      {"the key frame that governs it", "20240228100001500", 0, 0, 45, 30, "20240228095958000"},
      {"nearest frame", "20240228100001520", 0, 0, 46, 30, "20240228095958000"},
      {"in the record, before the file", "20240228095959000", 0, 0, 0, 0, "20240228095958000"},
      {"in the record, after the file", "20240228100005000", 0, 0, kFrames - 1, 60, "20240228095958000"},
      {"clip without times in its record", "20240228100102000", 0, 0, 60, 60, "20240228100100000"},
      {"3 s after the day's last clip, tolerance 5", "20240228100105966", 0, 5, kFrames - 1, 60,
       "20240228100100000"},
      {"3 s after the day's last clip, tolerance 2", "20240228100105966", 0, 2, -1, -7, nullptr},
      {"the next clip within the tolerance", "20240228100030000", 1, 40, 0, 0, "20240228100100000"},
      {"the next clip beyond it", "20240228100030000", 1, 20, -1, -7, nullptr},
      {"the next clip on a later date", "20240228235958000", 1, 33 * 3600, 0, 0, "20240301080000000"},
      {"the previous clip on an earlier date", "20240301070000000", 0, 45 * 3600, kFrames - 1, 60,
       "20240228100100000"},
      {"a day without recordings, previous", "20240229120000000", 0, 26 * 3600, kFrames - 1, 60,
       "20240228100100000"},
      {"a day without recordings, next", "20240229120000000", 1, 24 * 3600, 0, 0, "20240301080000000"},
      {"a leap day lies between", "20240228235958000", 1, 32 * 3600, -1, -7, nullptr},
      {"nothing after the last clip", "20240501000000000", 1, 1 << 30, -1, -7, nullptr},
  };
  // The same table runs against both sizes of database, since the answers must not depend on how
  // much of the file the library holds at once.
  for (int pad : {0, 1000}) {
    SCOPED_TRACE(pad ? "month view" : "whole view");
    KXDB_HANDLE h = Open(pad, pad ? 1 : 0);
    ASSERT_NE(nullptr, h);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const KXDB_TIME t = At(c.moment);
      // Known contents in the buffer and the key show whether the library wrote to them; a miss
      // has to leave both as they were.
      char buffer[300] = "untouched";
      int key = -7;
      EXPECT_EQ(c.frame, Lib().GetEventItemEx1(h, &t, buffer, sizeof buffer, &key, c.acrossDates, c.tolerance, 0));
      EXPECT_EQ(c.keyFrame, key);
      if (c.clip)
        EXPECT_STREQ(MediaFile(c.clip).c_str(), buffer);
      else
        EXPECT_STREQ("untouched", buffer);
    }
    Lib().UnInitialDB(&h);
  }
}

TEST_F(MomentQueryTest, RefusalsAndCutNames) {
  const Api& api = Lib();
  KXDB_HANDLE h = Open(0, 0);
  ASSERT_NE(nullptr, h);
  const KXDB_TIME inside = At("20240228100001000");
  const std::string name = MediaFile("20240228095958000");
  char buffer[300] = "untouched";
  int key = -7;

  // No handle: nothing touched.
  EXPECT_EQ(-1, api.GetEventItemEx1(nullptr, &inside, buffer, sizeof buffer, &key, 0, 0, 0));
  EXPECT_STREQ("untouched", buffer);
  EXPECT_EQ(-7, key);

  // Times outside the calendar, no time, no buffer.
  struct Bad {
    const char* name;
    KXDB_TIME t;
  };
  std::vector<Bad> bad;
  // Each round starts from a valid time and breaks one field, so a refusal can be put down to that
  // field.
  for (int field = 0; field < 6; ++field) {
    KXDB_TIME t = inside;
    switch (field) {
      case 0: t.month = 13; break;
      case 1: t.day = 0; break;
      case 2: t.hour = 24; break;
      case 3: t.minute = 60; break;
      case 4: t.milliseconds = 1000; break;
      case 5: t.year = 0; break;
    }
    bad.push_back({"field out of range", t});
  }
  for (const Bad& b : bad) {
    EXPECT_EQ(-1, api.GetEventItemEx1(h, &b.t, buffer, sizeof buffer, &key, 0, 0, 0)) << b.name;
    EXPECT_STREQ("untouched", buffer);
  }
  EXPECT_EQ(-1, api.GetEventItemEx1(h, nullptr, buffer, sizeof buffer, &key, 0, 0, 0));
  // The stated size of 300 is valid here, so the refusal comes from the null buffer; the two calls
  // after it keep the buffer and spoil the size.
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, nullptr, 300, &key, 0, 0, 0));
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, buffer, 0, &key, 0, 0, 0));
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, buffer, -5, &key, 0, 0, 0));
  EXPECT_STREQ("untouched", buffer);
  EXPECT_EQ(-7, key);

  // A name that does not fit: its first size - 1 characters.
  std::vector<char> small(name.size(), 'x');
  // The buffer is one byte short of name plus terminator. The library answers -1 but still writes
  // the cut name, and its terminator too: the vector is filled with 'x', so the string read back
  // ends where the library ended it.
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, small.data(), int(small.size()), &key, 0, 0, 0));
  EXPECT_EQ(name.substr(0, name.size() - 1), std::string(small.data()));
  // One byte more and the name fits: frame 30 comes back. The key pointer is null here, so it is
  // optional.
  std::vector<char> exact(name.size() + 1, 'x');
  EXPECT_EQ(30, api.GetEventItemEx1(h, &inside, exact.data(), int(exact.size()), nullptr, 0, 0, 0));
  EXPECT_EQ(name, std::string(exact.data()));

  // No daylight-saving clips; the media file gone.
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, buffer, sizeof buffer, &key, 0, 1 << 30, 1));
  EXPECT_STREQ("untouched", buffer);
  kxp::FileError err;
  // The file goes while the handle is open. The record is still found, so its path is written, but
  // no frame can be worked out: -1, and the key keeps its value.
  ASSERT_TRUE(kxp::PlainDelete(MediaFile("20240301080000000"), &err));
  const KXDB_TIME gone = At("20240301080001000");
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &gone, buffer, sizeof buffer, &key, 0, 0, 0));
  EXPECT_STREQ(MediaFile("20240301080000000").c_str(), buffer);
  EXPECT_EQ(-7, key);
  api.UnInitialDB(&h);
  // UnInitialDB has set h to null, so this is the call without a handle once more.
  EXPECT_EQ(-1, api.GetEventItemEx1(h, &inside, buffer, sizeof buffer, &key, 0, 0, 0));
}

TEST_F(MomentQueryTest, ChannelDatabaseOfTheDatabaseFolder) {
  const Api& api = Lib();
  char folder[300] = {};
  api.ReadDBPath(folder, sizeof folder, 0);
  ASSERT_NE('\0', folder[0]);
  // Offset 2 keeps clear of the channels the other tests open; channel + 1 below is offset 3, for
  // which this folder has no database.
  const int channel = OwnChannel(2);
  const std::string cam = std::string(folder) + "Cam" + std::to_string(channel) + ".db";
  const std::string aud = std::string(folder) + "Aud" + std::to_string(channel) + ".db";
  // Two video clips against one audio clip on the same date: the counts tell which of the two
  // databases a handle has opened.
  DbBuilder video(kxtest::DbType::kCamera, channel);
  video.AddClip("20240228100000000", "20240228100100000");
  video.AddClip("20240228110000000", "20240228110100000");
  DbBuilder audio(kxtest::DbType::kAudio, channel);
  audio.AddClip("20240228100000000", "20240228100100000");
  ASSERT_TRUE(video.WriteTo(cam));
  ASSERT_TRUE(audio.WriteTo(aud));

  KXDB_HANDLE c = api.InitialDBEx1(channel, 0);
  // The second argument picks the kind: 0 opens the camera database, and 7 opens the audio one, so
  // it need not be 1.
  KXDB_HANDLE a = api.InitialDBEx1(channel, 7);
  EXPECT_NE(nullptr, c);
  EXPECT_NE(nullptr, a);
  EXPECT_EQ(2, api.GetEventCountEx1(c, "20240228", 0));
  EXPECT_EQ(1, api.GetEventCountEx1(a, "20240228", 0));
  api.UnInitialDB(&c);
  api.UnInitialDB(&a);
  EXPECT_EQ(nullptr, api.InitialDBEx1(channel + 1, 0));  // no such database: not created
  EXPECT_FALSE(kxtest::FileExists(std::string(folder) + "Cam" + std::to_string(channel + 1) + ".db"));
  EXPECT_EQ(nullptr, api.InitialDBEx1(-1, 1));
  kxp::FileError err;
  // These databases lie in the library's own database folder, not in dir_, so the test removes
  // them itself.
  EXPECT_TRUE(kxp::PlainDelete(cam, &err));
  EXPECT_TRUE(kxp::PlainDelete(aud, &err));
}

// The record's fields are integers wide enough for a pointer, and one field is a number for one
// code and an address for another. These two helpers make the conversions in both directions.
intptr_t Field(const void* p) { return reinterpret_cast<intptr_t>(p); }
int* Slots(intptr_t v) { return reinterpret_cast<int*>(v); }

TEST_F(MomentQueryTest, CommandRecordRunsEveryOperation) {
  const Api& api = Lib();
  ASSERT_TRUE(Fixture(0, 3).WriteTo(Path(3)));
  const std::string path = Path(3);
  KXDB_COMMAND_RECORD r;
  std::memset(&r, 0, sizeof r);

  // Without a record, beyond the codes, or without a handle: 0, nothing run.
  EXPECT_EQ(0, api.Command(0, nullptr));
  EXPECT_EQ(0, api.Command(11, &r));
  EXPECT_EQ(0, api.Command(-1, &r));
  int sentinel = 5;
  // These codes need an open handle. 0 opens one, and 1 and 9 answer 1 without it, so they are
  // checked apart.
  for (int code : {2, 3, 4, 5, 6, 7, 8, 10}) {
    r.option = 1;
    r.arg8 = r.arg12 = r.arg16 = r.arg20 = r.arg24 = Field(&sentinel);
    EXPECT_EQ(0, api.Command(code, &r)) << code;
    EXPECT_EQ(Field(&sentinel), r.arg8);
    EXPECT_EQ(Field(&sentinel), r.arg12);
    EXPECT_EQ(Field(&sentinel), r.arg16);
  }
  // Needed before code 9: the loop has left option at 1, and 9 would take that for the address of
  // a buffer to free.
  std::memset(&r, 0, sizeof r);
  EXPECT_EQ(1, api.Command(9, &r));  // nothing to free
  EXPECT_EQ(1, api.Command(1, &r));  // nothing to close

  // 0: open from arg16.
  const std::string missing = dir_.Path("Cam1.db");
  r.arg16 = Field(missing.c_str());
  EXPECT_EQ(0, api.Command(0, &r));
  EXPECT_EQ(nullptr, r.handle);
  r.arg16 = Field(path.c_str());
  ASSERT_EQ(1, api.Command(0, &r));
  ASSERT_NE(nullptr, r.handle);

  // 2: the plain count, then the Ex1 form with its array at arg8.
  r.option = 0;
  r.arg8 = 0;
  EXPECT_EQ(1, api.Command(2, &r));
  EXPECT_EQ(0, r.arg8);
  // Now option chooses between two forms of the call. The plain form above left arg8 at 0; this
  // one allocates an array and stores its address there.
  r.option = 1;
  EXPECT_EQ(1, api.Command(2, &r));
  ASSERT_NE(0, r.arg8);
  EXPECT_EQ(0, Slots(r.arg8)[0]);
  // 9 frees what option points at and clears it.
  r.option = r.arg8;
  EXPECT_EQ(1, api.Command(9, &r));
  EXPECT_EQ(0, r.option);

  // 3: the dates at arg8.
  r.arg8 = 0;
  EXPECT_EQ(2, api.Command(3, &r));
  ASSERT_NE(0, r.arg8);
  EXPECT_EQ(20240228, Slots(r.arg8)[0]);
  EXPECT_EQ(20240301, Slots(r.arg8)[1]);
  r.option = r.arg8;
  api.Command(9, &r);

  // 4: the count of the date at arg8, kind from option.
  r.arg8 = Field("20240228");
  r.option = 0;
  EXPECT_EQ(2, api.Command(4, &r));
  r.option = 1;
  EXPECT_EQ(0, api.Command(4, &r));

  // 5 and 7: date at arg16, reserve at arg8, array into arg12.
  for (int code : {5, 7}) {
    SCOPED_TRACE(code);
    r.option = 0;
    r.arg16 = Field("20240228");
    r.arg8 = 1;
    r.arg12 = 0;
    EXPECT_EQ(2, api.Command(code, &r));
    ASSERT_NE(0, r.arg12);
    EXPECT_EQ(code == 5 ? 95958 : 95958000, Slots(r.arg12)[1]);
    EXPECT_EQ(code == 5 ? 100100 : 100100000, Slots(r.arg12)[3]);
    EXPECT_EQ(65536, Slots(r.arg12)[4]);
    r.option = r.arg12;
    api.Command(9, &r);
    r.arg8 = -1;  // a negative reserve is refused
    r.arg12 = 0;
    EXPECT_EQ(0, api.Command(code, &r));
    EXPECT_EQ(0, r.arg12);
  }

  // 6: date at arg20, times into arg12, sizes into arg16.
  r.option = 0;
  // The date moves to arg20 because arg16 is needed for the second array. The two arrays are
  // separate allocations, so each is freed by a code 9 of its own.
  r.arg20 = Field("20240301");
  r.arg8 = 0;
  r.arg12 = r.arg16 = 0;
  EXPECT_EQ(1, api.Command(6, &r));
  ASSERT_NE(0, r.arg12);
  ASSERT_NE(0, r.arg16);
  EXPECT_EQ(80000, Slots(r.arg12)[0]);
  EXPECT_EQ(65536, Slots(r.arg16)[0]);
  r.option = r.arg12;
  api.Command(9, &r);
  r.option = r.arg16;
  api.Command(9, &r);

  // 8: key at arg12, buffer at arg16, size at arg8.
  char name[300] = {};
  r.option = 0;
  r.arg12 = Field("20240228095958000");
  r.arg16 = Field(name);
  r.arg8 = sizeof name;
  EXPECT_EQ(1, api.Command(8, &r));
  EXPECT_EQ(MediaFile("20240228095958000"), name);
  // Four bytes cannot hold the path: 2 says that the clip was found but its name did not fit,
  // apart from 0 for no answer.
  r.arg8 = 4;
  EXPECT_EQ(2, api.Command(8, &r));

  // 10: time, buffer at arg24, size at arg12, key frame through arg20,
  // acrossDates in option, tolerance at arg16, kind at arg8.
  int key = -7;
  std::memset(name, 0, sizeof name);
  // The moment 3 s after the day's last clip, as in the table of the first test: tolerance 5
  // reaches it, tolerance 2 does not.
  r.time = At("20240228100105966");
  r.arg24 = Field(name);
  r.arg12 = sizeof name;
  r.arg20 = Field(&key);
  r.option = 0;
  r.arg16 = 5;
  r.arg8 = 0;
  EXPECT_EQ(kFrames - 1, api.Command(10, &r));
  EXPECT_EQ(60, key);
  EXPECT_EQ(MediaFile("20240228100100000"), name);
  r.arg16 = 2;
  EXPECT_EQ(-1, api.Command(10, &r));
  r.arg16 = 5;
  r.arg8 = 1;  // daylight-saving clips: none
  EXPECT_EQ(-1, api.Command(10, &r));
  // 30 s before the next clip, with option 1 to look ahead and a tolerance of 40: the first frame
  // of that clip, which is also a key frame.
  r.time = At("20240228100030000");
  r.option = 1;
  r.arg16 = 40;
  r.arg8 = 0;
  key = -7;
  EXPECT_EQ(0, api.Command(10, &r));
  EXPECT_EQ(0, key);

  // 1 closes and clears.
  EXPECT_EQ(1, api.Command(1, &r));
  EXPECT_EQ(nullptr, r.handle);
  // Without a handle the command answers 0, not the -1 of a miss. As 0 is also a valid frame
  // number, a caller has to check the handle first.
  EXPECT_EQ(0, api.Command(10, &r));
}

}  // namespace
