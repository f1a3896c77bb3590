/*
 * Plays the recording station against an event database, either by appending a plan's clips
 * through CLogDBM or by holding the file open exclusively. The Start functions turn their
 * parameters into command-line texts for a child copy of the test program, and the matching child
 * mode reads them back by position, so both sides must change together. Results come back as the
 * child's exit code; append_hold also signals through a marker file.
 */
#include "support/recorder_standin.h"

#include <cstdlib>

#include "db/event_item.h"
#include "db/log_db.h"
#include "platform/clock.h"
#include "support/child_mode.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace kxtest {

std::string RecorderClipName(const RecorderPlan& plan, int index) {
  // With the default plan, index 2 moves 10:00:00.000 by 120000 ms and gives 20070315100200000.
  return ShiftTime(plan.firstStart, plan.stepMs * index);
}

int RunRecorder(const RecorderPlan& plan) {
  CLogDBM writer;
  int appended = 0;
  for (int i = 0; i < plan.count; ++i) {
    EventItem2 item;
    item.status = 1;
    item.fileType = 0;
    item.eventKind = 0;
    // Each clip gets its own size, so a reader can match a record to its index: clip 3 has 65539.
    item.fileSize = 65536u + static_cast<uint32_t>(i);
    item.flags = kx::kFlagTimes;
    item.fileName = RecorderClipName(plan, i);
    item.startTime = item.fileName;
    item.endTime = ShiftTime(item.fileName, plan.durationMs);
    item.folder = plan.folder;
    bool done = false;
    // 4000 tries with 5 ms between them make the 20 seconds.
    for (int attempt = 0; attempt < 4000 && !done; ++attempt) {
      done = writer.AppendRecord(plan.dbPath.c_str(), &item, plan.checkDuplicate ? 1 : 0) != 0;
      if (!done) kxp::SleepMs(5);
    }
    // Stopping at the first refused clip keeps the appended ones a gapless run from index 0, so
    // the count also tells which clip is missing first.
    if (!done) break;
    ++appended;
    if (plan.pauseMs) kxp::SleepMs(plan.pauseMs);
  }
  return appended;
}

// args: path, first start, count, step, duration, folder, pause[, "nodup"]
KX_CHILD_MODE(recorder_standin) {
  if (args.size() != 7 && args.size() != 8) return 250;
  RecorderPlan plan;
  plan.dbPath = args[0];
  plan.firstStart = args[1];
  plan.count = std::atoi(args[2].c_str());
  plan.stepMs = std::atoll(args[3].c_str());
  plan.durationMs = std::atoll(args[4].c_str());
  plan.folder = args[5];
  plan.pauseMs = static_cast<uint32_t>(std::atol(args[6].c_str()));
  // The presence of an eighth argument turns the scan off; its text is not looked at.
  plan.checkDuplicate = args.size() == 7;
  return RunRecorder(plan);
}

kxp::ProcessHandle StartRecorder(const RecorderPlan& plan) {
  std::vector<std::string> args = {"--kx-child=recorder_standin", plan.dbPath, plan.firstStart,
                                   std::to_string(plan.count), std::to_string(plan.stepMs),
                                   std::to_string(plan.durationMs), plan.folder, std::to_string(plan.pauseMs)};
  if (!plan.checkDuplicate) args.push_back("nodup");
  return kxp::StartProcess(SelfPath(), args);
}

// args: path, hold in ms, marker
KX_CHILD_MODE(append_hold) {
  if (args.size() != 3) return 250;
  KX_File file;
  bool held = false;
  for (int attempt = 0; attempt < 4000 && !held; ++attempt) {
    held = file.Open(args[0].c_str(), CLogDBM::kOpenBinary | CLogDBM::kOpenShareExclusive | CLogDBM::kOpenReadWrite,
                     nullptr) != 0;
    if (!held) kxp::SleepMs(5);
  }
  if (!held) return 1;
  // Written only after the open succeeded and before the wait starts, so whoever sees the marker
  // knows the file was taken.
  WriteFile(args[2], "1");
  kxp::SleepMs(static_cast<uint32_t>(std::atol(args[1].c_str())));
  file.Close();
  return 0;
}

kxp::ProcessHandle StartAppendHold(const std::string& dbPath, uint32_t holdMs, const std::string& marker) {
  return kxp::StartProcess(SelfPath(), {"--kx-child=append_hold", dbPath, std::to_string(holdMs), marker});
}

bool WaitForMarker(const std::string& marker) {
  for (int i = 0; i < 4000; ++i) {
    if (FileExists(marker)) return true;
    kxp::SleepMs(5);
  }
  return false;
}

}  // namespace kxtest
