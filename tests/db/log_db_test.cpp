/*
 * Runs CLogDBM against database files built on disk: attaching, header repair, locking, scanning,
 * writing and detaching, then the same under contention from other processes. The usual path is
 * that a DbBuilder writes a file, Attach learns the channel and settles the header, OpenForUse
 * takes the header mutex and opens the file, and CloseLogDB gives the lock back. Return codes are
 * then compared with the bytes on disk. Refused opens, reads and writes come from the kxp fault
 * hooks, which the fixture resets after each test. Cross-process tests start this same program
 * with a --kx-child argument and learn the outcome from named events and exit codes.
 */
#include "db/log_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/kx_mutex.h"
#include "base/named_objects.h"
#include "base/settings_folders.h"
#include "db/event_item.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbType;

// The flag set for tests that call OpenLogDB directly. Attach uses the same value, as the trace of
// its failed open prints it.
constexpr unsigned kLive = CLogDBM::kFlagsLive;

// Mutex names are machine-wide: a channel of our own keeps parallel test
// programs out of each other's locks.
int OwnChannel(int offset = 0) { return 100 + static_cast<int>(kxp::CurrentProcessId() % 20000) * 4 + offset; }

// The digits are what Attach reads back as the channel, so the file name also decides which mutex
// is locked. Process id 7 gives OwnChannel 100 + 7 * 4 = 128 and thus "Cam128.db"; offsets 1 to 3
// reach 131, and the next id starts at 132.
std::string CamName(int channel) { return "Cam" + std::to_string(channel) + ".db"; }

// The result of the read is dropped, so a file that cannot be read is noticed through the size or
// the bytes a test compares.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::vector<uint8_t> b;
  kxtest::ReadFileBytes(path, &b);
  return b;
}

// Decodes what is stored in the file, unlike d.header, which is the copy in memory. Comparing the
// two tells a correction that was written back from one made in memory only. Below 32 bytes there
// is no whole header and a default one is returned.
kx::DbHeader HeaderOf(const std::string& path) {
  std::vector<uint8_t> b = Bytes(path);
  if (b.size() < 32) return kx::DbHeader();
  return kx::DecodeDbHeader(b.data());
}

// A camera database of n clips a minute apart.
DbBuilder Clips(int n, int channel, DbType type = DbType::kCamera) {
  // Clip 0 runs from 10:00:00.000 to 10:00:59.000 and clip 1 starts at 10:01:00.000, so the names,
  // which are the start times, differ. In a camera file record i lies at 32 + 352 * i.
  DbBuilder db(type, channel);
  db.AddClips(static_cast<size_t>(n), "20070315100000000", 60000, 59000);
  return db;
}

// Sets an environment variable for one scope. The restore sits in the destructor because a failed
// ASSERT returns from the test early, and the changed value would otherwise reach the tests that
// follow.
struct EnvGuard {
  std::string name, saved;
  EnvGuard(const std::string& n, const std::string& value) : name(n), saved(kxp::GetEnv(n)) { kxp::SetEnv(n, value); }
  ~EnvGuard() { kxp::SetEnv(name, saved); }
};

// Every test gets a module folder of its own, so that "KesDumpMutex.ini"
// is only what the test writes.
class LogDbTest : public ::testing::Test {
 protected:
  // The current folders are saved before the change, and only the module folder is replaced, so
  // the other folders keep their values during the test.
  void SetUp() override {
    saved_ = kx::SettingsFolders();
    kx::SettingsFolderSet f = saved_;
    f.module = dir_.MakeFolder("module");
    kx::SetSettingsFolders(f);
  }
  // A failed ASSERT can leave a test with a fault still armed. Resetting here keeps it from
  // striking the file calls of the next test.
  void TearDown() override {
    kxp::ResetFaults();
    kx::SetSettingsFolders(saved_);
  }
  // Built from ModuleFolder() rather than from dir_, so the test writes the ini through the same
  // setting that SetUp changed. The name is appended without a separator, so the folder has to end
  // in one.
  std::string DumpIni() const { return kx::ModuleFolder() + "KesDumpMutex.ini"; }

  // Google Test builds a new fixture object for each test, so this folder is new each time and
  // file names such as "Cam3.db" can be used again.
  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_;
};

// ---- channel ------------------------------------------------------------------

TEST_F(LogDbTest, ChannelNamesAndDates) {
  CLogDBM d;
  // The dates are filled in first so that the check after SetChannel shows it clears them, and not
  // that they were empty from the start.
  d.fromDate = "20070101";
  d.toDate = "20070102";
  EXPECT_EQ(1, d.SetChannel(1, 7));
  EXPECT_EQ("Audio 7", d.channelName);
  EXPECT_TRUE(d.fromDate.empty() && d.toDate.empty());
  d.SetName("Gate");
  char buf[16];
  d.GetChannelName(buf, sizeof buf);
  EXPECT_STREQ("Gate", buf);
  // A size of 3 leaves room for two characters and the terminator, so "Gate" is cut to "Ga" and
  // still ends properly.
  d.GetChannelName(buf, 3);
  EXPECT_STREQ("Ga", buf);
  // SetChannel was called with the audio flag, yet the name made up for an empty one has the
  // "Camera" wording, not "Audio 7".
  d.SetName(nullptr);
  d.GetChannelName(buf, sizeof buf);
  EXPECT_STREQ("Camera 7", buf);  // an empty name reads as the camera form
  d.fromDate = "x";
  d.ResetChannel();
  EXPECT_EQ(0, d.channel);
  EXPECT_EQ(0, d.isAudio);
  EXPECT_TRUE(d.channelName.empty() && d.fromDate.empty());
}

// ---- attach -------------------------------------------------------------------

TEST_F(LogDbTest, AttachLearnsChannelKindRoleAndMutexNameFromThePath) {
  // Expected results for one file name. The extension decides role: .db gives 0, .pk and .pd give
  // 128, .rd gives 255 and .tmp gives 512, whatever the case of the letters. mutexFormat holds the
  // finished mutex name, with no placeholder in it. Number parsing stops at the first character
  // that does not fit, so "CAM12A" is 12 and "Aud2.5" is 2, while "CAM-1" keeps its sign.
  struct Case {
    const char* file;
    int isAudio, channel, isBackup, role;
    const char* mutexFormat;
  } cases[] = {
      {"CAM12.DB", 0, 12, 0, 0, "KestrelonUpdateDatabaseHeaderByYrn 12 local"},
      {"aud3.db", 1, 3, 0, 0, "KestrelonUpdateAudioDatabaseHeaderByYrn 3 local"},
      {"Backup5.db", 0, 5, 1, 0, "KestrelonUpdateDatabaseHeaderByYrn 5 local"},
      {"BackupA6.db", 1, 6, 1, 0, "KestrelonUpdateAudioDatabaseHeaderByYrn 6 local"},
      {"Cam7.pk", 0, 7, 0, 128, "KestrelonUpdateDatabaseHeaderByYrn 7 local"},
      {"Cam8.PD", 0, 8, 0, 128, "KestrelonUpdateDatabaseHeaderByYrn 8 local"},
      {"Cam9.rd", 0, 9, 0, 255, "KestrelonUpdateDatabaseHeaderByYrn 9 local"},
      {"CAM1.TMP", 0, 1, 0, 512, "KestrelonUpdateDatabaseHeaderByYrn 1 local"},
      // The number as the C library reads it: a peer locks the same name.
      {"CAM12A.DB", 0, 12, 0, 0, "KestrelonUpdateDatabaseHeaderByYrn 12 local"},
      {"Aud2.5.db", 1, 2, 0, 0, "KestrelonUpdateAudioDatabaseHeaderByYrn 2 local"},
      {"CAM-1.DB", 0, -1, 0, 0, "KestrelonUpdateDatabaseHeaderByYrn -1 local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir_.Path(c.file);
    // The builder gets the kind the name stands for, so content and name agree and Attach has
    // nothing to repair; that is why code 0 is required below.
    DbBuilder(c.isBackup ? (c.isAudio ? DbType::kBackupAudio : DbType::kBackup)
                         : (c.isAudio ? DbType::kAudio : DbType::kCamera),
              c.channel)
        .WriteTo(path);
    CLogDBM d;
    // Channel -1 asks Attach to take both the channel and the audio flag from the file name.
    ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
    EXPECT_EQ(c.isAudio, d.isAudio);
    EXPECT_EQ(c.channel, d.channel);
    EXPECT_EQ(c.isBackup, d.isBackup);
    EXPECT_EQ(c.role, d.fileRole);
    EXPECT_STREQ("local", d.GetHost());
    EXPECT_EQ(kx::ParseDbPath(path).upperPath, d.path);
    ASSERT_TRUE(d.headerMutex);
    EXPECT_EQ(c.mutexFormat, d.headerMutex->name);
    // The static function must give the same name as the attached object. Later tests rely on this
    // when they lock the mutex from another thread or process without attaching.
    EXPECT_EQ(c.mutexFormat, CLogDBM::HeaderMutexName(c.isAudio, c.channel, "local"));
    EXPECT_FALSE(d.IsOpen());  // attach leaves the file closed
    EXPECT_EQ(0, d.headerMutex->lockCount);
  }
}

TEST_F(LogDbTest, AttachWithAChannelOverridesTheName) {
  std::string path = dir_.Path("Cam4.db");
  Clips(1, 4).WriteTo(path);
  CLogDBM d;
  // The arguments win over the name: the file says camera 4, the object becomes audio 9. The mutex
  // follows the arguments too, so this object and one attached by name to the same file would lock
  // different mutexes.
  ASSERT_EQ(0, d.Attach(path.c_str(), 9, 1, 0, nullptr));
  EXPECT_EQ(9, d.channel);
  EXPECT_EQ(1, d.isAudio);
  EXPECT_EQ("Audio 9", d.channelName);
  EXPECT_EQ("KestrelonUpdateAudioDatabaseHeaderByYrn 9 local", d.headerMutex->name);
}

TEST_F(LogDbTest, AttachRefusesOtherExtensionsAndMissingFiles) {
  kxtest::TraceCapture trace;
  // The file exists and is a valid database, so code 2 can only come from its extension.
  std::string bak = dir_.Path("CAM1.BAK");
  Clips(1, 1).WriteTo(bak);
  CLogDBM d;
  EXPECT_EQ(2, d.Attach(bak.c_str(), -1, 0, 0, nullptr));
  EXPECT_FALSE(d.IsAttached());
  EXPECT_EQ(0, trace.Count("OpenLogDB - Into"));  // refused before any open

  // The extension is accepted here, so the same code 2 now comes after a real open attempt, which
  // leaves its own trace line with the upper-case path and the flags.
  std::string missing = dir_.Path("Cam2.db");
  EXPECT_EQ(2, d.Attach(missing.c_str(), -1, 0, 0, nullptr));
  EXPECT_FALSE(d.IsAttached());
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] OpenLogDB - Open File Fail. ( File : " +
                             kx::ParseDbPath(missing).upperPath + ", Flag : " + std::to_string(kLive) + " )\n"));
  EXPECT_FALSE(kxtest::FileExists(missing));
  EXPECT_EQ(2, d.Attach(nullptr, -1, 0, 0, nullptr));

  // With create the file is made, with a fresh header.
  EXPECT_EQ(0, d.Attach(missing.c_str(), -1, 0, 1, nullptr));
  // A new camera file is the bare 32-byte header, with no name block and no records.
  EXPECT_EQ(32u, Bytes(missing).size());
}

