// kxdb pack, repair and fix-header: what they keep, drop, restore and carry
// over, counted against the fixture; a dry run that changes nothing; the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/event_record.h"
#include "kxdb.h"
#include "kxdb_run.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sample.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbType;

using Result = kxtest::KxdbResult;
using kxtest::Contains;

Result Kxdb(const std::vector<std::string>& args) { return kxtest::RunKxdb(args); }

// Neighbouring process ids are four channels apart, id 20003 giving 1112 and 20004 giving 1116.
// The tests here use the offsets 0, 1 and 2, which therefore never reach the channels of the next
// id.
int OwnChannel(int offset = 0) { return 1100 + static_cast<int>(kxp::CurrentProcessId() % 20000) * 4 + offset; }

std::vector<uint8_t> Bytes(const std::string& path) {
  std::vector<uint8_t> b;
  // Whether the read worked is not passed on. Callers that decode the result have to check its
  // size first, as Read does.
  kxtest::ReadFileBytes(path, &b);
  return b;
}

// The file as a change would show: its bytes and the times the system reports.
std::string Fingerprint(const std::string& path) {
  const std::vector<uint8_t> b = Bytes(path);
  kxp::FileStatus st;
  std::string s(b.begin(), b.end());
  // If the status cannot be had, the fingerprint is the bytes alone. With it, a rewrite of the
  // same bytes still shows, as the modification time goes in down to the milliseconds.
  if (kxp::GetFileStatus(path, &st, nullptr))
    s += "|" + std::to_string(st.modificationTime.year) + "-" + std::to_string(st.modificationTime.month) + "-" +
         std::to_string(st.modificationTime.day) + " " + std::to_string(st.modificationTime.hour) + ":" +
         std::to_string(st.modificationTime.minute) + ":" + std::to_string(st.modificationTime.second) + "." +
         std::to_string(st.modificationTime.milliseconds) + "|" + std::to_string(st.size);
  return s;
}

// Dated long ago, so that any write shows in the time.
void BackDate(const std::string& path) {
  kxp::FileStatus st{};
  st.modificationTime = kxp::SysTime{2020, 1, 3, 1, 12, 0, 0, 0};
  // The status starts out zeroed and is set as a whole, so the file's present attributes are put
  // into it first; otherwise zero would be passed for them.
  st.attributes = kxp::GetAttributes(path, nullptr);
  kxp::SetFileStatus(path, st, nullptr);
}

struct Stored {
  kx::DbHeader header;
  std::vector<kx::EventRecord> records;
};

Stored Read(const std::string& path, uint32_t offset = kx::kDbHeaderSize) {
  const std::vector<uint8_t> b = Bytes(path);
  Stored s;
  // A file too short for a header gives an empty result instead of a read past the end of the
  // buffer. Tests then see zero records.
  if (b.size() < kx::kDbHeaderSize) return s;
  s.header = kx::DecodeDbHeader(b.data());
  // Steps in whole records from the offset. A rest that is shorter than a record ends the loop and
  // is not decoded, so a torn tail does not show up as a record.
  for (size_t at = offset; at + kx::kEventRecordSize <= b.size(); at += kx::kEventRecordSize)
    s.records.push_back(kx::DecodeEventRecord(b.data() + at));
  return s;
}

// A camera database of its own channel: ten clips with deleted, excluded
// and unfinished ones among them.
class KxdbPack : public testing::Test {
 protected:
  void SetUp() override {
    DbBuilder db(DbType::kCamera, OwnChannel());
    db.AddClips(10, "20240301100000000", 60000, 30000);
    // Status 0 marks a deleted record. Together with the statuses 5 and 6 set below, this takes
    // out the records 1, 4, 6, 8 and 9 and leaves 0, 2, 3, 5 and 7, the five that a pack has to
    // keep.
    for (size_t i : {1u, 4u, 8u}) db.SetStatus(i, 0);
    db.SetStatus(6, 5);
    db.SetStatus(9, 6);
    path_ = dir_.Path(db.FileName());
    ASSERT_TRUE(db.WriteTo(path_));
    // Decoded from the builder and not from the file, after the statuses are set. This copy stays
    // as it was when a test packs the file.
    for (size_t i = 0; i < db.RecordCount(); ++i) all_.push_back(kx::DecodeEventRecord(db.RecordBytes(i)));
  }

  kxtest::TempDir dir_;
  std::string path_;
  std::vector<kx::EventRecord> all_;
};

