// The network database over the stand-in library (commands, refusals, bad
// replies) and over this tree's own library serving a recording (local and
// remote forms compared query by query).
#include "netdb/net_database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "db/timeline.h"
#include "netdb/lrp_server.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/lrp_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

std::string LibraryFolder(const char* variant) {
  return kx::FolderOfFile(kxp::MainProgramPath()) + "lrpserver\\" + variant + "\\";
}

// Owns one network database and ends it through Destroy(1) rather than delete. Pass it by
// reference, as OpenRemote does, because a copy would hold the same pointer and destroy the object
// twice.
struct NetDb {
  NetDb() : db(new KX_NetDatabase) {}
  ~NetDb() { db->Destroy(1); }
  KX_NetDatabase* operator->() { return db; }
  KX_NetDatabase* db;
};

// A command-3 record naming an existing connection, on camera 1.
KXNDB_OPEN_RECORD RemoteRecord(const char* connection, int cam) {
  // Value initialization leaves the fields not set below at zero, so the record carries no texts
  // block and no replacement texts, and the open has to go by the connection alone.
  KXNDB_OPEN_RECORD r{};
  r.header.commandId = 3;
  // The full size says that the record reaches past hostText. The new-connection test passes a
  // shorter size to leave the replacement fields out.
  r.header.size = sizeof r;
  r.camera = cam;
  // The record keeps the pointer, not a copy, so the connection text must outlive the record. The
  // callers pass string literals.
  r.connection = const_cast<char*>(connection);
  return r;
}

class NetDbStandInTest : public ::testing::Test {
 protected:
  NetDbStandInTest() : saved_(kx::SettingsFolders()) {}
  void SetUp() override {
    // The module folder has to be set before the load, since it decides which variant of the
    // library is loaded.
    kx::SetModuleFolder(LibraryFolder("all"));
    ASSERT_TRUE(kx::LoadLrpServer());
    // The library is loaded at run time, so its state is reached through an exported function and
    // not by linking to it. The returned pointer is of use only until FreeLrpServer.
    auto state = reinterpret_cast<KxStandInStateFn>(kxp::FindSymbol(kx::LrpServerLibrary(), "KxStandIn_State"));
    ASSERT_NE(nullptr, state);
    s_ = state();
    // 200 is new enough for the commands to be passed on; the old-library test lowers it to 59 to
    // have them refused.
    s_->version = 200;
    s_->commandResult = 1;
    s_->openHandle = 0;
    s_->replyArray = nullptr;
    s_->replyCount = 0;
  }
  // The reply fields are cleared first, because s_ comes from the library that is freed next and
  // the arrays may point into a finished test's locals. The settings folders go back last, undoing
  // SetModuleFolder for later tests.
  void TearDown() override {
    s_->openHandle = 0;
    s_->replyArray = nullptr;
    s_->replyCount = 0;
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }
  // SetUp does not reset the call counts, so tests take this number before and after a step and
  // compare the two.
  int DbCalls() const { return s_->calls[kx::kLrpNetDBCommand2]; }
  // Opens db as a remote object whose server lists dates.
  void OpenRemote(NetDb& db, std::vector<int32_t>* dates) {
    // A nonzero handle makes the open succeed. OpenConnection then answers 2, the value these
    // tests expect for a remote object.
    s_->openHandle = 9;
    s_->replyArray = dates ? dates->data() : nullptr;
    s_->replyCount = dates ? int32_t(dates->size()) : 0;
    KXNDB_OPEN_RECORD r = RemoteRecord("peer", 1);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller would go
    // on with an unopened object.
    ASSERT_EQ(2, db->OpenConnection(&r));
    // The dates answer the open alone. Left in place, they would also be the reply to the next
    // request, which may expect records of another type.
    s_->replyArray = nullptr;
    s_->replyCount = 0;
    ASSERT_FALSE(db->IsLocal());
  }

  kx::SettingsFolderSet saved_;
  kxtest::TraceCapture trace_;
  KxStandInState* s_ = nullptr;
};

TEST_F(NetDbStandInTest, OldLibraryRefusesEveryCommandButTheExportsOwn) {
  NetDb db;
  // Below the needed version, Command answers 0 and writes one trace line per refusal, so the five
  // ids in the loop give a count of five.
  s_->version = 59;
  KXNDB_CMD_TIMELINE timeline{};
  for (uint32_t id : {0u, 1u, 3u, 8u, 10u}) {
    timeline.header.commandId = id;
    EXPECT_EQ(0, db->Command(&timeline.header)) << id;
  }
  EXPECT_EQ(5, trace_.Count("$$$ [ 235-KxDBManDll ] KX_NetDatabase::Command - UnSupport !\n"));
  // Taken after the refused commands, so the difference belongs to the direct call alone.
  const int before = DbCalls();
  timeline.header.commandId = 10;
  // NetCommand10 does not go through the object's version check: the same id 10 that Command
  // refused reaches the library here, as request 43.
  EXPECT_EQ(1, kx::NetCommand10(&timeline.header));
  EXPECT_EQ(before + 1, DbCalls());
  EXPECT_EQ(43, s_->lastRequest);
}

TEST_F(NetDbStandInTest, UnknownCommandsAreTracedWithTheirId) {
  NetDb db;
  KXNDB_CMD_TIMELINE command{};
  // An unknown id is answered with 0 and a trace that carries the number, so each round looks for
  // its own text, such as "( Cmd : 6 )".
  for (uint32_t id : {6u, 7u, 11u}) {
    command.header.commandId = id;
    EXPECT_EQ(0, db->Command(&command.header));
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KxDBManDll ] KX_NetDatabase::Command - UnKnow ! ( Cmd : " +
                                std::to_string(id) + " )\n"));
  }
  const int before = DbCalls();
  // Ids 4 and 5 also answer 0. What is checked for them is that the library is not called.
  for (uint32_t id : {4u, 5u}) {
    command.header.commandId = id;
    EXPECT_EQ(0, db->Command(&command.header));
  }
  EXPECT_EQ(before, DbCalls());
}

TEST_F(NetDbStandInTest, CommandsOnAClosedObjectAreErrors) {
  NetDb db;
  // One timeline record serves for each of these commands, with only the id changed. The object is
  // closed, so each handler gives up with 0 and its own trace.
  KXNDB_CMD_TIMELINE command{};
  const struct {
    uint32_t id;
    const char* trace;
  } cases[] = {
      {0, "$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_TimeLine - Error !\n"},
      {1, "$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_DelEvents - Error !\n"},
      {2, "$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_UpdateEvt - Error !\n"},
      {8, "$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_BookMarkTime - Error !\n"},
      {9, "$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_SetEdgeFocus - Error !\n"},
  };
  // The capture is not emptied between rounds. That is harmless because each expected text names a
  // different handler, so an earlier round cannot satisfy a later check.
  for (const auto& c : cases) {
    command.header.commandId = c.id;
    EXPECT_EQ(0, db->Command(&command.header));
    EXPECT_TRUE(trace_.Contains(c.trace)) << c.id;
  }
}

