// The peer demuxer's view of a clip: ffprobe run on the host over a file the
// tests wrote (natively, and from the win32 build under wine through the
// host's shell).
#pragma once

#include <string>
#include <vector>

namespace kxtest {

struct ProbeResult {
  bool ran = false;          // false: ffprobe is not there (why says so)
  std::string why;
  int exitCode = -1;
  std::string errors;        // what "-v error" printed
  std::vector<int> packets;  // packets counted per stream, in stream order
};

// Runs "ffprobe -v error -count_packets" over a Windows path.
ProbeResult ProbeClip(const std::string& windowsPath);

}  // namespace kxtest
