// A disk kxdb only reads keeps every byte and every time stamp: each read
// command over damaged databases, on a read-only and on a writable copy,
// and over a whole recording with its media files.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "db/data_base.h"
#include "kxdb.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "sample.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "kxdb_run.h"

namespace {

using kxtest::DbBuilder;
using kxtest::DbType;

using Result = kxtest::KxdbResult;
Result Kxdb(const std::vector<std::string>& args) { return kxtest::RunKxdb(args); }
using kxtest::Contains;

// Channel numbers come from the process id because a database's lock belongs to its channel, and
// test processes may run side by side. Each id gets a block of eight: id 20003 gives 700 + 3 * 8 =
// 724 up to 731, so offset has to stay within 0 to 7.
int OwnChannel(int offset = 0) { return 700 + static_cast<int>(kxp::CurrentProcessId() % 20000) * 8 + offset; }

// What a write would change: the bytes, the modification and creation time
// the system reports and, natively, the inode change time.
struct Stamp {
  std::vector<uint8_t> bytes;
  // All readings joined into one text, so that one comparison covers them and a failed check needs
  // no knowledge of which platform added what.
  std::string times;
  bool operator==(const Stamp& o) const { return bytes == o.bytes && times == o.times; }
};

std::string TimeText(const kxp::SysTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return text;
}

// The access time is left out on purpose: reading a file may move it, and the commands under test
// are allowed to read.
Stamp StampOf(const std::string& path) {
  Stamp s;
  kxtest::ReadFileBytes(path, &s.bytes);
  kxp::FileStatus st;
  if (kxp::GetFileStatus(path, &st, nullptr))
    s.times = "modified " + TimeText(st.modificationTime) + ", created " + TimeText(st.creationTime);
#ifndef _WIN32
  // The inode change time moves with contents, mode and times alike, and setting the modification
  // time does not set it back. It therefore shows a write even where the modification time was
  // restored afterwards.
  std::string native;
  struct stat raw;
  if (kxp::ToNativePath(path, &native) && ::stat(native.c_str(), &raw) == 0)
    s.times += ", changed " + std::to_string(raw.st_ctim.tv_sec) + "." + std::to_string(raw.st_ctim.tv_nsec) +
               ", mode " + std::to_string(raw.st_mode);
#endif
  return s;
}

// An old modification time, so that any write shows; then a pause, so that
// a change of the inode's time does too.
void BackDate(const std::string& path) {
  // The file's present attributes travel along in the status, because the first test marks a copy
  // read-only before it back-dates it, and an empty attribute set would be handed over otherwise.
  // The pause is left to the callers, which sleep once after their last file.
  kxp::FileStatus st{};
  st.modificationTime = kxp::SysTime{2020, 1, 3, 1, 12, 0, 0, 0};
  st.attributes = kxp::GetAttributes(path, nullptr);
  kxp::SetFileStatus(path, st, nullptr);
}

void MakeReadOnly(const std::string& path, bool on) {
  // Only the read-only bit is switched; the others are read first and written back as they were.
  const uint32_t a = kxp::GetAttributes(path, nullptr);
  kxp::SetAttributes(path, on ? (a | kxp::kAttrReadOnly) : (a & ~uint32_t(kxp::kAttrReadOnly)), nullptr);
}

// Every command that only reads, on database db with a date and a key of
// it, and on the folder of the media files (scan).
std::vector<std::vector<std::string>> ReadCommands(const std::string& db, const std::string& date,
                                                   const std::string& key, const std::string& media) {
  std::vector<std::vector<std::string>> all;
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"info", db},
           {"dates", db},
           {"clips", db, date},
           {"clips", db, date, "--dst"},
           {"path", db, key},
           {"path", db, key, "--dst"},
           {"check", db},
           {"timeline", db, date},
           {"timeline", db, date, "--both"},
           {"next", db, key},
           {"prev", db, key},
           {"next", db, key, "--dst"},
           {"protect", db, key, "--dry-run"},
           {"delete", db, key, "--files", "--dry-run"}}) {
    // Each command goes in twice, plain and with --json, since the two forms print by different
    // paths. The 14 entries become 28, and the three scans below bring the list to 31.
    all.push_back(c);
    all.push_back(c);
    all.back().push_back("--json");
  }
  // The wait lets a command outlast a lock that another process holds for a while. It is added
  // before the scans join the list, as they name a folder and no database.
  for (auto& c : all) c.insert(c.end(), {"--wait", "60"});
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"scan", media}, {"scan", media, "--json"}, {"scan", media, "--from", date, "--to", date}})
    all.push_back(c);
  return all;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

