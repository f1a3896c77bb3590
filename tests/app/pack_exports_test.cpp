// The pack and repair exports through the library: a real pack and a real
// repair, run at once and queued for the service thread, with the events,
// the broadcasts and the report lines a caller sees afterwards.
#include <gtest/gtest.h>

#include <string>

#include "KxDBMan.h"
#include "base/settings_folders.h"
#include "db/event_record.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "support/clip_writer.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
#else
const char kLibraryFile[] = "libkxdbman.so";
#endif

// Leaves a null pointer for a missing export and reports nothing; PackLibrary::ok gathers the
// result for the whole table.
template <typename F>
void Bind(kxp::Library lib, const char* name, F* f) {
  *f = reinterpret_cast<F>(kxp::FindSymbol(lib, name));
}

// Owns one load of the library for the length of a test. The pointers are good until the object
// goes, so results are copied out before then, and a test asserts ok() before it calls through
// them.
struct PackLibrary {
  kxp::Library handle = nullptr;
  int(KXAPI* packAll)(const char*, int) = nullptr;
  int(KXAPI* packByName)(const char*, int) = nullptr;
  int(KXAPI* packByNameEx)(const char*, int, int) = nullptr;
  int(KXAPI* packByCamera)(const char*, int, int, int) = nullptr;
  int(KXAPI* ignorePartition)(const char*) = nullptr;
  void(KXAPI* packAutoCheck)(int, int) = nullptr;
  int(KXAPI* repairAutoCheck)(int, int) = nullptr;
  int(KXAPI* repairByNameEx)(const char*, int) = nullptr;
  int(KXAPI* repairByCameraEx)(const char*, int, int, int) = nullptr;
  int(KXAPI* repairAll)(const char*) = nullptr;
  int(KXAPI* packFree)(void) = nullptr;
  int(KXAPI* repairFree)(void) = nullptr;
  void(KXAPI* readDBPath)(char*, int, int) = nullptr;

  // Looks beside the test program. If the load fails the constructor returns at once with each
  // pointer still null, so ok() is false and the destructor has nothing to free.
  PackLibrary() {
    handle = kxp::LoadDynamicLibrary(kx::FolderOfFile(kxp::MainProgramPath()) + kLibraryFile);
    if (!handle) return;
    Bind(handle, "KesPackAllDB", &packAll);
    Bind(handle, "KesPackDBbyFileName", &packByName);
    Bind(handle, "KesPackDBbyFileNameEx", &packByNameEx);
    Bind(handle, "KesPackDBbyCameraNumber", &packByCamera);
    Bind(handle, "KesPackDBIgnorePartition", &ignorePartition);
    Bind(handle, "KesPackDBAutoCheck", &packAutoCheck);
    Bind(handle, "KesRepairDBAutoCheck", &repairAutoCheck);
    Bind(handle, "KesRepairDBbyFileNameEx", &repairByNameEx);
    Bind(handle, "KesRepairDBbyCameraNumberEx", &repairByCameraEx);
    Bind(handle, "KesRepairAllDB", &repairAll);
    Bind(handle, "KesPackFree", &packFree);
    Bind(handle, "KesRepairFree", &repairFree);
    Bind(handle, "KesDiskOnModule_ReadDBPath", &readDBPath);
  }
  ~PackLibrary() {
    if (handle) kxp::FreeDynamicLibrary(handle);
  }
  // The calls in the tests do not check their pointers, so this has to name each one. An export
  // added above belongs in this list as well, or its absence would show up as a crash.
  bool ok() const {
    return handle && packAll && packByName && packByNameEx && packByCamera && ignorePartition && packAutoCheck &&
           repairAutoCheck && repairByNameEx && repairByCameraEx && repairAll && packFree && repairFree &&
           readDBPath;
  }
  std::string DatabaseFolder() const {
    // The buffer is zeroed so that an answer of nothing becomes an empty string. The path comes
    // back with its trailing separator, which Report counts on when it appends to it.
    char buffer[300] = {};
    readDBPath(buffer, sizeof buffer, 0);
    return buffer;
  }
};

// The month's report of the library's database folder.
std::string Report(const PackLibrary& lib, const char* kind) {
  kxp::SysTime now;
  kxp::GetLocalTimeNow(&now);
  char name[32];
  // The name is the kind and the month in two digits: "PackDB" in March gives "PackDB03.rpt".
  // Tests of one process write to the same report, so they search it for their own lines and do
  // not compare the whole text.
  std::snprintf(name, sizeof name, "%s%02d.rpt", kind, now.month);
  return kxtest::ReadFile(lib.DatabaseFolder() + "Database\\" + name);
}