TEST_F(NetDbStandInTest, InstantMillisecondsOpenNeedsOneValue) {
  // The open is sent when neither value is negative and at least one is above zero: 5,0 and 0,5 go
  // out, while 0,0 and 5,-1 do not. The two that stay behind account for the trace count of 2 at
  // the end.
  const struct {
    int ms1, ms2;
    bool sent;
  } cases[] = {{0, 0, false}, {5, 0, true}, {0, 5, true}, {5, -1, false}};
  for (const auto& c : cases) {
    NetDb db;
    // Set to a value no request has, so that the 0 expected below must come from this round's
    // open.
    s_->lastRequest = -1;
    const int before = DbCalls();
    db->InitDBInstant(1, 0, 0, c.ms1, c.ms2);
    EXPECT_EQ(c.sent ? before + 1 : before, DbCalls()) << c.ms1 << "," << c.ms2;
    if (c.sent) {
      EXPECT_EQ(0, s_->lastRequest);
    }
  }
  EXPECT_EQ(2, trace_.Count("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - Instant MSec is Zero !"));
}

TEST_F(NetDbStandInTest, FileArrayOpenStoresTypeHundredAsZero) {
  NetDb db;
  const char* files[] = {"Z:\\rec\\a.avi"};
  // The count of 0 decides, not the pointer: a usable array is passed and the open is still
  // refused as empty.
  EXPECT_EQ(0, db->InitDBFiles(1, 0, 0, files));
  EXPECT_TRUE(trace_.Contains("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - File Array is Empty !"));
  // The handle that the library gives out is the one GetHandle reports afterwards, hence a value
  // that no other test uses by default.
  s_->openHandle = 4;
  EXPECT_EQ(1, db->InitDBFiles(1, 0, 1, files));
  EXPECT_EQ(0, db->GetDbType());
  EXPECT_EQ(4, db->GetHandle());
  EXPECT_EQ(1, db->HasSource());
}

TEST_F(NetDbStandInTest, RemoteObjectRefusesChangesAndLocalOnlyChecks) {
  NetDb db;
  std::vector<int32_t> dates = {20070315};
  OpenRemote(db, &dates);
  KXNDB_CMD_TIMELINE command{};
  // Commands 1 and 2 would change the recording. On a remote object both answer 0 with an
  // "UnSupport" trace, where a closed object traces "Error".
  command.header.commandId = 1;
  EXPECT_EQ(0, db->Command(&command.header));
  command.header.commandId = 2;
  EXPECT_EQ(0, db->Command(&command.header));
  EXPECT_TRUE(trace_.Contains("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_DelEvents - UnSupport !\n"));
  EXPECT_TRUE(trace_.Contains("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_UpdateEvt - UnSupport !\n"));
  // The three local-only checks that follow must answer 0 by themselves, without a request to the
  // library.
  const int before = DbCalls();
  KXNDB_EVENT_ITEM item{};
  EXPECT_EQ(0, db->IsReadAll());
  EXPECT_EQ(0, db->FileHasExist(&item));
  EXPECT_EQ(0, db->HasDSTEvent(0));
  EXPECT_EQ(before, DbCalls());
  // The refusals leave the object open with the date list it got at the open.
  EXPECT_EQ(1, db->GetDateCount());
}

TEST_F(NetDbStandInTest, TimeLineOfBothKindsNeedsTheWordBuffer) {
  NetDb db;
  std::vector<int32_t> dates = {20070315};
  OpenRemote(db, &dates);
  // The library supplies no timeline, so the outcome rests on what the object does with the
  // caller's buffer.
  s_->commandResult = 0;
  // 86400 bytes are one byte for each second of a day. Type 2 needs the larger form, one 32-bit
  // word per second, so this buffer is too small and the command answers 0.
  std::vector<uint8_t> buffer(86400);
  KXNDB_CMD_TIMELINE command{};
  command.header.commandId = 0;
  command.timelineType = 2;
  command.date = 20070315;
  command.bufferSize = int(buffer.size());
  command.buffer = buffer.data();
  EXPECT_EQ(0, db->Command(&command.header));
}

// Replies that do not hold together give the failure value, with a trace,
// and nothing is read from them.
TEST_F(NetDbStandInTest, BadRepliesAreRefused) {
  {
    // Each block has its own object, which is destroyed at the end of the block, so the bad
    // replies of one case cannot affect the next.
    NetDb db;
    OpenRemote(db, nullptr);
    s_->replyCount = 3;  // three dates, no array
    KXNDB_OPEN_RECORD r = RemoteRecord("peer", 1);
    s_->openHandle = 9;
    // A bad date list does not undo the open: the handle is good, so the answer is still 2, and
    // only the dates are dropped.
    EXPECT_EQ(2, db->OpenConnection(&r));
    EXPECT_EQ(0, db->GetDateCount());
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KX_NetDatabase ] OpenConnection - Bad Reply ! ( Count : 3 )\n"));
  }
  {
    NetDb db;
    std::vector<int32_t> dates = {20070315};
    OpenRemote(db, &dates);
    // Both counts come with a null array. With 2 the object must not read the missing records, and
    // with -1 it must not take the count for a size; either way the load answers 0 and no clips
    // are held.
    for (int32_t count : {2, -1}) {
      s_->replyCount = count;  // clips without an array, or a negative count
      s_->replyArray = nullptr;
      EXPECT_EQ(0, db->LoadDate(20070315, 1));
      EXPECT_EQ(0, db->GetCountFromArray(0));
    }
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KX_NetDatabase ] LoadOneDate - Bad Reply ! ( Count : 2 )\n"));
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KX_NetDatabase ] LoadOneDate - Bad Reply ! ( Count : -1 )\n"));
  }
  {
    NetDb db;
    s_->openHandle = 5;
    ASSERT_EQ(1, db->InitDB(1, 0, 0, 0));
    s_->replyCount = 4;
    // A pointer that is neither null nor usable shows that GetDateList writes null on failure, so
    // a caller can pass the result on to FreeBuffer without having read it.
    int* dates = reinterpret_cast<int*>(1);
    EXPECT_EQ(0, db->GetDateList(&dates));
    EXPECT_EQ(nullptr, dates);
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KX_NetDatabase ] GetDateList - Bad Reply ! ( Count : 4 )\n"));
    KXNDB_EVENT_ITEM* items = nullptr;
    EXPECT_EQ(0, db->LinearSearchFromArray(0, "20070315101500000", &items));
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Local Data is NULL.\n"));
  }
}

TEST_F(NetDbStandInTest, ReleaseOfReplyArraysGoesThroughTheLibrary) {
  NetDb db;
  std::vector<int32_t> dates = {20070315, 20070316};
  OpenRemote(db, &dates);
  EXPECT_EQ(KXLRP_ARRAY_OPEN_DATES, s_->lastFreeKind);
  EXPECT_EQ(static_cast<void*>(dates.data()), s_->lastFreed);
  // The date count outlives the release of the reply, and no range is reported as loaded until
  // LoadDate has run.
  EXPECT_EQ(2, db->GetDateCount());
  int first = 0;
  int last = 0;
  EXPECT_EQ(0, db->GetLoadedRange(&first, &last));
}