// Clips of a date the library's own session finds after correcting the
// header of a scratch copy, as the suite's programs see the file.
int ClipsTheLibrarySees(const std::string& scratch, const char* date) {
  // Opening may rewrite the header, so this must get the scratch copy and never one of the two
  // copies whose stamps are compared. A failed open gives -1, which differs from the 0 of a
  // database without clips on that date.
  KX_DataBase db;
  if (!db.OpenDatabase(scratch.c_str(), 0, nullptr)) return -1;
  int n = 0;
  if (db.Set_String_Of_Select_Date(date, 0))
    for (size_t i = 0; i < db.ItemCount(0); ++i) {
      const EventItem2* item = db.GetItem(0, int(i), 0);
      if (item && kx::IsCountedStatus(item->status) && item->fileName.compare(0, 8, date) == 0) ++n;
    }
  db.CloseDatabase();
  return n;
}

TEST(KxdbReadOnly, NoReadCommandChangesADamagedDatabase) {
  // The first 200 of a record's 352 bytes, as an interrupted write would leave them. They are
  // copied into a vector because the builder that owns them ends with the lambda.
  const std::vector<uint8_t> partRecord = [] {
    DbBuilder one(DbType::kCamera, 1);
    one.AddClips(1, "20240301120000000", 60000, 30000);
    return std::vector<uint8_t>(one.RecordBytes(0), one.RecordBytes(0) + 200);
  }();
  struct Fixture {
    const char* what;
    int records;
    int32_t recordCount, activeCount;  // -1: as built
    std::vector<uint8_t> tail;
    size_t truncateTo;  // 0: whole; 1: empty
    int wantClips;      // -1: not an event database
  };
  // The clips wanted follow from the file's length and not from its header: counts of 110 or 90
  // still give 103. "cut off" leaves 32 + 50 * 352 + 100 = 17732 bytes, which is 50 whole records
  // and a piece of the next one. A file of 20 bytes is shorter than the 32 byte header and is no
  // database at all.
  const Fixture fixtures[] = {
      {"whole", 103, -1, -1, {}, 0, 103},
      {"cut off", 103, -1, -1, {}, 32 + 50 * 352 + 100, 50},
      {"empty", 0, -1, -1, {}, 1, 0},
      {"cut inside the header", 3, -1, -1, {}, 20, -1},
      {"header counts more", 103, 110, -1, {}, 0, 103},
      {"header counts fewer", 103, 90, 90, {}, 0, 103},
      {"active count off", 103, -1, 7, {}, 0, 103},
      {"partial last record", 103, -1, -1, partRecord, 0, 103},
      {"stray bytes", 103, -1, -1, std::vector<uint8_t>(100, 0xFF), 0, 103},
  };
  kxtest::TempDir dir;
  int n = 0;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    // The remainder keeps the offset inside this process's block of eight. The ninth fixture gets
    // the channel of the first again, which does no harm as they run one after the other in
    // folders of their own.
    const int ch = OwnChannel(n++ % 8);
    DbBuilder db(DbType::kCamera, ch);
    db.AddClips(static_cast<size_t>(f.records), "20240301100000000", 60000, 30000);
    if (f.recordCount >= 0) db.SetRecordCount(f.recordCount);
    if (f.activeCount >= 0) db.SetActiveCount(f.activeCount);
    if (!f.tail.empty()) db.AppendTail(f.tail);
    if (f.truncateTo) db.TruncateTo(f.truncateTo == 1 ? 0 : f.truncateTo);
    const std::string name = db.FileName();
    const std::string folder = dir.MakeFolder("f" + std::to_string(n));
    const std::string ro = dir.MakeFolder("f" + std::to_string(n) + "\\ro") + name;
    const std::string rw = dir.MakeFolder("f" + std::to_string(n) + "\\rw") + name;
    const std::string scratch = dir.MakeFolder("f" + std::to_string(n) + "\\scratch") + name;
    for (const std::string& p : {ro, rw, scratch}) ASSERT_TRUE(db.WriteTo(p));
    // The order counts: the copies are written while still writable, then marked, then back-dated.
    // The pause comes last, so that the inode time of a later change cannot equal the one the
    // preparation left.
    MakeReadOnly(ro, true);
    BackDate(ro);
    BackDate(rw);
    kxp::SleepMs(30);

    for (const std::string& path : {ro, rw}) {
      const Stamp before = StampOf(path);
      for (const auto& args : ReadCommands(path, "20240301", "20240301100000000", folder)) {
        const Result r = Kxdb(args);
        // A command that gave up on the lock never reached the file, and an unchanged stamp would
        // then prove nothing.
        EXPECT_NE(kxdb::kExitLocked, r.code) << Shown(args) << r.err;
        // Exit codes are compared just where they do not depend on the damage. Others may differ
        // by fixture: a check can report problems, and a key is not found in the empty file.
        if (args[0] == "scan") {
          EXPECT_EQ(0, r.code) << Shown(args) << r.err;
        } else if (f.wantClips < 0) {
          EXPECT_EQ(kxdb::kExitNotDatabase, r.code) << Shown(args) << r.err;
        } else if (args[0] == "dates") {
          EXPECT_EQ(0, r.code) << Shown(args) << r.err;
        }
        EXPECT_TRUE(StampOf(path) == before) << Shown(args) << "changed the file";
      }
      EXPECT_TRUE(StampOf(path) == before) << path;
    }
    if (f.wantClips < 0) {
      // Windows does not delete a read-only file, so the mark is taken off before the temporary
      // folder goes.
      MakeReadOnly(ro, false);
      continue;
    }
    // The answers are the library's after its correction, on either copy.
    ASSERT_EQ(f.wantClips, ClipsTheLibrarySees(scratch, "20240301"));
    for (const std::string& path : {ro, rw}) {
      const Result dates = Kxdb({"dates", path, "--json", "--wait", "60"});
      // An empty database is no failure for dates or clips, which answer with nothing and exit
      // code 0. Asking for the path of one clip is, with kExitNoClip.
      if (f.wantClips == 0) {
        EXPECT_TRUE(Contains(dates.out, "\"dates\": []")) << dates.out;
      } else {
        EXPECT_TRUE(Contains(dates.out, "\"clips\": " + std::to_string(f.wantClips))) << dates.out;
      }
      const Result clips = Kxdb({"clips", path, "20240301", "--wait", "60"});
      EXPECT_EQ(0, clips.code) << clips.err;
      if (f.wantClips > 0) {
        EXPECT_TRUE(Contains(clips.out, std::to_string(f.wantClips) + " ordinary clip")) << clips.out;
      }
      const Result key = Kxdb({"path", path, "20240301100000000", "--wait", "60"});
      EXPECT_EQ(f.wantClips > 0 ? 0 : kxdb::kExitNoClip, key.code) << key.err;
    }
    MakeReadOnly(ro, false);
  }
}

