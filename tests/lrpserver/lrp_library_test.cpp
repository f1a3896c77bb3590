// The LAN playback-server library built by this tree, bound as the module
// binds it and asked for the recordings of a database folder; its answers
// are checked against a database session opened on the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KxLRPServer.h"
#include "base/settings_folders.h"
#include "db/data_base.h"
#include "db/timeline.h"
#include "netdb/lrp_server.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

// Each process gets an even channel from 24000 to 27998, so test programs running side by side
// mostly use different cameras. Process 4321 gets 24000 + 321 * 2 = 24642. The odd neighbour,
// OwnChannel() + 1, is no other process's own channel, and tests use it as a second camera.
int OwnChannel() { return 24000 + static_cast<int>(kxp::CurrentProcessId() % 2000) * 2; }

// Built from the path of the running program, so the result does not depend on the current
// directory. The parts are simply joined, which relies on FolderOfFile ending in a separator.
std::string RealLibraryFolder() { return kx::FolderOfFile(kxp::MainProgramPath()) + "lrpserver\\real\\"; }

// Each test gets a fresh folder with one camera database of five clips, the loaded library pointed
// at that folder, and session_ open on the same file. The library's replies come through target_;
// session_ supplies the values they are compared with.
class LrpLibraryTest : public ::testing::Test {
 protected:
  // The settings folders are process-wide, so they are saved before SetUp changes the module
  // folder, and TearDown puts them back.
  LrpLibraryTest() : saved_(kx::SettingsFolders()) {}
  void SetUp() override {
    // Set before the load, because the library is to be found in this folder.
    kx::SetModuleFolder(RealLibraryFolder());
    ASSERT_TRUE(kx::LoadLrpServer());
    // The setter is fetched by its exported name. An open request carries only a camera number, so
    // the library has to be told the folder beforehand.
    auto set = reinterpret_cast<KesLRSvr_SetDatabaseFolderFn>(
        kxp::FindSymbol(kx::LrpServerLibrary(), "KesLRSvr_SetDatabaseFolder"));
    ASSERT_NE(nullptr, set);
    set(dir_.path().c_str());
    // Three dates: one clip on 14 March, three on 15 March and one on 2 April 2007. The Dst(60)
    // clip is answered in the second array, with eventKind 1; the others belong to the first.
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
    db.AddClip("20070314230000000", "20070314231000000");
    db.AddClip("20070315101500000", "20070315102000000");
    db.AddClip("20070315103000000", "20070315104500000", Clip().Status(4));
    db.AddClip("20070315110000000", "20070315110500000", Clip().Dst(60));
    db.AddClip("20070402080000000", "20070402081500000");
    // The channel in the file name is what ties the file to the camera number of an open request,
    // for example Cam24642.db for camera 24642.
    path_ = dir_.Path("Cam" + std::to_string(OwnChannel()) + ".db");
    ASSERT_TRUE(db.WriteTo(path_));
    ASSERT_EQ(1, session_.OpenDatabase(path_.c_str(), 0, nullptr));
  }
  // The library's database is closed while the library is still loaded, since the close command
  // goes through it. A zero handle means that nothing was opened or that the test has closed it
  // already.
  void TearDown() override {
    if (target_.handle) kx::LrpDatabaseCommand(KXLRP_DB_CLOSE, &target_, nullptr);
    session_.CloseDatabase();
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }
  // Opens the fixture's camera; the reply's dates.
  std::vector<int32_t> Open() {
    KXLRP_OPEN open{};
    open.camera = OwnChannel();
    EXPECT_EQ(1, kx::LrpDatabaseCommand(KXLRP_DB_OPEN, &target_, &open));
    EXPECT_NE(0, target_.handle);
    // The dates are copied out before the library's array is given back.
    std::vector<int32_t> dates(open.replyDates, open.replyDates + open.replyDateCount);
    // LrpFreeArray takes a void**, hence the local pointer. What it clears is this local, not
    // open.replyDates.
    void* array = open.replyDates;
    kx::LrpFreeArray(KXLRP_ARRAY_OPEN_DATES, &array);
    return dates;
  }
  // Sends a request for the database that Open() put in target_. Before an open the handle is zero
  // and the library refuses the request.
  int32_t Db(int32_t request, void* payload) { return kx::LrpDatabaseCommand(request, &target_, payload); }