TEST_F(LogDbTest, AttachRepairsAHeaderThatDisagreesWithTheLength) {
  // 5 whole records and 100 bytes of a sixth; the header says 7, 6 active.
  std::string path = dir_.Path("Cam3.db");
  DbBuilder db = Clips(5, 3);
  // The length is 32 + 5 * 352 + 100 = 1892. Taking off the header and dividing by 352 gives 5
  // whole records with 100 bytes left over, so the stored 7 and 6 both have to give way to 5.
  db.SetRecordCount(7).SetActiveCount(6).AppendTail(std::vector<uint8_t>(100, 0x41));
  db.WriteTo(path);
  ASSERT_EQ(32u + 352 * 5 + 100, Bytes(path).size());
  CLogDBM d;
  // Code 1 means attached after a correction, while 0 means count and length already agreed.
  EXPECT_EQ(1, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_EQ(5, d.header.recordCount);
  EXPECT_EQ(5, d.header.activeCount);
  kx::DbHeader stored = HeaderOf(path);
  EXPECT_EQ(5, stored.recordCount);
  EXPECT_EQ(5, stored.activeCount);
  EXPECT_EQ(32u, stored.dataOffset);
  // The records and the torn tail stay as they are: attaching again repairs
  // to the same header.
  std::vector<uint8_t> repaired = Bytes(path);
  EXPECT_EQ(32u + 352 * 5 + 100, repaired.size());
  // The code is 1 again even though the stored count is right by now: the 100 stray bytes still
  // keep the length from matching it. Repairing twice must not change the file a second time.
  EXPECT_EQ(1, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_EQ(repaired, Bytes(path));
}

// Damaged headers and files: each attaches with a defined code, a scan ends,
// and nothing beyond the header is written.
TEST_F(LogDbTest, DamagedHeadersGetADefinedAnswer) {
  // The code depends on count, offset and length. A wrong activeCount alone gives code 0, and a
  // wrong count or an absurd offset gives 1 with the four records found again. For "cut
  // mid-record" the length is 32 + 704 + 17 = 753, which holds two whole records. A file cut to 20
  // bytes has no header to correct, so it gets a new one and counts as code 0.
  struct Case {
    const char* what;
    int32_t recordCount, activeCount;
    uint32_t dataOffset;
    size_t truncateTo;  // 0: whole
    int code;
    int32_t wantCount;  // records after attach
    int wantValid;      // records ReadNextValid finds
  } cases[] = {
      {"consistent", 4, 4, 32, 0, 0, 4, 4},
      {"negative count", -5, 4, 32, 0, 1, 4, 4},
      {"absurd count", 0x7fffffff, 4, 32, 0, 1, 4, 4},
      {"negative active", 4, -3, 32, 0, 0, 4, 4},
      {"absurd active", 4, 0x7fffffff, 32, 0, 0, 4, 4},
      {"offset 0 read as 32", 4, 4, 0, 0, 0, 4, 4},
      {"absurd offset", 4, 4, 0xFFFFFFF0u, 0, 1, 4, 4},
      {"negative-looking offset", 4, 4, 0x80000000u, 0, 1, 4, 4},
      {"cut mid-record", 4, 4, 32, 32 + 352 * 2 + 17, 1, 2, 2},
      {"cut inside the header", 4, 4, 32, 20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.Path(CamName(OwnChannel()));
    DbBuilder db = Clips(4, OwnChannel());
    db.SetRecordCount(c.recordCount).SetActiveCount(c.activeCount).SetDataOffset(c.dataOffset);
    if (c.truncateTo) db.TruncateTo(c.truncateTo);
    ASSERT_TRUE(db.WriteTo(path));
    std::vector<uint8_t> before = Bytes(path);
    CLogDBM d;
    ASSERT_EQ(c.code, d.Attach(path.c_str(), -1, 0, 0, nullptr));
    EXPECT_EQ(c.wantCount, d.header.recordCount);
    std::vector<uint8_t> after = Bytes(path);
    // The one case that changes length: 20 bytes grow to a whole header. In the other cases the
    // file has at least 32 bytes and must keep its size.
    if (c.truncateTo == 20) {
      EXPECT_EQ(32u, after.size());  // a fresh header replaces the stub
    } else {
      ASSERT_EQ(before.size(), after.size());
      // The first 32 bytes are left out of the comparison because the repair may rewrite them;
      // records and stray bytes behind them must be untouched.
      EXPECT_TRUE(std::equal(before.begin() + 32, before.end(), after.begin() + 32));
    }
    ASSERT_EQ(1, d.OpenForUse(1000, 0));
    EventItem2 item;
    // The limit of 100 in the loop turns a scan that does not end into a wrong count instead of a
    // hanging test.
    int valid = 0;
    while (d.ReadNextValid(&item, 1, 0) && valid < 100) ++valid;
    EXPECT_EQ(c.wantValid, valid);
    d.CloseLogDB();
  }
}

TEST_F(LogDbTest, ReadOnlyDatabasesAreNeverWritten) {
  // Makes drive Z report itself as a CD. This works only if the temporary folder lies on Z, which
  // the next line makes sure of before anything else is tested.
  EnvGuard cd("KXDBMAN_DRIVE_Z_TYPE", "cdrom");
  ASSERT_EQ(kxp::kDriveCdRom, kxp::DriveType(dir_.path()));
  // A header that disagrees with the length is corrected in memory only, so
  // a backup disc with a torn last record still plays its whole records.
  struct Case {
    // Stored counts of 9 and 1 both end up as 3, because the length decides: 292 + 3 * 352 = 1348
    // bytes. With 100 stray bytes the whole records are still 3.
    const char* what;
    int32_t recordCount;  // -1: as built
    size_t tail;          // stray bytes after the records
    bool stub;
    int code;
    int32_t wantCount;
    int wantValid;
  } cases[] = {{"whole", -1, 0, false, 0, 3, 3},
               {"count too high", 9, 0, false, 1, 3, 3},
               {"count too low", 1, 0, false, 1, 3, 3},
               {"torn last record", -1, 100, false, 1, 3, 3},
               {"stub", -1, 0, true, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.Path("Backup2.db");
    DbBuilder db = Clips(3, 2, DbType::kBackup);
    if (c.recordCount >= 0) db.SetRecordCount(c.recordCount);
    if (c.tail) db.AppendTail(std::vector<uint8_t>(c.tail, 0x5A));
    // On a writable drive a file this short would get a new header. Here it has to stay at ten
    // bytes, with the empty header held in memory only.
    if (c.stub) db.TruncateTo(10);
    ASSERT_TRUE(db.WriteTo(path));
    std::vector<uint8_t> before = Bytes(path);
    CLogDBM d;
    EXPECT_EQ(c.code, d.Attach(path.c_str(), -1, 0, 0, nullptr));
    EXPECT_EQ(before, Bytes(path));
    EXPECT_EQ(1, d.OpenForUse(1000, 0));
    EXPECT_EQ(1, d.readOnly);
    EXPECT_EQ(c.wantCount, d.header.recordCount);
    // This holds for the ten-byte stub as well, where neither the offset nor the channel name can
    // come from the file and both have to follow from the backup kind and the channel.
    EXPECT_EQ(292u, kx::EffectiveDataOffset(d.header.dataOffset));
    EXPECT_EQ("Camera 2", d.channelName);  // read back from the name block
    EventItem2 item;
    int valid = 0;
    while (d.ReadNextValid(&item, 1, 0) && valid < 100) ++valid;
    EXPECT_EQ(c.wantValid, valid);
    EXPECT_EQ(0, d.WriteHeader());
    uint8_t rec[352] = {};
    // Offset 292 is the start of the first record, a position that is valid in the cases with
    // records, and the file is open, so it is the read-only state that refuses the write.
    EXPECT_EQ(0, d.WriteRecordAt(292, rec, 0));
    d.CloseLogDB();
    EXPECT_EQ(0, d.OpenForUse(1000, 1));  // nothing is created on a CD
    item.Reset();
    // The item names a file and a folder and is marked valid, and AppendRecord gets the path
    // directly. Going around OpenForUse must not get around the read-only drive.
    item.fileName = "20070315110000000";
    item.folder = "D:\\REC\\";
    item.status = 1;
    EXPECT_EQ(0, d.AppendRecord(path.c_str(), &item, 0));
    EXPECT_EQ(before, Bytes(path));
  }
}

// A caller that only reads gets what a writable file would have been
// corrected to, without a byte of the file changing.
TEST_F(LogDbTest, ForcedReadOnlyCorrectsInMemoryOnly) {
  struct Case {
    const char* what;
    int records;
    int32_t recordCount;  // -1: as built
    size_t tail;
    size_t truncateTo;  // 0: whole
  } cases[] = {{"cut off mid-record", 103, -1, 0, 32 + 50 * 352 + 100},
               {"empty", 0, -1, 0, 1},
               {"count too high", 3, 9, 0, 0},
               {"count too low", 103, 90, 0, 0},
               {"partial last record", 4, -1, 200, 0},
               {"stray bytes", 5, -1, 100, 0},
               {"whole", 4, -1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int ch = OwnChannel();
    DbBuilder db = Clips(c.records, ch);
    if (c.recordCount >= 0) db.SetRecordCount(c.recordCount);
    if (c.tail) db.AppendTail(std::vector<uint8_t>(c.tail, 0x33));
    // A truncateTo of 1 stands for cutting to zero bytes, since 0 is already taken for "leave
    // whole". The first case cuts to 32 + 50 * 352 + 100 bytes, which leaves 50 of its 103 records
    // whole.
    if (c.truncateTo) db.TruncateTo(c.truncateTo == 1 ? 0 : c.truncateTo);
    // Two equal copies with the same file name in different folders: one is attached in the normal
    // way and may be repaired, the other must come to the same answers without a write.
    const std::string readPath = dir_.Path("ro\\" + CamName(ch)), writePath = dir_.Path("rw\\" + CamName(ch));
    ASSERT_TRUE(kxp::CreateFolderTree(dir_.Path("ro"), nullptr) && kxp::CreateFolderTree(dir_.Path("rw"), nullptr));
    ASSERT_TRUE(db.WriteTo(readPath));
    ASSERT_TRUE(db.WriteTo(writePath));
    const std::vector<uint8_t> before = Bytes(readPath);

    CLogDBM writable;
    const int writableCode = writable.Attach(writePath.c_str(), -1, 0, 0, nullptr);
    ASSERT_TRUE(writableCode == 0 || writableCode == 1) << writableCode;
    CLogDBM reader;
    // Has to be set before Attach, because Attach itself is the step that would write the
    // corrected header.
    reader.forceReadOnly = 1;
    EXPECT_EQ(writableCode, reader.Attach(readPath.c_str(), -1, 0, 0, nullptr));
    EXPECT_EQ(before, Bytes(readPath));
    // Both files carry the same channel and so the same mutex name. Opening them together works
    // because one thread may take that mutex again while it holds it.
    for (CLogDBM* d : {&writable, &reader}) ASSERT_EQ(1, d->OpenForUse(1000, 0));
    EXPECT_EQ(1, reader.readOnly);
    EXPECT_EQ(0, writable.readOnly);
    EXPECT_EQ(writable.header.recordCount, reader.header.recordCount);
    EXPECT_EQ(writable.header.activeCount, reader.header.activeCount);
    EXPECT_EQ(writable.header.dataOffset, reader.header.dataOffset);
    EventItem2 a, b;
    int valid = 0;
    for (;;) {
      // The two scans move in step and must give the same offset on every call, including the
      // final 0. The largest case has 103 records, so passing 200 means a scan that does not end.
      const uint64_t at = writable.ReadNextValid(&a, 1, 0);
      EXPECT_EQ(at, reader.ReadNextValid(&b, 1, 0));
      if (!at || ++valid > 200) break;
      EXPECT_EQ(a.fileName, b.fileName);
    }
    EXPECT_EQ(0, reader.WriteHeader());
    for (CLogDBM* d : {&writable, &reader}) d->CloseLogDB();
    // Detached and attached again, the object still only reads.
    reader.Detach(0);
    reader.Attach(readPath.c_str(), -1, 0, 0, nullptr);
    // Asking to create does not lift the restriction: the open is refused with 0 and the bytes
    // stay the same.
    EXPECT_EQ(0, reader.OpenForUse(1000, 1));
    EXPECT_EQ(before, Bytes(readPath));
  }
}

TEST_F(LogDbTest, BackupsElsewhereAreWritable) {
  std::string path = dir_.Path("Backup2.db");
  // The same kind of file as on the CD, but on an ordinary drive. The name is chosen to differ
  // from the default "Camera 2", which shows that it is read from the name block.
  Clips(3, 2, DbType::kBackup).SetChannelName("Front door").WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EXPECT_EQ(0, d.readOnly);
  EXPECT_EQ("Front door", d.channelName);
  EXPECT_EQ(292u, d.header.dataOffset);
  d.CloseLogDB();
  // Create on an existing backup keeps its records.
  ASSERT_EQ(1, d.OpenForUse(1000, 1));
  EXPECT_EQ(3, d.header.recordCount);
  d.CloseLogDB();
  // A backup starts its records at 292, which is the 32-byte header plus a 260-byte name block, so
  // three records end at 1348.
  EXPECT_EQ(292u + 3 * 352, Bytes(path).size());
}

// A share "\\SERVER\<share>\": natively through KXDBMAN_UNC_ROOT, under wine
// through the prefix's unc folder.
class UncShare {
 public:
  explicit UncShare(const kxtest::TempDir& dir) {
    // The process id in the share name keeps test programs that run at the same time out of each
    // other's folder.
    share_ = "REC" + std::to_string(kxp::CurrentProcessId());
    std::string prefix = kxp::GetEnv("WINEPREFIX");
#ifdef _WIN32
    if (!prefix.empty()) {
      folder_ = kxp::ToWindowsPath(prefix) + "\\dosdevices\\unc\\SERVER\\" + share_ + "\\";
      kxp::CreateFolderTree(folder_, nullptr);
      cleanup_ = kxp::ToWindowsPath(prefix) + "\\dosdevices\\unc\\SERVER\\" + share_;
    }
#else
    (void)prefix;
    // In a native run the share is a folder below the test's own temporary folder. The variable
    // names the folder that holds SERVER, so "\\SERVER\<share>" leads to "unc\SERVER\<share>"
    // inside it.
    std::string root = dir.MakeFolder("unc");
    std::string native;
    kxp::ToNativePath(root, &native);
    env_.reset(new EnvGuard("KXDBMAN_UNC_ROOT", native));
    folder_ = dir.MakeFolder("unc\\SERVER\\" + share_);
#endif
  }
  // cleanup_ is filled only under wine, where the folder lies in the prefix and outside the
  // temporary folder. In a native run it is empty and TempDir removes the files.
  ~UncShare() {
    if (!cleanup_.empty()) kxp::ShellDelete(cleanup_, nullptr);
  }
  // Local folder holding the share's files ("" when there is no share).
  const std::string& folder() const { return folder_; }
  // The network form of the path. Tests place files through folder() and open them through this,
  // so that the host is parsed from the path.
  std::string Path(const std::string& file) const { return "\\\\SERVER\\" + share_ + "\\" + file; }

 private:
  std::string share_, folder_, cleanup_;
  // A pointer because the value is known only after the constructor has made the folder. It lives
  // as long as the share, so the variable is restored when the share goes away, and it stays null
  // under wine.
  std::unique_ptr<EnvGuard> env_;
};

TEST_F(LogDbTest, DatabasesOnAnotherHostAreReadOnly) {
  UncShare share(dir_);
  // On Windows without a wine prefix no share can be set up and the folder stays empty, which
  // stops the test here.
  ASSERT_FALSE(share.folder().empty());
  ASSERT_TRUE(Clips(2, 3, DbType::kAudio).WriteTo(share.folder() + "AUD3.DB"));
  std::string path = share.Path("AUD3.DB");
  // Read through the network path on purpose: the size check below proves that the share resolves
  // before CLogDBM is tried on it.
  std::vector<uint8_t> before = Bytes(path);
  ASSERT_EQ(32u + 2 * 352, before.size());
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_STREQ("SERVER", d.GetHost());
  EXPECT_EQ(1, d.isAudio);
  EXPECT_EQ(3, d.channel);
  // The host is part of the mutex name, so a file reached through the share does not lock the same
  // mutex as a local file of the same channel.
  EXPECT_EQ("KestrelonUpdateAudioDatabaseHeaderByYrn 3 SERVER", d.headerMutex->name);
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EXPECT_EQ(1, d.readOnly);
  EXPECT_EQ(0, d.WriteHeader());
  d.CloseLogDB();

  // A mismatch is corrected in memory only: the file stays as it is and its
  // whole record is read.
  std::vector<uint8_t> cut = before;
  // 736 - 10 = 726 bytes, and (726 - 32) / 352 leaves one whole record. The header still says 2,
  // hence code 1 below.
  cut.resize(cut.size() - 10);
  kxtest::WriteFileBytes(share.folder() + "AUD3.DB", cut);
  EXPECT_EQ(1, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_EQ(cut, Bytes(path));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EXPECT_EQ(1, d.header.recordCount);
  EventItem2 item;
  EXPECT_EQ(32u, d.ReadNextValid(&item, 1, 0));
  EXPECT_EQ(0u, d.ReadNextValid(&item, 1, 0));
  d.CloseLogDB();
  EXPECT_EQ(cut, Bytes(path));
}

// ---- lock tracing -------------------------------------------------------------

TEST_F(LogDbTest, LockTracingFollowsTheDumpIni) {
  const int ch = OwnChannel();
  std::string tag = CLogDBM::LockTraceTag(false, ch);
  // The tag serves twice: it marks the lines sent to the debugger, and it is the section name
  // under which lock records are written to the ini.
  EXPECT_EQ("$RL-235$ Cam " + std::to_string(ch) + " MDB", tag);
  EXPECT_EQ("$RL-235$ Aud 3 MDB", CLogDBM::LockTraceTag(true, 3));
  // Only "1" and "2" turn tracing on: "1" sends four lines to the debugger for an open and close,
  // "2" writes to the ini instead. The value "3" does nothing, and a .tmp file is not traced with
  // either setting.
  struct Case {
    const char* value;
    const char* file;
    int debuggerLines;  // per open and close
    bool iniRecords;
  } cases[] = {{nullptr, "Cam", 0, false},   {"0", "Cam", 0, false}, {"1", "Cam", 4, false},
               {"2", "Cam", 0, true},        {"3", "Cam", 0, false}, {"1", "TMP", 0, false},
               {"2", "TMP", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "none") + " " + c.file);
    kxp::ProfileWriteString("Dump", "DBMutex", c.value, DumpIni().c_str());
    // All cases share one ini, so the section is cleared first; otherwise the lines recorded for
    // an earlier "2" would be found by the cases that expect none.
    kxp::ProfileWriteString(tag.c_str(), nullptr, nullptr, DumpIni().c_str());
    // The .tmp name keeps the channel number and so the tag. A count of zero then comes from the
    // extension and not from looking for the wrong tag.
    std::string path = std::string(c.file) == "TMP" ? dir_.Path("Cam" + std::to_string(ch) + ".tmp")
                                                    : dir_.Path(CamName(ch));
    Clips(1, ch).WriteTo(path);
    CLogDBM d;
    ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
    // The capture starts after Attach, which opens and closes the file itself. Its lines would
    // otherwise add to the expected four.
    kxtest::TraceCapture trace;
    ASSERT_EQ(1, d.OpenForUse(1000, 0));
    d.CloseLogDB();
    EXPECT_EQ(c.debuggerLines, trace.Count(tag));
    if (c.debuggerLines) {
      EXPECT_EQ(1, trace.Count("$$$ [ 235-KX_Mutex ] Lock - " + tag + " Start Lock."));
      EXPECT_EQ(1, trace.Count("$$$ [ 235-KX_Mutex ] Unlock - " + tag + " Start Unlock."));
    }
    char key[64];
    // Records are stored under one key per thread, so a later line of the same thread replaces the
    // earlier one. After the close the unlock with a count of 0 is what remains.
    std::snprintf(key, sizeof key, "Thread-ID ( %d )", static_cast<int>(kxp::CurrentThreadId()));
    char line[512] = {};
    kxp::ProfileGetString(tag.c_str(), key, "", line, sizeof line, DumpIni().c_str());
    if (c.iniRecords)
      EXPECT_NE(nullptr, std::strstr(line, "Unlock Ret : 1, LockCnt : 0"));  // the thread's latest line
    else
      EXPECT_STREQ("", line);
  }
}

// ---- open ------------------------------------------------------------------------

TEST_F(LogDbTest, OpenTracesLocksAndSeeksToTheFirstRecord) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  kxtest::TraceCapture trace;
  ASSERT_EQ(1, d.OpenLogDB(kLive, 1000));
  EXPECT_EQ(1, d.headerMutex->lockCount);
  // After an open the file stands on the first record, so a scan can start without a Seek. The
  // length is 32 + 2 * 352 = 736.
  EXPECT_EQ(32u, d.file.GetPosition());
  EXPECT_EQ(32u + 2 * 352, d.fileLength);
  char line[400];
  std::snprintf(line, sizeof line, "$$$ [ 235-CLogDBM ] OpenLogDB - Into. ( ProcessID : %d, ThreadID : %d, File : '%s' )\n",
                static_cast<int>(kxp::CurrentProcessId()), static_cast<int>(kxp::CurrentThreadId()), d.path.c_str());
  EXPECT_TRUE(trace.Contains(line));
  d.CloseLogDB();
  EXPECT_EQ(0, d.headerMutex->lockCount);
  std::snprintf(line, sizeof line, "$$$ [ 235-CLogDBM ] CloseLogDB - Exit. ( ProcessID : %d, ThreadID : %d, File : '%s' )\n",
                static_cast<int>(kxp::CurrentProcessId()), static_cast<int>(kxp::CurrentThreadId()), d.path.c_str());
  EXPECT_TRUE(trace.Contains(line));

  // Closing again has no lock to give back.
  trace.Clear();
  // A second close must leave the count at 0. If it went below, the next lock and unlock pair
  // would no longer balance.
  d.CloseLogDB();
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] CloseLogDB - Unlock Fail.\n"));
  EXPECT_EQ(0, d.headerMutex->lockCount);

  // Without a mutex there is nothing to lock or unlock.
  CLogDBM bare;
  // This object was not attached and has no header mutex, so the open fails at the lock, before it
  // looks for a file. Closing it must cope with the same null pointer.
  trace.Clear();
  EXPECT_EQ(0, bare.OpenLogDB(kLive, 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] Lock - Error ! ( NULL )\n"));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] OpenLogDB - Lock Fail.\n"));
  bare.CloseLogDB();
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] Unlock - Error ! ( NULL )\n"));
}

TEST_F(LogDbTest, AFailedOpenGivesTheLockBack) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  // The file itself, then the header read.
  kxp::FailNth(kxp::FaultOp::kOpen, 1);
  EXPECT_EQ(0, d.OpenForUse(1000, 0));
  EXPECT_EQ(0, d.headerMutex->lockCount);
  // The open succeeds this time and the first read fails, so both the file and the lock have to be
  // given back. The next open, after the faults are lifted, shows that neither was left behind.
  kxp::FailNth(kxp::FaultOp::kRead, 1);
  EXPECT_EQ(0, d.OpenForUse(1000, 0));
  EXPECT_EQ(0, d.headerMutex->lockCount);
  EXPECT_FALSE(d.IsOpen());
  kxp::ResetFaults();
  EXPECT_EQ(1, d.OpenForUse(1000, 0));
  d.CloseLogDB();
}

