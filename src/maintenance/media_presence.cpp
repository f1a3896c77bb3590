/*
 * Tells a media file that is gone from one that cannot be reached: MediaOfRecord takes the path
 * from a record, MediaAt asks for its attributes, and RootOfPath names the drive or share that
 * must answer before kMissing is given.
 */
#include "maintenance/media_presence.h"

#include "db/event_item.h"
#include "platform/fs.h"

namespace kx {

std::string RootOfPath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + "\\";
  // Keeps server and share: "\\srv\rec\a.avi" gives "\\srv\rec\". A path without a share gives an
  // empty root, which MediaAt reports as kUnknown.
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    size_t server = path.find('\\', 2);
    if (server == std::string::npos) return "";
    size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
  }
  return "";
}

MediaPresence MediaAt(const std::string& path) {
  kxp::FileError err;
  uint32_t attributes = kxp::GetAttributes(path, &err);
  if (attributes != kxp::kInvalidAttributes)
    return (attributes & kxp::kAttrSystem) ? MediaPresence::kPresentSystem : MediaPresence::kPresent;
  if (err.osError != kxp::kErrFileNotFound && err.osError != kxp::kErrPathNotFound) return MediaPresence::kUnknown;
  // A removed disk or a share that is down says "path not found" too.
  std::string root = RootOfPath(path);
  if (root.empty() || kxp::GetAttributes(root, nullptr) == kxp::kInvalidAttributes) return MediaPresence::kUnknown;
  return MediaPresence::kMissing;
}

MediaPresence MediaOfRecord(const uint8_t* record) {
  std::string path;
  if (!EventItem2::GetFullFileName(record, &path)) return MediaPresence::kUnknown;
  return MediaAt(path);
}

}  // namespace kx
