// A sample recording, written as the recorder lays one out:
//
//   DIR\Recording\Cam01\1026\Event20231026081512001.Avi   (Cam01..Cam03)
//   DIR\Recording\Aud01\1026\Event20231026093040001.Wav
//   DIR\Database\Cam1.db  Cam2.db  Cam3.db  Aud1.db
//
// Clip names are the start time to the second followed by the channel
// number in three digits, as the recorder names them (and as the repair
// looks for them). One week from 2023-10-26; the clocks go back from 03:00
// to 02:00 on 2023-10-29, so camera 1 has a clip across the switch and two
// daylight-saving ("KXDST") clips in the repeated hour. Camera 1 is a
// current recorder ("TIME" and "KXTZ" tags), camera 2 an older one ("TIME"
// and "KXTL") and camera 3 the oldest ("TIME" only). Planted among the clips:
// protected clips (status 4 and the system attribute; on camera 1 one that
// crosses midnight into 2023-10-31), deleted records,
// and on camera 2 a clip whose file was cut short and one whose file is
// gone, so that a check has something to find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database_file.h"

namespace kxdb {

constexpr const char* kSampleFirstDate = "20231026";
constexpr const char* kSampleLastDate = "20231101";
constexpr const char* kSampleDstDate = "20231029";
// Camera 1's clip across the switch: 02:50 summer time to 02:10 winter time.
constexpr const char* kSampleCrossingKey = "20231029025000001";
// Camera 1's protected clip across midnight: 23:58:30 to 00:03:30.
constexpr const char* kSampleMidnightKey = "20231030235830001";
constexpr int kSampleDays = 7;

struct SampleChannel {
  bool audio = false;
  int channel = 0;
  std::string database;  // Windows path
  int records = 0;       // records in the database, deleted ones included
  int mediaFiles = 0;    // files written
  int protectedClips = 0, deletedClips = 0, damagedClips = 0, missingClips = 0, dstClips = 0;
};

struct SampleReport {
  std::string folder;           // Windows paths, with a trailing "\"
  std::string recordingFolder;
  std::string databaseFolder;
  std::vector<SampleChannel> channels;
  uint64_t bytes = 0;           // media and database bytes written
};

// Writes the sample into folder (a Windows path to a folder that is new or
// empty). On failure nothing of the sample is left behind.
Failure WriteSample(const std::string& folder, uint64_t seed, SampleReport* report);

}  // namespace kxdb