  kx::SettingsFolderSet saved_;
  kxtest::TempDir dir_;
  kxtest::TraceCapture trace_;
  std::string path_;
  KX_DataBase session_;
  KXLRP_DB_TARGET target_{};
};

TEST_F(LrpLibraryTest, OpenAnswersTheDatesOfTheDatabase) {
  const std::vector<int32_t> want = {20070314, 20070315, 20070402};
  EXPECT_EQ(want, Open());
  // This request answers with the count itself, not with a 1 for success.
  EXPECT_EQ(3, Db(KXLRP_DB_DATE_COUNT, nullptr));

  KXLRP_DATE_LIST list{};
  EXPECT_EQ(3, Db(KXLRP_DB_DATE_LIST, &list));
  EXPECT_EQ(want, std::vector<int32_t>(list.dates, list.dates + list.count));
  kx::LrpFreeArray(KXLRP_ARRAY_DATES, reinterpret_cast<void**>(&list.dates));
  // Freeing also clears the caller's pointer.
  EXPECT_EQ(nullptr, list.dates);

  KXLRP_DATE_LIST march{};
  // A month text keeps only the dates that start with it: 20070314 and 20070315 remain, 20070402
  // drops out.
  march.month = "200703";
  EXPECT_EQ(2, Db(KXLRP_DB_DATE_LIST, &march));
  EXPECT_EQ(20070315, march.dates[1]);
  kx::LrpFreeArray(KXLRP_ARRAY_DATES, reinterpret_cast<void**>(&march.dates));
}

TEST_F(LrpLibraryTest, OpenOfAMissingDatabaseFails) {
  KXLRP_OPEN open{};
  // No file exists for the odd channel. The failed open must leave both the handle and the reply
  // array empty, so there is nothing to close or free.
  open.camera = OwnChannel() + 1;
  EXPECT_EQ(0, kx::LrpDatabaseCommand(KXLRP_DB_OPEN, &target_, &open));
  EXPECT_EQ(0, target_.handle);
  EXPECT_EQ(nullptr, open.replyDates);
  EXPECT_EQ(0, Db(KXLRP_DB_DATE_COUNT, nullptr));
}

TEST_F(LrpLibraryTest, LoadedClipsAreTheSessionsOfTheDate) {
  Open();
  KXLRP_LOAD_DATES load{};
  load.from = load.to = 20070315;
  // Asks for copies of the clips as well as the selection. Both arrays then belong to the caller
  // until LrpFreeArray.
  load.withArrays = 1;
  ASSERT_EQ(1, Db(KXLRP_DB_LOAD_DATES, &load));
  // The 10:15 and 10:30 clips are in the first array, the Dst(60) clip of 11:00 in the second.
  ASSERT_EQ(2, load.count0);
  ASSERT_EQ(1, load.count1);
  ASSERT_EQ(1, session_.Set_String_Of_Select_Date("20070315", 0));
  // In the session index 0 is 14 March 23:00, 1 is 10:15 and 2 is 10:30. The library's array has
  // no lead-in clip, so the same clip is items0[1] there.
  EventItem2* second = session_.GetItem(0, 2, 0);  // the lead-in clip of the 14th comes first
  ASSERT_NE(nullptr, second);
  // The full name has to be composed before it can be compared below.
  second->ComposeFullFileName();
  EXPECT_STREQ(second->fileName.c_str(), load.items0[1].fileName);
  EXPECT_STREQ(second->fullFileName.c_str(), load.items0[1].fullFileName);
  EXPECT_EQ(4, load.items0[1].status);
  EXPECT_EQ(second->durationMs, load.items0[1].durationMs);
  EXPECT_EQ(1, load.items1[0].eventKind);
  kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, reinterpret_cast<void**>(&load.items0));
  kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, reinterpret_cast<void**>(&load.items1));

  KXLRP_LOADED_RANGE range{};
  ASSERT_EQ(1, Db(KXLRP_DB_LOADED_RANGE, &range));
  EXPECT_STREQ("20070315", range.first);
  EXPECT_STREQ("20070315", range.last);
  // The 1 picks the second array. The answer is its number of clips, here the single 11:00 clip.
  KXLRP_COUNT count{1};
  EXPECT_EQ(1, Db(KXLRP_DB_COUNT, &count));
}

