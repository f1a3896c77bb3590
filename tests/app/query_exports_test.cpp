// The query exports, called through the library as a program of the suite
// loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
// Decorated stdcall names carry the argument bytes: two arguments of 4 bytes give @8, three give
// @12.
const char kEventCount[] = "_KesDBMan_GetEventCount@8";
const char kEventCountEx1[] = "_KesDBMan_GetEventCountEx1@12";
#else
const char kLibraryFile[] = "libkxdbman.so";
const char kEventCount[] = "KesDBMan_GetEventCount";
const char kEventCountEx1[] = "KesDBMan_GetEventCountEx1";
#endif

// The table Lib fills by name. Each plain export stands beside its Ex1 form, which takes one more
// argument; the signatures are not checked at run time and have to follow KxDBMan.h.
struct Api {
  KXDB_HANDLE(KXAPI* InitialDB)(const char*);
  void(KXAPI* UnInitialDB)(KXDB_HANDLE*);
  int(KXAPI* GetDBCount)(KXDB_HANDLE);
  int(KXAPI* GetDBCountEx1)(KXDB_HANDLE, int**);
  int(KXAPI* GetDateArray)(KXDB_HANDLE, int**);
  int(KXAPI* GetDateArrayEx1)(KXDB_HANDLE, int**, int);
  int(KXAPI* GetEventCount)(KXDB_HANDLE, const char*);
  int(KXAPI* GetEventCountEx1)(KXDB_HANDLE, const char*, int);
  int(KXAPI* GetEventArray1)(KXDB_HANDLE, const char*, int**, int);
  int(KXAPI* GetEventArray1Ex1)(KXDB_HANDLE, const char*, int**, int, int);
  int(KXAPI* GetEventArray2)(KXDB_HANDLE, const char*, int**, int**, int);
  int(KXAPI* GetEventArray2Ex1)(KXDB_HANDLE, const char*, int**, int**, int, int);
  int(KXAPI* GetEventArray3)(KXDB_HANDLE, const char*, int**, int);
  int(KXAPI* GetEventArray3Ex1)(KXDB_HANDLE, const char*, int**, int, int);
  int(KXAPI* GetFullPath)(KXDB_HANDLE, const char*, char*, int);
  int(KXAPI* GetFullPathEx1)(KXDB_HANDLE, const char*, char*, int, int);
  void(KXAPI* FreeAllocateBuffer)(void*);
};

// Stays loaded until the process ends. The child modes below are new processes and load their own
// copy through Lib.
kxp::Library g_library = nullptr;
Api g_api;

// Records a failure for a missing name and goes on, so the other exports are still looked up.
template <typename F>
void Resolve(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(kxp::FindSymbol(g_library, name));
  if (!*slot) ADD_FAILURE() << "missing export " << name;
}

// The first call loads and binds, later calls return the same table. Child modes use it too, which
// is why it depends on no fixture.
const Api& Lib() {
  if (!g_library) {
    std::string self = kxtest::SelfPath();
    size_t cut = self.find_last_of("/\\");
    // The prefix keeps its separator; if the program's path has none, the file name alone is
    // passed to the loader.
    g_library = kxp::LoadDynamicLibrary((cut == std::string::npos ? "" : self.substr(0, cut + 1)) + kLibraryFile);
    if (!g_library) {
      ADD_FAILURE() << "cannot load " << kLibraryFile;
      std::abort();
    }
    Resolve(&g_api.InitialDB, "KesDBMan_InitialDB");
    Resolve(&g_api.UnInitialDB, "KesDBMan_UnInitialDB");
    Resolve(&g_api.GetDBCount, "KesDBMan_GetDBCount");
    Resolve(&g_api.GetDBCountEx1, "KesDBMan_GetDBCountEx1");
    Resolve(&g_api.GetDateArray, "KesDBMan_GetDateArray");
    Resolve(&g_api.GetDateArrayEx1, "KesDBMan_GetDateArrayEx1");
    Resolve(&g_api.GetEventCount, kEventCount);
    Resolve(&g_api.GetEventCountEx1, kEventCountEx1);
    Resolve(&g_api.GetEventArray1, "KesDBMan_GetEventArray1");
    Resolve(&g_api.GetEventArray1Ex1, "KesDBMan_GetEventArray1Ex1");
    Resolve(&g_api.GetEventArray2, "KesDBMan_GetEventArray2");
    Resolve(&g_api.GetEventArray2Ex1, "KesDBMan_GetEventArray2Ex1");
    Resolve(&g_api.GetEventArray3, "KesDBMan_GetEventArray3");
    Resolve(&g_api.GetEventArray3Ex1, "KesDBMan_GetEventArray3Ex1");
    Resolve(&g_api.GetFullPath, "KesDBMan_GetFullPath");
    Resolve(&g_api.GetFullPathEx1, "KesDBMan_GetFullPathEx1");
    Resolve(&g_api.FreeAllocateBuffer, "KesDBMan_FreeAllocateBuffer");
  }
  return g_api;
}