kx::DbHeader HeaderOf(const std::string& path) {
  const std::string bytes = kxtest::ReadFile(path);
  // The header takes the first 32 bytes. A shorter file yields a default header, so the decoder
  // does not read past the end of the string.
  if (bytes.size() < 32) return kx::DbHeader();
  return kx::DecodeDbHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
}

// The settings are in place before a test body runs, and so before PackLibrary loads the library,
// which reads the database folder from them.
class PackExportsTest : public testing::Test {
 protected:
  PackExportsTest() {
#ifndef _WIN32
    // A Windows folder of this process alone, with a database folder of its
    // own for the report files; one for the whole process, since the
    // library may stay loaded between tests and keeps the folder it found.
    // Under wine the prefix's folders are used.
    static kxtest::TempDir shared;
    const std::string windows = shared.MakeFolder("windows");
    // Points the library at this folder as its Windows folder; the "DOM" entry of the ini file
    // inside it then names the database folder.
    kxp::SetEnv("KXDBMAN_WINDIR", windows);
    kxp::ProfileWriteString("General", "DOM", shared.MakeFolder("dbroot").c_str(), (windows + "KesMulti.ini").c_str());
#endif
  }
  kxtest::TempDir dir_;
};

TEST_F(PackExportsTest, RefusalsAndTheCameraNumberForms) {
  PackLibrary lib;
  ASSERT_TRUE(lib.ok());
  const std::string db = dir_.MakeFolder("db");
  // The same folder without its trailing separator. packByCamera gets this form, and the report
  // line expected below has the separator put in between folder and file name.
  const std::string folder = db.substr(0, db.size() - 1);
  // Refused by name alone: "notes.db" has no Cam or Aud with a number, and "Cam1" below lacks the
  // extension. Neither file exists, nor does the one accepted later, so it is the name that
  // decides.
  EXPECT_EQ(lib.packByName((db + "notes.db").c_str(), 0), 0);
  EXPECT_EQ(lib.packByName(nullptr, 0), 0);
  EXPECT_EQ(lib.repairByNameEx((db + "Cam1").c_str(), 0), 0);
  EXPECT_EQ(lib.repairByNameEx(nullptr, 0), 0);
  EXPECT_EQ(lib.packByCamera(nullptr, 1, 0, 0), 0);
  EXPECT_EQ(lib.packByCamera("", 1, 0, 0), 0);
  // A network path has no drive partition to ignore and is refused; a path with a drive letter is
  // taken.
  EXPECT_EQ(lib.ignorePartition("\\\\server\\share"), 0);
  EXPECT_EQ(lib.ignorePartition(nullptr), 0);
  EXPECT_EQ(lib.ignorePartition("E:\\Rec"), 1);
  EXPECT_EQ(lib.packAll("", 0), 0);
  EXPECT_EQ(lib.packAll((db + "missing").c_str(), 0), 0) << "a folder that cannot be listed";
  EXPECT_EQ(lib.repairAll((db + "missing").c_str()), 0);

  // Queued: the same database twice is one request; both calls answer 1.
  EXPECT_EQ(lib.packByCamera(folder.c_str(), 3, 1, 0), 1);
  // The same database as the call before it, in capitals. It adds no second request, yet it
  // answers 1 and gets its own report line, with the name as the caller spelled it.
  EXPECT_EQ(lib.packByName((db + "AUD3.DB").c_str(), 0), 1);
  EXPECT_EQ(lib.repairByCameraEx(db.c_str(), 0, 0, 0), 1) << "channel 0: accepted, nothing to do";
  const std::string report = Report(lib, "PackDB");
  EXPECT_NE(report.find("App start pack a db ( " + folder + "\\Aud3.db ) at "), std::string::npos) << report;
  EXPECT_NE(report.find("App start pack a db ( " + db + "AUD3.DB ) at "), std::string::npos);
  EXPECT_NE(Report(lib, "Repair").find("App start repair a db ( " + db + "Cam0.db ) at "), std::string::npos);
  EXPECT_EQ(lib.packFree(), 1);
  EXPECT_EQ(lib.repairFree(), 1);
}