// A change opens the database for writing, and the library would correct a
// header that disagrees with the file on that open: the change is refused
// and nothing is written, in a dry run too.
TEST(KxdbReadOnly, ChangesRefuseAHeaderTheLibraryWouldCorrect) {
  struct Damage {
    const char* what;
    // With six records built, 3 is too few and 9 too many; -1 keeps the count. The cut leaves 32 +
    // 4 * 352 + 100 = 1540 bytes, four whole records under a header that says six.
    int32_t recordCount;
    size_t cutTo;  // 0: whole
  } damages[] = {{"header counts fewer", 3, 0}, {"header counts more", 9, 0}, {"cut off", -1, 32 + 4 * 352 + 100}};
  kxtest::TempDir dir;
  int n = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    DbBuilder db(DbType::kCamera, OwnChannel(n++));
    db.AddClips(6, "20240301100000000", 60000, 30000);
    if (d.recordCount >= 0) db.SetRecordCount(d.recordCount);
    if (d.cutTo) db.TruncateTo(d.cutTo);
    const std::string path = dir.MakeFolder("c" + std::to_string(n)) + db.FileName();
    ASSERT_TRUE(db.WriteTo(path));
    BackDate(path);
    kxp::SleepMs(30);
    const Stamp before = StampOf(path);
    // The key is that of the first clip, which outlives all three damages. The refusal can thus
    // not come from a clip that is not found.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"protect", path, "20240301100000000", "--yes"},
             {"protect", path, "20240301100000000", "--dry-run"},
             {"unprotect", path, "20240301100000000", "--yes"},
             {"delete", path, "20240301100000000", "--yes", "--json"}}) {
      const Result r = Kxdb(args);
      EXPECT_EQ(kxdb::kExitFailure, r.code) << Shown(args) << r.out;
      EXPECT_TRUE(Contains(r.err, "nothing changed")) << Shown(args) << r.err;
      EXPECT_TRUE(StampOf(path) == before) << Shown(args) << "changed the file";
    }
  }
}