// Header mutexes are machine-wide: channels of our own.
int OwnChannel(int offset = 0) { return 50000 + static_cast<int>(kxp::CurrentProcessId() % 10000) * 4 + offset; }

// An array the library handed out, freed through the library.
struct Slots {
  // Tests hand &p to the library as its output argument. An object must not be copied, since both
  // copies would free the same array.
  int* p = nullptr;
  ~Slots() { Free(); }
  void Free() {
    // Passes the address of the pointer: the library frees the array and sets p to null, so a
    // later Free, or the destructor after it, does nothing. No handle is involved, and tests let
    // this run after the handle is closed.
    if (p) Lib().FreeAllocateBuffer(&p);
  }
};

// A recognisable pointer the library must not touch.
int* Sentinel() {
  // A static has one address for the whole run, so two calls can be compared. It is not from the
  // library's allocator and must not be given to Free.
  static int slot;
  return &slot;
}

class QueryExportsTest : public ::testing::Test {
 protected:
  std::string Path(int offset = 0) const { return dir_.Path("Cam" + std::to_string(OwnChannel(offset)) + ".db"); }
  // The folder that a clip has when the fixture sets none. %02d pads numbers below 10 and does not
  // cut the five digits used here.
  std::string Folder(int offset = 0) const {
    char f[64];
    std::snprintf(f, sizeof f, "D:\\REC\\CAM%02d\\", OwnChannel(offset));
    return f;
  }

  // 3 days of January and 2 of February; 20070116 holds three counted
  // clips, one in progress, one deleted, one daylight-saving clip, and the
  // day before ends with clips at 23:54 and 23:57; 20070117 holds only a
  // clip in progress. `pad` adds clips to the
  // other days (over 1500 makes the month view).
  DbBuilder Fixture(int pad, int offset = 0) const {
    // Ten records with pad 0, and 2010 with pad 1000. Clips 10 s apart from midnight end before
    // 03:00, so a block of 1000 adds one date and leaves the others as they are.
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel(offset));
    db.AddClips(size_t(pad), "20070103000000000", 10000, 9000);
    db.AddClip("20070115235400000", "20070115235500000", Clip().Size(11));
    // Runs over midnight into the 16th but is named by the 15th. It has to count for the 15th and
    // must not show up among the clips of the 16th.
    db.AddClip("20070115235700000", "20070116000100000", Clip().Size(12));
    // The sizes differ from clip to clip, so an array that returns 1001, 1004 and 1006 also proves
    // which clips were chosen.
    db.AddClip("20070116080000123", "20070116080500000", Clip().Size(1001));
    // Status 6 is in progress and 0 is deleted, and neither counts. The clips with 4 and 3 below
    // count as the ones without a status do.
    db.AddClip("20070116090000000", "20070116090500000", Clip().Size(1002).Status(6));
    db.AddClip("20070116093000000", "20070116093500000", Clip().Size(1003).Status(0));
    db.AddClip("20070116100000456", "20070116100500000", Clip().Size(1004).Status(4));
    // The offset makes this a daylight-saving clip. It is left out of kind 0 and is the one answer
    // of the other kind.
    db.AddClip("20070116110000000", "20070116120000000", Clip().Size(1005).Dst(-60));
    db.AddClip("20070116233000789", "20070116233500000", Clip().Size(1006).Status(3));
    db.AddClip("20070117120000000", "20070117120500000", Clip().Status(6));
    db.AddClip("20070202100000000", "20070202100500000");
    db.AddClips(size_t(pad), "20070210000000000", 10000, 9000);
    return db;
  }

  // Writes the database before it opens it, because InitialDB does not create a missing file. The
  // handle may be null after a recorded failure, so callers assert it, and they close it.
  KXDB_HANDLE Open(const DbBuilder& db, int offset = 0) {
    EXPECT_TRUE(db.WriteTo(Path(offset)));
    KXDB_HANDLE h = Lib().InitialDB(Path(offset).c_str());
    EXPECT_NE(nullptr, h);
    return h;
  }

  kxtest::TempDir dir_;
};

