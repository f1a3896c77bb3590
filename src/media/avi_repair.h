// Rebuilding an AVI clip whose recording was cut off: the sound prefix of
// its frame chunks behind a fresh header, rewritten with an index through
// the platform's AVI library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/avi.h"

namespace kx {

// What the walk over a damaged clip's frame chunks found.
struct AviRepairScan {
  int64_t validLength = 2048;   // T: bytes the rebuilt file takes over
  int32_t frames = 0;           // F
  std::vector<int32_t> keyFrames;  // ascending frame numbers
  bool indexSeen = false;
};

// The walk from offset 2048 over a file of that length; read(at, n, out)
// reads exactly n bytes or answers false.
template <typename ReadAt>
AviRepairScan ScanDamagedAvi(int64_t length, ReadAt read);

// The 2048-byte header area of the working file.
std::vector<uint8_t> BuildRepairHeader(int32_t width, int32_t height, uint32_t compression, bool halfHeight,
                                       int32_t frames, uint32_t validLength);

// 1 when path now holds the rebuilt clip, 0 otherwise (the clip is then as
// it was). workingPath empty: a file in the temporary folder.
int RepairAviFile(const std::string& path, int32_t width, int32_t height, uint32_t compression,
                  bool halfHeight, const std::string& workingPath);

// Copies the source's video and text streams into a new file at target;
// without an index the last frame is kept only when the frame after it reads.
int RewriteAvi(kxp::AviFileHandle source, const std::string& target, const std::vector<int32_t>& keyFrames,
               bool indexSeen);

// The file beside a clip that the rewrite writes before it replaces the clip.
std::string RepairTargetPath(const std::string& path);

}  // namespace kx

#include "media/avi_repair_scan.inl"
