// The kxdb tool: every command against the sample recording, the failures
// with their exit codes, and the sample itself as the library reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "base/kx_mutex.h"
#include "base/named_objects.h"
#include "db/event_item.h"
#include "db/event_record.h"
#include "db/log_db.h"
#include "kxdb.h"
#include "output.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sample.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/clip_writer.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "kxdb_run.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbType;

using Result = kxtest::KxdbResult;
Result Kxdb(const std::vector<std::string>& args) { return kxtest::RunKxdb(args); }
using kxtest::Contains;

// A channel no other test process uses, for databases whose lock a test holds.
int OwnChannel(int offset = 0) { return 300 + static_cast<int>(kxp::CurrentProcessId() % 20000) * 4 + offset; }

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> b;
  kxtest::ReadFileBytes(path, &b);
  return b;
}

// Every file below folder (relative name -> bytes).
void ReadTree(const std::string& folder, const std::string& rel, std::map<std::string, std::vector<uint8_t>>* out) {
  // The pattern is appended directly, so folder has to end in a backslash. rel grows beside it
  // without the root, which lets trees under different roots be compared by name. The two dot
  // entries must be passed over, or the walk would go round in the same folder without end.
  for (const kxp::FindEntry& e : kxp::FindFiles(folder + "*")) {
    if (e.name == "." || e.name == "..") continue;
    if (e.attributes & kxp::kAttrDirectory)
      ReadTree(folder + e.name + "\\", rel + e.name + "\\", out);
    else
      (*out)[rel + e.name] = FileBytes(folder + e.name);
  }
}

// The sample recording, written once per test program.
class SampleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both objects live on the heap from here to TearDownTestSuite, so the recording exists just
    // while the suite runs. The tests share it in whatever order they run and must leave the
    // databases and media files as they are.
    dir_ = new kxtest::TempDir;
    report_ = new kxdb::SampleReport;
    const kxdb::Failure f = kxdb::WriteSample(dir_->Path("rec"), 1, report_);
    ASSERT_FALSE(f.failed()) << f.message;
  }
  static void TearDownTestSuite() {
    delete report_;
    delete dir_;
  }

  static std::string Db(const char* name) { return report_->databaseFolder + name; }
  static std::string Root() { return report_->folder; }

  // The records of a sample database, decoded by the library's codec.
  static std::vector<kx::EventRecord> Records(const char* name) {
    // Reads the file itself, past the library's session, so that expected values do not come from
    // the code under test. Records lie at fixed steps behind the header: 32, 384, 736 and so on. A
    // rest shorter than a record ends the loop.
    std::vector<uint8_t> b = FileBytes(Db(name));
    std::vector<kx::EventRecord> out;
    for (size_t at = kx::kDbHeaderSize; at + kx::kEventRecordSize <= b.size(); at += kx::kEventRecordSize)
      out.push_back(kx::DecodeEventRecord(b.data() + at));
    return out;
  }
  static std::string MediaOf(const kx::EventRecord& r) {
    return kx::ComposeMediaFileName(r.folder, r.eventKind, r.fileName, r.fileType);
  }

  static kxtest::TempDir* dir_;
  static kxdb::SampleReport* report_;
};

kxtest::TempDir* SampleTest::dir_ = nullptr;
kxdb::SampleReport* SampleTest::report_ = nullptr;

// ---- the sample -------------------------------------------------------------

TEST_F(SampleTest, LaysOutTheRecordersFoldersAndFiles) {
  ASSERT_EQ(4u, report_->channels.size());
  EXPECT_EQ(Root() + "Recording\\", report_->recordingFolder);
  EXPECT_EQ(Root() + "Database\\", report_->databaseFolder);
  for (const char* db : {"Cam1.db", "Cam2.db", "Cam3.db", "Aud1.db"}) EXPECT_TRUE(kxtest::FileExists(Db(db))) << db;

  // The order is that of report_->channels, cameras 1 to 3 and then the audio channel, since one
  // index is used for both.
  const char* folders[] = {"Cam01", "Cam02", "Cam03", "Aud01"};
  for (size_t c = 0; c < 4; ++c) {
    const kxdb::SampleChannel& ch = report_->channels[c];
    std::set<std::string> days;
    int files = 0;
    for (const kxp::FindEntry& day : kxp::FindFiles(report_->recordingFolder + folders[c] + "\\*")) {
      if (day.name == "." || day.name == "..") continue;
      days.insert(day.name);
      // The repair's own pattern: 14 characters and the channel in three digits.
      // (Matched here by the layer's matcher: wine's search fails "*?" patterns.)
      const std::string pattern = std::string("*??????????????") + (ch.audio ? "001.wav" : "00" +
                                  std::to_string(ch.channel) + ".avi");
      // The search takes every name and the matcher decides. In Event20231029025000001.Avi the
      // star takes Event, the 14 marks take 20231029025000, and 001.avi is left for the channel
      // and the extension.
      for (const kxp::FindEntry& f :
           kxp::FindFiles(report_->recordingFolder + folders[c] + "\\" + day.name + "\\*.*"))
        files += kxp::WildcardMatch(pattern, f.name);
    }
    // Comparing sets makes the test independent of the order in which the system lists folders. It
    // also fails on a day too many, not just on one that is absent.
    EXPECT_EQ((std::set<std::string>{"1026", "1027", "1028", "1029", "1030", "1031", "1101"}), days) << folders[c];
    EXPECT_EQ(ch.mediaFiles, files) << folders[c];
    EXPECT_EQ(ch.records, static_cast<int>(Records(ch.audio ? "Aud1.db" : ("Cam" + std::to_string(ch.channel) +
                                                                           ".db").c_str()).size()));
  }
  const kxdb::SampleChannel& cam1 = report_->channels[0];
  EXPECT_EQ(2, cam1.dstClips);
  EXPECT_EQ(3, cam1.protectedClips);  // one of them across midnight
  EXPECT_EQ(1, cam1.deletedClips);
  EXPECT_EQ(1, report_->channels[1].damagedClips);
  EXPECT_EQ(1, report_->channels[1].missingClips);
  EXPECT_TRUE(report_->channels[3].audio);
}

// Each record says what its media file says, read by the library's own
// event item as the repair and the players read them.
TEST_F(SampleTest, RecordsAgreeWithTheirMediaFiles) {
  int compared = 0, crossing = 0;
  for (const char* name : {"Cam1.db", "Cam2.db", "Cam3.db", "Aud1.db"}) {
    const std::vector<uint8_t> bytes = FileBytes(Db(name));
    for (size_t at = kx::kDbHeaderSize; at + kx::kEventRecordSize <= bytes.size(); at += kx::kEventRecordSize) {
      const uint8_t* raw = bytes.data() + at;
      const kx::EventRecord r = kx::DecodeEventRecord(raw);
      const std::string media = MediaOf(r);
      // Deleting a clip leaves its record in place with status 0 and removes the media file in the
      // sample, so there is nothing to compare with. The file must indeed be gone.
      if (r.status == 0) {
        EXPECT_FALSE(kxtest::FileExists(media)) << "a deleted clip's file stays: " << media;
        continue;
      }
      if (!kxtest::FileExists(media) || FileBytes(media).size() != r.fileSize) continue;  // planted faults

      // The same clip twice: once from the 352 record bytes and once from the media file alone.
      // Name, kind, type, size and status are compared after BuildFromMediaFile, times, duration
      // and flags after ReadMediaTimes, so a failure points to one of the two steps.
      EventItem2 fromRecord(raw);
      EventItem2 fromFile;
      ASSERT_EQ(1, fromFile.BuildFromMediaFile(media.c_str(), true)) << media;
      EXPECT_EQ(r.fileName, fromFile.fileName) << media;
      EXPECT_EQ(r.eventKind, fromFile.eventKind) << media;
      EXPECT_EQ(r.fileType, fromFile.fileType) << media;
      EXPECT_EQ(r.fileSize, fromFile.fileSize) << media;
      EXPECT_EQ(r.status, fromFile.status) << media;  // 4 exactly where the file is protected
      ASSERT_EQ(1, fromFile.ReadMediaTimes(nullptr, false)) << media;
      EXPECT_EQ(fromRecord.startTime, fromFile.startTime) << media;
      EXPECT_EQ(fromRecord.endTime, fromFile.endTime) << media;
      EXPECT_EQ(fromRecord.durationMs, fromFile.durationMs) << media;
      EXPECT_EQ(fromRecord.flags & kx::kFlagExtTag, fromFile.flags & kx::kFlagExtTag) << media;
      // Zone values are compared only for records that carry the zone flag, as without it the
      // record makes no statement about them.
      if (fromRecord.flags & kx::kFlagZone) {
        EXPECT_EQ(fromRecord.zoneValue1, fromFile.zoneValue1) << media;
        EXPECT_EQ(fromRecord.zoneValue2, fromFile.zoneValue2) << media;
      }
      crossing += r.fileName == kxdb::kSampleCrossingKey;
      ++compared;
    }
  }
  // The loop above skips deleted clips and planted faults. This bound keeps the test from passing
  // because nearly everything was skipped, and the next line makes sure the clip across the clock
  // change was among those compared.
  EXPECT_GT(compared, 250);
  EXPECT_EQ(1, crossing);
}

