// A recorder stand-in: appends clip records to an event database the way the
// recording station does (the record appended to the file directly, without
// the header mutex, skipping clips already listed), from this process or
// from a child copy of the test program, while a test reads the database.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace kxtest {

struct RecorderPlan {
  std::string dbPath;                            // Windows path of the database
  std::string firstStart = "20070315100000000";  // start of the first clip
  int count = 20;                                // clips to append
  int64_t stepMs = 60000;                        // start to start
  int64_t durationMs = 59000;
  std::string folder = "D:\\REC\\CAM01\\0315\\";
  uint32_t pauseMs = 0;  // between two appends
  // The recorder skips clips already listed; a long soak appends without
  // that scan of the whole file.
  bool checkDuplicate = true;
};

// File name (start time) of clip `index` of the plan.
std::string RecorderClipName(const RecorderPlan& plan, int index);

// Appends the plan's clips in order. A clip whose append is refused (the
// file is open in another process) is retried every few milliseconds for up
// to 20 s. Answers the number of clips appended.
int RunRecorder(const RecorderPlan& plan);

// RunRecorder in a child copy of the running test program; its exit code is
// the number of clips appended. Null when it cannot be started.
kxp::ProcessHandle StartRecorder(const RecorderPlan& plan);

// A child copy of the test program that opens the database as the
// recorder's append does (share exclusive, read/write), writes the marker
// file once it holds it, keeps it for holdMs and closes it. Its exit code
// is 0 when it held the file. Null when it cannot be started.
kxp::ProcessHandle StartAppendHold(const std::string& dbPath, uint32_t holdMs, const std::string& marker);
// Waits up to 20 s for the marker; whether it appeared.
bool WaitForMarker(const std::string& marker);

}  // namespace kxtest
