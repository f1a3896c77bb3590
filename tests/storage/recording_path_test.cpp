// Recording paths, storage groups and work entries in both layouts, with the
// bad counts and entries a damaged ini file can hold.
#include "storage/recording_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/named_objects.h"
#include "base/settings_folders.h"
#include "netdb/lrp_server.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/lrp_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

std::string StandInFolder() { return kx::FolderOfFile(kxp::MainProgramPath()) + "lrpserver\\all\\"; }

// Reads through the profile call, not the classes under test, so a key they write wrongly can't be
// hidden by the same mistake on reading. A missing key and an empty value both give "".
std::string Get(const std::string& file, const char* section, const char* key) {
  char buffer[512] = {};
  kxp::ProfileGetString(section, key, "", buffer, sizeof buffer, file.c_str());
  return buffer;
}

// A failed assertion here ends this helper, not the test that called it; the test goes on with the
// value unwritten.
void Put(const std::string& file, const char* section, const std::string& key, const std::string& value) {
  ASSERT_TRUE(kxp::ProfileWriteString(section, key.c_str(), value.c_str(), file.c_str()));
}

// Gives each test settings folders of its own below a temporary folder. The folder set is shared
// by the whole process, so the old one is saved before the constructor body replaces it. Neither
// ini file exists until a test writes it.
class RecordingPathTest : public testing::Test {
 protected:
  RecordingPathTest() : saved_(kx::SettingsFolders()) {
    kx::SettingsFolderSet folders;
    folders.windows = dir_.MakeFolder("windows");
    folders.module = dir_.MakeFolder("module");
    folders.settingsBase = dir_.MakeFolder("base");
    folders.appSettings = folders.settingsBase;
    kx::SetSettingsFolders(folders);
    station_ = folders.windows + "KesMulti.ini";
    storage_ = folders.settingsBase + "KxDepotkeep.ini";
  }
  ~RecordingPathTest() override {
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }

  // Binds the stand-in library with the database type it reports.
  void UseDatabaseType(int type) {
    kx::SettingsFolderSet folders = kx::SettingsFolders();
    std::string module = folders.module;
    kx::SetModuleFolder(StandInFolder());
    ASSERT_TRUE(kx::LoadLrpServer());
    kx::SetModuleFolder(module);
    auto state = reinterpret_cast<KxStandInStateFn>(kxp::FindSymbol(kx::LrpServerLibrary(), "KxStandIn_State"));
    ASSERT_NE(state, nullptr);
    state()->databaseType = type;
  }

  std::vector<std::string> List(char** list, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(list[i]);
    return out;
  }

  // Declared first, so it is ready when the constructor body makes its subfolders, and is
  // destroyed last, after the members that may still use files in it.
  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_;
  std::string station_, storage_;
  KX_PrivateProfileMan settings_;
  kxtest::TraceCapture trace_;
};

TEST_F(RecordingPathTest, StationLayoutReadsTheChosenSectionAndSkipsEmptyEntries) {
  for (int type : {-1, 3}) {  // unbound, and bound with a type other than 4
    SCOPED_TRACE(type);
    if (type >= 0) UseDatabaseType(type);
    Put(station_, "General", "LogLocationNum", "3");
    // LogEntry1 is left out on purpose. With a count of 3 the read gives two strings without a
    // gap: LogEntry0 at index 0 and LogEntry2 at index 1.
    Put(station_, "General", "LogEntry0", "D:\\Rec");
    Put(station_, "General", "LogEntry2", "E:\\Rec\\");
    Put(station_, "DiskrotorGeneral", "LogLocationNum", "1");
    Put(station_, "DiskrotorGeneral", "LogEntry0", "F:\\Swap");
    KX_RecordingPath paths(&settings_);
    char** list = nullptr;
    ASSERT_EQ(paths.Read(&list, kx::kMainSection), 2);
    // The list handed out is the object's own table, so the next read through the same object
    // changes what this pointer shows. Copy strings that must last longer.
    ASSERT_EQ(list, paths.pathTable);
    EXPECT_EQ(List(list, 2), (std::vector<std::string>{"D:\\Rec", "E:\\Rec\\"}));
    EXPECT_EQ(list[2], nullptr);
    ASSERT_EQ(paths.Read(&list, kx::kStagingSection), 1);
    EXPECT_STREQ(list[0], "F:\\Swap");
    EXPECT_EQ(list[1], nullptr) << "slots of the previous list are cleared";
  }
}