// A whole recording: the databases and the media files the commands open.
void ReadTree(const std::string& folder, std::map<std::string, Stamp>* out) {
  for (const kxp::FindEntry& e : kxp::FindFiles(folder + "*")) {
    if (e.name == "." || e.name == "..") continue;
    if (e.attributes & kxp::kAttrDirectory)
      ReadTree(folder + e.name + "\\", out);
    else
      (*out)[folder + e.name] = StampOf(folder + e.name);
  }
}

TEST(KxdbReadOnly, NoReadCommandChangesARecording) {
  kxtest::TempDir dir;
  kxdb::SampleReport report;
  ASSERT_FALSE(kxdb::WriteSample(dir.Path("rec"), 3, &report).failed());
  std::map<std::string, Stamp> all;
  // This first pass serves to collect the names to back-date. Its stamps are out of date after
  // that, so the ones to compare are read again into before, once attributes and times are final.
  ReadTree(report.folder, &all);
  for (const auto& file : all) BackDate(file.first);
  for (const char* name : {"Cam2.db", "Aud1.db"}) MakeReadOnly(report.databaseFolder + name, true);
  kxp::SleepMs(30);
  std::map<std::string, Stamp> before;
  ReadTree(report.folder, &before);
  // Four databases, two dates and 31 commands make 248 runs. The same key is asked of each
  // database, also where it is no clip, and check may meet the planted faults, so kExitNoClip and
  // kExitProblems are allowed.
  for (const char* name : {"Cam1.db", "Cam2.db", "Cam3.db", "Aud1.db"})
    for (const char* date : {kxdb::kSampleDstDate, kxdb::kSampleFirstDate})
      for (const auto& args :
           ReadCommands(report.databaseFolder + name, date, kxdb::kSampleCrossingKey, report.recordingFolder)) {
        const Result r = Kxdb(args);
        EXPECT_TRUE(r.code == 0 || r.code == kxdb::kExitProblems || r.code == kxdb::kExitNoClip)
            << Shown(args) << r.err;
      }
  std::map<std::string, Stamp> after;
  ReadTree(report.folder, &after);
  // Equal sizes rule out an added file. A file that vanished while another appeared is caught
  // below: looking up its name in after creates an empty stamp, which does not match.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& file : before) EXPECT_TRUE(after[file.first] == file.second) << file.first;
  for (const char* name : {"Cam2.db", "Aud1.db"}) MakeReadOnly(report.databaseFolder + name, false);
}

}  // namespace