// ---- the item handed out ------------------------------------------------------------

TEST(NetDbItem, LongNamesAreCutAndLongPathsGoToTheirOwnBuffer) {
  kxtest::TraceCapture trace;
  NetDb db;
  EventItem2 source;
  // One character too many: the field takes 129 characters and the terminator, so the name is cut
  // and the cut is traced.
  source.fileName = std::string(130, 'n');
  source.startTime = "20070315101500000";
  source.endTime = "20070315102000000";
  // The path is 3 + 297 = 300 characters, too long for the item's own field. It goes whole into a
  // separate buffer of 304 bytes, which leaves room for the terminator, and fullFileName stays
  // empty.
  source.fullFileName = "Z:\\" + std::string(297, 'p');
  source.eventKind = 1;
  // The item is on the heap because FreeItem takes the pointer's address, releases the item and
  // sets the pointer to null. The zero fill gives it a null pathBuffer to start with.
  KXNDB_EVENT_ITEM* item = static_cast<KXNDB_EVENT_ITEM*>(std::calloc(1, sizeof(KXNDB_EVENT_ITEM)));
  db->GetItem(&source, item);
  EXPECT_EQ(129u, std::strlen(item->fileName));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_NetDatabase ] GetItem - FileName too Long !\n"));
  // 5 is 1 + 4, two separate bits, so the test fails if either is missing or another one is set.
  EXPECT_EQ(5u, item->flags);  // daylight-saving, separate path
  EXPECT_EQ(304, item->pathBufferSize);
  ASSERT_NE(nullptr, item->pathBuffer);
  EXPECT_EQ(source.fullFileName, item->pathBuffer);
  EXPECT_STREQ("", item->fullFileName);
  EXPECT_STREQ("20070315101500000", item->startTime);
  db->FreeItem(&item);
  EXPECT_EQ(nullptr, item);
  db->GetItem(nullptr, nullptr);
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_NetDatabase ] GetItem - Error !\n"));
}

TEST(NetDbItem, ClosedObjectAnswersDefaults) {
  kxtest::TraceCapture trace;
  NetDb db;
  char text[16] = "x";
  EXPECT_EQ(1, db->GetHostName(sizeof text, text));
  EXPECT_STREQ("local", text);
  // A size of 0 has no room even for a terminator and is refused with a trace, although the buffer
  // pointer is good.
  EXPECT_EQ(0, db->GetHostName(0, text));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_NetDatabase ] GetHostName - NULL !\n"));
  EXPECT_EQ(0, db->HasDSTEvent(0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_NetDatabase ] HasDSTEvent - UnOpen !\n"));
  EXPECT_EQ(0, db->IsOpen());
  EXPECT_EQ(1, db->IsLocal());
  // Starts at 3 so that the -1 below shows the search wrote to it. A search without a result
  // returns null and also resets the position.
  int start = 3;
  EXPECT_EQ(nullptr, db->GetDataFromArrayS2B_Src(0, &start, 20070315));
  EXPECT_EQ(-1, start);
}

// ---- local and remote forms over this tree's library -------------------------------------

int OwnChannel() { return 26000 + static_cast<int>(kxp::CurrentProcessId() % 2000) * 2; }

// Runs the real library over a small recording in a temporary folder. The tests open that
// recording locally with InitDB or remotely over the connection "peer", so both forms read the
// same file.
class NetDbLibraryTest : public ::testing::Test {
 protected:
  NetDbLibraryTest() : saved_(kx::SettingsFolders()) {}
  void SetUp() override {
    kx::SetModuleFolder(LibraryFolder("real"));
    ASSERT_TRUE(kx::LoadLrpServer());
    auto set = reinterpret_cast<KesLRSvr_SetDatabaseFolderFn>(
        kxp::FindSymbol(kx::LrpServerLibrary(), "KesLRSvr_SetDatabaseFolder"));
    // The folder can be set only once the library is loaded, and has to be set before a test opens
    // a channel, since the Cam and Aud files are looked up there.
    ASSERT_NE(nullptr, set);
    set(dir_.path().c_str());
    // OwnChannel gives the same number throughout one process, so the file written here matches
    // the channel that the tests open. Process id 4321, for example, gives 26000 + 321 * 2 =
    // 26642.
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
    // Five clips on three dates. The 11:00 clip on the 15th is the only daylight-saving one and
    // belongs to the second array, so searches with dst 0 pass over it. The neighbour tests below
    // rely on these exact names.
    db.AddClip("20070314230000000", "20070314231000000");
    db.AddClip("20070315101500000", "20070315102000000");
    db.AddClip("20070315103000000", "20070315104500000", Clip().Status(4));
    db.AddClip("20070315110000000", "20070315110500000", Clip().Dst(60));
    db.AddClip("20070402080000000", "20070402081500000");
    ASSERT_TRUE(db.WriteTo(dir_.Path("Cam" + std::to_string(OwnChannel()) + ".db")));
  }
  void TearDown() override {
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }
  kx::SettingsFolderSet saved_;
  // Members are destroyed after TearDown has run, so the library is already freed when the folder
  // goes away.
  kxtest::TempDir dir_;
  kxtest::TraceCapture trace_;
};

std::string Names(KX_NetDatabase* db, int dst) {
  std::string names;
  const int n = db->GetCountFromArray(dst);
  for (int i = 0; i < n; ++i) {
    KXNDB_EVENT_ITEM item{};
    // An item that cannot be copied adds nothing, so a failure in one form shows up as a shorter
    // text when the two are compared.
    if (db->CopyEventItem(dst, i, &item)) names += std::string(item.fileName) + "/" + item.fullFileName + ";";
  }
  return names;
}

std::string Scan(KX_NetDatabase* db, int dst, int date, bool upward) {
  std::string out;
  // The position is both input and output. A scan upward begins at index 0, a scan downward at -1,
  // which stands for the end of the array.
  int start = upward ? 0 : -1;
  // Ten rounds are more than the recording needs; the limit ends the loop if a position should
  // stop moving. The miss that ends a scan is also written out with its position, so both forms
  // must agree on that too.
  for (int guard = 0; guard < 10; ++guard) {
    EventItem2* item = upward ? db->GetDataFromArrayS2B_Src(dst, &start, date) : db->GetDataFromArrayB2S_Src(dst, &start, date);
    out += (item ? item->fileName : std::string("-")) + "@" + std::to_string(start) + ";";
    if (!item) break;
  }
  return out;
}