TEST_F(LrpLibraryTest, NewestDateIsSelectedWithoutArrays) {
  Open();
  KXLRP_LOAD_DATES load{};
  // With from and to left at zero the newest date is selected, and the date itself is the answer.
  // Without withArrays the item pointers stay null and need no free.
  EXPECT_EQ(20070402, Db(KXLRP_DB_LOAD_DATES, &load));
  EXPECT_EQ(nullptr, load.items0);
  KXLRP_COUNT count{0};
  EXPECT_EQ(1, Db(KXLRP_DB_COUNT, &count));
}

TEST_F(LrpLibraryTest, ItemsByIndexAndScansInBothDirections) {
  Open();
  KXLRP_LOAD_DATES load{};
  load.from = 20070314;
  load.to = 20070315;
  ASSERT_EQ(1, Db(KXLRP_DB_LOAD_DATES, &load));
  // With no date given, start is a plain index into the selected clips: 0 is 14 March, 1 is 10:15,
  // 2 is 10:30. Index 3 is past the end and must also clear the item pointer.
  KXLRP_ITEM_REQUEST at{0, 0, 2, 0, nullptr};
  ASSERT_EQ(1, Db(KXLRP_DB_ITEM, &at));
  EXPECT_STREQ("20070315103000000", at.item->fileName);
  at.start = 3;
  EXPECT_EQ(0, Db(KXLRP_DB_ITEM, &at));
  EXPECT_EQ(nullptr, at.item);

  struct Step { int mode; const char* name; int start; };
  const Step up[] = {{1, "20070315101500000", 2}, {1, "20070315103000000", 3}, {1, nullptr, -1}};
  // Here start works as a cursor that each call moves on. From 0 the scan passes over the clip of
  // the 14th, finds index 1 and leaves 2, then finds index 2 and leaves 3. When nothing is left it
  // becomes -1.
  KXLRP_ITEM_REQUEST scan{1, 0, 0, 20070315, nullptr};
  for (const Step& s : up) {
    EXPECT_EQ(s.name ? 1 : 0, Db(KXLRP_DB_ITEM, &scan));
    EXPECT_EQ(s.start, scan.start);
    if (s.name) {
      EXPECT_STREQ(s.name, scan.item->fileName);
    }
  }
  // Scanning down, -1 means from the end. Index 2 is found and the cursor is left at 1.
  KXLRP_ITEM_REQUEST down{0, 0, -1, 20070315, nullptr};
  ASSERT_EQ(1, Db(KXLRP_DB_ITEM, &down));
  EXPECT_STREQ("20070315103000000", down.item->fileName);
  EXPECT_EQ(1, down.start);

  // A date outside the selection is selected first.
  KXLRP_ITEM_REQUEST april{1, 0, 0, 20070402, nullptr};
  ASSERT_EQ(1, Db(KXLRP_DB_ITEM, &april));
  EXPECT_STREQ("20070402080000000", april.item->fileName);
}

TEST_F(LrpLibraryTest, LinearSearchAnswersTheRunningClipAndLaterOnes) {
  Open();
  KXLRP_LOAD_DATES load{};
  load.from = load.to = 20070315;
  ASSERT_EQ(1, Db(KXLRP_DB_LOAD_DATES, &load));
  // 10:18 lies inside the clip that runs from 10:15 to 10:20, so that clip is answered first and
  // the 10:30 one after it. The 11:00 clip is in the other array and does not count.
  KXLRP_LINEAR_SEARCH search{0, 0, "20070315101800000", 0, nullptr};
  ASSERT_EQ(2, Db(KXLRP_DB_LINEAR_SEARCH, &search));
  EXPECT_STREQ("20070315101500000", search.items[0].fileName);
  EXPECT_STREQ("20070315103000000", search.items[1].fileName);
  kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, reinterpret_cast<void**>(&search.items));
  // After the last clip of the day the answer is zero and there is no array to free.
  KXLRP_LINEAR_SEARCH late{0, 0, "20070315230000000", 0, nullptr};
  EXPECT_EQ(0, Db(KXLRP_DB_LINEAR_SEARCH, &late));
  EXPECT_EQ(nullptr, late.items);
}