// The recorder holds the file share-exclusive for the few milliseconds of
// an append: an open refused by that sharing is tried again for a while,
// never past a finite lock timeout; any other refusal fails at once.
TEST_F(LogDbTest, AnOpenRefusedBySharingIsTriedAgain) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  // The fault strikes the first open and, when persistent, the later ones as well. lockTimeout
  // also limits the retries: with 0 the first refusal is final, with 150 a lasting refusal ends in
  // failure, and with no limit a single refusal is overcome. Access denied is not retried even
  // when there is no limit.
  struct Case {
    const char* what;
    int32_t osError;
    bool persistent;
    int32_t lockTimeout;
    int opened;
    bool triedAgain;
  } cases[] = {
      {"sharing, once", kxp::kErrSharingViolation, false, CLogDBM::kWaitForever, 1, true},
      {"sharing, once, short timeout", kxp::kErrSharingViolation, false, 300, 1, true},
      {"sharing, to the end of the timeout", kxp::kErrSharingViolation, true, 150, 0, true},
      {"sharing, no time to wait", kxp::kErrSharingViolation, true, 0, 0, false},
      {"access denied", kxp::kErrAccessDenied, false, CLogDBM::kWaitForever, 0, false},
  };
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxp::ResetFaults();
    kxp::FailNth(kxp::FaultOp::kOpen, 1, c.persistent, c.osError);
    EXPECT_EQ(c.opened, d.OpenForUse(c.lockTimeout, 0));
    // One call means the first refusal was final, and more than one means the open was retried.
    // The exact number depends on timing, so it is not checked.
    const uint64_t calls = kxp::FaultCallCount(kxp::FaultOp::kOpen);
    if (c.triedAgain)
      EXPECT_GT(calls, 1u);
    else
      EXPECT_EQ(1u, calls);
    EXPECT_EQ(c.opened != 0, d.IsOpen());
    if (c.opened) {
      // A success after a retry has to be a complete open with the header read, not just an open
      // file.
      EXPECT_EQ(2, d.header.recordCount);
      d.CloseLogDB();
    }
    EXPECT_EQ(0, d.headerMutex->lockCount);
  }
}