TEST_F(NetDbLibraryTest, LocalAndRemoteFormsAgree) {
  NetDb local, remote;
  ASSERT_EQ(1, local->InitDB(OwnChannel(), 0, 0, 0));
  ASSERT_TRUE(local->IsLocal());
  KXNDB_OPEN_RECORD r = RemoteRecord("peer", OwnChannel());
  ASSERT_EQ(2, remote->OpenConnection(&r));
  ASSERT_FALSE(remote->IsLocal());

  // The order counts, because the queries share the state of the object they run on. The 15th is
  // loaded before the range, the counts and the scans that read it, and April is scanned only
  // after that.
  const struct {
    const char* name;
    std::function<std::string(KX_NetDatabase*)> query;
  } queries[] = {
      {"date count", [](KX_NetDatabase* db) { return std::to_string(db->GetDateCount()); }},
      {"dates",
       [](KX_NetDatabase* db) {
         int* dates = nullptr;
         const int n = db->GetDateList(&dates);
         std::string out;
         for (int i = 0; i < n; ++i) out += std::to_string(dates[i]) + ";";
         db->FreeBuffer(reinterpret_cast<void**>(&dates));
         return out;
       }},
      {"march",
       [](KX_NetDatabase* db) {
         int* dates = nullptr;
         const int n = db->GetMonthDates(200703, &dates);
         db->FreeBuffer(reinterpret_cast<void**>(&dates));
         return std::to_string(n);
       }},
      {"newest", [](KX_NetDatabase* db) { return std::to_string(db->LoadNewestDate()); }},
      {"load 15th", [](KX_NetDatabase* db) { return std::to_string(db->LoadDate(20070315, 1)); }},
      {"range",
       [](KX_NetDatabase* db) {
         int f = 0, l = 0;
         db->GetLoadedRange(&f, &l);
         return std::to_string(f) + "-" + std::to_string(l);
       }},
      {"count 0", [](KX_NetDatabase* db) { return std::to_string(db->GetCountFromArray(0)); }},
      {"count 1", [](KX_NetDatabase* db) { return std::to_string(db->GetCountFromArray(1)); }},
      {"items 0", [](KX_NetDatabase* db) { return Names(db, 0); }},
      {"items 1", [](KX_NetDatabase* db) { return Names(db, 1); }},
      {"up", [](KX_NetDatabase* db) { return Scan(db, 0, 20070315, true); }},
      {"down", [](KX_NetDatabase* db) { return Scan(db, 0, 20070315, false); }},
      {"dst on 15th", [](KX_NetDatabase* db) { return std::to_string(db->HasDSTEvent(20070315)); }},
      {"find", [](KX_NetDatabase* db) { return std::to_string(db->FindItemByName(0, "20070315103000000", nullptr, 0)); }},
      {"linear",
       [](KX_NetDatabase* db) {
         KXNDB_EVENT_ITEM* items = nullptr;
         // 10:18 falls inside the clip that runs from 10:15 to 10:20, so the search has to match
         // by time span and not by name.
         const int n = db->LinearSearchFromArray(0, "20070315101800000", &items);
         std::string out;
         for (int i = 0; i < n; ++i) out += std::string(items[i].fileName) + ";";
         db->FreeItemArray(&items);
         return out;
       }},
      {"timeline",
       [](KX_NetDatabase* db) {
         std::vector<uint32_t> words(KX_TimeLineInfo::kSeconds, 0);
         // The zeroed header leaves commandId at 0, which is the timeline command.
         KXNDB_CMD_TIMELINE c{};
         c.timelineType = 0;
         c.date = 20070315;
         c.bufferSize = int(KX_TimeLineInfo::kWordFormBytes);
         c.buffer = words.data();
         const int result = db->Command(&c.header);
         // Only the number of marked seconds is compared, not the values in the words.
         int marked = 0;
         for (uint32_t w : words) marked += w != 0;
         return std::to_string(result) + ":" + std::to_string(marked);
       }},
      {"april up", [](KX_NetDatabase* db) { return Scan(db, 0, 20070402, true); }},
      {"full path",
       [](KX_NetDatabase* db) {
         // Only the name is filled in; the call has to find the clip by it and compose the path.
         KXNDB_EVENT_ITEM item{};
         std::snprintf(item.fileName, sizeof item.fileName, "%s", "20070315101500000");
         return std::to_string(db->FetchFullFileName(&item)) + ":" + item.fullFileName;
       }},
      {"name",
       [](KX_NetDatabase* db) {
         char name[16] = {0};
         const int set = db->SetDataBaseName("Yard");
         return std::to_string(set) + std::to_string(db->GetDataBaseName(sizeof name, name)) + ":" + name;
       }},
      {"neighbours",
       [](KX_NetDatabase* db) {
         std::string out;
         KXNDB_EVENT_ITEM item{};
         // Searches with dst 0 cross dates but skip the daylight-saving clip. Before 2 April 08:00
         // comes 15 March 10:30, and after 15 March 10:30 comes 2 April 08:00; the 11:00 clip
         // between them does not appear.
         for (const char* name : {"20070402080000000", "20070315103000000"}) {
           out += db->CopyPrevItem(0, 0, name, &item) ? std::string(item.fileName) : std::string("-");
           out += ";";
         }
         for (const char* name : {"20070314230000000", "20070315103000000"}) {
           out += db->CopyNextItem(0, 0, name, &item) ? std::string(item.fileName) : std::string("-");
           out += ";";
         }
         return out;
       }},
  };
  std::string neighbours;
  for (const auto& q : queries) {
    const std::string a = q.query(local.db), b = q.query(remote.db);
    EXPECT_EQ(a, b) << q.name;
    // Two forms that both fail would agree as well, so an empty text or a plain 0 counts as a
    // failure.
    EXPECT_FALSE(a.empty() || a == "0") << q.name;
    if (std::string(q.name) == "neighbours") neighbours = a;
  }
  EXPECT_EQ("20070315103000000;20070315101500000;20070315101500000;20070402080000000;", neighbours);
}

TEST_F(NetDbLibraryTest, RemotePreviousOfTheFirstClipIsNone) {
  NetDb remote;
  KXNDB_OPEN_RECORD r = RemoteRecord("peer", OwnChannel());
  ASSERT_EQ(2, remote->OpenConnection(&r));
  KXNDB_EVENT_ITEM item{};
  // No date has been loaded: the remote form finds neighbours by name alone. Before the oldest
  // clip there is none, and the answer is 0 rather than the clip itself.
  EXPECT_EQ(0, remote->CopyPrevItem(0, 0, "20070314230000000", &item));
  ASSERT_EQ(1, remote->CopyPrevItem(0, 0, "20070402080000000", &item));
  EXPECT_STREQ("20070315103000000", item.fileName);
  ASSERT_EQ(1, remote->CopyNextItem(0, 0, "20070314230000000", &item));
  EXPECT_STREQ("20070315101500000", item.fileName);
}

}  // namespace