// A camera database with deleted records: channel 61, announced with code 2
// and bit 28. The only test that packs channels 61 and 62.
TEST_F(PackExportsTest, PacksNowAndQueuedThroughTheLibrary) {
  PackLibrary lib;
  ASSERT_TRUE(lib.ok());
  const std::string db = dir_.MakeFolder("db");
  kxtest::DbBuilder b(kxtest::DbType::kCamera, 61);
  // The middle clip has status 0, deleted. Packing has to drop that record and keep its
  // neighbours, so three records become two.
  b.AddClip("20240101080000000", "20240101080500000");
  b.AddClip("20240101081000000", "20240101081500000", kxtest::Clip().Status(0));
  b.AddClip("20240101082000000", "20240101082500000");
  const std::string now = db + "Cam61.db";
  ASSERT_TRUE(b.WriteTo(now));

  // Opened before the pack starts, since a broadcast sent while nobody listens would be lost and
  // the loop below would wait in vain.
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  const uint32_t message = kxp::RegisterMessage("KxPackDB_Message");
  kxp::Handle event = kxp::OpenEventObject("KestrelonPackDBFromBrandeckCam61", nullptr);
  ASSERT_NE(event, nullptr);
  // A wait of 0 ms does not block; it takes a signal left from before, so that the wait after the
  // pack answers for this pack.
  kxp::WaitOne(event, 0);

  // The last argument 1 runs the pack at once, with no auto-check and no service thread started
  // before it.
  ASSERT_EQ(lib.packByNameEx(now.c_str(), 0, 1), 1);
  EXPECT_EQ(kxp::WaitOne(event, 10000), kxp::WaitStatus::kSignaled);
  uintptr_t w = 0;
  intptr_t l = -1;
  // Broadcasts reach the whole machine, so the loop passes over those of other databases until its
  // own comes, or until 10 s go by without one. Channel 61 gives bit 28 and 62 gives bit 29, which
  // fits (channel - 1) modulo 32: 60 - 32 = 28.
  bool seen = false;
  while (!seen && kxp::WaitForMessage(listener, message, 10000, &w, &l)) seen = w == (1u << 28) && l == 2;
  EXPECT_TRUE(seen);
  kx::DbHeader header = HeaderOf(now);
  // Both counts are 2: what is left in the file is active, with no deleted record among it. The
  // two working files beside the database must be gone too.
  EXPECT_EQ(header.recordCount, 2);
  EXPECT_EQ(header.activeCount, 2);
  EXPECT_FALSE(kxtest::FileExists(db + "Cam61.pk"));
  EXPECT_FALSE(kxtest::FileExists(db + "Cam61.bk"));
  std::string report = Report(lib, "PackDB");
  EXPECT_NE(report.find("Video( 61 ) pack db at "), std::string::npos) << report;
  EXPECT_NE(report.find("App start pack a db ( " + now + " ) at "), std::string::npos);

  // Queued: it runs once an auto-check has started the thread.
  kxtest::DbBuilder c(kxtest::DbType::kCamera, 62);
  c.AddClip("20240101080000000", "20240101080500000", kxtest::Clip().Status(0));
  c.AddClip("20240101081000000", "20240101081500000");
  const std::string queued = db + "Cam62.db";
  ASSERT_TRUE(c.WriteTo(queued));
  kxp::Handle event62 = kxp::OpenEventObject("KestrelonPackDBFromBrandeckCam62", nullptr);
  ASSERT_NE(event62, nullptr);
  kxp::WaitOne(event62, 0);
  ASSERT_EQ(lib.packByName(queued.c_str(), 0), 1);
  EXPECT_EQ(kxp::WaitOne(event62, 300), kxp::WaitStatus::kTimeout) << "no thread before an auto-check";
  // Starts the thread, which then finds the request that was queued before it existed. The 300 ms
  // wait above shows that queuing alone does not run it.
  lib.packAutoCheck(0, 0);
  EXPECT_EQ(kxp::WaitOne(event62, 20000), kxp::WaitStatus::kSignaled);
  // The flag is still true from channel 61; without the reset the loop would not wait for the
  // second broadcast at all.
  seen = false;
  while (!seen && kxp::WaitForMessage(listener, message, 10000, &w, &l)) seen = w == (1u << 29) && l == 2;
  EXPECT_TRUE(seen);
  header = HeaderOf(queued);
  EXPECT_EQ(header.recordCount, 1);
  EXPECT_EQ(header.activeCount, 1);
  EXPECT_EQ(lib.packFree(), 1) << "the thread stops, the buffers go";
  kxp::CloseObject(event);
  kxp::CloseObject(event62);
  kxp::CloseMessageListener(listener);
}

