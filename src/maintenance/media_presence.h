// Whether the media file a record names is on disk, telling a file that is
// gone from one whose drive or share cannot be reached at the moment.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

enum class MediaPresence {
  kPresent,        // there
  kPresentSystem,  // there, with the system attribute
  kMissing,        // its drive answers, the file is not there
  kUnknown,        // no usable path, or the drive or share cannot be reached
};

MediaPresence MediaAt(const std::string& path);
// The media file of a 352-byte record.
MediaPresence MediaOfRecord(const uint8_t* record);

// "D:\" of "D:\x\y", "\\server\share\" of "\\server\share\x"; "" otherwise.
std::string RootOfPath(const std::string& path);

}  // namespace kx