TEST_F(SampleTest, SameSeedSameFilesOtherSeedOthers) {
  kxtest::TempDir dir;
  const std::string folder = dir.Path("again");
  // Each run writes to the same folder, because records hold the full folder of their media and
  // another root would change the bytes. The folder is deleted after reading, since a sample
  // refuses a folder with files in it. The three calls below run from left to right, so they do
  // not meet.
  auto write = [&](uint64_t seed) {
    kxdb::SampleReport report;
    EXPECT_FALSE(kxdb::WriteSample(folder, seed, &report).failed());
    std::map<std::string, std::vector<uint8_t>> tree;
    ReadTree(folder + "\\", "", &tree);
    EXPECT_TRUE(kxp::ShellDelete(folder, nullptr));
    return tree;
  };
  const auto first = write(5), second = write(5), other = write(6);
  // Two empty trees would be equal as well, so the number of files is tested before the trees are
  // compared.
  EXPECT_GT(first.size(), 300u);
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first == other);
  EXPECT_EQ(1u, other.count("Database\\Cam1.db"));
}

TEST_F(SampleTest, RefusesAFolderThatIsNotEmpty) {
  kxtest::TempDir dir;
  ASSERT_TRUE(kxtest::WriteFile(dir.Path("keep.txt"), "mine"));
  const Result r = Kxdb({"sample", dir.path()});
  EXPECT_EQ(kxdb::kExitUsage, r.code);
  EXPECT_TRUE(Contains(r.err, "not empty")) << r.err;
  // The refusal has to come before anything is written: the folder must still hold the one file,
  // with its old contents.
  std::map<std::string, std::vector<uint8_t>> tree;
  ReadTree(dir.path(), "", &tree);
  EXPECT_EQ(1u, tree.size());
  EXPECT_EQ("mine", kxtest::ReadFile(dir.Path("keep.txt")));
}

TEST_F(SampleTest, SampleCommandReportsWhatItWrote) {
  kxtest::TempDir dir;
  const Result r = Kxdb({"sample", dir.Path("s"), "--seed", "3", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"seed\": 3")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"damaged\": 1")) << r.out;
  EXPECT_TRUE(kxtest::FileExists(dir.Path("s\\Database\\Aud1.db")));
  const Result table = Kxdb({"sample", dir.Path("t")});
  ASSERT_EQ(0, table.code) << table.err;
  EXPECT_TRUE(Contains(table.out, "camera 2")) << table.out;
  EXPECT_TRUE(Contains(table.out, "audio 1")) << table.out;
}

// ---- info -------------------------------------------------------------------

TEST_F(SampleTest, InfoShowsTheHeaderAndTheLength) {
  const Result r = Kxdb({"info", Db("Cam1.db"), "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  const size_t records = Records("Cam1.db").size();
  // The labels are matched with their padding, so the column layout is held too. Record counts are
  // taken from the file's length through Records, which makes the header's number and the length
  // check each other.
  for (const std::string& line :
       {std::string("Kind         camera"), std::string("Channel      1"), std::string("Host         local"),
        std::string("Role         0 (live database)"), "Records      " + std::to_string(records) + " in the header",
        std::string("Last date    2023-11-01 (20231101)"), std::string("Data offset  32"),
        "agrees with the header (32 + " + std::to_string(records) + " x 352)"})
    EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;

  const Result json = Kxdb({"info", Db("Aud1.db"), "--json", "--wait", "60"});
  ASSERT_EQ(0, json.code) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"kind\": \"audio\"")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"recordCount\": " + std::to_string(Records("Aud1.db").size()))) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"lengthAgrees\": true")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"lastDate\": \"20231101\"")) << json.out;
}

TEST(KxdbInfo, LengthThatDisagreesBackupsAndEmptyFiles) {
  kxtest::TempDir dir;
  // OwnChannel hands out blocks of four, and this test uses three of them: ch for the cut file, ch
  // + 1 for the backup and ch + 2 for the empty one. The number also has to stand in the file
  // name, where the tool looks for the channel.
  const int ch = OwnChannel();
  DbBuilder cut(DbType::kCamera, ch);
  cut.AddClips(5, "20240301100000000", 60000, 30000);
  cut.AppendTail(std::vector<uint8_t>(100, 7));  // part of a sixth record
  const std::string cutPath = dir.Path("Cam" + std::to_string(ch) + ".db");
  ASSERT_TRUE(cut.WriteTo(cutPath));
  DbBuilder backup(DbType::kBackup, ch + 1);
  backup.SetChannelName("Gate");
  backup.AddClips(2, "20240301100000000", 60000, 30000);
  const std::string backupPath = dir.Path("Backup" + std::to_string(ch + 1) + ".db");
  ASSERT_TRUE(backup.WriteTo(backupPath));
  const std::string emptyPath = dir.Path("Aud" + std::to_string(ch + 2) + ".pk");
  ASSERT_TRUE(kxtest::WriteFile(emptyPath, ""));

  // The header counts 5 records, which calls for 32 + 5 * 352 = 1792 bytes, while the file has 100
  // more. A disagreement is a result for info and no failure, so the exit code stays 0.
  Result r = Kxdb({"info", cutPath, "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"lengthAgrees\": false")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"recordCount\": 5")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"expectedLength\": " + std::to_string(32 + 5 * 352))) << r.out;
  r = Kxdb({"info", cutPath});
  EXPECT_TRUE(Contains(r.out, "does NOT agree")) << r.out;
  // Read only: the header is reported, never mended.
  EXPECT_EQ(cut.Bytes(), FileBytes(cutPath));

  // Records of a backup start at 292 and not at 32, so the length has to be worked out from the
  // data offset: 292 + 2 * 352 = 996 bytes. With the offset of a live database this whole file
  // would seem to disagree.
  r = Kxdb({"info", backupPath, "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"kind\": \"camera backup\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"channelName\": \"Gate\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"dataOffset\": 292")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"lengthAgrees\": true")) << r.out;

  // An empty file has no header that could tell its kind, so "audio" can only come from the name.
  r = Kxdb({"info", emptyPath, "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"hasHeader\": false")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"role\": 128")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"kind\": \"audio\"")) << r.out;
}

// ---- dates ------------------------------------------------------------------