TEST_F(LrpLibraryTest, TimeLineIsTheSessions) {
  Open();
  // The buffers start with different values, so they can only come out equal if both calls write
  // every element.
  std::vector<uint32_t> got(KX_TimeLineInfo::kSeconds, 7), want(KX_TimeLineInfo::kSeconds, 9);
  KXLRP_TIMELINE t{24, 0, 20070315, int32_t(KX_TimeLineInfo::kWordFormBytes), got.data(), 0};
  ASSERT_EQ(1, Db(KXLRP_DB_TIMELINE, &t));
  ASSERT_EQ(1, session_.Get_TimeLine(0, 20070315, KX_TimeLineInfo::kWordFormBytes, want.data(), 0));
  EXPECT_EQ(want, got);
  // Element 36900 is the second at which the 10:15 clip starts. It shows that the two equal lines
  // are not merely both empty.
  EXPECT_NE(0u, got[10 * 3600 + 15 * 60]);
}

TEST_F(LrpLibraryTest, RequestsWithoutAnOpenDatabaseAreRefused) {
  KXLRP_DB_TARGET none{};
  // A handle that no open has given out.
  none.handle = 77;
  KXLRP_COUNT count{0};
  KXLRP_LOADED_RANGE range{};
  EXPECT_EQ(0, kx::LrpDatabaseCommand(KXLRP_DB_COUNT, &none, &count));
  EXPECT_EQ(0, kx::LrpDatabaseCommand(KXLRP_DB_LOADED_RANGE, &none, &range));
  EXPECT_EQ(0, kx::LrpDatabaseCommand(KXLRP_DB_DATE_COUNT, nullptr, nullptr));
  Open();
  EXPECT_EQ(0, Db(KXLRP_DB_LOADED_RANGE, &range));  // nothing selected yet
  // An unknown request number, then a missing payload: both are refused although the database is
  // open.
  EXPECT_EQ(0, Db(99, &count));
  EXPECT_EQ(0, Db(KXLRP_DB_LOAD_DATES, nullptr));
  ASSERT_EQ(1, Db(KXLRP_DB_CLOSE, nullptr));
  EXPECT_EQ(0, Db(KXLRP_DB_DATE_COUNT, nullptr));
  // The database is closed already; the zero keeps TearDown from sending a second close.
  target_.handle = 0;
}

}  // namespace