TEST_F(KxdbPack, KeepsTheRecordsThatCountAndDropsTheOthers) {
  // Without --yes the command would ask for confirmation on standard input.
  const Result r = Kxdb({"pack", path_, "--yes"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "10 records: keep 5, drop 5 (3 deleted, 1 excluded, 1 recording)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "5 records kept, 5 dropped, 0 carried over")) << r.out;
  // Progress goes to stderr as plain lines when it is not a terminal.
  EXPECT_TRUE(Contains(r.err, "10/10 records")) << r.err;

  const Stored after = Read(path_);
  std::vector<std::string> expected, got;
  for (const kx::EventRecord& e : all_)
    if (e.status != 0 && e.status != 5 && e.status != 6) expected.push_back(e.fileName);
  for (const kx::EventRecord& e : after.records) got.push_back(e.fileName);
  // The names are compared as sequences, so the pack must keep the order of the records and not
  // only the right ones.
  EXPECT_EQ(expected, got);
  // Both counts in the header have to follow the records; left at their old values they would
  // speak of records that are no longer in the file.
  EXPECT_EQ(5, after.header.recordCount);
  EXPECT_EQ(5, after.header.activeCount);

  // Nothing left to drop: packed again, all kept.
  const Result again = Kxdb({"pack", path_, "--yes", "--json"});
  ASSERT_EQ(0, again.code) << again.err;
  EXPECT_TRUE(Contains(again.out, "\"dropped\": 0")) << again.out;
  EXPECT_TRUE(Contains(again.out, "\"kept\": 5")) << again.out;
}

TEST_F(KxdbPack, BelowTheMinimumAndDryRunChangeNothing) {
  BackDate(path_);
  // A single fingerprint serves all the cases, since none of them may change the file. A case that
  // wrote to it would also fail the ones after it.
  const std::string before = Fingerprint(path_);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"pack", path_, "--dry-run"}, "Would pack"},
      {{"pack", path_, "--dry-run", "--json"}, "\"wouldDrop\": 5"},
      {{"pack", path_, "--min=4", "--yes"}, "nothing packed: 3 deleted records, fewer than --min 4"},
      {{"pack", path_, "--min", "4", "--yes", "--json"}, "\"packed\": false"},
      {{"fix-header", path_, "--yes"}, "nothing to correct"},
  };
  for (const Case& c : cases) {
    const Result r = Kxdb(c.args);
    EXPECT_EQ(0, r.code) << c.says << "\n" << r.err;
    EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
    EXPECT_EQ(before, Fingerprint(path_)) << c.says;
  }
  // At the minimum it packs.
  EXPECT_EQ(0, Kxdb({"pack", path_, "--min", "3", "--yes"}).code);
  // The minimum is compared with the deleted records alone, of which there are three. That is why
  // 4 held the pack back above although five records would have gone, and why 3 lets it through
  // and drops all five.
  EXPECT_EQ(5u, Read(path_).records.size());
}

TEST_F(KxdbPack, NotConfirmedIsNotDone) {
  const std::string before = Fingerprint(path_);
  std::istringstream answer("n\n");
  // The question is answered from a string by swapping the buffer under std::cin; rdbuf returns
  // the old one, which is kept for putting back.
  std::streambuf* input = std::cin.rdbuf(answer.rdbuf());
  const Result r = Kxdb({"pack", path_});
  // The old buffer has to be back before answer goes out of scope, or std::cin would be left
  // pointing to a destroyed one. No assertion that could leave the test early stands in between.
  std::cin.rdbuf(input);
  EXPECT_EQ(kxdb::kExitUsage, r.code);
  EXPECT_TRUE(Contains(r.out, "About to pack")) << r.out;
  EXPECT_TRUE(Contains(r.err, "nothing changed (not confirmed")) << r.err;
  EXPECT_EQ(before, Fingerprint(path_));
}

// ---- fix-header ------------------------------------------------------------------