TEST_F(SampleTest, DatesListsTheWeekWithItsClips) {
  // What the file holds, counted independently of the library's session.
  std::map<std::string, std::pair<int, int>> want;
  // The pair holds ordinary clips first and daylight-saving clips second. A clip counts for the
  // date its key begins with, also when it runs past midnight, so no clip is counted on two days.
  for (const kx::EventRecord& r : Records("Cam1.db"))
    if (kx::IsCountedStatus(r.status)) {
      auto& n = want[r.fileName.substr(0, 8)];
      (r.eventKind == 1 ? n.second : n.first)++;
    }
  ASSERT_EQ(7u, want.size());

  const Result r = Kxdb({"dates", Db("Cam1.db"), "--json", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  for (const auto& d : want) {
    // The entry spans three lines of the JSON, line breaks and indentation included. That ties
    // both counts to their date; a bare count could match the entry of another day.
    const std::string entry = "\"date\": \"" + d.first + "\",\n      \"clips\": " + std::to_string(d.second.first) +
                              ",\n      \"dstClips\": " + std::to_string(d.second.second);
    EXPECT_TRUE(Contains(r.out, entry)) << entry << "\n" << r.out;
  }
  EXPECT_EQ(2, want[kxdb::kSampleDstDate].second);

  const Result table = Kxdb({"dates", Db("Cam1.db"), "--wait", "60"});
  ASSERT_EQ(0, table.code) << table.err;
  EXPECT_TRUE(Contains(table.out, "2023-10-29  Sun")) << table.out;
  EXPECT_TRUE(Contains(table.out, "2023-11-01  Wed")) << table.out;
  EXPECT_TRUE(Contains(table.out, "7 dates")) << table.out;
}

// ---- clips ------------------------------------------------------------------

TEST_F(SampleTest, ClipsOfTheDayTheClocksGoBack) {
  const Result r = Kxdb({"clips", Db("Cam1.db"), "2023-10-29", "--json", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  // Every counted ordinary clip of the day, in order, and nothing else.
  std::vector<std::string> keys;
  for (const kx::EventRecord& r2 : Records("Cam1.db"))
    if (kx::IsCountedStatus(r2.status) && r2.eventKind != 1 && r2.fileName.compare(0, 8, "20231029") == 0)
      keys.push_back(r2.fileName);
  // Keys are digits of one fixed width, so sorting them as text puts them in order of time.
  std::sort(keys.begin(), keys.end());
  size_t at = 0;
  for (const std::string& k : keys) {
    // Each search starts where the last key was found. A key that stands too early in the answer
    // is therefore not found, which tests the order along with the presence.
    at = r.out.find("\"key\": \"" + k + "\"", at);
    ASSERT_NE(std::string::npos, at) << k << "\n" << r.out;
  }
  // One brace opens the answer and one opens each clip, so the braces less one are the clips
  // listed. Together with the search above this leaves no room for a clip that was not expected.
  EXPECT_EQ(keys.size(), static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '{')) - 1);
  // The clip across the switch ends at 03:10 of the first pass: 20 minutes.
  const std::string crossing = "\"key\": \"" + std::string(kxdb::kSampleCrossingKey) +
                               "\",\n      \"start\": \"20231029025000000\",\n      \"end\": \"20231029031000000\","
                               "\n      \"durationMs\": 1200000,\n      \"status\": 1";
  // The last three digits of the key are the channel and not milliseconds, which is why key
  // 20231029025000001 starts at 20231029025000000. The stored end of 03:10 counts on from the
  // start as if the clocks had not changed.
  EXPECT_TRUE(Contains(r.out, crossing)) << r.out;
  // It began on summer time and ended on standard time: both clocks of
  // their moments, the duration plain.
  EXPECT_TRUE(Contains(r.out, "\"startClock\": \"2023-10-29T02:50:00.000+02:00\",\n      \"endClock\": "
                              "\"2023-10-29T02:10:00.000+01:00\""))
      << r.out;
  // The end looks earlier than the start but is not: 02:50 at +02:00 is 00:50 UTC, and 02:10 at
  // +01:00 is 01:10 UTC, 20 minutes later. A duration taken from the two clocks without their
  // offsets would be negative.
  const Result table = Kxdb({"clips", Db("Cam1.db"), "2023-10-29", "--wait", "60"});
  EXPECT_TRUE(Contains(table.out, std::string(kxdb::kSampleCrossingKey) +
                                      "  02:50:00.000+02:00  02:10:00.000+01:00  00:20:00  normal"))
      << table.out;
  // Winter clips of the older time-line tag do not tell their zone: no offset is claimed.
  const Result older = Kxdb({"clips", Db("Cam2.db"), "2023-10-30", "--json", "--wait", "60"});
  EXPECT_TRUE(Contains(older.out, "\"startClock\": null")) << older.out;
  // This looks at r again, the answer for camera 1. Json::Quote escapes the backslashes of the
  // path as the tool's output does.
  EXPECT_TRUE(Contains(r.out, "\"libraryPath\": " +
                                  kxdb::Json::Quote(Root() + "Recording\\Cam01\\1029\\Event20231029025000001.Avi")))
      << r.out;

  // The date is given without hyphens here; both spellings are accepted. Clips of the repeated
  // hour appear only with --dst, as the same clock time may name an ordinary clip too.
  const Result dst = Kxdb({"clips", Db("Cam1.db"), "20231029", "--dst", "--wait", "60", "--wide"});
  ASSERT_EQ(0, dst.code) << dst.err;
  // The repeated hour is standard time: each clock with its offset.
  EXPECT_TRUE(Contains(dst.out, "20231029022000001  02:20:00.000+01:00  02:26:40.000+01:00  00:06:40  normal"))
      << dst.out;
  EXPECT_TRUE(Contains(dst.out, "20231029024115001  02:41:15.000+01:00  02:44:00.000+01:00  00:02:45  normal"))
      << dst.out;
  EXPECT_TRUE(Contains(dst.out, "KXDST20231029022000001.Avi")) << dst.out;
  EXPECT_TRUE(Contains(dst.out, "2 daylight-saving clips on 2023-10-29 (Sun)")) << dst.out;
}

TEST_F(SampleTest, ClipsShowStatusAndMediaOfEveryKind) {
  // A protected clip of camera 1 and a clip of the audio channel.
  std::string protectedKey;
  for (const kx::EventRecord& r : Records("Cam1.db"))
    if (r.status == 4) protectedKey = r.fileName;
  ASSERT_FALSE(protectedKey.empty());
  Result r = Kxdb({"clips", Db("Cam1.db"), protectedKey.substr(0, 8), "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  // Cuts the one table line that holds the key, from the key to the line break, so that
  // "protected" has to stand beside this clip and not somewhere else in the table.
  const size_t line = r.out.find(protectedKey);
  ASSERT_NE(std::string::npos, line) << r.out;
  EXPECT_TRUE(Contains(r.out.substr(line, r.out.find('\n', line) - line), "protected")) << r.out;

  // The record is copied out, because the vector that Records returns is gone at the end of this
  // statement.
  const kx::EventRecord audio = Records("Aud1.db").front();
  r = Kxdb({"clips", Db("Aud1.db"), audio.fileName.substr(0, 8), "--json", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"libraryPath\": " + kxdb::Json::Quote(MediaOf(audio)))) << r.out;
  EXPECT_TRUE(Contains(r.out, ".Wav\"")) << r.out;

  r = Kxdb({"clips", Db("Cam1.db"), "20231125", "--wait", "60"});
  // A valid date without clips is an answer and not a failure, so it exits with 0 and says so in
  // the table.
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "no ordinary clips on 2023-11-25")) << r.out;
}

// ---- path -------------------------------------------------------------------

TEST_F(SampleTest, PathOfAClip) {
  Result r = Kxdb({"path", Db("Cam1.db"), kxdb::kSampleCrossingKey, "--json", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"libraryPath\": " +
                                  kxdb::Json::Quote(Root() + "Recording\\Cam01\\1029\\Event20231029025000001.Avi")))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\"exists\": true")) << r.out;

  r = Kxdb({"path", Db("Cam1.db"), "20231029022000001", "--dst", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "KXDST20231029022000001.Avi\n")) << r.out;
  // Exactly one line and nothing around it, so that a script can take the output as the path
  // itself.
  EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n'));

  // A clip of the repeated hour asked for without --dst: not found, with the hint.
  r = Kxdb({"path", Db("Cam1.db"), "20231029022000001", "--wait", "60"});
  EXPECT_EQ(kxdb::kExitNoClip, r.code);
  EXPECT_TRUE(Contains(r.err, "add --dst")) << r.err;

  // The clip whose file is gone still has its path; the tool says the file is not there.
  std::string missing;
  // Status 1 matters here: the file of a deleted clip is gone as well, but path would not find
  // that clip by its key.
  for (const kx::EventRecord& rec : Records("Cam2.db"))
    if (rec.status == 1 && !kxtest::FileExists(MediaOf(rec))) missing = rec.fileName;
  ASSERT_FALSE(missing.empty());
  r = Kxdb({"path", Db("Cam2.db"), missing, "--wait", "60"});
  // The question was for the path, and that is known, so the exit code is 0. The remark about the
  // file goes to the error output and leaves the path on standard output alone.
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.err, "not there")) << r.err;
}

// ---- check ------------------------------------------------------------------

TEST_F(SampleTest, CheckPassesTheHealthyDatabases) {
  // Camera 2 is left out because its planted faults have a test of their own. Camera 1 belongs
  // here although it has a deleted and several protected clips: those are ordinary states and must
  // not be reported.
  for (const char* db : {"Cam1.db", "Cam3.db", "Aud1.db"}) {
    const Result r = Kxdb({"check", Db(db), "--wait", "60"});
    EXPECT_EQ(0, r.code) << db << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "OK")) << r.out;
  }
}