namespace {

// The clip's path is composed by name, in its own array, and only into a
// buffer that holds it whole.
TEST_F(LrpLibraryTest, ComposePathFindsTheClipByName) {
  Open();
  // Index 1 is the 10:15 clip, whose path is asked for by name below.
  EventItem2* clip = session_.GetItem(0, 1, 0);
  ASSERT_NE(nullptr, clip);
  clip->ComposeFullFileName();
  const std::string want = clip->fullFileName;
  ASSERT_FALSE(want.empty());
  char buffer[260];
  // The size counts the terminator, so a buffer of exactly want.size() characters is one too
  // short.
  const struct {
    const char* name;
    const char* startTime;
    int32_t eventKind, size;
    int32_t result;
  } cases[] = {
      {"whole", "20070315101500000", 0, int32_t(sizeof buffer), 1},
      {"no room for the terminator", "20070315101500000", 0, int32_t(want.size()), 0},
      {"other array", "20070315101500000", 1, int32_t(sizeof buffer), 0},
      {"unknown clip", "20070315120000000", 0, int32_t(sizeof buffer), 0},
      {"other date", "20070402080000000", 0, int32_t(sizeof buffer), 1},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a path left by an earlier one cannot satisfy the search for the
    // name.
    std::memset(buffer, 0, sizeof buffer);
    KXLRP_COMPOSE_PATH request{c.startTime, c.eventKind, c.size, buffer};
    EXPECT_EQ(c.result, Db(KXLRP_DB_COMPOSE_PATH, &request)) << c.name;
    if (c.result) EXPECT_NE(std::string::npos, std::string(buffer).find(c.startTime)) << c.name;
  }
  KXLRP_COMPOSE_PATH request{"20070315101500000", 0, int32_t(sizeof buffer), buffer};
  ASSERT_EQ(1, Db(KXLRP_DB_COMPOSE_PATH, &request));
  EXPECT_EQ(want, buffer);
  request.buffer = nullptr;
  EXPECT_EQ(0, Db(KXLRP_DB_COMPOSE_PATH, &request));

  // Reaching a clip of another date leaves the selected span as it was.
  KXLRP_LOAD_DATES load{};
  load.from = load.to = 20070315;
  ASSERT_EQ(1, Db(KXLRP_DB_LOAD_DATES, &load));
  KXLRP_COUNT count{0};
  // Kept to show that the April requests below do not change the selection.
  const int32_t before = Db(KXLRP_DB_COUNT, &count);
  ASSERT_GT(before, 0);
  KXLRP_COMPOSE_PATH april{"20070402080000000", 0, int32_t(sizeof buffer), buffer};
  ASSERT_EQ(1, Db(KXLRP_DB_COMPOSE_PATH, &april));
  KXLRP_DATE_OP status{0, 20070402, 0, 3, 1};
  EXPECT_EQ(1, Db(KXLRP_DB_DATE_STATUS, &status));
  KXLRP_LOADED_RANGE range{};
  ASSERT_EQ(1, Db(KXLRP_DB_LOADED_RANGE, &range));
  EXPECT_STREQ("20070315", range.first);
  EXPECT_STREQ("20070315", range.last);
  EXPECT_EQ(before, Db(KXLRP_DB_COUNT, &count));
}

TEST_F(LrpLibraryTest, NewestDatesAreThoseAfterTheGivenOne) {
  Open();
  // The given date itself is left out: after 20070315 only 20070402 remains, and 0 lets all three
  // through.
  const struct {
    int32_t newest;
    std::vector<int32_t> want;
  } cases[] = {
      {0, {20070314, 20070315, 20070402}},
      {20070315, {20070402}},
      {20070402, {}},
  };
  for (const auto& c : cases) {
    // The count starts at -5, so an empty reply has to write its zero.
    KXLRP_NEWEST_DATES request{c.newest, nullptr, -5};
    EXPECT_EQ(int32_t(c.want.size()), Db(KXLRP_DB_NEWEST_DATES, &request)) << c.newest;
    ASSERT_EQ(int32_t(c.want.size()), request.count) << c.newest;
    EXPECT_EQ(c.want, std::vector<int32_t>(request.dates, request.dates + request.count)) << c.newest;
    void* array = request.dates;
    kx::LrpFreeArray(KXLRP_ARRAY_NEW_DATES, &array);
  }
}

// Names set by request 16 are answered by 17; existence is asked only in the
// record's own form.
TEST_F(LrpLibraryTest, NameAndFileExistence) {
  Open();
  KXLRP_NAME name{};
  // Until a name is set the reply is the database's file name, compared without regard to case.
  ASSERT_EQ(1, Db(KXLRP_DB_GET_NAME, &name));
  EXPECT_STRCASEEQ(("Cam" + std::to_string(OwnChannel()) + ".db").c_str(), name.reply);
  name.text = nullptr;
  EXPECT_EQ(0, Db(KXLRP_DB_SET_NAME, &name));
  name.text = "Yard";
  ASSERT_EQ(1, Db(KXLRP_DB_SET_NAME, &name));
  ASSERT_EQ(1, Db(KXLRP_DB_GET_NAME, &name));
  EXPECT_STREQ("Yard", name.reply);

  const std::string file = dir_.Path("clip.avi");
  ASSERT_TRUE(kxtest::WriteFile(file, "x"));
  // Only the first row has the right record size, a long enough path limit and an existing file. A
  // limit of 3 leaves just the start of the path, which names no file.
  const struct {
    const char* name;
    KXLRP_FILE_EXISTS request;
    int32_t result;
  } cases[] = {
      {"file", {12, 260, file.c_str(), 4}, 1},
      {"folder", {12, 260, dir_.path().c_str(), 4}, 0},
      {"missing", {12, 260, "C:\\nowhere\\clip.avi", 4}, 0},
      {"bad record size", {16, 260, file.c_str(), 4}, 0},
      {"no path", {12, 260, nullptr, 4}, 0},
      {"path cut short", {12, 3, file.c_str(), 4}, 0},
  };
  for (const auto& c : cases) {
    KXLRP_FILE_EXISTS request = c.request;
    EXPECT_EQ(c.result, Db(KXLRP_DB_FILE_EXISTS, &request)) << c.name;
  }
}

TEST_F(LrpLibraryTest, AudioOpenNeedsTheFormatRecord) {
  // Mono PCM with 8 bits a sample: one byte a block and 8000 samples a second give 8000 bytes a
  // second, so the record agrees with itself.
  static const KXLRP_WAVE_FORMAT pcm = {1, 1, 8000, 8000, 1, 8, 0};
  KXLRP_AUDIO_OPEN request{};
  // With size 18 the open still fails because the path does not exist. Size 16 and a missing
  // request fail as well, while a close with nothing open succeeds.
  request.size = 18;
  request.format = &pcm;
  request.path = "C:\\nowhere\\clip.wav";
  EXPECT_EQ(0, kx::LrpAudioCommand(KXLRP_MEDIA_OPEN, nullptr, &request));
  request.size = 16;
  EXPECT_EQ(0, kx::LrpAudioCommand(KXLRP_MEDIA_OPEN, nullptr, &request));
  EXPECT_EQ(0, kx::LrpAudioCommand(KXLRP_MEDIA_OPEN, nullptr, nullptr));
  EXPECT_EQ(1, kx::LrpAudioCommand(KXLRP_MEDIA_CLOSE, nullptr, nullptr));
}

}  // namespace