TEST_F(QueryExportsTest, OpensHoldsAndCloses) {
  const Api& api = Lib();
  EXPECT_EQ(nullptr, api.InitialDB(nullptr));
  EXPECT_EQ(nullptr, api.InitialDB(Path().c_str()));  // missing: not created
  EXPECT_FALSE(kxtest::FileExists(Path()));
  // Refused for its extension; no such file is written.
  EXPECT_EQ(nullptr, api.InitialDB(dir_.Path("Cam1.bak").c_str()));

  KXDB_HANDLE h = Open(Fixture(0));
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(1, api.GetDBCount(h));
  Slots one;
  EXPECT_EQ(1, api.GetDBCountEx1(h, &one.p));
  ASSERT_NE(nullptr, one.p);
  EXPECT_EQ(0, one.p[0]);
  // An explicit free, to see that the library clears the caller's pointer. The destructor then
  // finds null and does not free again.
  one.Free();
  EXPECT_EQ(nullptr, one.p);

  // A second handle in the same thread nests inside the first one's lock.
  KXDB_HANDLE again = api.InitialDB(Path().c_str());
  EXPECT_NE(nullptr, again);
  // Closing the inner handle sets that caller's variable to null and leaves h to be closed on its
  // own.
  api.UnInitialDB(&again);
  EXPECT_EQ(nullptr, again);

  api.UnInitialDB(&h);
  EXPECT_EQ(nullptr, h);
  api.UnInitialDB(&h);  // already null
  EXPECT_EQ(nullptr, h);
  api.UnInitialDB(nullptr);

  // Null handles answer 0 and leave the caller's pointers alone.
  int* p = Sentinel();
  int* q = Sentinel();
  char buffer[8] = "x";
  EXPECT_EQ(0, api.GetDBCount(nullptr));
  EXPECT_EQ(0, api.GetDBCountEx1(nullptr, &p));
  EXPECT_EQ(0, api.GetDateArray(nullptr, &p));
  EXPECT_EQ(0, api.GetEventCount(nullptr, "20070116"));
  EXPECT_EQ(0, api.GetEventArray1Ex1(nullptr, "20070116", &p, 0, 0));
  EXPECT_EQ(0, api.GetEventArray2Ex1(nullptr, "20070116", &p, &q, 0, 0));
  EXPECT_EQ(0, api.GetFullPathEx1(nullptr, "20070116080000123", buffer, sizeof buffer, 0));
  EXPECT_EQ(Sentinel(), p);
  EXPECT_EQ(Sentinel(), q);
  EXPECT_STREQ("x", buffer);
  api.FreeAllocateBuffer(nullptr);
  // The address of a null pointer, a different case from the null argument just before: there is
  // nothing to free in either.
  p = nullptr;
  api.FreeAllocateBuffer(&p);
}