TEST_F(LogDbTest, AFailedRepairWriteIsCode3) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(2, OwnChannel());
  // A count of 5 over two records forces Attach to write a corrected header, which gives the write
  // fault something to hit. The file has to stay byte for byte as it was.
  db.SetRecordCount(5);
  db.WriteTo(path);
  std::vector<uint8_t> before = Bytes(path);
  CLogDBM d;
  kxp::FailNth(kxp::FaultOp::kWrite, 1);
  EXPECT_EQ(3, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_FALSE(d.IsOpen());
  // Unlike code 2, code 3 leaves the object attached. The lock and the file are given back all the
  // same.
  ASSERT_TRUE(d.IsAttached());
  EXPECT_EQ(0, d.headerMutex->lockCount);
  EXPECT_EQ(before, Bytes(path));
}

// Counts the drive-lock calls of the file wrapper.
class CountingDriveLock : public KX_DriveLock {
 public:
  // A nonzero on takes the lock and 0 gives it back, and each direction has its own counter so
  // that the test can compare them. Returning 1 grants the request; a refusal is not simulated.
  int LockForRead(const char* drive, int on) override {
    lastDrive = drive ? drive : "";
    (on ? readOn : readOff)++;
    return 1;
  }
  int LockForWrite(const char* drive, int on) override {
    lastDrive = drive ? drive : "";
    (on ? writeOn : writeOff)++;
    return 1;
  }
  int readOn = 0, readOff = 0, writeOn = 0, writeOff = 0;
  std::string lastDrive;
};

TEST_F(LogDbTest, FileAccessGoesThroughTheDriveLock) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(3, OwnChannel());
  // A count of 4 over three records makes Attach write, so the write side of the lock is used as
  // well as the read side.
  db.SetRecordCount(4);
  db.WriteTo(path);
  CountingDriveLock lock;
  CLogDBM d;
  ASSERT_EQ(1, d.Attach(path.c_str(), -1, 0, 0, &lock));  // the repair writes
  EXPECT_GT(lock.writeOn, 0);
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EventItem2 item;
  while (d.ReadNextValid(&item, 1, 0)) {
  }
  d.CloseLogDB();
  // The three records alone take three locked reads and the header adds more, so the count has to
  // be above 3. Equal on and off counts then show that no access kept the drive locked.
  EXPECT_GT(lock.readOn, 3);
  EXPECT_EQ(lock.readOn, lock.readOff);
  EXPECT_EQ(lock.writeOn, lock.writeOff);
  // The lock gets the bare drive letter, without a colon. The temporary folder lies on drive Z.
  EXPECT_EQ("Z", lock.lastDrive);
}