TEST_F(SampleTest, CheckFindsTheMissingAndTheDamagedClip) {
  std::string missing, damaged;
  // Finds the two planted clips from the disk alone: one has no file, the other a file whose size
  // differs from the record. Deleted records are passed over first, since their absent files would
  // be taken for the missing clip.
  for (const kx::EventRecord& r : Records("Cam2.db")) {
    if (r.status == 0) continue;
    if (!kxtest::FileExists(MediaOf(r)))
      missing = r.fileName;
    else if (FileBytes(MediaOf(r)).size() != r.fileSize)
      damaged = r.fileName;
  }
  ASSERT_FALSE(missing.empty());
  ASSERT_FALSE(damaged.empty());
  const Result r = Kxdb({"check", Db("Cam2.db"), "--json", "--wait", "60"});
  EXPECT_EQ(kxdb::kExitProblems, r.code) << r.out << r.err;
  // The total of 2 shows that nothing beyond the two planted clips is reported, which the two
  // searches below could not tell.
  EXPECT_TRUE(Contains(r.out, "\"problems\": 2")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"key\": \"" + missing + "\",\n      \"finding\": \"missing-media\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"key\": \"" + damaged + "\",\n      \"finding\": \"damaged-media\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"ok\": false")) << r.out;
}

// Databases made to show one fault each; their media files are real clips.
TEST(KxdbCheck, FindsEachKindOfFault) {
  kxtest::TempDir dir;
  const std::string folder = dir.MakeFolder("Rec\\Cam01\\0301");
  // Writes a real clip under the name the library composes for this start, and returns its size
  // for the records. The tests on media thus pass unless a case breaks them by intent.
  auto clipAt = [&](const std::string& start) {
    kxtest::ClipSpec spec;
    spec.start = kxtest::ClipTime::Parse(start);
    const auto bytes = kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes;
    const std::string path = kx::ComposeMediaFileName(folder, 0, start, 0);
    EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
    return static_cast<uint32_t>(bytes.size());
  };
  const std::string a = "20240301100000000", b = "20240301110000000", c = "20240301120000000";
  // One size serves all records, as the three clips differ in nothing but their start. The "fine"
  // case depends on that: it has records for a and b and expects no finding.
  const uint32_t size = clipAt(a);
  clipAt(b);
  clipAt(c);
  const Clip normal = Clip().Folder(folder).Size(size);

  struct Case {
    const char* name;
    const char* finding;
    // A plain function pointer, so the lambdas below can capture nothing. The clip template and
    // the three keys are handed in, and a case that needs a variation copies the template first.
    void (*make)(DbBuilder&, const Clip&, const std::string&, const std::string&, const std::string&);
  };
  // "fine" is the control: the same files and the same kind of records without a fault must give
  // an empty list. Without it, a check that complained about everything would pass the other
  // cases.
  const Case cases[] = {
      {"fine", nullptr,
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string& c) {
         d.AddClip(a, b, n);
         d.AddClip(b, c, n);
       }},
      {"out of order", "out-of-order",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string& c) {
         d.AddClip(b, c, n);
         d.AddClip(a, b, n);
       }},
      {"duplicate", "duplicate",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string&) {
         d.AddClip(a, b, n);
         d.AddClip(a, b, n);
       }},
      {"bad status", "bad-status",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string&) {
         // The one thing changed is the status, to a value that is not one of the known ones.
         d.AddClip(a, b, Clip(n).Status(9));
       }},
      {"protection lost", "protection-lost",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string&) {
         // The record says protected while the file was written without the system attribute,
         // which is what protect sets on a media file. The two no longer agree.
         d.AddClip(a, b, Clip(n).Status(4));
       }},
      {"active count", "header-active",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string&) {
         d.AddClip(a, b, n);
         d.SetActiveCount(3);
       }},
      {"length", "header-length",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string& b, const std::string&) {
         // One record is followed by the length of another, filled with zeros: 32 + 2 * 352 = 736
         // bytes, where a count of 1 calls for 384. The count is set last, so that the header
         // speaks of one record whatever the tail did to it.
         d.AddClip(a, b, n);
         d.AppendTail(std::vector<uint8_t>(352, 0));
         d.SetRecordCount(1);
       }},
      {"missing media", "missing-media",
       [](DbBuilder& d, const Clip& n, const std::string& a, const std::string&, const std::string&) {
         // No clip was written for this key, so the record points to a file that does not exist.
         d.AddClip("20240302100000000", a, n);
       }},
  };
  int channel = OwnChannel();
  for (const Case& k : cases) {
    DbBuilder db(DbType::kCamera, channel);
    k.make(db, normal, a, b, c);
    // All databases lie in one folder and are named after their channel, which is why the channel
    // moves on with each case.
    const std::string path = dir.Path(db.FileName());
    ASSERT_TRUE(db.WriteTo(path));
    const Result r = Kxdb({"check", path, "--json"});
    // Only the finding a case is named for is looked up, as one fault may bring others with it.
    // The control has to be free of findings altogether.
    if (!k.finding) {
      EXPECT_EQ(0, r.code) << k.name << "\n" << r.out;
      EXPECT_TRUE(Contains(r.out, "\"findings\": []")) << k.name << "\n" << r.out;
    } else {
      EXPECT_EQ(kxdb::kExitProblems, r.code) << k.name << "\n" << r.out;
      EXPECT_TRUE(Contains(r.out, std::string("\"finding\": \"") + k.finding + "\"")) << k.name << "\n" << r.out;
    }
    ++channel;
  }
}

// ---- drives of a recorder disk ----------------------------------------------------

// A disk whose records say Q:\Recording\..., mounted somewhere else: on Linux
// --drive maps the letter for the library and the answers come back as
// native paths. Windows has drive letters of its own and refuses the option.
// The correction on open keeps activeCount unless it exceeds the records,
// so it is compared whether the length agrees or not.
TEST(KxdbCheck, ComparesTheActiveCountAlsoWhenTheLengthDisagrees) {
  kxtest::TempDir dir;
  struct Case {
    const char* what;
    int32_t activeCount;
    size_t tail;
    bool lengthFinding, activeFinding;
  } cases[] = {{"torn tail, active count right", 4, 100, true, false},
               {"torn tail, active count off", 2, 100, true, true},
               {"whole, active count off", 2, 0, false, true}};
  // No media files are written for these clips, so exit code and other findings are left alone.
  // Each case compares whether the two header findings are there or not, so one reported without
  // cause fails too. The file of the previous case is overwritten.
  for (const Case& c : cases) {
    DbBuilder db(DbType::kCamera, OwnChannel(1));
    db.AddClips(4, "20240301100000000", 60000, 30000, Clip().Folder(""));
    db.SetActiveCount(c.activeCount);
    if (c.tail) db.AppendTail(std::vector<uint8_t>(c.tail, 1));
    const std::string path = dir.Path(db.FileName());
    ASSERT_TRUE(db.WriteTo(path));
    const Result r = Kxdb({"check", path, "--json"});
    EXPECT_EQ(c.lengthFinding, Contains(r.out, "\"header-length\"")) << c.what << "\n" << r.out;
    EXPECT_EQ(c.activeFinding, Contains(r.out, "\"header-active\"")) << c.what << "\n" << r.out;
  }
}