TEST_F(QueryExportsTest, DateArrayHoldsEveryRecordedDayInOrder) {
  for (int pad : {0, 1000}) {
    SCOPED_TRACE(pad ? "month view" : "whole view");
    // The two sizes use different channels, so each round has its own file and its own header
    // lock.
    KXDB_HANDLE h = Open(Fixture(pad, pad ? 1 : 0), pad ? 1 : 0);
    ASSERT_NE(nullptr, h);
    Slots dates;
    // The padding adds 3 January and 10 February to the four dates of the plain fixture. 17
    // January is listed although its one clip is still in progress, and the count for that date is
    // 0.
    const std::vector<int> expected =
        pad ? std::vector<int>{20070103, 20070115, 20070116, 20070117, 20070202, 20070210}
            : std::vector<int>{20070115, 20070116, 20070117, 20070202};
    // The extra argument 7 makes no difference to the answer: GetDateArray below returns the same
    // dates.
    ASSERT_EQ(int(expected.size()), Lib().GetDateArrayEx1(h, &dates.p, 7));
    ASSERT_NE(nullptr, dates.p);
    EXPECT_EQ(expected, std::vector<int>(dates.p, dates.p + expected.size()));
    // 31 slots per month, the rest as allocated (under ASan a shorter array
    // fails here).
    const size_t months = 2;
    for (size_t i = expected.size(); i < 31 * months; ++i) EXPECT_EQ(0, dates.p[i]) << i;
    Slots same;
    EXPECT_EQ(int(expected.size()), Lib().GetDateArray(h, &same.p));
    EXPECT_EQ(0, std::memcmp(dates.p, same.p, expected.size() * sizeof(int)));
    Lib().UnInitialDB(&h);
  }
}

TEST_F(QueryExportsTest, FiveDaysOfTwoMonthsIn62Slots) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  // The dates are packed at the front in order and not placed by day of the month, while the array
  // still has 31 slots for each of the two months. Its last index is 61.
  for (const char* day : {"20070105", "20070109", "20070131", "20070201", "20070228"})
    db.AddClip(std::string(day) + "120000000", std::string(day) + "120500000");
  KXDB_HANDLE h = Open(db);
  ASSERT_NE(nullptr, h);
  Slots dates;
  ASSERT_EQ(5, Lib().GetDateArray(h, &dates.p));
  EXPECT_EQ((std::vector<int>{20070105, 20070109, 20070131, 20070201, 20070228}),
            std::vector<int>(dates.p, dates.p + 5));
  EXPECT_EQ(0, dates.p[61]);
  Lib().UnInitialDB(&h);
}