TEST_F(LogDbTest, AnEmptyFileGetsAFreshHeader) {
  // An empty camera file grows to 32 bytes, an empty backup to 292, since a backup also stores its
  // channel name.
  struct Case {
    const char* file;
    size_t size;
    uint32_t offset;
    const char* name;
  } cases[] = {{"Cam5.db", 32, 32, ""}, {"Backup5.db", 292, 292, "Camera 5"}, {"BackupA5.db", 292, 292, "Audio 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir_.Path(c.file);
    kxtest::WriteFile(path, "");
    CLogDBM d;
    // Filling an empty file gives code 0 and not 1: there was no header to disagree with the
    // length.
    ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
    std::vector<uint8_t> b = Bytes(path);
    ASSERT_EQ(c.size, b.size());
    kx::DbHeader h = kx::DecodeDbHeader(b.data());
    EXPECT_EQ(1, h.headerMark);
    EXPECT_EQ(c.offset, h.dataOffset);
    EXPECT_EQ(0, h.recordCount);
    EXPECT_EQ(0, h.activeCount);
    // Only the backup files have a name block. It starts right behind the 32-byte header and holds
    // the default name made from kind and channel.
    if (c.size > 32) {
      EXPECT_EQ(c.name, kx::DecodeChannelNameBlock(b.data() + 32));
    }
    ASSERT_EQ(1, d.OpenForUse(1000, 0));
    // The first record would start here, which is also the end of the file, so the scan below ends
    // at once.
    EXPECT_EQ(c.offset, d.file.GetPosition());
    EventItem2 item;
    EXPECT_EQ(0u, d.ReadNextValid(&item, 1, 0));
    d.CloseLogDB();
  }
}

// ---- reading ------------------------------------------------------------------

// The scan's answers over a file, from its first record on.
struct Scan {
  // Offsets and names get an entry for every call, including the last one that returned 0.
  // Positions skip that last call, so the list is one entry shorter.
  std::vector<uint64_t> offsets;
  std::vector<std::string> names;
  std::vector<uint64_t> positions;  // after each call
};

// Positions are kept for every answer but the last one (the end of the file,
// where a record-by-record read may have consumed a torn tail).
Scan ScanAll(CLogDBM& d, int keepSearching) {
  Scan s;
  EventItem2 item;
  d.Seek(kx::EffectiveDataOffset(d.header.dataOffset));
  for (int guard = 0; guard < 100000; ++guard) {
    uint64_t before = d.file.GetPosition();
    uint64_t at = d.ReadNextValid(&item, keepSearching, 0);
    s.offsets.push_back(at);
    s.names.push_back(item.fileName);
    // Without keepSearching a 0 can mean a deleted record or the end of the file, and the position
    // tells them apart. Exactly 352 bytes further on, a deleted record was passed and the scan
    // goes on; a 200-byte torn tail or no movement at all means the end.
    if (!at && (keepSearching || d.file.GetPosition() != before + 352)) break;
    s.positions.push_back(d.file.GetPosition());
  }
  return s;
}

TEST_F(LogDbTest, ReadNextValidStopsOnADeletedRecordWhenNotSearching) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(4, OwnChannel());
  // A status of 0 marks a record as deleted. Record 1 at offset 384 is the one that both ways of
  // scanning have to deal with.
  db.SetStatus(1, 0);
  db.WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EventItem2 item;
  EXPECT_EQ(32u, d.ReadNextValid(&item, 0, 0));
  EXPECT_EQ("20070315100000000", item.fileName);
  EXPECT_EQ("20070315100059000", item.endTime);
  // A 0 here does not mean the end of the file. A caller that does not search on has to look at
  // the position to know that more records may follow.
  EXPECT_EQ(0u, d.ReadNextValid(&item, 0, 0));
  EXPECT_EQ(32u + 2 * 352, d.file.GetPosition());  // behind the deleted record
  EXPECT_TRUE(item.fileName.empty());              // the item is reset
  EXPECT_EQ(32u + 2 * 352, d.ReadNextValid(&item, 0, 0));
  d.Seek(32);
  EXPECT_EQ(32u, d.ReadNextValid(&item, 1, 0));
  EXPECT_EQ(32u + 2 * 352, d.ReadNextValid(&item, 1, 0));  // searches past the deleted one
  EXPECT_EQ(32u + 3 * 352, d.ReadNextValid(&item, 1, 0));
  EXPECT_EQ(0u, d.ReadNextValid(&item, 1, 0));

  // The raw form always searches on.
  d.Seek(32 + 352);
  uint8_t raw[352];
  EXPECT_EQ(32u + 2 * 352, d.ReadNextValidRaw(raw));
  EXPECT_EQ(kx::RecordFileName(db.RecordBytes(2)), kx::RecordFileName(raw));
  d.Seek(32 + 4 * 352);
  // 32 + 4 * 352 = 1440 is the end of the file, where the raw form answers 0 as well.
  EXPECT_EQ(0u, d.ReadNextValidRaw(raw));
  d.CloseLogDB();
}

// With 2000 deleted records or more the scan reads in chunks; its answers
// and positions are those of the record-by-record scan.
TEST_F(LogDbTest, ChunkedScanAnswersLikeTheRecordByRecordScan) {
  // Twelve of the 2600 records stay valid, which leaves 2588 deleted ones, well over the 2000 from
  // which the scan reads in chunks.
  const int n = 2600;
  DbBuilder db = Clips(n, OwnChannel());
  // Valid records at chunk edges, in runs, and last; a deleted run between.
  std::vector<int> valid = {0, 99, 100, 101, 199, 250, 251, 252, 1999, 2000, 2401, n - 1};
  for (int i = 0; i < n; ++i) db.SetStatus(i, 0);
  for (int i : valid) db.SetStatus(i, 1);
  // The scan chooses its method from recordCount - activeCount in the header, so the active count
  // has to match the statuses set above.
  db.SetActiveCount(static_cast<int32_t>(valid.size()));
  db.AppendTail(std::vector<uint8_t>(200, 7));  // a torn record at the end
  std::string path = dir_.Path(CamName(OwnChannel()));
  db.WriteTo(path);

  CLogDBM d;
  ASSERT_EQ(1, d.Attach(path.c_str(), -1, 0, 0, nullptr));  // the tail is cut from the count
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  ASSERT_GE(d.header.recordCount - d.header.activeCount, 2000);
  for (int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    kxp::ResetFaults();
    Scan chunked = ScanAll(d, keep);
    uint64_t chunkedReads = kxp::FaultCallCount(kxp::FaultOp::kRead);
    int32_t active = d.header.activeCount;
    // Sets the number of deleted records to 0 in memory, so the same object reads the same file
    // record by record. The true value is put back afterwards, or the second round would compare
    // the slow scan with itself.
    d.header.activeCount = d.header.recordCount;  // below the threshold
    kxp::ResetFaults();
    Scan single = ScanAll(d, keep);
    uint64_t singleReads = kxp::FaultCallCount(kxp::FaultOp::kRead);
    d.header.activeCount = active;
    EXPECT_EQ(single.offsets, chunked.offsets);
    EXPECT_EQ(single.names, chunked.names);
    EXPECT_EQ(single.positions, chunked.positions);
    if (keep) {
      // One answer for each valid record and a final 0 for the end.
      ASSERT_EQ(valid.size() + 1, chunked.offsets.size());
      for (size_t i = 0; i < valid.size(); ++i)
        EXPECT_EQ(32u + 352u * valid[i], chunked.offsets[i]);
      // One read per record against about one per chunk.
      EXPECT_GE(singleReads, static_cast<uint64_t>(n));
      // With 2600 records and 12 valid ones the limit is 26 + 12 + 2 = 40 reads, where the other
      // scan needs at least 2600. The 12 allow for one further read after each record found.
      EXPECT_LE(chunkedReads, static_cast<uint64_t>(n / 100 + valid.size() + 2));
    }
  }
  // A failing read ends the scan.
  d.Seek(32 + 352);
  // The header still counts more than 2000 deleted records, so the read that fails is one of the
  // chunked scan. The result is 0, the same as at the end of the file.
  kxp::FailNth(kxp::FaultOp::kRead, 1);
  EventItem2 item;
  EXPECT_EQ(0u, d.ReadNextValid(&item, 1, 0));
  d.CloseLogDB();
}

TEST_F(LogDbTest, SeekAndReadBytes) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(3, OwnChannel());
  db.WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  EXPECT_EQ(1, d.Seek(32 + 2 * 352));
  EXPECT_EQ(32u + 2 * 352, d.position);
  EXPECT_EQ(1, d.Seek(32 + 352));  // backwards: from the beginning
  uint8_t rec[352];
  EXPECT_EQ(1, d.ReadBytes(rec, 352));
  EXPECT_EQ(kx::RecordFileName(db.RecordBytes(1)), kx::RecordFileName(rec));
  // Only 100 bytes are left from here, so a request for 352 comes up short and is reported as a
  // failure, even though some bytes could be read.
  EXPECT_EQ(1, d.Seek(32 + 3 * 352 - 100));
  EXPECT_EQ(0, d.ReadBytes(rec, 352));  // short: not a record
  d.CloseLogDB();
  // Once the file is closed both calls fail with 0, even for a position that would be valid in an
  // open file.
  EXPECT_EQ(0, d.Seek(0));
  EXPECT_EQ(0, d.ReadBytes(rec, 1));
}

// ---- writing ------------------------------------------------------------------

TEST_F(LogDbTest, WriteRecordAtRewritesOneRecordAndCountsDeletionsOnce) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(3, OwnChannel());
  db.WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  std::vector<uint8_t> rec(db.RecordBytes(1), db.RecordBytes(1) + 352);
  // The first byte of a record is its status. 4 is not 0, so this write does not count as a
  // deletion and activeCount stays at 3.
  rec[0] = 4;
  EXPECT_EQ(1, d.WriteRecordAt(32 + 352, rec.data(), 1));
  EXPECT_EQ(3, HeaderOf(path).activeCount);
  EXPECT_EQ(4, Bytes(path)[32 + 352]);
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(0, d.headerMutex->lockCount);

  // Going from a nonzero status to 0 takes the active count from 3 to 2. The same write again
  // finds the stored status already 0, and counting it twice would make the header wrong.
  rec[0] = 0;
  EXPECT_EQ(1, d.WriteRecordAt(32 + 352, rec.data(), 1));
  EXPECT_EQ(2, HeaderOf(path).activeCount);
  EXPECT_EQ(1, d.WriteRecordAt(32 + 352, rec.data(), 1));
  EXPECT_EQ(2, HeaderOf(path).activeCount);  // already deleted

  // Not a whole record of the file: refused, nothing written.
  std::vector<uint8_t> before = Bytes(path);
  // In order: inside the header, the last header byte, ten bytes into record 0, the end of the
  // file at 1088, and a huge offset. Adding 352 to the huge one wraps around to 96, so a test of
  // the sum against the file length would not catch it.
  for (uint64_t offset : {uint64_t(0), uint64_t(31), uint64_t(32 + 10), uint64_t(32 + 3 * 352),
                          uint64_t(0xFFFFFFFFFFFFFF00ull)}) {
    EXPECT_EQ(0, d.WriteRecordAt(offset, rec.data(), 1)) << offset;
  }
  EXPECT_EQ(0, d.WriteRecordAt(32, nullptr, 1));
  EXPECT_EQ(before, Bytes(path));
  // Without openHere the file must be open already.
  EXPECT_EQ(0, d.WriteRecordAt(32, rec.data(), 0));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  // This write uses the open file and leaves it open. The status in rec is still 0, so record 0 is
  // deleted too and the count goes from 2 to 1, in memory and in the file.
  EXPECT_EQ(1, d.WriteRecordAt(32, rec.data(), 0));
  EXPECT_EQ(1, d.header.activeCount);
  d.CloseLogDB();
  EXPECT_EQ(1, HeaderOf(path).activeCount);
}