TEST(KxdbDrive, MapsTheRecordersDriveOntoAFolder) {
  kxtest::TempDir dir;
  const int ch = OwnChannel();
  const std::string key = "20240301100000" + std::string("007");
  const std::string media = dir.MakeFolder("disk\\Recording\\Cam07\\0301") + "Event" + key + ".Avi";
  const auto clip = kxtest::BuildAvi(kxtest::RecorderClip(kxtest::ClipSpec())).bytes;
  ASSERT_TRUE(kxtest::WriteFileBytes(media, clip));
  DbBuilder db(DbType::kCamera, ch);
  // The record spells the folder CAM07 while the disk has Cam07. Windows treats them as equal; on
  // Linux the lookup has to find the folder without regard to case.
  db.AddClip(key, "20240301100500000", Clip().Folder("Q:\\Recording\\CAM07\\0301\\").Size(uint32_t(clip.size())));
  dir.MakeFolder("disk\\Database");
  const std::string dbPath = dir.Path("disk\\Database\\" + db.FileName());
  ASSERT_TRUE(db.WriteTo(dbPath));
  // The tool is called with native paths below and answers with them, so the paths of the tests
  // are translated first to have something to compare with.
  std::string nativeDisk, nativeDb, nativeMedia;
  ASSERT_TRUE(kxp::ToNativePath(dir.Path("disk"), &nativeDisk));
  ASSERT_TRUE(kxp::ToNativePath(dbPath, &nativeDb));
  ASSERT_TRUE(kxp::ToNativePath(media, &nativeMedia));
  const std::string drive = "Q=" + nativeDisk;
#ifdef _WIN32
  const Result refused = Kxdb({"path", dbPath, key, "--drive", drive});
  EXPECT_EQ(kxdb::kExitUsage, refused.code);
  EXPECT_TRUE(Contains(refused.err, "Linux only")) << refused.err;
#else
  // A drive not mapped is not missing media: the check says which drive to
  // map, and how.
  Result r = Kxdb({"check", nativeDb, "--json"});
  EXPECT_EQ(kxdb::kExitProblems, r.code) << r.out;
  EXPECT_FALSE(Contains(r.out, "missing-media")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"finding\": \"unmapped-drive\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "1 clip is on drive Q:, which is not there: mount the recorder's disk and map the "
                              "drive with --drive Q=/mnt/rec")) << r.out;
  // A drive mapped onto nothing is said at once, and again by the check.
  r = Kxdb({"check", nativeDb, "--drive", "Q=" + nativeDisk + "/none"});
  // The warning goes to the error output as soon as the option is read, the finding to standard
  // output. A mapping onto nothing must not turn the clip into missing media: the drive is absent,
  // not the file.
  EXPECT_TRUE(Contains(r.err, "warning: drive Q: is mapped to " + nativeDisk + "/none, which is not a folder")) << r.err;
  EXPECT_TRUE(Contains(r.out, "unmapped-drive")) << r.out;
  EXPECT_FALSE(Contains(r.out, "missing-media")) << r.out;

  r = Kxdb({"path", nativeDb, key, "--drive", drive});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(nativeMedia + "\n", r.out);  // the folder's own spelling, found without regard to case
  r = Kxdb({"check", nativeDb, "--drive", drive});
  EXPECT_EQ(0, r.code) << r.out;
  r = Kxdb({"info", nativeDb, "--drive", drive, "--json"});
  // The database was given by its native path, yet the library sees it on the mapped drive. Each
  // backslash is doubled once by JSON and once more by the C++ literal, hence four for one.
  EXPECT_TRUE(Contains(r.out, "\"libraryPath\": \"Q:\\\\Database\\\\" + db.FileName() + "\"")) << r.out;
  // The tool runs inside this process, and the variable would outlast the call. It is emptied so
  // that later tests do not find drive Q mapped. For the same reason the check of the unmapped
  // drive comes before the first use of the mapping.
  kxp::SetEnv("KXDBMAN_DRIVE_Q", "");
#endif
  // Runs on both platforms: an option of the wrong form gets the same answer whether or not
  // mapping is supported.
  const Result bad = Kxdb({"info", dbPath, "--drive", "Q:/x/y"});
  EXPECT_EQ(kxdb::kExitUsage, bad.code);
  EXPECT_TRUE(Contains(bad.err, "LETTER=FOLDER")) << bad.err;
}

// ---- failures -----------------------------------------------------------------