// The clips of a date: counted statuses only, named by the date (the
// lead-in of the day before is held but not answered), kind by kind.
TEST_F(QueryExportsTest, CountsAndArraysOfADate) {
  for (int pad : {0, 1000}) {
    SCOPED_TRACE(pad ? "month view" : "whole view");
    KXDB_HANDLE h = Open(Fixture(pad, pad ? 1 : 0), pad ? 1 : 0);
    ASSERT_NE(nullptr, h);
    const Api& api = Lib();
    EXPECT_EQ(3, api.GetEventCount(h, "20070116"));
    EXPECT_EQ(3, api.GetEventCountEx1(h, "20070116", 0));
    // Any value but 0 is tried here as 5 and means daylight-saving clips, as 1 does below.
    EXPECT_EQ(1, api.GetEventCountEx1(h, "20070116", 5));
    EXPECT_EQ(2, api.GetEventCount(h, "20070115"));
    EXPECT_EQ(0, api.GetEventCount(h, "20070120"));
    // Seven digits are no date, and a null text is none either: both count 0 and leave the handle
    // usable.
    EXPECT_EQ(0, api.GetEventCount(h, "2007011"));
    EXPECT_EQ(0, api.GetEventCount(h, nullptr));

    Slots pairs;
    // Two slots are reserved, so slots 0 and 1 stay zero and the pairs of time and size begin at
    // 2. Three clips fill 2 + 3 * 2 = 8 slots.
    ASSERT_EQ(3, api.GetEventArray1Ex1(h, "20070116", &pairs.p, 2, 0));
    EXPECT_EQ(0, pairs.p[0]);
    EXPECT_EQ(0, pairs.p[1]);
    EXPECT_EQ((std::vector<int>{80000, 1001, 100000, 1004, 233000, 1006}), std::vector<int>(pairs.p + 2, pairs.p + 8));
    Slots millis;
    // The same clips with milliseconds: 08:00:00.123 is 80000 in the first form and 80000123 here.
    // The largest time, 235959999, still fits a 32-bit int.
    ASSERT_EQ(3, api.GetEventArray3(h, "20070116", &millis.p, 0));
    EXPECT_EQ((std::vector<int>{80000123, 1001, 100000456, 1004, 233000789, 1006}),
              std::vector<int>(millis.p, millis.p + 6));
    Slots times, sizes;
    // With separate arrays the reserve applies to each, so both start at slot 1 and the same index
    // means the same clip.
    ASSERT_EQ(3, api.GetEventArray2Ex1(h, "20070116", &times.p, &sizes.p, 1, 0));
    EXPECT_EQ((std::vector<int>{80000, 100000, 233000}), std::vector<int>(times.p + 1, times.p + 4));
    EXPECT_EQ((std::vector<int>{1001, 1004, 1006}), std::vector<int>(sizes.p + 1, sizes.p + 4));
    Slots dst, dstSizes;
    ASSERT_EQ(1, api.GetEventArray2Ex1(h, "20070116", &dst.p, &dstSizes.p, 0, 1));
    EXPECT_EQ(110000, dst.p[0]);
    EXPECT_EQ(1005, dstSizes.p[0]);
    Slots plain;
    ASSERT_EQ(3, api.GetEventArray1(h, "20070116", &plain.p, 0));
    EXPECT_EQ(80000, plain.p[0]);
    Slots plain2a, plain2b;
    ASSERT_EQ(3, api.GetEventArray2(h, "20070116", &plain2a.p, &plain2b.p, 0));
    EXPECT_EQ(1006, plain2b.p[2]);

    // Clips held but none answered (in progress only): freed, null, 0.
    EXPECT_EQ(0, api.GetEventCount(h, "20070117"));
    // Starts as the sentinel and not as null, so that a null afterwards is known to be written by
    // the library.
    int* none = Sentinel();
    int* second = Sentinel();
    EXPECT_EQ(0, api.GetEventArray1Ex1(h, "20070117", &none, 0, 0));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, api.GetEventArray2Ex1(h, "20070117", &none, &second, 0, 0));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(nullptr, second);
    // Cleared by the call above; set again because the refusals below must leave it alone.
    second = Sentinel();
    // A day without recordings: a whole view selects any date (the clips
    // held answer none of it); a month view cannot select it.
    int* other = Sentinel();
    EXPECT_EQ(0, api.GetEventArray1Ex1(h, "20070120", &other, 0, 0));
    EXPECT_EQ(pad ? Sentinel() : nullptr, other);
    // A date that is none, or a negative reserve: nothing allocated.
    int* untouched = Sentinel();
    EXPECT_EQ(0, api.GetEventArray3Ex1(h, "20070116", &untouched, -1, 0));
    EXPECT_EQ(0, api.GetEventArray2Ex1(h, "2007", &untouched, &second, 0, 0));
    EXPECT_EQ(0, api.GetEventArray1Ex1(h, "20070116", nullptr, 0, 0));
    EXPECT_EQ(Sentinel(), untouched);
    EXPECT_EQ(Sentinel(), second);
    api.UnInitialDB(&h);
  }
}