namespace {

// Deleting through the network database removes the recorder's clip and its
// media file, and nothing a caller's item names.
TEST_F(NetDbLibraryTest, DeletionRemovesOnlyTheRecordersOwnMediaFile) {
  const std::string folder = dir_.MakeFolder("CAM01\\0315");
  // The fixture has already written the file for OwnChannel(), so this test takes the next number
  // and its own two clips.
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel() + 1);
  db.AddClip("20070315101500000", "20070315102000000", Clip().Folder(folder));
  db.AddClip("20070315103000000", "20070315104500000", Clip().Folder(folder));
  ASSERT_TRUE(db.WriteTo(dir_.Path("Cam" + std::to_string(OwnChannel() + 1) + ".db")));
  const std::string bystander = dir_.Path("keep.txt");
  ASSERT_TRUE(kxtest::WriteFile(bystander, "x"));

  NetDb net;
  ASSERT_EQ(1, net->InitDB(OwnChannel() + 1, 0, 0, 0));
  ASSERT_EQ(1, net->LoadDate(20070315, 1));
  KXNDB_EVENT_ITEM item{};
  ASSERT_EQ(1, net->CopyEventItem(0, 0, &item));
  // Kept before the item's path is overwritten below. It is the path composed from the recording,
  // the one that deletion has to use.
  const std::string media = item.fullFileName;
  ASSERT_TRUE(kxtest::WriteFile(media, "clip"));

  // A caller's item pointing elsewhere deletes its clip, never its path.
  std::snprintf(item.fullFileName, sizeof item.fullFileName, "%s", bystander.c_str());
  EXPECT_EQ(1, net->DeleteItem(&item, 0));
  EXPECT_FALSE(kxtest::FileExists(media));
  EXPECT_TRUE(kxtest::FileExists(bystander));
  // The clip also leaves the loaded array, from two to one, without another LoadDate.
  EXPECT_EQ(1, net->GetCountFromArray(0));

  // A clip the database does not hold deletes nothing.
  KXNDB_EVENT_ITEM stranger{};
  std::snprintf(stranger.fileName, sizeof stranger.fileName, "%s", "20070315120000000");
  EXPECT_EQ(0, net->DeleteItem(&stranger, 0));
  EXPECT_EQ(1, net->GetCountFromArray(0));
}

}  // namespace

namespace {

// Builds the bytes of a load reply: two 32-bit counts, then the records of both arrays one after
// the other. The counts are written as given and need not match the records that follow, and extra
// adds stray bytes at the end.
std::string LoadReply(int32_t count0, int32_t count1, size_t records, size_t extra = 0) {
  std::string bytes(8 + records * sizeof(KXLRP_EVENT_ITEM) + extra, '\0');
  std::memcpy(&bytes[0], &count0, 4);
  std::memcpy(&bytes[4], &count1, 4);
  for (size_t i = 0; i < records; ++i) {
    char* r = &bytes[8 + i * sizeof(KXLRP_EVENT_ITEM)];
    // With no terminator in the field, a decoder that looked for one would run on into the next
    // field. The decoded name must therefore stop at the field's size, as the test below checks.
    std::memset(r + offsetof(KXLRP_EVENT_ITEM, fileName), 'A', sizeof(KXLRP_EVENT_ITEM::fileName));  // unterminated
    std::memcpy(r + offsetof(KXLRP_EVENT_ITEM, fileName), "2007031510", 10);
  }
  return bytes;
}

TEST(NetDbReply, LoadRepliesThatDoNotAddUpAreRefused) {
  // Two cases aim at the sum of the counts. In "negative count", -1 + 2 = 1 equals the one record
  // present, so each count must be checked by itself. In "huge count", the sum does not fit in 32
  // signed bits and must not wrap to a small number.
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    size_t n0, n1;
  } cases[] = {
      {"two arrays", LoadReply(1, 2, 3), true, 1, 2},
      {"empty", LoadReply(0, 0, 0), true, 0, 0},
      {"short header", std::string(7, '\0'), false, 0, 0},
      {"short body", LoadReply(2, 0, 1), false, 0, 0},
      {"oversized", LoadReply(1, 0, 1, 5), false, 0, 0},
      {"negative count", LoadReply(-1, 2, 1), false, 0, 0},
      {"huge count", LoadReply(0x7fffffff, 0x7fffffff, 1), false, 0, 0},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the number of lines is that case's own: none when
    // accepted, exactly one when refused.
    kxtest::TraceCapture trace;
    std::vector<std::unique_ptr<EventItem2>> events[2];
    EXPECT_EQ(c.ok, kx::DecodeLoadReply(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), events))
        << c.name;
    // A refused reply must leave both arrays empty, not filled up to the point where the error was
    // found.
    EXPECT_EQ(c.n0, events[0].size()) << c.name;
    EXPECT_EQ(c.n1, events[1].size()) << c.name;
    EXPECT_EQ(c.ok ? 0u : 1u, trace.Lines().size()) << c.name;
    if (c.n0) {
      EXPECT_EQ(sizeof(KXLRP_EVENT_ITEM::fileName), events[0][0]->fileName.size()) << c.name;
    }
  }
}

}  // namespace

namespace {

// A library that answers no timeline leaves the remote object to mark the
// caller's buffer from the clips it holds.
TEST_F(NetDbStandInTest, RemoteTimeLineComesFromTheCacheWhenTheLibraryHasNone) {
  NetDb db;
  std::vector<int32_t> dates = {20070315};
  OpenRemote(db, &dates);
  KXLRP_EVENT_ITEM clip{};
  clip.status = 1;
  clip.flags = 1;
  std::strcpy(clip.fileName, "20070315101500000");
  std::strcpy(clip.startTime, "20070315101500000");
  std::strcpy(clip.endTime, "20070315102000000");
  s_->replyArray = &clip;
  s_->replyCount = 1;
  ASSERT_EQ(1, db->LoadDate(20070315, 1));
  // With the reply taken away, the clip that is counted next and marked in the timeline comes from
  // what the object holds.
  s_->replyArray = nullptr;
  s_->replyCount = 0;
  ASSERT_EQ(1, db->GetCountFromArray(0));

  s_->commandResult = 0;
  // Filled with a value that is neither 0 nor 1, so a word the command did not write would be
  // noticed. The 0 expected for 09:00 shows that it clears the seconds outside the clips too.
  std::vector<uint32_t> words(KX_TimeLineInfo::kSeconds, 0xEEEEEEEEu);
  KXNDB_CMD_TIMELINE command{};
  command.date = 20070315;
  command.bufferSize = int(KX_TimeLineInfo::kWordFormBytes);
  command.buffer = words.data();
  EXPECT_EQ(1, db->Command(&command.header));
  // Each word is a second of the day: 10 * 3600 + 16 * 60 = 36960 is 10:16:00, inside the clip
  // from 10:15 to 10:20.
  EXPECT_EQ(1u, words[10 * 3600 + 16 * 60]);
  EXPECT_EQ(0u, words[9 * 3600]);
  command.timelineType = 1;  // no daylight-saving clips held
  EXPECT_EQ(0, db->Command(&command.header));
  // A type outside the known kinds answers 0 even though a clip is held for the date.
  command.timelineType = 5;
  EXPECT_EQ(0, db->Command(&command.header));
}

}  // namespace