TEST_F(SampleTest, FailuresHaveTheirOwnExitCodes) {
  kxtest::TempDir dir;
  // Each file is wrong in one respect. Cam7.db has a good name and enough bytes but no header,
  // Cam8.db has 10 bytes where a header needs 32, notes.txt has the wrong extension, Camera.db no
  // channel number, and Cam9.db is a folder.
  const std::string text = dir.Path("Cam7.db"), shortFile = dir.Path("Cam8.db"), notes = dir.Path("notes.txt");
  const std::string named = dir.Path("Camera.db"), folder = dir.MakeFolder("Cam9.db");
  ASSERT_TRUE(kxtest::WriteFile(text, "These are the notes of the night shift, not records at all."));
  ASSERT_TRUE(kxtest::WriteFile(shortFile, "0123456789"));
  ASSERT_TRUE(kxtest::WriteFile(notes, "notes"));
  ASSERT_TRUE(kxtest::WriteFile(named, std::string(32, '\0')));
  const std::string cam1 = Db("Cam1.db"), missing = dir.Path("Cam1.db");

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // Dates and keys have to be real and not just digits: month 13 fails, as does 29 February of
  // 2023, which is no leap year. Of the two bad keys one has 16 digits and the other hour 25 and
  // minute 60. The well-formed key that follows gets past that test and fails because no clip has
  // it.
  const Case cases[] = {
      {{"info", missing}, kxdb::kExitNoFile, "no such file"},
      {{"dates", missing}, kxdb::kExitNoFile, "no such file"},
      {{"clips", missing, "20231029"}, kxdb::kExitNoFile, "no such file"},
      {{"path", missing, kxdb::kSampleCrossingKey}, kxdb::kExitNoFile, "no such file"},
      {{"check", missing}, kxdb::kExitNoFile, "no such file"},
      {{"info", text}, kxdb::kExitNotDatabase, "not an event database"},
      {{"dates", text}, kxdb::kExitNotDatabase, "not an event database"},
      {{"check", shortFile}, kxdb::kExitNotDatabase, "shorter than a header"},
      {{"info", notes}, kxdb::kExitNotDatabase, "extension"},
      {{"info", named}, kxdb::kExitNotDatabase, "CamN"},
      {{"info", folder}, kxdb::kExitNotDatabase, "folder"},
      {{"clips", cam1, "20231332"}, kxdb::kExitBadDate, "not a date"},
      {{"clips", cam1, "2023-02-29"}, kxdb::kExitBadDate, "not a date"},
      {{"clips", cam1, "yesterday"}, kxdb::kExitBadDate, "not a date"},
      {{"path", cam1, "2023102902500000"}, kxdb::kExitBadDate, "not a clip key"},
      {{"path", cam1, "20231029256000001"}, kxdb::kExitBadDate, "not a clip key"},
      {{"path", cam1, "20231029025001999"}, kxdb::kExitNoClip, "no ordinary clip"},
      {{}, kxdb::kExitUsage, "Usage: kxdb"},
      {{"bogus"}, kxdb::kExitUsage, "unknown command"},
      {{"info"}, kxdb::kExitUsage, "takes 1 argument"},
      {{"clips", cam1}, kxdb::kExitUsage, "takes 2 arguments"},
      {{"info", cam1, "extra"}, kxdb::kExitUsage, "takes 1 argument"},
      {{"info", cam1, "--wait", "soon"}, kxdb::kExitUsage, "--wait"},
      {{"info", cam1, "--dst"}, kxdb::kExitUsage, "--dst"},
      {{"info", cam1, "--colour"}, kxdb::kExitUsage, "unknown option"},
      {{"sample", dir.Path("s"), "--seed", "-1"}, kxdb::kExitUsage, "--seed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Cases that name a file get a wait, so that a lock held on camera 1 by another process does
    // not replace the expected code. Those with fewer than two arguments stay as they are, because
    // the lack of arguments is what they test.
    if (!args.empty() && args[0] != "bogus" && args.size() >= 2) args.insert(args.end(), {"--wait", "60"});
    const Result r = Kxdb(args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(c.code, r.code) << shown << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << shown << "\n" << r.err;
    // Without --json a failure writes nothing to standard output, so a script that reads it never
    // takes a message for data.
    EXPECT_TRUE(r.out.empty()) << shown << "\n" << r.out;
  }
  // Scripts get the failure as JSON too.
  const Result json = Kxdb({"info", missing, "--json"});
  EXPECT_EQ(kxdb::kExitNoFile, json.code);
  EXPECT_TRUE(Contains(json.out, "\"kind\": \"no-such-file\"")) << json.out;
  // The literal 3 holds the number that scripts see. Comparing with the constant alone would not
  // notice if its value changed.
  EXPECT_TRUE(Contains(json.out, "\"code\": 3")) << json.out;
}

TEST(KxdbHelp, EveryCommandHasHelp) {
  const Result all = Kxdb({"--help"});
  EXPECT_EQ(0, all.code);
  for (const char* command : {"info", "dates", "clips", "path", "check", "sample", "timeline", "next", "prev",
                              "protect", "unprotect", "delete", "scan"}) {
    // The spaces on both sides make sure the command is listed by itself and not found inside
    // another word of the text.
    EXPECT_TRUE(Contains(all.out, std::string("  ") + command + " ")) << command;
    for (const char* flag : {"--help", "-h"}) {
      const Result r = Kxdb({command, flag});
      EXPECT_EQ(0, r.code) << command;
      EXPECT_EQ(0u, r.out.find(std::string("Usage: kxdb ") + command + " ")) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
  }
}

// ---- a database locked by another process --------------------------------------

// args: mutex name, ready event, release event, hold limit in ms.
KX_CHILD_MODE(kxdb_hold_lock) {
  // Each way to fail has its own exit code, so the parent can tell a wrong call from a lock not
  // obtained (2) and from events not created (3).
  if (args.size() != 4) return 250;
  KX_Mutex lock(false, args[0].c_str(), nullptr, false);
  if (!lock.Lock(10000)) return 2;
  // The parent has created both events already, so the same names lead to the same objects. They
  // stay signalled until they are reset, and a release given before this child starts to wait is
  // not lost.
  kxp::Handle ready = kx::CreateNamedEvent(nullptr, true, false, args[1].c_str(), false, nullptr);
  kxp::Handle release = kx::CreateNamedEvent(nullptr, true, false, args[2].c_str(), false, nullptr);
  if (!ready || !release) return 3;
  // Signalled only once the lock is held. The parent starts the tool after this, so the tool is
  // sure to meet a held lock and not one about to be taken.
  kxp::SetEventObject(ready);
  // The result is not looked at, because a release and the end of the limit lead to the same
  // unlock. That makes the limit a timer too: with 700 the holder lets go without being told.
  kxp::WaitOne(release, static_cast<uint32_t>(std::atoi(args[3].c_str())));
  lock.Unlock();
  kxp::CloseObject(ready);
  kxp::CloseObject(release);
  return 0;
}

class KxdbLock : public testing::Test {
 protected:
  void SetUp() override {
    const int ch = OwnChannel();
    DbBuilder db(DbType::kCamera, ch);
    db.AddClips(3, "20240301100000000", 60000, 30000);
    path_ = dir_.Path(db.FileName());
    ASSERT_TRUE(db.WriteTo(path_));
    // The name is made from kind, channel and host and not from the path. The child has to take
    // this very mutex, or the tool would never be kept waiting.
    mutex_ = CLogDBM::HeaderMutexName(false, ch, "local");
    // Unique names keep test programs that run at the same time from signalling each other's
    // events.
    readyName_ = kxtest::UniqueObjectName("kxdb-ready");
    releaseName_ = kxtest::UniqueObjectName("kxdb-release");
    ready_ = kx::CreateNamedEvent(nullptr, true, false, readyName_.c_str(), false, nullptr);
    release_ = kx::CreateNamedEvent(nullptr, true, false, releaseName_.c_str(), false, nullptr);
    ASSERT_TRUE(ready_ && release_);
  }
  void TearDown() override {
    // Signal first, then wait for the child, then close. A child still holding the lock after a
    // failed test would otherwise keep it for up to a minute. child_ is null when the test has
    // finished the child itself.
    if (release_) kxp::SetEventObject(release_);
    if (child_) {
      EXPECT_EQ(0, kxtest::FinishChild(child_));
    }
    if (ready_) kxp::CloseObject(ready_);
    if (release_) kxp::CloseObject(release_);
  }
  void Hold(int limitMs) {
    child_ = kxtest::StartChild("kxdb_hold_lock", {mutex_, readyName_, releaseName_, std::to_string(limitMs)});
    ASSERT_TRUE(child_);
    // Returns once the child reports the lock as held. The 30 seconds are longer than the 10 the
    // child gives itself to get the lock, so its own exit code can appear before this wait runs
    // out.
    ASSERT_EQ(kxp::WaitStatus::kSignaled, kxp::WaitOne(ready_, 30000));
  }

  kxtest::TempDir dir_;
  std::string path_, mutex_, readyName_, releaseName_;
  kxp::Handle ready_ = nullptr, release_ = nullptr;
  kxp::ProcessHandle child_ = nullptr;
};

TEST_F(KxdbLock, GivesUpAfterTheWaitAndSaysSo) {
  // The limit is far longer than the five waits of 0.3 seconds together, so the lock is held
  // through the whole loop.
  Hold(60000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", path_}, {"dates", path_}, {"clips", path_, "20240301"},
        {"path", path_, "20240301100000000"}, {"check", path_}}) {
    // The third place has to be filled in either way: with the date or key where there is one,
    // else with --json. The notices are expected on the error output in both forms.
    const Result r = Kxdb({args[0], args[1], args.size() > 2 ? args[2] : "--json", "--wait", "0.3"});
    EXPECT_EQ(kxdb::kExitLocked, r.code) << args[0] << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "is locked by another process; waiting up to 0.3 s")) << r.err;
    EXPECT_TRUE(Contains(r.err, "still locked by another process after 0.3 s")) << r.err;
    // The lock is the channel's, not the file's: a copy elsewhere waits too.
    EXPECT_TRUE(Contains(r.err, "every database of camera " + std::to_string(OwnChannel()) +
                                    " shares it, also copies in other folders"))
        << r.err;
  }
  // The child is finished here, so that the lock is certainly free for the last call. child_ is
  // cleared after it, or TearDown would finish the same child a second time.
  kxp::SetEventObject(release_);
  EXPECT_EQ(0, kxtest::FinishChild(child_));
  child_ = nullptr;
  const Result after = Kxdb({"dates", path_, "--wait", "0.3"});
  EXPECT_EQ(0, after.code) << after.err;
  // With the lock free nothing is said about waiting; the notice appears only if the first attempt
  // fails.
  EXPECT_TRUE(after.err.empty()) << after.err;
  EXPECT_TRUE(Contains(after.out, "2024-03-01")) << after.out;
}

TEST_F(KxdbLock, WaitsForALockThatIsLetGo) {
  Hold(700);  // the holder lets go by itself
  // Hold returned with the lock taken, so the tool starts inside the 700 ms, reports that it waits
  // and goes on when the holder lets go. The 30 seconds are a ceiling and not a delay.
  const Result r = Kxdb({"clips", path_, "20240301", "--wait", "30"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.err, "waiting up to 30 s")) << r.err;
  EXPECT_TRUE(Contains(r.out, "3 ordinary clips on 2024-03-01")) << r.out;
}

TEST_F(KxdbLock, MaintenanceRefusesAHeldDatabaseUnlessToldToWait) {
  const std::vector<uint8_t> before = FileBytes(path_);
  Hold(60000);
  // Without --wait these commands do not wait at all, unlike the reading ones, and the message
  // names 0 seconds. A dry run is refused as well, as it needs the lock to read the database.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", path_, "--yes"}, {"repair", path_, "--folders", dir_.Path("rec"), "--yes"},
        {"fix-header", path_, "--yes"}, {"pack", path_, "--dry-run"}}) {
    const Result r = Kxdb(args);
    EXPECT_EQ(kxdb::kExitLocked, r.code) << args[0] << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "still locked by another process after 0 s")) << r.err;
  }
  EXPECT_EQ(before, FileBytes(path_));
  kxp::SetEventObject(release_);
  EXPECT_EQ(0, kxtest::FinishChild(child_));
  child_ = nullptr;
  // Both events stay signalled from the first round. Left so, the second child would let go as
  // soon as it had the lock, and Hold would return before the lock was taken.
  kxp::ResetEventObject(release_);
  kxp::ResetEventObject(ready_);

  Hold(700);  // let go by itself while the pack waits
  const Result r = Kxdb({"pack", path_, "--yes", "--wait", "30"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.err, "waiting up to 30 s")) << r.err;
  EXPECT_TRUE(Contains(r.out, "3 records kept, 0 dropped")) << r.out;
}

// ---- the program itself ------------------------------------------------------------

std::string ProgramPath() {
  const std::string self = kxtest::SelfPath();
  // The program is expected beside the test program. If the path has no separator, find_last_of
  // gives npos, and npos + 1 is 0: the name then stands alone.
  const size_t slash = self.find_last_of("\\/");
#ifdef _WIN32
  return self.substr(0, slash + 1) + "kxdb.exe";
#else
  return self.substr(0, slash + 1) + "kxdb";
#endif
}