TEST(KxdbFixHeader, CorrectsTheHeaderAloneAndSaysWhatFirst) {
  kxtest::TempDir dir;
  DbBuilder db(DbType::kCamera, OwnChannel(1));
  db.AddClips(6, "20240301100000000", 60000, 30000);
  // The header claims nine records where the file holds six, which gives the command two fields to
  // correct.
  db.SetRecordCount(9).SetActiveCount(9);
  // Half a record behind the whole ones: it stays where it is.
  db.AppendTail(std::vector<uint8_t>(100, 0x41));
  const std::string path = dir.Path(db.FileName());
  ASSERT_TRUE(db.WriteTo(path));
  BackDate(path);
  const std::string before = Fingerprint(path);
  const std::vector<uint8_t> bytes = Bytes(path);

  // The other writing commands refuse it, and change nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", path, "--yes"}, {"repair", path, "--folders", dir.Path("rec"), "--yes"}}) {
    // Both commands are given --yes, so the refusal comes from the wrong header and not from a
    // missing confirmation.
    const Result r = Kxdb(args);
    EXPECT_EQ(kxdb::kExitFailure, r.code) << args[0];
    EXPECT_TRUE(Contains(r.err, "'kxdb fix-header' corrects it alone")) << r.err;
    EXPECT_EQ(before, Fingerprint(path)) << args[0];
  }

  // The dry run names each field with its old and new value, 9 and 6, and the fingerprint shows
  // that it stops there.
  Result r = Kxdb({"fix-header", path, "--dry-run"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "recordCount: 9 -> 6")) << r.out;
  EXPECT_TRUE(Contains(r.out, "activeCount: 9 -> 6")) << r.out;
  EXPECT_EQ(before, Fingerprint(path));

  r = Kxdb({"fix-header", path, "--yes", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"done\": true")) << r.out;
  const std::vector<uint8_t> fixed = Bytes(path);
  // The equal size is asserted before the contents are compared: std::equal takes its length from
  // the first range alone and would read past the end of a shorter second one.
  ASSERT_EQ(bytes.size(), fixed.size());
  const kx::DbHeader h = kx::DecodeDbHeader(fixed.data());
  EXPECT_EQ(6, h.recordCount);
  EXPECT_EQ(6, h.activeCount);
  // Only the header changed: the records and the torn tail are as they were.
  EXPECT_TRUE(std::equal(bytes.begin() + kx::kDbHeaderSize, bytes.end(), fixed.begin() + kx::kDbHeaderSize));

  // No --yes is given here: with nothing to correct, the command has to succeed without a
  // confirmation.
  r = Kxdb({"fix-header", path});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(Contains(r.out, "nothing to correct")) << r.out;
  // Now the pack takes it.
  EXPECT_EQ(0, Kxdb({"pack", path, "--yes"}).code);
}

// ---- repair ----------------------------------------------------------------------

class KxdbRepair : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kxdb::WriteSample(dir_.Path("s"), 1, &report_).failed());
    cam2_ = report_.databaseFolder + "Cam2.db";
    // The number alone is not enough, because the report lists audio channels as well and they can
    // bear the same number as a camera.
    for (const kxdb::SampleChannel& c : report_.channels)
      if (!c.audio && c.channel == 2) channel_ = c;
  }
  kxtest::TempDir dir_;
  kxdb::SampleReport report_;
  kxdb::SampleChannel channel_;
  std::string cam2_;
};

TEST_F(KxdbRepair, RebuildsFromTheMediaFiles) {
  const Stored before = Read(cam2_);
  std::set<std::string> active;
  // Deleted records are left out, so that a name which comes back for one of them counts as
  // restored and not as kept.
  for (const kx::EventRecord& e : before.records)
    if (e.status != 0) active.insert(e.fileName);

  // The sample was written a moment ago; with an old date on the file, a write by the dry run
  // cannot hide behind a time that is nearly the same.
  BackDate(cam2_);
  const std::string stamp = Fingerprint(cam2_);
  Result r = Kxdb({"repair", cam2_, "--folders", report_.recordingFolder, "--dry-run", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "Would repair")) << r.out;
  EXPECT_EQ(stamp, Fingerprint(cam2_));

  r = Kxdb({"repair", cam2_, "--folders=" + report_.recordingFolder, "--yes", "--json", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  const Stored after = Read(cam2_);
  // Every clip whose file is there is kept; the one whose file is gone is
  // dropped; the deleted records' files are not there to restore.
  std::set<std::string> now;
  for (const kx::EventRecord& e : after.records) {
    now.insert(e.fileName);
    // The path is put together from the record's own fields, so this also fails when a rebuilt
    // record names a file that exists under a different folder, kind or type.
    EXPECT_NE(kxp::kInvalidAttributes,
              kxp::GetAttributes(kx::ComposeMediaFileName(e.folder, e.eventKind, e.fileName, e.fileType), nullptr))
        << e.fileName;
  }
  size_t kept = 0;
  // In a set count gives 0 or 1, so the sum is the number of formerly active names that are still
  // in the database.
  for (const std::string& name : active) kept += now.count(name);
  EXPECT_EQ(active.size() - channel_.missingClips, kept);
  EXPECT_TRUE(Contains(r.out, "\"kept\": " + std::to_string(kept))) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"dropped\": " + std::to_string(channel_.missingClips))) << r.out;
  // Whatever is there now and was not active before has been restored. If, say, ten were active,
  // one file were missing and twelve names were there afterwards, nine would be kept, one dropped
  // and three restored.
  EXPECT_TRUE(Contains(r.out, "\"restored\": " + std::to_string(now.size() - kept))) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"carriedOver\": 0")) << r.out;
}