TEST_F(RecordingPathTest, StorageLayoutHasNoUngroupedListAndUsesKxDepotkeep) {
  UseDatabaseType(4);
  KX_RecordingPath paths(&settings_);
  // Neither null nor the path table, so the check below notices both a reset and an assignment of
  // the list variable.
  char* sentinel[1] = {nullptr};
  char** list = sentinel;
  // The station file holds a valid list here, to show that the ungrouped calls neither read nor
  // change it in this layout.
  Put(station_, "General", "LogLocationNum", "1");
  Put(station_, "General", "LogEntry0", "D:\\Rec");
  EXPECT_EQ(paths.Read(&list, kx::kMainSection), 0);
  EXPECT_EQ(list, sentinel) << "the caller's list variable is left alone";
  const char* values[] = {"X:\\A"};
  paths.Write(values, 1, kx::kMainSection);
  EXPECT_EQ(Get(station_, "General", "LogEntry0"), "D:\\Rec");
  EXPECT_EQ(Get(station_, "General", "LogLocationNum"), "1");

  const char* group[] = {"G:\\One", "H:\\Two"};
  // The count goes under Group3-Path and the strings under the same key with their index added.
  // The section argument picks the ini section, Storage or DiskrotorStorage, within the one file.
  paths.WriteGroup(group, 2, kx::kMainSection, 3);
  EXPECT_EQ(Get(storage_, "Storage", "Group3-Path"), "2");
  EXPECT_EQ(Get(storage_, "Storage", "Group3-Path0"), "G:\\One");
  EXPECT_EQ(Get(storage_, "Storage", "Group3-Path1"), "H:\\Two");
  paths.WriteGroup(group, 1, kx::kStagingSection, 0);
  EXPECT_EQ(Get(storage_, "DiskrotorStorage", "Group0-Path"), "1");
  ASSERT_EQ(paths.ReadGroup(&list, kx::kMainSection, 3), 2);
  EXPECT_EQ(List(list, 2), (std::vector<std::string>{"G:\\One", "H:\\Two"}));
  ASSERT_EQ(paths.ReadGroup(&list, kx::kStagingSection, 0), 1);
  EXPECT_STREQ(list[0], "G:\\One");
  // Group 4 was never written. Unlike the ungrouped read above, a group read that finds nothing
  // does set the caller's list to null.
  EXPECT_EQ(paths.ReadGroup(&list, kx::kMainSection, 4), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(RecordingPathTest, StationGroupsAndWritesKeepEntriesAboveTheNewCount) {
  KX_RecordingPath paths(&settings_);
  const char* three[] = {"A:\\1", "B:\\2", "C:\\3"};
  paths.WriteGroup(three, 3, kx::kMainSection, 1);
  EXPECT_EQ(Get(station_, "General", "GP1LogLocationNum"), "3");
  EXPECT_EQ(Get(station_, "General", "GP1LogEntry2"), "C:\\3");
  // Lowering the count from 3 to 1 rewrites the count and entry 0, while the third entry stays in
  // the file. Readers must therefore stop at the count and not look for further keys.
  paths.WriteGroup(three, 1, kx::kMainSection, 1);
  EXPECT_EQ(Get(station_, "General", "GP1LogLocationNum"), "1");
  EXPECT_EQ(Get(station_, "General", "GP1LogEntry2"), "C:\\3") << "lists are not trimmed";
  char** list = nullptr;
  EXPECT_EQ(paths.ReadGroup(&list, kx::kMainSection, 1), 1);

  paths.Write(three, 2, kx::kStagingSection);
  EXPECT_EQ(Get(station_, "DiskrotorGeneral", "LogLocationNum"), "2");
  EXPECT_EQ(Get(station_, "DiskrotorGeneral", "LogEntry1"), "B:\\2");
  // With a negative count there is no entry to write, so the null array must not be touched. The
  // read that follows takes the stored -4 as an empty list.
  paths.Write(nullptr, -4, kx::kStagingSection);
  EXPECT_EQ(Get(station_, "DiskrotorGeneral", "LogLocationNum"), "-4") << "the count is written whatever it is";
  EXPECT_EQ(paths.Read(&list, kx::kStagingSection), 0);
  EXPECT_EQ(list, nullptr);
}

// Counts and entries as a damaged or hostile file holds them: every read is
// bounded by the 26-slot table and no entry is cut to another folder.
TEST_F(RecordingPathTest, BadCountsAndEntriesGiveBoundedResults) {
  // The lengths lie on both sides of the limit: 259 characters are the longest entry accepted, 260
  // the shortest refused.
  const std::string long259(259, 'a'), long260(260, 'b'), long400(400, 'c');
  // An empty trace means that no message is checked for the case, not that none may appear.
  struct Case {
    const char* name;
    std::string count;
    std::vector<std::pair<int, std::string>> entries;
    int expected;
    std::string trace;
  };
  // Entries 0 to 29 all exist, so the result of 26 comes from the size of the table and not from
  // missing keys; entries 26 to 29 are dropped.
  std::vector<std::pair<int, std::string>> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({i, "D:\\R" + std::to_string(i)});
  // 4294967295 has the bits of -1 in 32 bits and counts as empty. The huge count still yields
  // entry 0, but not the one at 2000. An entry that is too long is dropped whole and the read goes
  // on: of the two in the 260 case, D:\B remains.
  const Case cases[] = {
      {"negative", "-1", {{0, "D:\\A"}}, 0, ""},
      {"zero", "0", {{0, "D:\\A"}}, 0, ""},
      {"unsigned all ones", "4294967295", {{0, "D:\\A"}}, 0, ""},
      {"not a number", "abc", {{0, "D:\\A"}}, 0, ""},
      {"more than the table", "30", thirty, 26, "Too many entries ! ( Key : LogLocationNum, Count : 30 )"},
      {"huge", "2147483647", {{0, "D:\\A"}, {2000, "D:\\Far"}}, 1, "Count out of range ! ( Key : LogLocationNum, Count : 2147483647 )"},
      {"entry of 259", "1", {{0, long259}}, 1, ""},
      {"entry of 260", "2", {{0, long260}, {1, "D:\\B"}}, 1, "Entry too long ! ( Key : LogEntry0 )"},
      {"entry of 400", "1", {{0, long400}}, 0, "Entry too long ! ( Key : LogEntry0 )"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.Path("windows\\") + "KesMulti.ini";
    kxtest::WriteFile(file, "");
    std::string text = "[General]\r\nLogLocationNum=" + c.count + "\r\n";
    for (const auto& e : c.entries) text += "LogEntry" + std::to_string(e.first) + "=" + e.second + "\r\n";
    // The file is written whole for each case, so no entry of the previous case is left to be
    // counted.
    ASSERT_TRUE(kxtest::WriteFile(file, text));
    trace_.Clear();
    KX_RecordingPath paths(&settings_);
    // A junk address that must not be followed. It makes sure that a read with no result really
    // stores null, rather than leaving a null that was there before.
    char** list = reinterpret_cast<char**>(&n);
    const int got = paths.Read(&list, kx::kMainSection);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(list, got ? paths.pathTable : nullptr);
    for (int i = 0; i < got; ++i) {
      const size_t length = std::string(list[i]).size();
      EXPECT_LE(length, 259u);
      // The longest accepted entry must come back complete, not merely within the limit.
      if (c.expected == 1 && c.entries[0].second.size() == 259) {
        EXPECT_EQ(list[i], long259);
      }
    }
    // Slots after the result must be null. With 26 results this loop has nothing to check, so
    // don't rely on a closing null in a full table: go by the returned count.
    for (int i = got; i < KX_RecordingPath::kTableSlots; ++i) EXPECT_EQ(paths.pathTable[i], nullptr);
    if (!c.trace.empty()) {
      EXPECT_EQ(trace_.Count("$$$ [ 235-KX_RecordingPath ] Read - " + c.trace), 1);
    }
  }
}

TEST_F(RecordingPathTest, MissingOrUnreadableFileReadsAsEmptyAndKeepsTheLastList) {
  KX_RecordingPath paths(&settings_);
  char** list = nullptr;
  EXPECT_EQ(paths.Read(&list, kx::kMainSection), 0);
  EXPECT_EQ(paths.ReadGroup(&list, kx::kMainSection, 0), 0);
  EXPECT_EQ(kxtest::FileExists(station_), false) << "a read creates nothing";

  Put(station_, "General", "LogLocationNum", "1");
  Put(station_, "General", "LogEntry0", "D:\\Kept");
  ASSERT_EQ(paths.Read(&list, kx::kMainSection), 1);
  // A folder where the file should be: nothing can be read from it.
  KX_RecordingPath other(&settings_);
  kx::SettingsFolderSet folders = kx::SettingsFolders();
  // The object was made before the folder changes, yet its next read must find nothing. The path
  // of the ini file therefore has to be worked out at each read, not kept from construction.
  folders.windows = dir_.MakeFolder("blocked");
  dir_.MakeFolder("blocked\\KesMulti.ini");
  kx::SetSettingsFolders(folders);
  EXPECT_EQ(paths.Read(&list, kx::kMainSection), 0);
  EXPECT_EQ(list, nullptr);
  // The table can hold old strings after an empty read, so callers must use the returned count and
  // list and not look into the table themselves.
  EXPECT_STREQ(paths.pathTable[0], "D:\\Kept") << "a count of 0 leaves the previous strings in place";
}

TEST_F(RecordingPathTest, NegativeGroupsAreRefused) {
  KX_RecordingPath paths(&settings_);
  const char* one[] = {"D:\\A"};
  paths.WriteGroup(one, 1, kx::kMainSection, -1);
  // A refused write must not even create the ini file.
  EXPECT_FALSE(kxtest::FileExists(station_));
  // Junk again, never followed: the refused read has to replace it with null.
  char** list = reinterpret_cast<char**>(this);
  EXPECT_EQ(paths.ReadGroup(&list, kx::kMainSection, -1), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(trace_.Count("$$$ [ 235-KX_RecordingPath ] WriteGroup - Invalid group ! ( Group : -1 )\n"), 1);
  EXPECT_EQ(trace_.Count("$$$ [ 235-KX_RecordingPath ] ReadGroup - Invalid group ! ( Group : -1 )\n"), 1);
}

// A global, because the handler takes no argument that could carry a counter.
int g_repairs = 0;
void CountRepair() { ++g_repairs; }

// The only test that signals the two change events.
TEST_F(RecordingPathTest, ChangedSignalsTheEventOfItsSourceAndRepairsWhenAsked) {
  KX_RecordingPath paths(&settings_);
  ASSERT_NE(paths.stationChangeEvent, nullptr);
  ASSERT_NE(paths.hotSwapChangeEvent, nullptr);
  std::string station = "RecordingPathChangedByRecstation", hotSwap = "RecordingPathChangedByDISKROTORTools";
  // These open the events under the same names as those the object holds, so a signal given
  // through the object is seen here.
  kxp::Handle stationWatch = kx::CreateNamedEvent(nullptr, false, false, station.c_str(), true, nullptr);
  kxp::Handle hotSwapWatch = kx::CreateNamedEvent(nullptr, false, false, hotSwap.c_str(), true, nullptr);
  ASSERT_NE(stationWatch, nullptr);
  ASSERT_NE(hotSwapWatch, nullptr);
  // Takes away a signal that may be left from earlier; the result doesn't matter. A successful
  // wait uses up the signal, which the later checks for a timeout depend on.
  kxp::WaitOne(stationWatch, 0);
  kxp::WaitOne(hotSwapWatch, 0);

  kx::SetRepairAllHandler(&CountRepair);
  g_repairs = 0;
  // The staging section signals the hot swap event and the main section the station event. Each
  // half of the test also checks that the other event stays quiet.
  paths.Changed(kx::kStagingSection);
  EXPECT_EQ(kxp::WaitOne(hotSwapWatch, 5000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(stationWatch, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(g_repairs, 0);

  UseDatabaseType(4);  // the repair switch is read from KesMulti.ini in any layout
  Put(station_, "KxDBManDll", "RepairWhenRemoveDisk", "1");
  paths.Changed(kx::kMainSection);
  EXPECT_EQ(kxp::WaitOne(stationWatch, 5000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(hotSwapWatch, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(g_repairs, 1);
  // With the switch still on but no handler set, the call must do without the repair, so the count
  // stays at 1.
  kx::SetRepairAllHandler(nullptr);
  paths.Changed(kx::kMainSection);
  EXPECT_EQ(g_repairs, 1);
  // The last call signalled the station event once more; this uses the signal up before the
  // handles are closed.
  kxp::WaitOne(stationWatch, 0);
  kxp::CloseObject(stationWatch);
  kxp::CloseObject(hotSwapWatch);
}

// The only test that signals the start and stop events.
TEST_F(RecordingPathTest, RecordingMutexSignalsOnlyWithoutTimeLimit) {
  KX_RecordingPath paths(&settings_);
  kxp::Handle start = kx::CreateNamedEvent(nullptr, false, false, "StartRecordingByRecstation", true, nullptr);
  kxp::Handle stop = kx::CreateNamedEvent(nullptr, false, false, "StopRecordingByRecstation", true, nullptr);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  kxp::WaitOne(start, 0);
  kxp::WaitOne(stop, 0);
  // Other processes meet these mutexes by name, so a changed name would end the exclusion without
  // any error. On Windows the Global prefix makes them common to all sessions.
  EXPECT_EQ(paths.recordingMutex.name, "Global\\SyncRecordingByRecstation");
  EXPECT_EQ(paths.pathMutex.name, "Global\\SyncRecordingPathMutex");

  // The first argument is 1 to lock and 0 to unlock, the second the time limit. With a limit of 0
  // neither call signals; with -1 the lock signals start and the unlock signals stop.
  EXPECT_EQ(paths.RecordingMutex(1, 0), 1);
  EXPECT_EQ(kxp::WaitOne(start, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(paths.RecordingMutex(0, 0), 1);
  EXPECT_EQ(kxp::WaitOne(stop, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(paths.recordingMutex.lockCount, 0);

  EXPECT_EQ(paths.RecordingMutex(1, -1), 1);
  EXPECT_EQ(kxp::WaitOne(start, 5000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(paths.RecordingMutex(0, -1), 1);
  EXPECT_EQ(kxp::WaitOne(stop, 5000), kxp::WaitStatus::kSignaled);
  // Not held: the unlock fails, the answer is still 1.
  trace_.Clear();
  // The lock count is already 0 here, so the failure shows in the trace alone. Callers can't learn
  // from the returned 1 that they held the mutex.
  EXPECT_EQ(paths.RecordingMutex(0, 0), 1);
  EXPECT_EQ(trace_.Count("$$$ [ 235-KX_Mutex ] Unlock - Fail. ( Lock count has be 0 )\n"), 1);
  kxp::CloseObject(start);
  kxp::CloseObject(stop);
}

TEST_F(RecordingPathTest, WorkEntriesUseTheirKeysInEitherLayout) {
  for (int type : {0, 4}) {
    SCOPED_TRACE(type);
    UseDatabaseType(type);
    const bool storage = type == 4;
    const std::string file = storage ? storage_ : station_;
    KX_RecordingEntry entry(&settings_);
    EXPECT_EQ(entry.Read(), 0);
    entry.Write(storage ? 8 : 5);  // the storage manager's layout has no such key: 8 goes nowhere
    // Both passes share the fixture's files. The 5 comes from the first pass, and in the second it
    // shows that the 8 didn't reach the station file.
    EXPECT_EQ(Get(station_, "General", "CurWorkEntry"), "5");
    EXPECT_EQ(entry.Read(), storage ? 0 : 5);

    entry.WriteGroup(7, 2);
    EXPECT_EQ(Get(file, storage ? "Storage" : "General", storage ? "Group2-WorkEntry" : "GP2CurWorkEntry"), "7");
    EXPECT_EQ(entry.ReadGroup(2), 7);
    EXPECT_EQ(entry.ReadGroup(3), 0);

    EXPECT_EQ(entry.CameraRead(0), 0);
    // Camera indexes start at 0 and section numbers at 1, so index 0 is stored under Camera 1.
    entry.CameraWrite(0, 9);
    EXPECT_EQ(Get(file, "Camera 1", storage ? "StgIndex" : "LogEntry"), "9");
    EXPECT_EQ(entry.CameraRead(0), 9);
    EXPECT_EQ(entry.CameraRead(1), 0);

    // Index -1 would lead to section Camera 0, and adding 1 to INT32_MAX would overflow. Both
    // writes must be dropped, as the empty Camera 0 key below confirms for the first.
    entry.CameraWrite(-1, 3);
    entry.CameraWrite(INT32_MAX, 3);
    EXPECT_EQ(entry.CameraRead(-1), 0);
    EXPECT_EQ(Get(file, "Camera 0", storage ? "StgIndex" : "LogEntry"), "");
    entry.WriteGroup(1, -2);
    EXPECT_EQ(entry.ReadGroup(-2), 0);
    kx::FreeLrpServer();
  }
}

// A binding written by another program: camera index i is the section of
// camera number i + 1, and no other section is read.
TEST_F(RecordingPathTest, CameraReadTakesTheSectionOfTheNextNumber) {
  for (int type : {0, 4}) {
    SCOPED_TRACE(type);
    UseDatabaseType(type);
    const bool storage = type == 4;
    const std::string file = storage ? storage_ : station_;
    const char* key = storage ? "StgIndex" : "LogEntry";
    // Camera 0 is a decoy: an index used without adding 1 would give 5 for camera 0 instead of 3.
    Put(file, "Camera 0", key, "5");
    Put(file, "Camera 1", key, "3");
    Put(file, "Camera 10", key, "12");
    // The other layout's key in the same section is not this layout's binding.
    const std::string other = storage ? station_ : storage_;
    const char* otherKey = storage ? "LogEntry" : "StgIndex";
    Put(other, "Camera 2", otherKey, "8");
    KX_RecordingEntry entry(&settings_);
    // Index 9 reads Camera 10 and gives 12. Index 1 leads to Camera 2, which has just the other
    // layout's key, and index 10 to Camera 11, which doesn't exist; both give 0.
    const struct {
      int camera, expected;
    } cases[] = {{0, 3}, {9, 12}, {1, 0}, {10, 0}};
    for (const auto& c : cases) EXPECT_EQ(entry.CameraRead(c.camera), c.expected) << c.camera;
    // A null value deletes the key. Without this the 8 left in the storage file by the first pass
    // would be a valid binding in the second, and index 1 would no longer give 0.
    ASSERT_TRUE(kxp::ProfileWriteString("Camera 2", otherKey, nullptr, other.c_str()));
    kx::FreeLrpServer();
  }
}

// args: windows folder, tag, rounds. Appends its own entries to group 0
// under the path mutex, one read-modify-write per round.
KX_CHILD_MODE(recording_path_appender) {
  kx::SettingsFolderSet folders;
  folders.windows = args.at(0);
  kx::SetSettingsFolders(folders);
  KX_PrivateProfileMan settings;
  KX_RecordingPath paths(&settings);
  const int rounds = std::stoi(args.at(2));
  for (int r = 0; r < rounds; ++r) {
    // The lock has to span both the read and the write. WriteGroup stores the whole list and its
    // count, so an entry added by the other process in between would be overwritten.
    if (paths.pathMutex.Lock(-1) != 1) return 2;
    char** list = nullptr;
    const int n = paths.ReadGroup(&list, kx::kMainSection, 0);
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) values.push_back(list[i]);
    values.push_back("D:\\" + args.at(1) + "-" + std::to_string(r));
    // The pointers are collected after the last string is added, because growing the vector may
    // move the strings and leave earlier pointers dangling.
    std::vector<const char*> pointers;
    for (const auto& v : values) pointers.push_back(v.c_str());
    paths.WriteGroup(pointers.data(), int(pointers.size()), kx::kMainSection, 0);
    if (paths.pathMutex.Unlock() != 1) return 3;
  }
  return 0;
}

TEST_F(RecordingPathTest, TwoProcessesAppendingUnderThePathMutexLoseNoEntry) {
  const std::string windows = kx::SettingsFolders().windows;
  // Two children with 12 rounds each make 24 entries, which fit the 26 slots of the table. From 14
  // rounds on, the 28 entries would be cut at 26 and the test would fail without any being lost.
  const int rounds = 12;
  kxp::ProcessHandle a = kxtest::StartChild("recording_path_appender", {windows, "a", std::to_string(rounds)});
  kxp::ProcessHandle b = kxtest::StartChild("recording_path_appender", {windows, "b", std::to_string(rounds)});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kxtest::FinishChild(a, 60000), 0);
  EXPECT_EQ(kxtest::FinishChild(b, 60000), 0);
  KX_RecordingPath paths(&settings_);
  char** list = nullptr;
  ASSERT_EQ(paths.ReadGroup(&list, kx::kMainSection, 0), 2 * rounds);
  std::vector<std::string> got = List(list, 2 * rounds);
  // All 24 names differ, so finding each of them in a list of 24 also proves that none was stored
  // twice.
  for (const char* tag : {"a", "b"})
    for (int r = 0; r < rounds; ++r)
      EXPECT_NE(std::find(got.begin(), got.end(), std::string("D:\\") + tag + "-" + std::to_string(r)), got.end())
          << tag << r;
}

}  // namespace