int RunProgram(const std::vector<std::string>& args) {
  kxp::ProcessHandle p = kxp::StartProcess(ProgramPath(), args);
  if (!p) return -1;
  // Negative values stand for a run that went wrong and not for an answer of the tool: -1 if it
  // did not start, -3 if it was still running after two minutes and was ended. The handle is
  // closed on both paths.
  int code = -2;
  if (!kxp::WaitProcess(p, 120000, &code)) {
    kxp::KillProcess(p);
    code = -3;
  }
  kxp::CloseProcess(p);
  return code;
}

TEST(KxdbProgram, ExitCodesOfTheProgram) {
  // The other tests call Run directly. These few go through a real process, to show that the codes
  // arrive at the caller unchanged.
  kxtest::TempDir dir;
  EXPECT_EQ(0, RunProgram({"--help"}));
  EXPECT_EQ(kxdb::kExitUsage, RunProgram({}));
  EXPECT_EQ(kxdb::kExitNoFile, RunProgram({"info", dir.Path("Cam1.db")}));
  ASSERT_EQ(0, RunProgram({"sample", dir.Path("s")}));
  const std::string db = dir.Path("s\\Database\\");
  EXPECT_EQ(0, RunProgram({"dates", db + "Cam3.db", "--wait", "60"}));
  EXPECT_EQ(0, RunProgram({"check", db + "Cam1.db", "--wait", "60"}));
  EXPECT_EQ(kxdb::kExitProblems, RunProgram({"check", db + "Cam2.db", "--wait", "60"}));
  EXPECT_EQ(kxdb::kExitBadDate, RunProgram({"clips", db + "Cam1.db", "2023-13-01"}));
}

}  // namespace

// ---- the timeline, neighbours, status changes and the folder scan -----------------

namespace {

// Seconds of date (YYYYMMDD) that the records' clips of a kind cover, worked
// out from the records as a player would: [start, end] cut to the day.
std::vector<uint32_t> ExpectedMarks(const std::vector<kx::EventRecord>& records, const std::string& date, int kind) {
  // One entry for each second of the day. Bit 1 means recorded and 3 is recorded and protected,
  // the values a timeline run carries.
  std::vector<uint32_t> marks(86400, 0);
  auto secondOf = [](const std::string& t) {
    return std::stoi(t.substr(8, 2)) * 3600 + std::stoi(t.substr(10, 2)) * 60 + std::stoi(t.substr(12, 2));
  };
  for (const kx::EventRecord& r : records) {
    if (!kx::IsLoadedStatus(r.status) || (r.eventKind == 1 ? 1 : 0) != kind) continue;
    // The record goes through the library's item, so that start and end are the ones it derives
    // from the record. Records without usable times cover nothing.
    EventItem2 item;
    std::vector<uint8_t> raw(kx::kEventRecordSize);
    kx::EncodeEventRecord(r, raw.data());
    item = EventItem2(raw.data());
    if (!item.HasTimes()) continue;
    const std::string s = item.startTime, e = item.endTime;
    // Leaves out clips that do not touch the day. One that began the day before stays in and is
    // cut at midnight.
    if (date < s.substr(0, 8) || date > e.substr(0, 8)) continue;
    const int from = s.substr(0, 8) < date ? 0 : secondOf(s);
    const int64_t startMs = s.substr(0, 8) < date ? 0 : int64_t(from) * 1000 + std::stoi(s.substr(14, 3));
    const int64_t endMs = e.substr(0, 8) > date ? 86399999 : int64_t(secondOf(e)) * 1000 + std::stoi(e.substr(14, 3));
    // The last second comes from the whole seconds of the duration and not from the clock at the
    // end. From 10:00:00.600 to 10:00:02.400 are 1800 ms, so one second is added to 36000 and the
    // clip ends at 36001, not at 36002. A clip running past midnight ends at 86399.
    const int to = std::min<int64_t>(86399, from + (endMs - startMs) / 1000);
    // Marks are combined and not overwritten, so where clips overlap the protection stays
    // whichever comes last: 1 | 3 is 3. The end belongs to the clip.
    for (int i = from; i <= to; ++i) marks[size_t(i)] |= r.status == 4 ? 3 : 1;
  }
  return marks;
}

// The runs [from, to, marks] of a --json timeline, back into marks.
std::vector<uint32_t> MarksOfJson(const std::string& json) {
  std::vector<uint32_t> marks(86400, 0);
  const size_t runs = json.find("\"runs\"");
  std::vector<long> numbers;
  std::string digits;
  // Collects every number between the opening bracket of the runs and the next member, without
  // regard to spaces and line breaks. Any other character ends a number. If there are no runs, the
  // search ends at npos, the loop does not start and all marks stay 0.
  for (size_t i = json.find('[', runs); i < json.size() && json.compare(i, 16, "\"clipBoundaries\"") != 0; ++i) {
    if (std::isdigit(static_cast<unsigned char>(json[i]))) {
      digits += json[i];
    } else if (!digits.empty()) {
      numbers.push_back(std::stol(digits));
      digits.clear();
    }
  }
  // The numbers come in threes, and both ends of a run belong to it: 0, 599, 3 marks the first 600
  // seconds as protected. A group that is not complete at the end is left out.
  for (size_t i = 0; i + 2 < numbers.size(); i += 3)
    for (long s = numbers[i]; s <= numbers[i + 1] && s < 86400; ++s) marks[size_t(s)] = uint32_t(numbers[i + 2]);
  return marks;
}

// Chunks of a PNG with their CRCs checked; false for anything malformed.
bool PngChunks(const std::vector<uint8_t>& png, std::vector<std::string>* types, uint32_t* width, uint32_t* height) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(kSig, kSig + 8, png.begin())) return false;
  // PNG stores its numbers with the highest byte first, whatever the machine does.
  auto be = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  // A chunk is a length, a type, n bytes of data and a CRC, 12 + n bytes in all. The first check
  // makes sure the length can be read, the second that data and CRC are there. IHDR has 13 bytes,
  // so the second chunk starts at 8 + 25 = 33.
  for (size_t at = 8; at < png.size();) {
    if (at + 12 > png.size()) return false;
    const uint32_t n = be(at);
    if (at + 12 + n > png.size()) return false;
    // The CRC covers type and data but not the length, hence the start at at + 4. It begins with
    // all bits set and is inverted at the end, as the format asks.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = at + 4; i < at + 8 + n; ++i) {
      crc ^= png[i];
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    if (~crc != be(at + 8 + n)) return false;
    types->push_back(std::string(png.begin() + long(at + 4), png.begin() + long(at + 8)));
    // Width and height are the first two numbers of the IHDR data.
    if (types->back() == "IHDR") *width = be(at + 8), *height = be(at + 12);
    at += 12 + n;
  }
  return true;
}

}  // namespace

TEST_F(SampleTest, TimelineIsTheLibrarysDayAcrossMidnightAndTheClockChange) {
  // The first day begins with a clip from the evening before, the second has the clock change with
  // its daylight-saving clips, and the third is the first day of the recording. Each is compared
  // second by second, once for each kind.
  for (const char* date : {"20231031", "20231029", "20231026"}) {
    SCOPED_TRACE(date);
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<std::string> args{"timeline", Db("Cam1.db"), date, "--json"};
      if (kind) args.push_back("--dst");
      const Result r = Kxdb(args);
      ASSERT_EQ(0, r.code) << r.err;
      EXPECT_EQ(ExpectedMarks(Records("Cam1.db"), date, kind), MarksOfJson(r.out)) << "kind " << kind;
    }
  }
  // The protected clip from the evening before opens the day.
  const Result terminal = Kxdb({"timeline", Db("Cam1.db"), "2023-10-31"});
  ASSERT_EQ(0, terminal.code) << terminal.err;
  // The row of hour 00 opens with four cells of the protected shade and then an empty one: the
  // part of the clip after midnight, drawn from the very first cell.
  EXPECT_TRUE(Contains(terminal.out, "00  |\u2593\u2593\u2593\u2593.")) << terminal.out;
  EXPECT_TRUE(Contains(terminal.out, "Legend: ")) << terminal.out;
  EXPECT_TRUE(Contains(Kxdb({"timeline", Db("Cam1.db"), "2023-10-29", "--both"}).out, "\u2591"));
}