#include "support/clip_writer.h"

namespace {

// A clip's video details come from its media file, read by the library.
TEST_F(NetDbLibraryTest, VideoDetailsComeFromTheMediaFile) {
  const std::string folder = dir_.MakeFolder("CAM02\\0315");
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel() + 1);
  db.AddClip("20070315101500000", "20070315101503000", Clip().Folder(folder));
  ASSERT_TRUE(db.WriteTo(dir_.Path("Cam" + std::to_string(OwnChannel() + 1) + ".db")));
  NetDb net;
  ASSERT_EQ(1, net->InitDB(OwnChannel() + 1, 0, 0, 0));
  ASSERT_EQ(1, net->LoadDate(20070315, 1));
  KXNDB_EVENT_ITEM item{};
  ASSERT_EQ(1, net->CopyEventItem(0, 0, &item));
  // Loading a date does not open media files, so the frame count is still 0 until FetchVideoInfo
  // has read one.
  EXPECT_EQ(0, item.frameCount);
  EXPECT_EQ(0, net->FetchVideoInfo(&item));  // no media file yet

  kxtest::ClipSpec spec;
  spec.start = kxtest::ClipTime::Parse("20070315101500000");
  spec.frames = 90;
  kxtest::AviClip clip = kxtest::RecorderClip(spec);
  // Written to the path in the item, which the database composed from the clip's folder and name,
  // so the test also shows that this path is the one read.
  ASSERT_TRUE(kxtest::WriteFileBytes(item.fullFileName, kxtest::BuildAvi(clip).bytes));
  ASSERT_EQ(1, net->FetchVideoInfo(&item));
  EXPECT_EQ(90, item.frameCount);
  EXPECT_STREQ("20070315101500000", item.startTime);
}

}  // namespace

#include "KxDBMan.h"
#include "db/event_record.h"

namespace {

// Opens db on camera cam in the form named: the library's own object or a
// remote object over the library's connection "peer".
void OpenForm(NetDb& db, bool remote, int cam) {
  // The two opens answer differently on success, 2 for a remote object and 1 for a local one;
  // IsLocal then confirms the form.
  if (remote) {
    KXNDB_OPEN_RECORD r = RemoteRecord("peer", cam);
    ASSERT_EQ(2, db->OpenConnection(&r));
  } else {
    ASSERT_EQ(1, db->InitDB(cam, 0, 0, 0));
  }
  ASSERT_EQ(remote ? 0 : 1, db->IsLocal());
}

// Status of the clip named name as a fresh local object reads it from disk.
int StatusOnDisk(int cam, int date, const char* name) {
  // A second object is used so that a status changed only in the tested object's memory is not
  // mistaken for one that was written.
  NetDb reader;
  if (reader->InitDB(cam, 0, 0, 0) != 1 || reader->LoadDate(date, 1) != 1) return -1;
  KXNDB_EVENT_ITEM item{};
  // The result is an index, so 0 is a hit and only a negative value means the clip is missing. The
  // search covers the array with dst 0.
  if (reader->FindItemByName(0, name, &item, 0) < 0) return -1;
  return item.status;
}

// Item and date status changes reach the recording in both forms.
TEST_F(NetDbLibraryTest, StatusChangesReachTheRecording) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    // Each form gets a recording of its own, so the remote round does not start from statuses the
    // local round has set.
    const int cam = OwnChannel() + (remote ? 3 : 2);
    DbBuilder b(kxtest::DbType::kCamera, cam);
    b.AddClip("20070315101500000", "20070315102000000");
    b.AddClip("20070315103000000", "20070315104500000");
    b.AddClip("20070316080000000", "20070316081500000");
    ASSERT_TRUE(b.WriteTo(dir_.Path("Cam" + std::to_string(cam) + ".db")));
    NetDb net;
    OpenForm(net, remote, cam);
    ASSERT_EQ(1, net->LoadDate(20070315, 1));
    KXNDB_EVENT_ITEM item{};
    ASSERT_EQ(1, net->CopyEventItem(0, 1, &item));
    ASSERT_STREQ("20070315103000000", item.fileName);

    EXPECT_EQ(1, net->SetItemStatus(&item, kx::kStatusProtected, 0, 1));
    EXPECT_EQ(kx::kStatusProtected, StatusOnDisk(cam, 20070315, "20070315103000000"));
    EXPECT_EQ(kx::kStatusNormal, StatusOnDisk(cam, 20070315, "20070315101500000"));
    // Copied again without a new LoadDate, to show that the array in memory follows the change on
    // disk.
    KXNDB_EVENT_ITEM again{};
    ASSERT_EQ(1, net->CopyEventItem(0, 1, &again));
    EXPECT_EQ(kx::kStatusProtected, again.status);

    // The change covers the whole date but keeps protection: the normal clip becomes unreadable,
    // the protected one becomes protected and unreadable. The clip of the 16th stays as it was.
    EXPECT_EQ(1, net->SetDateStatus(20070315, kx::kStatusUnreadable, 0, 1, 0));
    EXPECT_EQ(kx::kStatusUnreadable, StatusOnDisk(cam, 20070315, "20070315101500000"));
    EXPECT_EQ(kx::kStatusProtectedUnreadable, StatusOnDisk(cam, 20070315, "20070315103000000"));
    EXPECT_EQ(kx::kStatusNormal, StatusOnDisk(cam, 20070316, "20070316080000000"));
    // No clips on that date: nothing changes.
    EXPECT_EQ(0, net->SetDateStatus(20070317, kx::kStatusUnreadable, 0, 1, 0));
    // A clip the recording does not hold changes nothing.
    KXNDB_EVENT_ITEM stranger{};
    std::snprintf(stranger.fileName, sizeof stranger.fileName, "%s", "20070315120000000");
    EXPECT_EQ(0, net->SetItemStatus(&stranger, kx::kStatusProtected, 0, 1));
  }
}

TEST_F(NetDbLibraryTest, ChecksOfTheLocalFormAndTheirRemoteRefusals) {
  const std::string folder = dir_.MakeFolder("CAM03\\0315");
  const int cam = OwnChannel() + 1;
  DbBuilder b(kxtest::DbType::kCamera, cam);
  b.AddClip("20070315101500000", "20070315102000000", Clip().Folder(folder));
  ASSERT_TRUE(b.WriteTo(dir_.Path("Cam" + std::to_string(cam) + ".db")));
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    NetDb net;
    OpenForm(net, remote, cam);
    EXPECT_EQ(remote ? 0 : 1, net->IsReadAll());  // a small recording is read whole
    ASSERT_EQ(1, net->LoadDate(20070315, 1));
    KXNDB_EVENT_ITEM item{};
    ASSERT_EQ(1, net->CopyEventItem(0, 0, &item));
    // In the local round no media file exists yet. In the remote round the file from the first
    // round is still there, and the 0 comes from the form refusing the check.
    EXPECT_EQ(0, net->FileHasExist(&item));
    ASSERT_TRUE(kxtest::WriteFile(item.fullFileName, "clip"));
    EXPECT_EQ(remote ? 0 : 1, net->FileHasExist(&item));
    std::snprintf(item.fullFileName, sizeof item.fullFileName, "%s", folder.c_str());  // a folder is no file
    EXPECT_EQ(0, net->FileHasExist(&item));
  }
}