// A valid clip of 30 seconds whose name is its start time: "20070315100000000" ends at
// "20070315100030000". Two items made from the same start therefore describe the same clip.
EventItem2 ClipItem(const std::string& start, const std::string& folder = "D:\\REC\\CAM01\\0315\\") {
  EventItem2 item;
  item.status = 1;
  item.fileName = start;
  item.startTime = start;
  item.endTime = kxtest::ShiftTime(start, 30000);
  item.flags = kx::kFlagTimes;
  item.folder = folder;
  item.fileSize = 4096;
  return item;
}

TEST_F(LogDbTest, AppendRecordCreatesAndExtendsTheFile) {
  struct Case {
    const char* file;
    uint32_t offset;
  } cases[] = {{"Cam1.db", 32}, {"Backup1.db", 292}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir_.Path(c.file);
    CLogDBM d;
    EventItem2 first = ClipItem("20070315100000000");
    // The object has not been attached; AppendRecord takes the path itself and makes the file when
    // there is none. The last argument asks it to look for the same clip first.
    ASSERT_EQ(1, d.AppendRecord(path.c_str(), &first, 1));
    std::vector<uint8_t> b = Bytes(path);
    ASSERT_EQ(c.offset + 352u, b.size());
    kx::DbHeader h = kx::DecodeDbHeader(b.data());
    EXPECT_EQ(1, h.recordCount);
    EXPECT_EQ(1, h.activeCount);
    EXPECT_EQ(1, h.headerMark);
    EXPECT_EQ(c.offset, h.dataOffset);
    EXPECT_EQ("20070315", h.lastDate);
    if (c.offset == 292) {
      // The name comes from the channel of the object, which is still 0 without an Attach, and not
      // from the 1 in "Backup1.db".
      EXPECT_EQ("Camera 0", kx::DecodeChannelNameBlock(b.data() + 32));
    }
    kx::EventRecord r = kx::DecodeEventRecord(b.data() + c.offset);
    EXPECT_EQ("20070315100000000", r.fileName);
    EXPECT_EQ("D:\\REC\\CAM01\\0315\\", r.folder);
    EXPECT_EQ("20070315100030000", r.endTime);
    EXPECT_EQ(4096u, r.fileSize);

    // A clip of the next day, so that lastDate has to move on from 20070315 to 20070316.
    EventItem2 second = ClipItem("20070316080000000");
    ASSERT_EQ(1, d.AppendRecord(path.c_str(), &second, 1));
    b = Bytes(path);
    ASSERT_EQ(c.offset + 2 * 352u, b.size());
    h = kx::DecodeDbHeader(b.data());
    EXPECT_EQ(2, h.recordCount);
    EXPECT_EQ(2, h.activeCount);
    EXPECT_EQ("20070316", h.lastDate);
    EXPECT_EQ("20070316080000000", kx::RecordFileName(b.data() + c.offset + 352));

    // The same clip again: answered as done, file unchanged.
    ASSERT_EQ(1, d.AppendRecord(path.c_str(), &first, 1));
    // The repeated clip is the older of the two records, so the search has to go further back than
    // the last one. The return value is the same as for a real append.
    EXPECT_EQ(b, Bytes(path));
    // Without the check it is appended.
    ASSERT_EQ(1, d.AppendRecord(path.c_str(), &first, 0));
    EXPECT_EQ(c.offset + 3 * 352u, Bytes(path).size());
    EXPECT_EQ(3, HeaderOf(path).recordCount);
  }
}

TEST_F(LogDbTest, AppendRecordKeepsRecordsInStepAfterATornTail) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(3, OwnChannel());
  db.SetRecordCount(4).AppendTail(std::vector<uint8_t>(100, 0x55));
  db.WriteTo(path);
  // An append has to get past this attribute, so it must be cleared before the file can be opened
  // for writing.
  kxp::SetAttributes(path, kxp::kAttrReadOnly, nullptr);
  CLogDBM d;
  EventItem2 item = ClipItem("20070315110000000");
  ASSERT_EQ(1, d.AppendRecord(path.c_str(), &item, 1));
  std::vector<uint8_t> b = Bytes(path);
  // The new record goes to 32 + 3 * 352 = 1088, over the 100 torn bytes. Written behind them, it
  // would be 100 bytes off and every later record would be out of step.
  ASSERT_EQ(32u + 4 * 352, b.size());
  // The count is the three whole records plus the new one. Adding to the stored 4 would have given
  // 5.
  EXPECT_EQ(4, HeaderOf(path).recordCount);
  EXPECT_EQ(4, HeaderOf(path).activeCount);
  EXPECT_EQ("20070315110000000", kx::RecordFileName(b.data() + 32 + 3 * 352));
  EXPECT_EQ(0u, kxp::GetAttributes(path, nullptr) & kxp::kAttrReadOnly);  // cleared to append
  CLogDBM reader;
  EXPECT_EQ(0, reader.Attach(path.c_str(), -1, 0, 0, nullptr));
}

TEST_F(LogDbTest, AppendRecordFailuresLeaveNoHalfRecord) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  EventItem2 item = ClipItem("20070315110000000");
  EXPECT_EQ(0, d.AppendRecord(path.c_str(), nullptr, 1));
  EXPECT_EQ(0, d.AppendRecord(nullptr, &item, 1));
  kxp::FailNth(kxp::FaultOp::kOpen, 1);
  EXPECT_EQ(0, d.AppendRecord(path.c_str(), &item, 1));
  EXPECT_EQ(32u + 2 * 352, Bytes(path).size());
  // The header went out but the record did not: the next attach sets the
  // count back to the records there are.
  kxp::FailNth(kxp::FaultOp::kWrite, 2);
  // An append writes the header first and the record second. With the second write failing, the
  // header counts three records while the file holds two.
  EXPECT_EQ(0, d.AppendRecord(path.c_str(), &item, 1));
  kxp::ResetFaults();
  CLogDBM reader;
  EXPECT_EQ(1, reader.Attach(path.c_str(), -1, 0, 0, nullptr));
  EXPECT_EQ(2, HeaderOf(path).recordCount);
  EXPECT_EQ(2, HeaderOf(path).activeCount);
}

// The same with the real thing: another process holds the file as the
// recorder's append does while we open it, and while we append ourselves.
TEST_F(LogDbTest, OpensAndAppendsWaitForTheRecordersAppend) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  for (int append = 0; append < 2; ++append) {
    SCOPED_TRACE(append ? "append" : "open");
    const std::string marker = dir_.Path("held" + std::to_string(append));
    kxp::ProcessHandle holder = kxtest::StartAppendHold(path, 300, marker);
    ASSERT_NE(nullptr, holder);
    // Without this wait the parent could open the file before the child has it, and the test would
    // pass with no contention at all.
    ASSERT_TRUE(kxtest::WaitForMarker(marker));
    if (append) {
      EventItem2 item = ClipItem("20070315110000000");
      EXPECT_EQ(1, d.AppendRecord(path.c_str(), &item, 1));
    } else {
      EXPECT_EQ(1, d.OpenForUse(CLogDBM::kWaitForever, 0));
      d.CloseLogDB();
    }
    EXPECT_EQ(0, kxtest::FinishChild(holder));
  }
  // Only the second round appends, so the two clips become three, and the length shows that no
  // partial record was left.
  EXPECT_EQ(3, HeaderOf(path).recordCount);
  EXPECT_EQ(32u + 3 * 352, Bytes(path).size());
}

// An append refused by sharing is tried again; one that stays refused
// fails and leaves the file as it was.
TEST_F(LogDbTest, AnAppendRefusedBySharingIsTriedAgain) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  EventItem2 item = ClipItem("20070315110000000");
  kxp::FailNth(kxp::FaultOp::kOpen, 1, false, kxp::kErrSharingViolation);
  EXPECT_EQ(1, d.AppendRecord(path.c_str(), &item, 1));
  EXPECT_EQ(3, HeaderOf(path).recordCount);
  // Taken after the first append succeeded. The second one, which stays refused, must leave
  // exactly these bytes.
  const std::vector<uint8_t> before = Bytes(path);
  kxp::ResetFaults();
  kxp::FailNth(kxp::FaultOp::kOpen, 1, true, kxp::kErrSharingViolation);
  EventItem2 next = ClipItem("20070315120000000");
  EXPECT_EQ(0, d.AppendRecord(path.c_str(), &next, 1));
  EXPECT_GT(kxp::FaultCallCount(kxp::FaultOp::kOpen), 1u);
  // The faults are lifted before the file is read back, so the armed open failure cannot take part
  // in the comparison.
  kxp::ResetFaults();
  EXPECT_EQ(before, Bytes(path));
}

TEST_F(LogDbTest, CheckFileAndTheReadOnlyAttribute) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  CLogDBM d;
  EXPECT_EQ(0, d.CheckFile(0));  // detached: no path
  Clips(2, OwnChannel()).WriteTo(path);
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  // Set to 0 so that the check below shows CheckFile fills in the length itself and does not keep
  // the one from Attach.
  d.fileLength = 0;
  EXPECT_EQ(1, d.CheckFile(1));
  EXPECT_EQ(32u + 2 * 352, d.fileLength);
  EXPECT_NE(0u, kxp::GetAttributes(path, nullptr) & kxp::kAttrReadOnly);
  // The argument is the wanted state of the read-only attribute: 1 sets it, 0 clears it. It has to
  // be cleared here before the file can be overwritten below.
  EXPECT_EQ(1, d.CheckFile(0));
  EXPECT_EQ(0u, kxp::GetAttributes(path, nullptr) & kxp::kAttrReadOnly);
  kxtest::WriteFile(path, "");
  // A camera file of zero length does not pass, although it exists.
  EXPECT_EQ(0, d.CheckFile(0));

  std::string backup = dir_.Path("Backup1.db");
  kxtest::WriteFile(backup, "");
  CLogDBM b;
  ASSERT_EQ(0, b.Attach(backup.c_str(), -1, 0, 0, nullptr));
  EXPECT_EQ(1, b.CheckFile(0));  // a backup only needs to be there
  kxp::PlainDelete(backup, nullptr);
  EXPECT_EQ(0, b.CheckFile(0));
}