// An audio database rebuilt from one clip of the recording folder of group
// 0, which this test puts into the Windows folder's "KesMulti.ini" and
// takes out again. The only test that repairs audio channel 63.
TEST_F(PackExportsTest, RepairsNowThroughTheLibrary) {
  // The Windows folder may or may not end in a separator, so one is added only where it is
  // lacking.
  const std::string ini = kxp::WindowsFolder() + (kxp::WindowsFolder().back() == '\\' ? "" : "\\") + "KesMulti.ini";
  const std::string rec = dir_.MakeFolder("rec");
  // One recording location for group 0, entry 0. The repair looks for clips there, so both entries
  // are written before it is called.
  kxp::ProfileWriteString("General", "GP0LogLocationNum", "1", ini.c_str());
  kxp::ProfileWriteString("General", "GP0LogEntry0", rec.c_str(), ini.c_str());
  const std::string day = dir_.MakeFolder("rec\\Aud63\\0101");
  const kxtest::ClipTime start = kxtest::ClipTime::Parse("20240101080000000");
  // The file name carries the 17 digits of the start and then the channel as 063. The rebuilt
  // record below must hold the 17 digits alone.
  ASSERT_TRUE(kxtest::WriteFileBytes(day + "Event20240101080000000063.wav", kxtest::BuildWav(kxtest::RecorderWav(start, 5))));
  const std::string db = dir_.MakeFolder("db");
  const std::string path = db + "Aud63.db";
  kxtest::DbBuilder b(kxtest::DbType::kAudio, 63);
  // A deleted record of another year with no file behind it. It gives the repair something to
  // throw away, so a single record of 2024 afterwards proves that the list came from the folder.
  b.AddClip("20230101080000000", "20230101080500000", kxtest::Clip().Status(0));
  ASSERT_TRUE(b.WriteTo(path));

  {
    // The inner block ends the library's use before the recording entries are taken out of the ini
    // file.
    PackLibrary lib;
    ASSERT_TRUE(lib.ok());
    kxp::MessageListener* listener = kxp::OpenMessageListener();
    ASSERT_NE(listener, nullptr);
    const uint32_t message = kxp::RegisterMessage("KxRepairDB_Message");
    kxp::Handle event = kxp::OpenEventObject("KestrelonRepairDBFromBrandeckAud63", nullptr);
    ASSERT_NE(event, nullptr);
    kxp::WaitOne(event, 0);
    // The 1 asks for the repair at once, as in the pack test, so no thread has to be running.
    EXPECT_EQ(lib.repairByNameEx(path.c_str(), 1), 1);
    EXPECT_EQ(kxp::WaitOne(event, 10000), kxp::WaitStatus::kSignaled);
    uintptr_t w = 0;
    intptr_t l = -1;
    bool seen = false;
    while (!seen && kxp::WaitForMessage(listener, message, 10000, &w, &l)) seen = w == (1u << 30) && l == 3;
    EXPECT_TRUE(seen);
    const kx::DbHeader header = HeaderOf(path);
    EXPECT_EQ(header.recordCount, 1);
    EXPECT_EQ(header.activeCount, 1);
    const std::string bytes = kxtest::ReadFile(path);
    // One record of 352 bytes follows the 32 of the header. The size is asserted first because the
    // decoder reads through a bare pointer.
    ASSERT_GE(bytes.size(), 32u + 352);
    EXPECT_EQ(kx::DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + 32).fileName,
              "20240101080000000");
    const std::string report = Report(lib, "Repair");
    EXPECT_NE(report.find("Audio( 63 ) repair db at "), std::string::npos) << report;
    EXPECT_NE(report.find("App start repair a db ( " + path + " ) at "), std::string::npos);
    kxp::CloseObject(event);
    kxp::CloseMessageListener(listener);
  }
  // A null value removes the entry, so the later tests of this process see no recording folder of
  // a test that is over.
  kxp::ProfileWriteString("General", "GP0LogLocationNum", nullptr, ini.c_str());
  kxp::ProfileWriteString("General", "GP0LogEntry0", nullptr, ini.c_str());
}

}  // namespace