#include "support/clip_writer.h"

namespace {

TEST_F(LrpLibraryTest, TimeTagsComeFromTheClipsMediaFile) {
  const std::string folder = dir_.MakeFolder("CAM05\\0315");
  // A second database in the same folder, on the odd channel, so the fixture's own file stays
  // untouched. Its clip names a folder where a media file can be written.
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel() + 1);
  db.AddClip("20070315101500000", "20070315101502000", Clip().Folder(folder));
  ASSERT_TRUE(db.WriteTo(dir_.Path("Cam" + std::to_string(OwnChannel() + 1) + ".db")));
  KXLRP_OPEN open{};
  open.camera = OwnChannel() + 1;
  ASSERT_EQ(1, Db(KXLRP_DB_OPEN, &open));
  void* array = open.replyDates;
  kx::LrpFreeArray(KXLRP_ARRAY_OPEN_DATES, &array);

  KXLRP_TIME_TAGS request{};
  request.dst = 0;
  request.startTime = "20070315101500000";
  EXPECT_EQ(0, Db(KXLRP_DB_TIME_TAGS, &request));  // no media file yet
  char path[260] = {0};
  KXLRP_COMPOSE_PATH compose{"20070315101500000", 0, int32_t(sizeof path), path};
  // The library says itself where it expects the clip's file, and the test writes the file exactly
  // there.
  ASSERT_EQ(1, Db(KXLRP_DB_COMPOSE_PATH, &compose));
  kxtest::ClipSpec spec;
  spec.start = kxtest::ClipTime::Parse("20070315101500000");
  spec.frames = 45;
  ASSERT_TRUE(kxtest::WriteFileBytes(path, kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes));
  ASSERT_EQ(1, Db(KXLRP_DB_TIME_TAGS, &request));
  EXPECT_EQ(45, request.frameCount);
  EXPECT_STREQ("20070315101500000", request.start);
  // Times are 17 digits, from the year down to the milliseconds, like the start time above.
  EXPECT_EQ(17u, std::strlen(request.end));
  // The only record has dst 0, so the same start time with another dst finds no clip.
  request.dst = 1;
  EXPECT_EQ(0, Db(KXLRP_DB_TIME_TAGS, &request));
  request.dst = 7;
  EXPECT_EQ(0, Db(KXLRP_DB_TIME_TAGS, &request));
}

}  // namespace