TEST_F(KxdbRepair, CarriesOverTheRecordsOfAFolderThatCannotBeRead) {
  // The clips of one day live on a disk that is not there: their records
  // point to it, their files are not in the folders that can be read.
  std::vector<uint8_t> b = Bytes(cam2_);
  // The new text is five characters shorter than the old one, so the changed path still fits into
  // the fixed width of the field.
  const std::string from = "\\Recording\\Cam02\\1027\\", to = "\\Gone\\Cam02\\1027\\";
  size_t moved = 0;
  for (size_t at = kx::kDbHeaderSize; at + kx::kEventRecordSize <= b.size(); at += kx::kEventRecordSize) {
    char* folder = reinterpret_cast<char*>(b.data() + at + kx::kRecFolder);
    // The field has a fixed width and need not end in a zero byte, so the length is limited to
    // that width.
    std::string text(folder, strnlen(folder, kx::kRecFolderWidth));
    const size_t hit = text.find(from);
    if (hit == std::string::npos) continue;
    text.replace(hit, from.size(), to);
    // The whole field is cleared before the shorter path goes in; otherwise the last characters of
    // the old path would remain behind it.
    std::memset(folder, 0, kx::kRecFolderWidth);
    std::memcpy(folder, text.data(), text.size());
    // All records of that day are redirected, but only those whose first byte is not zero are
    // counted. These are the ones that the repair is expected to carry over.
    moved += b[at] != 0;
  }
  // If no record matched, the comparisons at the end would only set zero against zero and show
  // nothing.
  ASSERT_GT(moved, 0u);
  ASSERT_TRUE(kxtest::WriteFileBytes(cam2_, b));
  const std::string day = report_.recordingFolder + "Cam02\\1027\\";
  for (const kxp::FindEntry& e : kxp::FindFiles(day + "*"))
    if (!(e.attributes & kxp::kAttrDirectory)) {
      // Clears the attributes first, because Windows refuses to delete a file that is marked
      // read-only.
      kxp::SetAttributes(day + e.name, 0, nullptr);
      ASSERT_TRUE(kxp::PlainDelete(day + e.name, nullptr)) << e.name;
    }

  // The folders are given as one list with a comma between them. The second does not exist, but
  // the redirected records lie below it; the repair must warn about it and go on, not fail and not
  // drop those records.
  const Result r = Kxdb({"repair", cam2_, "--folders", report_.recordingFolder + "," + report_.folder + "Gone",
                         "--yes", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot be read: the records of its clips are carried over")) << r.err;
  EXPECT_TRUE(Contains(r.out, std::to_string(moved) + " carried over")) << r.out;
  size_t carried = 0;
  // Each record that still points to the missing folder adds one, so the file itself is checked
  // against the number in the report.
  for (const kx::EventRecord& e : Read(cam2_).records) carried += Contains(e.folder, to);
  EXPECT_EQ(moved, carried);
}

TEST(KxdbMaintenance, BadArguments) {
  kxtest::TempDir dir;
  DbBuilder db(DbType::kCamera, OwnChannel(2));
  db.AddClips(2, "20240301100000000", 60000, 30000);
  const std::string path = dir.Path(db.FileName());
  ASSERT_TRUE(db.WriteTo(path));
  struct Case {
    std::vector<std::string> args;
    int code;
    // Part of the message on stderr. Every case also passes --json, for which an error object is
    // expected on stdout.
    const char* says;
  } cases[] = {
      {{"pack", path, "--min", "-1", "--json"}, kxdb::kExitUsage, "--min wants a whole number"},
      {{"pack", path, "--min=x", "--json"}, kxdb::kExitUsage, "--min wants a whole number"},
      {{"pack", path, "--folders", "x", "--json"}, kxdb::kExitUsage, "unknown option --folders"},
      {{"repair", path, "--min", "3", "--json"}, kxdb::kExitUsage, "unknown option --min"},
      {{"repair", path, "--json"}, kxdb::kExitUsage, "repair needs the recording folders"},
      {{"repair", path, "--folders=,", "--json"}, kxdb::kExitUsage, "repair needs the recording folders"},
      {{"fix-header", path, "--files", "--json"}, kxdb::kExitUsage, "unknown option --files"},
      {{"fix-header", "--json"}, kxdb::kExitUsage, "fix-header takes 1 argument"},
      {{"pack", path, path, "--json"}, kxdb::kExitUsage, "pack takes 1 argument"},
      {{"pack", dir.Path("Cam9.db"), "--yes", "--json"}, kxdb::kExitNoFile, "no such file"},
      {{"repair", dir.Path("x.txt"), "--folders", dir.Path(""), "--json"}, kxdb::kExitNoFile, "no such file"},
  };
  // The list that is just a comma names no folder and gets the same answer as a missing --folders.
  // The last two cases are well formed and fail only on the file, with a code of their own. The
  // one for repair has no --yes, so the missing file must be reported without a confirmation.
  for (const Case& c : cases) {
    const Result r = Kxdb(c.args);
    EXPECT_EQ(c.code, r.code) << c.says << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"error\"")) << r.out;
  }
}

}  // namespace