TEST_F(QueryExportsTest, FullPathOfAClip) {
  KXDB_HANDLE h = Open(Fixture(0));
  ASSERT_NE(nullptr, h);
  const Api& api = Lib();
  const std::string expected = Folder() + "0116\\Event20070116100000456.Avi";
  std::vector<char> buffer(expected.size() + 8, '#');
  // The size equals the length of the path and leaves no room for the terminator: 2, and the first
  // '#' shows that nothing was copied, not even a part.
  EXPECT_EQ(2, api.GetFullPathEx1(h, "20070116100000456", buffer.data(), int(expected.size()), 0));
  EXPECT_EQ('#', buffer[0]);
  // One more byte and it fits. The vector is 8 bytes longer than the path, and the size passed is
  // what limits the library, not the real buffer.
  EXPECT_EQ(1, api.GetFullPathEx1(h, "20070116100000456", buffer.data(), int(expected.size()) + 1, 0));
  EXPECT_EQ(expected, std::string(buffer.data()));
  EXPECT_EQ(1, api.GetFullPath(h, "20070116080000123", buffer.data(), int(buffer.size())));
  EXPECT_EQ(Folder() + "0116\\Event20070116080000123.Avi", std::string(buffer.data()));
  // A daylight-saving clip has another prefix, KXDST in place of Event, and is found only when the
  // last argument asks for that kind.
  EXPECT_EQ(1, api.GetFullPathEx1(h, "20070116110000000", buffer.data(), int(buffer.size()), 1));
  EXPECT_EQ(Folder() + "0116\\KXDST20070116110000000.Avi", std::string(buffer.data()));
  // A size of 0 still tells a clip that exists, 2, from one that does not, 0.
  EXPECT_EQ(2, api.GetFullPath(h, "20070116080000123", buffer.data(), 0));
  // No neighbour: only the exact start.
  EXPECT_EQ(0, api.GetFullPath(h, "20070116080000124", buffer.data(), int(buffer.size())));
  EXPECT_EQ(0, api.GetFullPath(h, "20070117080000123", buffer.data(), int(buffer.size())));
  EXPECT_EQ(0, api.GetFullPath(h, "20070116110000000", buffer.data(), int(buffer.size())));  // kind 1 only
  EXPECT_EQ(0, api.GetFullPath(h, "2007", buffer.data(), int(buffer.size())));
  EXPECT_EQ(0, api.GetFullPath(h, nullptr, buffer.data(), int(buffer.size())));
  api.UnInitialDB(&h);
}

// ---- two processes -------------------------------------------------------------------

// args: database path, marker folder. Holds a handle for a while.
KX_CHILD_MODE(query_handle_holder) {
  // The exit codes tell the failures apart for the parent: 2 for wrong arguments, 3 when no handle
  // was given.
  if (args.size() != 2) return 2;
  KXDB_HANDLE h = Lib().InitialDB(args[0].c_str());
  if (!h) return 3;
  // Written once the handle is held, so the parent that waits for this file is sure to meet the
  // lock.
  kxtest::WriteFile(args[1] + "held", "1");
  kxp::SleepMs(400);
  // Has to come before UnInitialDB. A parent that really waited finds this marker when its own
  // open returns; written afterwards, it could be missing although the lock worked.
  kxtest::WriteFile(args[1] + "releasing", "1");
  Lib().UnInitialDB(&h);
  return 0;
}

TEST_F(QueryExportsTest, HandlesInTwoProcessesExcludeEachOther) {
  ASSERT_TRUE(Fixture(0).WriteTo(Path()));
  const std::string markers = dir_.MakeFolder("markers");
  kxp::ProcessHandle child =
      kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=query_handle_holder", Path(), markers});
  ASSERT_NE(nullptr, child);
  // Up to 3000 rounds of 5 ms, about 15 s, for the child to start and open. Opening before the
  // marker exists could win the lock first and prove nothing.
  for (int i = 0; i < 3000 && !kxtest::FileExists(markers + "held"); ++i) kxp::SleepMs(5);
  ASSERT_TRUE(kxtest::FileExists(markers + "held"));
  KXDB_HANDLE h = Lib().InitialDB(Path().c_str());  // waits for the child's handle
  // The marker comes 400 ms after the child took its handle, so finding it here shows that the
  // open did not return while the handle was held.
  EXPECT_TRUE(kxtest::FileExists(markers + "releasing"));
  EXPECT_NE(nullptr, h);
  EXPECT_EQ(3, Lib().GetEventCount(h, "20070116"));
  Lib().UnInitialDB(&h);
  int code = -1;
  EXPECT_TRUE(kxp::WaitProcess(child, 30000, &code));
  EXPECT_EQ(0, code);
  kxp::CloseProcess(child);
}