TEST_F(LogDbTest, DetachResetsAndCanDeleteTheFile) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  Clips(2, OwnChannel()).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  // Copied before Detach, which empties d.path; the trace line still has to name the deleted file.
  std::string upper = d.path;
  kxtest::TraceCapture trace;
  d.Detach(1);  // while open: closed and unlocked first
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] DeleteFile - " + upper + ".\n"));
  EXPECT_FALSE(kxtest::FileExists(path));
  EXPECT_FALSE(d.IsAttached());
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(0, d.channel);
  EXPECT_EQ(0u, d.fileLength);
  EXPECT_EQ(0, d.header.recordCount);
  EXPECT_TRUE(d.path.empty() && d.host.empty() && d.channelName.empty());
  EXPECT_EQ(0, d.createdTime.year);
  // The lock was given back: a fresh handle takes it at once.
  KX_Mutex other(false, CLogDBM::HeaderMutexName(false, OwnChannel(), "local").c_str(), nullptr, false);
  // The lock is tried from a second thread because the thread that holds a mutex can take it
  // again. From this thread Lock(0) would succeed even if Detach had kept the lock.
  std::thread t([&] {
    EXPECT_EQ(1, other.Lock(0));
    other.Unlock();
  });
  t.join();
}

// ---- cross-process -------------------------------------------------------------

std::string EventName(const char* what) {
  // The process id keeps the events of parallel runs apart. A child gets the finished names as
  // arguments, since its own id would give different ones.
  return std::string("KxLogDbTest-") + what + "-" + std::to_string(kxp::CurrentProcessId());
}

// The event is manual-reset and starts unsignaled, so once set it stays set until it is reset.
// Parent and child both call this with the same name, and the second call opens the event the
// first one made.
kxp::Handle MakeEvent(const std::string& name) {
  return kx::CreateNamedEvent(nullptr, true, false, name.c_str(), false, nullptr);
}

// args: path, ready event, release event. Holds the database open until
// released (or killed).
KX_CHILD_MODE(logdb_hold) {
  if (args.size() != 3) return 250;
  CLogDBM d;
  int code = d.Attach(args[0].c_str(), -1, 0, 0, nullptr);
  // Both 0 and 1 leave the database usable; 1 only says that the header was corrected.
  if (code != 0 && code != 1) return 2;
  if (!d.OpenForUse(CLogDBM::kWaitForever, 0)) return 3;
  kxp::Handle ready = MakeEvent(args[1]);
  kxp::Handle release = MakeEvent(args[2]);
  bool released = false;
  if (ready && release) {
    kxp::SetEventObject(ready);
    // The limit of 30 seconds lets the child end by itself and free the database if the parent is
    // gone and no release comes.
    released = kxp::WaitOne(release, 30000) == kxp::WaitStatus::kSignaled;
  }
  d.CloseLogDB();
  if (ready) kxp::CloseObject(ready);
  if (release) kxp::CloseObject(release);
  // The exit code tells the parent what happened: 4 when an event could not be made, 0 after a
  // release and 5 when the wait ran out.
  return !ready || !release ? 4 : released ? 0 : 5;
}

// args: mutex name, timeout. Exit 1 when the lock was taken.
KX_CHILD_MODE(logdb_mutex_try) {
  if (args.size() != 2) return 250;
  KX_Mutex m(false, args[0].c_str(), nullptr, false);
  // The exit code is the result of the lock, so 1 is success here and 0 means that the timeout
  // passed while someone else held the mutex.
  int got = m.Lock(std::atoi(args[1].c_str()));
  if (got) m.Unlock();
  return got;
}

// args: path, how ("replace", "truncate", "grow").
KX_CHILD_MODE(logdb_change) {
  if (args.size() != 2) return 250;
  const std::string& path = args[0];
  DbBuilder db = Clips(2, 1);
  if (args[1] == "replace") {
    // A later creation time even on file systems that keep only seconds.
    kxp::SleepMs(1100);
    if (!kxp::PlainDelete(path, nullptr)) return 2;
    // The third clip gives the new file the same count and length as the three-clip file it
    // replaces. Only the creation time and the last date, 20070316, tell them apart.
    db.AddClip("20070316100000000", "20070316100100000");
    if (!db.WriteTo(path)) return 3;
  } else if (args[1] == "truncate") {
    if (!db.WriteTo(path)) return 3;  // rewritten in place, shorter
  } else {
    std::vector<uint8_t> b;
    if (!kxtest::ReadFileBytes(path, &b)) return 4;
    // Adds one record of zero bytes without touching the header. Its status is 0, so it reads as a
    // deleted record.
    b.insert(b.end(), 352, 0);
    if (!kxtest::WriteFileBytes(path, b)) return 3;
  }
  return 0;
}

int RunChild(const std::vector<std::string>& args, uint32_t timeoutMs = 60000) {
  kxp::ProcessHandle p = kxp::StartProcess(kxtest::SelfPath(), args);
  if (!p) return -1;
  // Negative values cannot be mistaken for the exit codes used here: -1 when the child did not
  // start, -3 when it had to be killed, and -2 if the wait succeeded without filling in a code.
  int code = -2;
  if (!kxp::WaitProcess(p, timeoutMs, &code)) {
    kxp::KillProcess(p);
    // The killed child is waited for so that its files and locks are gone before the test goes on.
    kxp::WaitProcess(p, 5000, nullptr);
    code = -3;
  }
  kxp::CloseProcess(p);
  return code;
}

class Holder {
 public:
  explicit Holder(const std::string& path)
      : readyName_(EventName("ready")), releaseName_(EventName("release")),
        ready_(MakeEvent(readyName_)), release_(MakeEvent(releaseName_)) {
    // The names depend only on the process id, so two holders in one test program share them. A
    // signal left by an earlier one would make WaitReady return before the new child has the lock.
    kxp::ResetEventObject(ready_);
    kxp::ResetEventObject(release_);
    process_ = kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=logdb_hold", path, readyName_, releaseName_});
  }
  ~Holder() {
    // process_ is null after Release or Kill, which have waited already. It is still set when a
    // test left early, and then the child is released here and killed if it does not end within 30
    // seconds.
    if (process_) {
      kxp::SetEventObject(release_);
      if (!kxp::WaitProcess(process_, 30000, nullptr)) kxp::KillProcess(process_);
      kxp::CloseProcess(process_);
    }
    kxp::CloseObject(ready_);
    kxp::CloseObject(release_);
  }
  bool WaitReady() { return process_ && kxp::WaitOne(ready_, 30000) == kxp::WaitStatus::kSignaled; }
  int Release() {
    kxp::SetEventObject(release_);
    return Finish();
  }
  // Ends the child without the release event, so it does not reach its CloseLogDB and dies while
  // it owns the mutex.
  int Kill() {
    kxp::KillProcess(process_);
    return Finish();
  }

 private:
  int Finish() {
    int code = -1;
    if (!kxp::WaitProcess(process_, 30000, &code)) code = -3;
    kxp::CloseProcess(process_);
    process_ = nullptr;
    return code;
  }
  // The names have to be declared before the event handles: members are initialized in this order,
  // and the handles are made from the names.
  std::string readyName_, releaseName_;
  kxp::Handle ready_, release_;
  kxp::ProcessHandle process_ = nullptr;
};

TEST_F(LogDbTest, HandlesInTwoProcessesExcludeEachOther) {
  const int ch = OwnChannel(1);
  std::string path = dir_.Path(CamName(ch));
  Clips(3, ch).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));

  {
    Holder child(path);
    ASSERT_TRUE(child.WaitReady());
    kxtest::TraceCapture trace;
    // The child holds the mutex, so the open fails at the lock after 300 ms. The file is not
    // opened and the lock count stays at 0.
    EXPECT_EQ(0, d.OpenForUse(300, 0));
    EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] OpenLogDB - Lock Fail.\n"));
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(0, d.headerMutex->lockCount);
    EXPECT_EQ(0, child.Release());
  }
  ASSERT_EQ(1, d.OpenForUse(5000, 0));
  // Now the other way round: the other process cannot take it while we hold it.
  std::string name = CLogDBM::HeaderMutexName(false, ch, "local");
  // The child exits with 0, not taken. After the close the same call with no waiting time gets 1,
  // so the lock is free as soon as CloseLogDB returns.
  EXPECT_EQ(0, RunChild({"--kx-child=logdb_mutex_try", name, "300"}));
  d.CloseLogDB();
  EXPECT_EQ(1, RunChild({"--kx-child=logdb_mutex_try", name, "0"}));
}