TEST_F(SampleTest, TimelinePicturesAreWholeFiles) {
  // The pictures go beside the rec folder and not into it, so the recording that other tests walk
  // through stays as it was written.
  const std::string svg = dir_->Path("day.svg"), png = dir_->Path("day.png");
  const Result r = Kxdb({"timeline", Db("Cam1.db"), "2023-10-29", "--both", "--svg", svg, "--png", png});
  ASSERT_EQ(0, r.code) << r.err;
  const std::string text = kxtest::ReadFile(svg);
  EXPECT_EQ(0u, text.find("<?xml"));
  EXPECT_TRUE(Contains(text, "</svg>\n"));
  // Every element is closed and every rectangle has a size.
  size_t open = 0, closed = 0;
  for (size_t at = 0; (at = text.find("<rect", at)) != std::string::npos; ++at) ++open;
  for (size_t at = 0; (at = text.find("/>", at)) != std::string::npos; ++at) ++closed;
  // The rectangles are the only elements that close themselves, so equal counts mean that none was
  // left open.
  EXPECT_EQ(open, closed);
  for (const char* part : {"#c62828", "#2e7d32", "#1565c0", ">recorded<", ">protected<", ">daylight-saving<", ">23<"})
    EXPECT_TRUE(Contains(text, part)) << part;

  std::vector<std::string> types;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(PngChunks(FileBytes(png), &types, &w, &h));
  EXPECT_EQ((std::vector<std::string>{"IHDR", "IDAT", "IEND"}), types);
  EXPECT_GT(w, 900u);
  EXPECT_GT(h, 24u * 20);
}

class KxdbClips : public testing::Test {
 protected:
  void SetUp() override {
    // Four clips, known below by their place: two on one day, one four days later, and one with
    // status 6 that is still being recorded. The gap between the dates is what next and prev have
    // to cross.
    DbBuilder db(DbType::kCamera, OwnChannel(2));
    db.SetMediaRoot(dir_.path());
    db.AddClip("20240301100000000", "20240301100100000");
    db.AddClip("20240301110000000", "20240301110100000");
    db.AddClip("20240305090000000", "20240305090100000");
    db.AddClip("20240401080000000", "20240401080100000", Clip().Status(6));
    path_ = dir_.Path(db.FileName());
    ASSERT_TRUE(db.WriteTo(path_));
    for (size_t i = 0; i < db.RecordCount(); ++i) {
      const kx::EventRecord r = kx::DecodeEventRecord(db.RecordBytes(i));
      media_.push_back(kx::ComposeMediaFileName(r.folder, r.eventKind, r.fileName, r.fileType));
      ASSERT_TRUE(kxp::CreateFolderTree(r.folder, nullptr));
      // Four bytes are enough, as these tests need the files to exist and to carry attributes;
      // their contents are not played.
      ASSERT_TRUE(kxtest::WriteFile(media_.back(), "RIFF"));
    }
  }
  int Status(size_t i) {
    std::vector<uint8_t> b = FileBytes(path_);
    // The status is the first byte of a record, so clip 1 has it at 32 + 352 = 384. Reading the
    // file shows what reached the disk and not what a session holds in memory.
    return b[kx::kDbHeaderSize + i * kx::kEventRecordSize];
  }
  bool Exists(size_t i) { return kxp::GetAttributes(media_[i], nullptr) != kxp::kInvalidAttributes; }

  kxtest::TempDir dir_;
  std::string path_;
  std::vector<std::string> media_;
};

TEST_F(KxdbClips, NextAndPrevCrossDates) {
  struct Case {
    const char* command;
    const char* key;
    const char* answer;  // empty: none
  } cases[] = {{"next", "20240301110000000", "20240305090000000"},
               {"prev", "20240305090000000", "20240301110000000"},
               {"next", "20240301100000000", "20240301110000000"},
               {"prev", "20240301100000000", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    const Result r = Kxdb({c.command, path_, c.key, "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    // Having no neighbour is a valid answer, given as null with exit code 0, so the first clip has
    // no failing prev.
    if (*c.answer)
      EXPECT_TRUE(Contains(r.out, std::string("\"key\": \"") + c.answer + "\"")) << r.out;
    else
      EXPECT_TRUE(Contains(r.out, "null")) << r.out;
  }
  // The starting clip must exist: a time between two clips is not taken as a position. A key of
  // too few digits is refused as a bad date before any search.
  EXPECT_EQ(kxdb::kExitNoClip, Kxdb({"next", path_, "20240301100500000"}).code);
  EXPECT_EQ(kxdb::kExitBadDate, Kxdb({"next", path_, "2024030110"}).code);
}

TEST_F(KxdbClips, ProtectUnprotectAndDeleteChangeOnlyWhenConfirmed) {
  // The steps below work on one database and build on each other, so their order matters. A dry
  // run names the change from normal to protected but leaves the byte on the disk at 1.
  const Result dry = Kxdb({"protect", path_, "20240301100000000", "--dry-run"});
  EXPECT_EQ(0, dry.code) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "Would protect:\n  20240301100000000: normal -> protected")) << dry.out;
  EXPECT_EQ(1, Status(0));

  ASSERT_EQ(0, Kxdb({"protect", path_, "20240301100000000", "20240305090000000", "--yes"}).code);
  EXPECT_EQ(4, Status(0));
  EXPECT_EQ(4, Status(2));
  // Protection is kept in two places, as status 4 in the record and as the system attribute of the
  // media file. Both have to change together, in either direction, or check reports lost
  // protection.
  EXPECT_NE(0u, kxp::GetAttributes(media_[0], nullptr) & kxp::kAttrSystem);
  ASSERT_EQ(0, Kxdb({"unprotect", path_, "20240301100000000", "--yes"}).code);
  EXPECT_EQ(1, Status(0));
  EXPECT_EQ(0u, kxp::GetAttributes(media_[0], nullptr) & kxp::kAttrSystem);

  // A clip in progress is refused, clearly, and nothing changes.
  const Result live = Kxdb({"protect", path_, "20240401080000000", "--yes"});
  EXPECT_EQ(kxdb::kExitFailure, live.code);
  EXPECT_TRUE(Contains(live.out, "refused, the clip is still being recorded")) << live.out;
  EXPECT_EQ(6, Status(3));

  // Deleting sets the status to 0 and leaves the record where it is, so the places of the other
  // clips hold. The media file stays unless --files is given.
  ASSERT_EQ(0, Kxdb({"delete", path_, "20240301110000000", "--yes"}).code);
  EXPECT_EQ(0, Status(1));
  EXPECT_TRUE(Exists(1));
  // This clip is still protected from the step above; a confirmed delete takes it all the same,
  // with its file.
  ASSERT_EQ(0, Kxdb({"delete", path_, "20240305090000000", "--files", "--yes"}).code);
  EXPECT_EQ(0, Status(2));
  EXPECT_FALSE(Exists(2));
  // --files belongs to delete. Given to protect it is a wrong call, not an option passed over in
  // silence.
  EXPECT_EQ(kxdb::kExitUsage, Kxdb({"protect", path_, "20240301100000000", "--files"}).code);
}

TEST_F(SampleTest, ScanFindsTheClipsOfTheMediaFilesAlone) {
  const std::string folder = report_->recordingFolder + "Cam01";
  const Result r = Kxdb({"scan", folder, "--from", "2023-10-30", "--to", "2023-10-31", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  // Every AVI file of the two day folders, and nothing else.
  size_t files = 0;
  for (const char* day : {"1030", "1031"})
    for (const kxp::FindEntry& e : kxp::FindFiles(folder + "\\" + day + "\\*.*"))
      files += e.name.size() > 4 && (e.name.find(".Avi") != std::string::npos || e.name.find(".avi") != std::string::npos);
  size_t keys = 0;
  for (size_t at = 0; (at = r.out.find("\"key\"", at)) != std::string::npos; ++at) ++keys;
  // Equal numbers mean that each file gives exactly one clip, also one that runs past midnight and
  // touches both days. The dates below show that both limits belong to the range and that the day
  // before does not.
  EXPECT_EQ(files, keys);
  EXPECT_TRUE(Contains(r.out, "\"date\": \"20231030\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"date\": \"20231031\"")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\"date\": \"20231029\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, kxdb::kSampleMidnightKey)) << r.out;
  EXPECT_EQ(kxdb::kExitNoFile, Kxdb({"scan", dir_->Path("nothing")}).code);
}