// Names fit the caller's buffer whole or not at all.
TEST_F(NetDbLibraryTest, DatabaseNameNeedsRoomForItsTerminator) {
  const std::string own = "Cam" + std::to_string(OwnChannel()) + ".db";
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    NetDb net;
    OpenForm(net, remote, OwnChannel());
    char buffer[64];
    // A local object is named after its file until a name is set. The comparison ignores case, as
    // Windows file names do.
    if (!remote) {
      ASSERT_EQ(1, net->GetDataBaseName(sizeof buffer, buffer));
      EXPECT_STRCASEEQ(own.c_str(), buffer);
    }
    ASSERT_EQ(1, net->SetDataBaseName("Front door"));
    // Filled with x so that the empty text after the refusal must have been written by the call.
    std::memset(buffer, 'x', sizeof buffer);
    // "Front door" has 10 characters and needs 11 bytes with its terminator: 10 is refused and 11
    // is enough.
    EXPECT_EQ(0, net->GetDataBaseName(10, buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(1, net->GetDataBaseName(11, buffer));
    EXPECT_STREQ("Front door", buffer);
    EXPECT_EQ(0, net->GetDataBaseName(0, buffer));
    EXPECT_TRUE(trace_.Contains("$$$ [ 235-KX_NetDatabase ] GetDataBaseName - NULL !\n"));
  }
}

// A remote object learns of dates recorded after it opened.
TEST_F(NetDbLibraryTest, NewestDatesAreMergedIntoTheRemoteDates) {
  const int cam = OwnChannel() + 1;
  const std::string path = dir_.Path("Cam" + std::to_string(cam) + ".db");
  DbBuilder b(kxtest::DbType::kCamera, cam);
  b.AddClip("20070315101500000", "20070315102000000");
  ASSERT_TRUE(b.WriteTo(path));
  NetDb remote, local;
  OpenForm(remote, true, cam);
  OpenForm(local, false, cam);
  ASSERT_EQ(1, remote->GetDateCount());
  EXPECT_EQ(0, remote->CheckNewestDateIsCreated());
  // The local form compares against a loaded date, so the 15th is loaded before the file changes.
  ASSERT_EQ(1, local->LoadDate(20070315, 1));
  EXPECT_EQ(0, local->CheckNewestDBIsCreated(0, 0));

  b.AddClip("20070315110000000", "20070315111000000");
  b.AddClip("20070402080000000", "20070402081500000");
  // The builder still holds its first clip, so the file is replaced by one with three clips while
  // both objects are open on it.
  ASSERT_TRUE(b.WriteTo(path));
  EXPECT_EQ(1, local->CheckNewestDBIsCreated(0, 0));
  // The loaded date now has the 10:15 and 11:00 clips; the April clip is not part of it.
  EXPECT_EQ(2, local->GetCountFromArray(0));
  EXPECT_EQ(0, local->CheckNewestDateIsCreated());  // the local form always answers 0
  EXPECT_EQ(1, remote->CheckNewestDateIsCreated());
  int* dates = nullptr;
  ASSERT_EQ(2, remote->GetDateList(&dates));
  EXPECT_EQ(20070315, dates[0]);
  EXPECT_EQ(20070402, dates[1]);
  remote->FreeBuffer(reinterpret_cast<void**>(&dates));
  // The new date was merged by the call before, so asking again finds nothing new.
  EXPECT_EQ(0, remote->CheckNewestDateIsCreated());
}

// Media details of an audio channel's clip come from its WAV file.
TEST_F(NetDbLibraryTest, AudioDetailsComeFromTheWaveFile) {
  const std::string folder = dir_.MakeFolder("AUD01\\0315");
  const int aud = OwnChannel() + 1;
  DbBuilder b(kxtest::DbType::kAudio, aud);
  // The record has no times of its own, so the start and end checked below can come only from the
  // WAV file.
  b.AddClip("20070315101500000", "", Clip().Folder(folder).NoTimes());
  ASSERT_TRUE(b.WriteTo(dir_.Path("Aud" + std::to_string(aud) + ".db")));
  NetDb net;
  // The first number is the camera and the second the audio channel; with the camera at 0 the Aud
  // file is opened.
  ASSERT_EQ(1, net->InitDB(0, aud, 0, 0));
  ASSERT_EQ(1, net->LoadDate(20070315, 1));
  KXNDB_EVENT_ITEM item{};
  ASSERT_EQ(1, net->CopyEventItem(0, 0, &item));
  EXPECT_EQ(0, net->FetchAudioInfo(&item));  // no media file yet
  ASSERT_TRUE(kxtest::WriteFileBytes(
      item.fullFileName, kxtest::BuildWav(kxtest::RecorderWav(kxtest::ClipTime::Parse("20070315101500000"), 4))));
  ASSERT_EQ(1, net->FetchAudioInfo(&item));
  EXPECT_STREQ("20070315101500000", item.startTime);
  // The file was built four seconds long, and 10:15:00 plus 4 seconds is 10:15:04.
  EXPECT_STREQ("20070315101504000", item.endTime);

  // A clip whose path cannot be composed is marked and not read.
  EventItem2 lost;
  // No folder or full path is set, so there is nothing from which to compose a path. The status
  // starts at a different value so that the change shows.
  lost.fileName = "20070315120000000";
  lost.status = kx::kStatusNormal2;
  EXPECT_EQ(0, net->ReadAudioInfo(&lost));
  EXPECT_EQ(kx::kStatusNormal, lost.status);
}

// The remote form reads a clip's frame count and times through the library's
// time-tag request.
TEST_F(NetDbLibraryTest, RemoteVideoDetailsComeFromTheLibrary) {
  const std::string folder = dir_.MakeFolder("CAM04\\0315");
  const int cam = OwnChannel() + 1;
  DbBuilder b(kxtest::DbType::kCamera, cam);
  b.AddClip("20070315101500000", "20070315101503000", Clip().Folder(folder));
  ASSERT_TRUE(b.WriteTo(dir_.Path("Cam" + std::to_string(cam) + ".db")));
  NetDb net;
  OpenForm(net, true, cam);
  ASSERT_EQ(1, net->LoadDate(20070315, 1));
  KXNDB_EVENT_ITEM item{};
  ASSERT_EQ(1, net->CopyEventItem(0, 0, &item));
  // The media file is not there yet, so the library's answer carries no details and the call
  // reports 0.
  EXPECT_EQ(0, net->FetchVideoInfo(&item));
  kxtest::ClipSpec spec;
  spec.start = kxtest::ClipTime::Parse("20070315101500000");
  spec.frames = 60;
  ASSERT_TRUE(kxtest::WriteFileBytes(item.fullFileName, kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes));
  ASSERT_EQ(1, net->FetchVideoInfo(&item));
  EXPECT_EQ(60, item.frameCount);
}

// ---- new connections and the exports' own commands, over the stand-in -------------

TEST_F(NetDbStandInTest, NewConnectionIsRequestedWithTheTextsAndReleasedWhenNotKept) {
  // Texts for opening a connection that does not exist yet. A full record can replace the host and
  // the password; the user comes from this block in every case.
  KXNDB_CONNECTION_TEXTS texts{};
  std::strcpy(texts.host, "10.0.0.7");
  std::strcpy(texts.user, "viewer");
  std::strcpy(texts.password, "s3cret-pw");
  std::strcpy(texts.name, "D:\\Rec");
  // Static because the object keeps the library's pointer: GetRemoteName is compared by address
  // below, not by content.
  static const char kConnection[] = "conn-1";
  const struct {
    const char* name;
    bool full;       // the record carries the replacement texts
    int32_t handle;  // the open's answer
    int result;
    const char* host;
    const char* password;
  } cases[] = {
      {"block", false, 9, 2, "10.0.0.7", "s3cret-pw"},
      {"replacements", true, 9, 2, "10.0.0.8", "other-pw"},
      {"open refused", false, 0, 1, "10.0.0.7", "s3cret-pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's capture, so that the password check below looks at this round's traces
    // alone.
    kxtest::TraceCapture trace;
    NetDb db;
    KXNDB_OPEN_RECORD r{};
    r.header.commandId = 3;
    // The size tells the object how far the record reaches. Cut off at hostText, it means there
    // are no replacement texts, and those fields must not be read.
    r.header.size = c.full ? sizeof r : offsetof(KXNDB_OPEN_RECORD, hostText);
    r.camera = 2;
    r.texts = &texts;
    if (c.full) {
      r.hostText = "10.0.0.8";
      r.passwordText = "other-pw";
    }
    s_->clientConnection = kConnection;
    s_->openHandle = c.handle;
    std::vector<int32_t> dates = {20070315};
    s_->replyArray = dates.data();
    s_->replyCount = 1;
    const int before = s_->calls[kx::kLrpNetClientCommand2];
    EXPECT_EQ(c.result, db->OpenConnection(&r));
    s_->replyArray = nullptr;
    s_->replyCount = 0;
    s_->clientConnection = nullptr;
    EXPECT_STREQ(c.host, s_->clientTexts[0]);
    EXPECT_STREQ("viewer", s_->clientTexts[1]);
    EXPECT_STREQ(c.password, s_->clientTexts[2]);
    EXPECT_FALSE(trace.Contains(c.password));
    if (c.handle) {
      // A kept connection costs one client request, the one that asked for it. It stays with the
      // object, whose host name is then the one actually used.
      EXPECT_EQ(before + 1, s_->calls[kx::kLrpNetClientCommand2]);
      EXPECT_EQ(kConnection, db->GetRemoteName());
      EXPECT_EQ(1, db->GetDateCount());
      char host[32];
      ASSERT_EQ(1, db->GetHostName(sizeof host, host));
      EXPECT_STREQ(c.host, host);
    } else {
      // Asked for and released again.
      EXPECT_EQ(before + 2, s_->calls[kx::kLrpNetClientCommand2]);
      // Request 3 is the release. With the database open refused, the connection must not stay
      // open, and the object must not keep its name.
      EXPECT_EQ(3, s_->lastRequest);
      EXPECT_EQ(nullptr, db->GetRemoteName());
    }
  }
}

int32_t Word(const unsigned char* bytes, size_t at) {
  int32_t v;
  // Copied rather than read through a cast pointer, because the offset need not be aligned for a
  // 32-bit value.
  std::memcpy(&v, bytes + at, 4);
  return v;
}

TEST_F(NetDbStandInTest, ExportCommandsSixAndSevenGoToTheOtherAndFileFunctions) {
  NetDb db;
  std::vector<int32_t> dates = {20070315};
  OpenRemote(db, &dates);
  // The commands are laid out byte by byte, so the test pins the offsets of the layout and not
  // just the field names.
  uint8_t command[40] = {0};
  auto put = [&](size_t at, int32_t v) { std::memcpy(command + at, &v, 4); };
  auto* header = reinterpret_cast<KXNDB_COMMAND_HEADER_DATA*>(command);
  put(0, 6);
  put(4, sizeof command);
  command[8] = 0x34;
  command[9] = 0x12;
  command[10] = 0x56;
  command[11] = 0x77;  // not passed on
  // Six values go to offsets 12, 20, 24, 28, 32 and 36, the last ending at byte 40. Offset 16 is
  // left out because it holds the connection.
  for (int i = 0; i < 6; ++i) put(i == 0 ? 12 : 20 + 4 * (i - 1), 100 + i);
  put(16, 0);  // no connection of its own: the database's
  s_->commandResult = 41;
  EXPECT_EQ(41, KesDBMan_ExecuteNetDB(db.db, header));
  EXPECT_EQ(12, s_->lastRequest);
  EXPECT_EQ(db->GetRemoteName(), s_->targetWord);
  // The bytes 0x34 and 0x12 arrive in the same order, and read low byte first they give 0x1234.
  // The fourth byte of the group is sent as 0 whatever the command holds.
  EXPECT_EQ(0x1234, s_->payloadBytes[0] | (s_->payloadBytes[1] << 8));
  EXPECT_EQ(0x56, s_->payloadBytes[2]);
  EXPECT_EQ(0, s_->payloadBytes[3]);
  // The payload closes the gap that the connection leaves: 101, taken from offset 20, arrives at 4
  // + 4 * 1 = 8.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(100 + i, Word(s_->payloadBytes, size_t(4 + 4 * i))) << i;

  std::memset(command, 0, sizeof command);
  put(0, 7);
  put(4, sizeof command);
  // Command 7 has its gap at offset 12, which the memset leaves at zero. The payload is packed
  // without a leading word, so 201 from offset 16 arrives at 4.
  const size_t from[6] = {8, 16, 20, 24, 28, 32};
  for (int i = 0; i < 6; ++i) put(from[i], 200 + i);
  s_->commandResult = 42;
  EXPECT_EQ(42, KesDBMan_ExecuteNetDB(db.db, header));
  EXPECT_EQ(17, s_->lastRequest);
  EXPECT_EQ(db->GetRemoteName(), s_->targetWord);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(200 + i, Word(s_->payloadBytes, size_t(4 * i))) << i;

  // Without a database the command's own word is the target.
  EXPECT_EQ(42, KesDBMan_ExecuteNetDB(nullptr, header));
  // The command's own connection word is zero, so with no database to supply one the target is
  // null, and the library's answer is still passed back.
  EXPECT_EQ(nullptr, s_->targetWord);
}

}  // namespace
