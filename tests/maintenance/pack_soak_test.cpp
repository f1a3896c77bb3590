// Packs, one after another, while a recorder in another process appends and a
// reader in a third one queries. `make soak` runs the long form (KX_SOAK_PACKS
// packs, KX_SOAK_RECORDS appends); the default is a short one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "maintenance/pack_db_process.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_check.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"

namespace {

// Puts one database under load from three processes: this one packs it repeatedly, a child appends
// clips and another child reads the whole file over and over. The children report through small
// result files, which the test reads after they have ended. The recorder must finish before the
// stop marker is written, so that the reader covers the whole recording. At the end the test looks
// up each appended clip and each active seed clip by its computed name and counts the lost and the
// repeated ones.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// args: database, first start, count, result file. Writes how many it appended.
KX_CHILD_MODE(soak_recorder) {
  if (args.size() != 4) return 250;
  kxtest::RecorderPlan plan;
  plan.dbPath = args[0];
  plan.firstStart = args[1];
  plan.count = std::atoi(args[2].c_str());
  // The test computes the expected names with the same step of 1000 ms, so the two must change
  // together. At 900 ms a clip ends before the next one starts.
  plan.stepMs = 1000;
  plan.durationMs = 900;
  plan.checkDuplicate = false;
  int appended = kxtest::RunRecorder(plan);
  kxtest::WriteFile(args[3], std::to_string(appended));
  return 0;
}

// args: database, stop marker, result file. Reads the database whole until
// the marker appears; each read must be in time order without repeats.
KX_CHILD_MODE(soak_reader) {
  if (args.size() != 3) return 250;
  int reads = 0, bad = 0;
  while (!kxtest::FileExists(args[1])) {
    kxtest::DbContents c = kxtest::ReadDb(args[0]);
    // A pass with another attach code is left out of both counts, so it is neither a read nor an
    // error.
    if (c.attachCode == 0 || c.attachCode == 1) {
      ++reads;
      std::string last;
      for (const auto& r : c.records) {
        // Equal names count as well, so a repeated clip is caught like one out of order. Deleted
        // records are skipped and do not move the mark.
        if (r.status != 0 && r.fileName <= last) ++bad;
        if (r.status != 0) last = r.fileName;
      }
    }
    kxp::SleepMs(2);
  }
  // The test parses this as two numbers, passes first and bad records second.
  kxtest::WriteFile(args[2], std::to_string(reads) + " " + std::to_string(bad));
  return 0;
}

TEST(PackSoak, NoRecordIsLostOrDuplicatedWhileRecordingAndReading) {
  const int packs = EnvInt("KX_SOAK_PACKS", 4);
  const int records = EnvInt("KX_SOAK_RECORDS", 400);
  kxtest::TempDir dir;
  const std::string db = dir.Path("Cam1.db");
  kxtest::DbBuilder seed(kxtest::DbType::kCamera, 1);
  // Half deleted, so that every pack has something to drop.
  for (int i = 0; i < 200; ++i)
    seed.AddClip(kxtest::ShiftTime("20070101000000000", 1000LL * i), kxtest::ShiftTime("20070101000000000", 1000LL * i),
                 kxtest::Clip().Status(i % 2));
  ASSERT_TRUE(seed.WriteTo(db));
  // Later than all seed clips, which lie in the first minutes of 1 January, so appending keeps the
  // file in time order.
  const std::string firstStart = "20070315000000000";

  const auto begun = std::chrono::steady_clock::now();
  kxp::ProcessHandle recorder =
      kxtest::StartChild("soak_recorder", {db, firstStart, std::to_string(records), dir.Path("appended")});
  kxp::ProcessHandle reader = kxtest::StartChild("soak_reader", {db, dir.Path("stop"), dir.Path("reads")});
  ASSERT_NE(nullptr, recorder);
  ASSERT_NE(nullptr, reader);

  // One object serves all the packs, so its buffers are set up once and state left from one run
  // would show in the next.
  KX_PackDBProcess process;
  ASSERT_EQ(1, process.Init());
  int packed = 0, failed = 0;
  for (int i = 0; i < packs; ++i) {
    KX_PandRWorkContext context;
    context.request = kxtest::RequestFor(db, KX_PandRRequest::kTypePack);
    int result = process.Run(&context);
    packed += result == KX_PackDBProcess::kPacked;
    // A failed pack is tolerated, as the other two processes may be in its way, provided that no
    // record is lost by it.
    failed += result == KX_PackDBProcess::kFailed;
  }
  EXPECT_EQ(0, kxtest::FinishChild(recorder, 3600000));
  kxtest::WriteFile(dir.Path("stop"), "1");
  EXPECT_EQ(0, kxtest::FinishChild(reader, 60000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  // The recorder writes this number when it is done, so it is complete only after the wait above.
  const int appended = std::atoi(kxtest::ReadFile(dir.Path("appended")).c_str());
  EXPECT_EQ(records, appended);
  std::map<std::string, int> found = kxtest::ActiveNames(kxtest::ReadDb(db));
  int present = 0, duplicates = 0, lost = 0;
  for (int i = 0; i < appended; ++i) {
    auto it = found.find(kxtest::ShiftTime(firstStart, 1000LL * i));
    if (it == found.end()) {
      ++lost;
      continue;
    }
    ++present;
    // The map gives the number of copies: one adds nothing, two add 1.
    duplicates += it->second - 1;
  }
  int seedKept = 0;
  // The odd seed clips are the active ones, 100 of the 200.
  for (int i = 1; i < 200; i += 2) seedKept += found.count(kxtest::ShiftTime("20070101000000000", 1000LL * i)) ? 1 : 0;
  int reads = 0, badReads = 0;
  std::sscanf(kxtest::ReadFile(dir.Path("reads")).c_str(), "%d %d", &reads, &badReads);
  std::printf(
      "soak: packs %d (packed %d, failed %d), records appended %d, found %d, duplicates %d, lost %d, "
      "seed records kept %d of 100, reader passes %d (out of order %d), wall time %.1f s\n",
      packs, packed, failed, appended, present, duplicates, lost, seedKept, reads, badReads, seconds);
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, duplicates);
  EXPECT_EQ(100, seedKept);
  EXPECT_EQ(0, badReads);
  // Any other result, such as a stop or nothing to pack, would make this sum too small.
  EXPECT_EQ(packs, packed + failed);
  EXPECT_GT(packed, 0);
}

}  // namespace