TEST_F(LogDbTest, HandlesInOneThreadNestAndOtherThreadsWait) {
  const int ch = OwnChannel(2);
  std::string path = dir_.Path(CamName(ch));
  Clips(3, ch).WriteTo(path);
  CLogDBM a, b;
  ASSERT_EQ(0, a.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(0, b.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(1, a.OpenForUse(1000, 0));
  ASSERT_EQ(1, b.OpenForUse(0, 0));  // same thread: taken again at once
  EventItem2 item;
  EXPECT_EQ(32u, b.ReadNextValid(&item, 1, 0));

  // Each object counts its own locks, although both stand for the same system mutex, which this
  // thread now holds twice.
  EXPECT_EQ(1, a.headerMutex->lockCount);
  EXPECT_EQ(1, b.headerMutex->lockCount);
  std::string name = CLogDBM::HeaderMutexName(false, ch, "local");
  // A new thread with its own handle plays the competitor, because a lock from the test's thread
  // would just nest. A result of -1 would mean that the thread did not get as far as the lock.
  auto otherThreadTakes = [&](int timeoutMs) {
    int got = -1;
    std::thread other([&] {
      KX_Mutex m(false, name.c_str(), nullptr, false);
      got = m.Lock(timeoutMs);
      if (got) m.Unlock();
    });
    other.join();
    return got;
  };
  EXPECT_EQ(0, otherThreadTakes(100));
  b.CloseLogDB();
  EXPECT_EQ(0, otherThreadTakes(100));  // still held once
  EXPECT_EQ(32u, a.ReadNextValid(&item, 1, 0));  // a still has its own open
  a.CloseLogDB();
  EXPECT_EQ(1, otherThreadTakes(100));

  EXPECT_EQ(1, RunChild({"--kx-child=logdb_mutex_try", name, "0"}));
}

// Counts reloads; succeeds when asked to.
class ReloadingDb : public CLogDBM {
 public:
  // OpenForUse calls this when it finds that the file was changed from outside, and tries the open
  // again if the answer is not 0. The counter shows how often that happened.
  int Reload() override {
    ++reloads;
    return reloadResult;
  }
  int reloads = 0;
  int reloadResult = 1;
};

TEST_F(LogDbTest, AFileReplacedByAnotherProcessTriggersTheReopenCycle) {
  const int ch = OwnChannel(3);
  std::string path = dir_.Path(CamName(ch));
  Clips(3, ch).WriteTo(path);

  CLogDBM bare;
  ReloadingDb session;
  ASSERT_EQ(0, bare.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(0, session.Attach(path.c_str(), -1, 0, 0, nullptr));
  // The change is found by comparing creation times, so the test means nothing unless Attach
  // stored one.
  ASSERT_NE(0, bare.createdTime.year);
  ASSERT_EQ(0, RunChild({"--kx-child=logdb_change", path, "replace"}));

  kxtest::TraceCapture trace;
  // The plain object fails this one open but takes over the new creation time, so the next open
  // goes through and reads the new file.
  EXPECT_EQ(0, bare.OpenForUse(1000, 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] OpenLogDB - Make Time has changed. ( " + bare.path + " )\n"));
  EXPECT_FALSE(bare.IsOpen());
  EXPECT_EQ(0, bare.headerMutex->lockCount);
  // The new file is the one known from now on.
  EXPECT_EQ(1, bare.OpenForUse(1000, 0));
  EXPECT_EQ(3, bare.header.recordCount);
  bare.CloseLogDB();

  ASSERT_EQ(1, session.OpenForUse(1000, 0));
  // With a reload that succeeds, the change is handled inside the one call. The lock count of 1
  // further down shows that the failed first try gave its lock back before the second.
  EXPECT_EQ(1, session.reloads);
  EXPECT_EQ(3, session.header.recordCount);
  EXPECT_EQ("20070316", session.header.lastDate);
  EXPECT_EQ(1, session.headerMutex->lockCount);
  session.CloseLogDB();
  EXPECT_EQ(0, session.headerMutex->lockCount);
}

// Where the creation time reported is the inode's last change (wine on
// Linux), every write moves it; a write of our own must not make the next
// open reload.
TEST_F(LogDbTest, OwnWritesDoNotLookLikeAReplacedFile) {
  std::string path = dir_.Path(CamName(OwnChannel()));
  DbBuilder db = Clips(2, OwnChannel());
  db.WriteTo(path);
  ReloadingDb d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  // Long enough for a clock that counts whole seconds to move on, so a creation time changed by
  // the writes below would be seen.
  kxp::SleepMs(1100);
  std::vector<uint8_t> rec(db.RecordBytes(0), db.RecordBytes(0) + 352);
  rec[0] = 4;
  ASSERT_EQ(1, d.WriteRecordAt(32, rec.data(), 1));
  // The second write opens the file again and would already run into a creation time moved by the
  // first. The open after it does the same check for the second write.
  ASSERT_EQ(1, d.WriteRecordAt(32, rec.data(), 1));
  ASSERT_EQ(1, d.OpenForUse(1000, 0));
  d.CloseLogDB();
  EXPECT_EQ(0, d.reloads);
}

TEST_F(LogDbTest, AFileTruncatedByAnotherProcessTriggersTheReopenCycle) {
  const int ch = OwnChannel(3);
  std::string path = dir_.Path(CamName(ch));
  Clips(5, ch).WriteTo(path);
  CLogDBM bare;
  ReloadingDb session;
  ASSERT_EQ(0, bare.Attach(path.c_str(), -1, 0, 0, nullptr));
  ASSERT_EQ(0, session.Attach(path.c_str(), -1, 0, 0, nullptr));

  // Where the system reports the inode change time as the creation time
  // (wine on Linux), a write in place also looks like a new file once the
  // clock has passed a second; keep only the length as the change.
  auto pinCreationTime = [&] {
    KX_FileStatus status;
    // ASSERT returns from this lambda only. The test itself would go on, though it is marked as
    // failed.
    ASSERT_TRUE(kx::GetStatus(path.c_str(), status));
    KX_SystemTime made(status.creationTime);
    made.milliseconds = 0;
    bare.createdTime = made;
    session.createdTime = made;
  };

  // Growing is no change.
  ASSERT_EQ(0, RunChild({"--kx-child=logdb_change", path, "grow"}));
  pinCreationTime();
  // The file grew from 1792 to 2144 bytes. This open also has to note the new length, since later
  // sizes are compared with it.
  ASSERT_EQ(1, session.OpenForUse(1000, 0));
  EXPECT_EQ(0, session.reloads);
  session.CloseLogDB();

  ASSERT_EQ(0, RunChild({"--kx-child=logdb_change", path, "truncate"}));
  pinCreationTime();
  kxtest::TraceCapture trace;
  EXPECT_EQ(0, bare.OpenForUse(1000, 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-CLogDBM ] OpenLogDB - File Size has changed. ( " + bare.path + " )\n"));
  // Makes sure that the shorter length was the reason, and not a creation time that changed along
  // with it.
  EXPECT_FALSE(trace.Contains("Make Time has changed"));
  EXPECT_EQ(0, bare.headerMutex->lockCount);

  session.reloadResult = 0;
  // A failed reload fails the open and gives the lock back. The new length is kept all the same,
  // so the next open does not call Reload again and its count stays at 1.
  EXPECT_EQ(0, session.OpenForUse(1000, 0));
  EXPECT_EQ(1, session.reloads);
  EXPECT_EQ(0, session.headerMutex->lockCount);
  session.reloadResult = 1;
  ASSERT_EQ(1, session.OpenForUse(1000, 0));  // the short length is known now
  EXPECT_EQ(1, session.reloads);
  EXPECT_EQ(2, session.header.recordCount);
  session.CloseLogDB();
}

TEST_F(LogDbTest, TheRecorderAppendsWhileAnotherProcessReads) {
  const int ch = OwnChannel(0);
  std::string path = dir_.Path(CamName(ch));
  DbBuilder db(DbType::kCamera, ch);
  db.AddClips(5, "20070315090000000", 60000, 59000);
  db.WriteTo(path);

  kxtest::RecorderPlan plan;
  plan.dbPath = path;
  plan.count = 80;
  plan.pauseMs = 5;
  // The five clips written first, then the recorder's in the order it appends them. Whatever the
  // reader sees must be a beginning of this list.
  std::vector<std::string> expected;
  for (size_t i = 0; i < 5; ++i) expected.push_back(kx::RecordFileName(db.RecordBytes(i)));
  for (int i = 0; i < plan.count; ++i) expected.push_back(kxtest::RecorderClipName(plan, i));

  CLogDBM reader;
  ASSERT_EQ(0, reader.Attach(path.c_str(), -1, 0, 0, nullptr));
  kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
  ASSERT_NE(nullptr, recorder);
  size_t seen = 0;
  int snapshots = 0;
  int exitCode = -1;
  bool ended = false;
  for (int round = 0; round < 20000 && !ended; ++round) {
    // Asked before the scan, with no waiting. When the recorder has ended, this round still reads
    // the file once more, so the last look can find all 85 records.
    ended = kxp::WaitProcess(recorder, 0, &exitCode);
    if (!reader.OpenForUse(5000, 0)) continue;  // the recorder has the file
    std::vector<std::string> names;
    EventItem2 item;
    while (reader.ReadNextValid(&item, 1, 0)) names.push_back(item.fileName);
    reader.CloseLogDB();
    kxp::SleepMs(2);  // give the recorder its turn at the file
    // Every look shows whole records, a prefix of what is being written.
    ASSERT_LE(names.size(), expected.size());
    // The number of clips may stay the same between two looks but must not go down; a smaller one
    // would mean that a look missed records already seen.
    ASSERT_GE(names.size(), seen);
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(expected[i], names[i]) << i;
    if (names.size() != seen) ++snapshots;
    seen = names.size();
  }
  kxp::CloseProcess(recorder);
  ASSERT_TRUE(ended);
  // The recorder reports the number of clips it appended as its exit code, so 80 is the success
  // value here, not 0.
  EXPECT_EQ(plan.count, exitCode);
  EXPECT_EQ(expected.size(), seen);
  EXPECT_GE(snapshots, 1);
  CLogDBM again;
  EXPECT_EQ(0, again.Attach(path.c_str(), -1, 0, 0, nullptr));  // header and length agree
  EXPECT_EQ(85, again.header.recordCount);
  EXPECT_EQ(85, again.header.activeCount);
  EXPECT_EQ("20070315", again.header.lastDate);
}

TEST_F(LogDbTest, AHolderKilledWhileHoldingTheLockLeavesItUsable) {
  const int ch = OwnChannel(1);
  std::string path = dir_.Path(CamName(ch));
  Clips(3, ch).WriteTo(path);
  CLogDBM d;
  ASSERT_EQ(0, d.Attach(path.c_str(), -1, 0, 0, nullptr));
  {
    Holder child(path);
    ASSERT_TRUE(child.WaitReady());
    EXPECT_EQ(0, d.OpenForUse(100, 0));
    // A killed child does not exit with 0, so this also shows that it did not end through the
    // normal release.
    EXPECT_NE(0, child.Kill());
  }
  ASSERT_EQ(1, d.OpenForUse(5000, 0));
  // The mutex of the dead process passes to this object as an ordinary lock with a count of 1. The
  // child started below cannot take it, which shows that it is really held and can be given back
  // as usual.
  EXPECT_EQ(1, d.headerMutex->lockCount);
  EXPECT_EQ(3, d.header.recordCount);
  std::string name = CLogDBM::HeaderMutexName(false, ch, "local");
  EXPECT_EQ(0, RunChild({"--kx-child=logdb_mutex_try", name, "100"}));
  d.CloseLogDB();
  EXPECT_EQ(1, RunChild({"--kx-child=logdb_mutex_try", name, "0"}));
}

}  // namespace