// ---- the recorder appending -------------------------------------------------------------

// The recorder holds the file share-exclusive while it appends: opening a
// handle, and loading another date, wait for it and answer in full.
TEST_F(QueryExportsTest, TheRecordersAppendDelaysAnswersButNeverEmptiesThem) {
  // The padded database gives the month view, which does not hold the whole file, so a question
  // about another date goes back to the file later on.
  ASSERT_TRUE(Fixture(1000).WriteTo(Path()));
  const Api& api = Lib();
  const std::string held = dir_.Path("held-open");
  kxp::ProcessHandle holder = kxtest::StartAppendHold(Path(), 300, held);
  ASSERT_NE(nullptr, holder);
  // The file must be locked before the open is tried; otherwise the open could finish ahead of the
  // recorder and the wait would not be tested.
  ASSERT_TRUE(kxtest::WaitForMarker(held));
  KXDB_HANDLE h = api.InitialDB(Path().c_str());
  EXPECT_EQ(0, kxtest::FinishChild(holder));
  ASSERT_NE(nullptr, h);
  Slots dates;
  EXPECT_EQ(6, api.GetDateArray(h, &dates.p));
  EXPECT_EQ(3, api.GetEventCount(h, "20070116"));

  const std::string heldAgain = dir_.Path("held-load");
  holder = kxtest::StartAppendHold(Path(), 300, heldAgain);
  ASSERT_NE(nullptr, holder);
  ASSERT_TRUE(kxtest::WaitForMarker(heldAgain));
  // Asked while the second hold is in force. The full 1000 are expected: a file that cannot be
  // opened for the moment must not be answered as a day without clips.
  EXPECT_EQ(1000, api.GetEventCount(h, "20070103"));
  EXPECT_EQ(0, kxtest::FinishChild(holder));
  Slots pairs;
  EXPECT_EQ(1000, api.GetEventArray1(h, "20070103", &pairs.p, 0));
  api.UnInitialDB(&h);
}

// args: database path, report file, stop marker. Opens handles one after
// the other until the marker appears and checks every answer: a handle, a
// date list, dates that count clips, counts that agree with their arrays
// and never go down (the recorder only adds). Writes what it found wrong.
KX_CHILD_MODE(query_reader) {
  if (args.size() != 3) return 2;
  const Api& api = Lib();
  // Outlives the handles, so a count is compared with those of earlier sessions as well. A date
  // seen for the first time starts at 0.
  std::map<int, int> highest;
  std::string report;
  int sessions = 0;
  auto note = [&](const std::string& what) {
    // Stops growing at about 4000 characters, so a fault that repeats in each session does not
    // produce an endless report.
    if (report.size() < 4000) report += "session " + std::to_string(sessions) + ": " + what + "\n";
  };
  const uint32_t begun = kxp::TickCount();
  // The limit of 120 s ends the child even if the parent is gone and the marker does not come. The
  // difference of unsigned ticks stays right when the counter wraps.
  while (!kxtest::FileExists(args[2]) && kxp::TickCount() - begun < 120000) {
    ++sessions;
    KXDB_HANDLE h = api.InitialDB(args[0].c_str());
    if (!h) {
      note("no handle");
      continue;
    }
    Slots dates;
    const int n = api.GetDateArray(h, &dates.p);
    if (n <= 0) note("no dates");
    // The second pass asks for each date again after the others have been loaded, so going back to
    // an earlier date is tested within one handle.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < n; ++i) {
        const int date = dates.p[i];
        const std::string text = std::to_string(date);
        const int count = api.GetEventCount(h, text.c_str());
        Slots pairs;
        // Same handle, same date, right after the count: the two must agree even though the
        // recorder goes on adding to the file.
        const int listed = api.GetEventArray1(h, text.c_str(), &pairs.p, 0);
        if (count <= 0) note(text + " counts " + std::to_string(count));
        if (listed != count) note(text + " counts " + std::to_string(count) + ", lists " + std::to_string(listed));
        // Reading the map with a new date inserts 0, so a first count cannot be reported as a
        // drop.
        if (count < highest[date])
          note(text + " counts " + std::to_string(count) + " after " + std::to_string(highest[date]));
        if (count > highest[date]) highest[date] = count;
      }
    }
    api.UnInitialDB(&h);
  }
  kxtest::WriteFile(args[1], report);
  // The exit code and the report say the same: 0 goes with an empty file, and the parent checks
  // both.
  return report.empty() ? 0 : 1;
}

// One recorder appending and several programs reading through the exports
// at once. KXDBMAN_STRESS_CLIPS makes the run longer (default 250 clips).
TEST_F(QueryExportsTest, ReadersRacingTheRecorderGetWholeAnswers) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClips(1600, "20070313000000000", 60000, 50000);  // 1440 on the 13th, 160 on the 14th
  ASSERT_TRUE(db.WriteTo(Path()));
  kxtest::RecorderPlan plan;
  plan.dbPath = Path();
  // The prepared clips are a minute apart and end at 02:40 on the 14th. The recorder starts at
  // 20:00 that day, so its clips follow them in time.
  plan.firstStart = "20070314200000000";
  plan.count = 250;
  const std::string more = kxp::GetEnv("KXDBMAN_STRESS_CLIPS");
  // Text that is not a number gives 0 and keeps the default of 250.
  if (!more.empty() && std::atoi(more.c_str()) > 0) plan.count = std::atoi(more.c_str());
  plan.pauseMs = 5;
  const std::string stop = dir_.Path("stop");
  std::vector<kxp::ProcessHandle> readers;
  for (int i = 0; i < 3; ++i) {
    kxp::ProcessHandle r = kxp::StartProcess(
        kxtest::SelfPath(), {"--kx-child=query_reader", Path(), dir_.Path("report" + std::to_string(i)), stop});
    ASSERT_NE(nullptr, r);
    readers.push_back(r);
  }
  kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
  ASSERT_NE(nullptr, recorder);
  // The recorder's exit code is the number of clips it wrote, cut to 8 bits: 250 stays 250, and
  // 300 would come back as 44. Both sides are reduced the same way.
  EXPECT_EQ(plan.count % 256, kxtest::FinishChild(recorder, 600000) % 256);  // an exit code has 8 bits
  // Set after the recorder has finished, so the readers overlap with the whole of its run and then
  // leave their loops.
  kxtest::WriteFile(stop, "1");
  for (size_t i = 0; i < readers.size(); ++i) {
    // The wait of 150 s is longer than the 120 s after which a reader stops by itself, so a slow
    // reader still gets to write its report.
    EXPECT_EQ(0, kxtest::FinishChild(readers[i], 150000)) << "reader " << i;
    EXPECT_EQ("", kxtest::ReadFile(dir_.Path("report" + std::to_string(i)))) << "reader " << i;
  }
  // Everything the recorder wrote is there.
  KXDB_HANDLE h = Lib().InitialDB(Path().c_str());
  ASSERT_NE(nullptr, h);
  Slots dates;
  const int n = Lib().GetDateArray(h, &dates.p);
  int total = 0;
  // A clip counts for one date, the one in its name, even if it runs past midnight. The sum over
  // the dates is therefore the number of clips, 1600 + 250 = 1850 by default.
  for (int i = 0; i < n; ++i) total += Lib().GetEventCount(h, std::to_string(dates.p[i]).c_str());
  EXPECT_EQ(1600 + plan.count, total);
  Lib().UnInitialDB(&h);
}

}  // namespace
