#include "platform/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace kxp {
namespace {

std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

std::string StripTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Appends one component to base, choosing an existing entry of another case
// when the exact name does not exist.
std::string AppendComponent(const std::string& base, const std::string& name) {
  std::string joined = base.empty() ? name : (base.back() == '/' ? base + name : base + "/" + name);
  if (name == "." || name == ".." || Exists(joined)) return joined;
  DIR* dir = ::opendir(base.empty() ? "." : base.c_str());
  if (!dir) return joined;
  std::string found;
  while (struct dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  if (found.empty()) return joined;
  return base.empty() ? found : (base.back() == '/' ? base + found : base + "/" + found);
}

// Resolves the components of rest (separated by '/' or '\\') below root.
std::string Resolve(const std::string& root, const std::string& rest) {
  std::string path = root;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find_first_of("/\\", i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) path = AppendComponent(path, rest.substr(i, j - i));
    i = j + 1;
  }
  bool trailing = !rest.empty() && (rest.back() == '/' || rest.back() == '\\');
  if (trailing && (path.empty() || path.back() != '/')) path += '/';
  return path;
}

}  // namespace

std::string DriveRoot(char letter) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return std::string();
  std::string mapped = Env(std::string("KXDBMAN_DRIVE_") + upper);
  if (mapped.empty() && upper == 'Z') mapped = "/";
  return mapped;
}

bool ToNativePath(const std::string& windowsPath, std::string* out) {
  out->clear();
  const std::string& p = windowsPath;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    std::string root = DriveRoot(p[0]);
    if (root.empty()) return false;
    root = StripTrailingSlashes(root);
    *out = Resolve(root, p.substr(2));
    if (out->empty()) *out = "/";
    return true;
  }
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
    std::string root = Env("KXDBMAN_UNC_ROOT");
    if (root.empty()) return false;
    *out = Resolve(StripTrailingSlashes(root), p.substr(2));
    return true;
  }
  if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
    // Rooted without a drive: the current drive, which is Z: on this host.
    std::string root = StripTrailingSlashes(DriveRoot('Z'));
    *out = Resolve(root == "/" ? std::string("/") : root, p.substr(1));
    return true;
  }
  *out = Resolve(std::string(), p);
  return true;
}

std::string ToWindowsPath(const std::string& nativePath) {
  if (nativePath.empty() || nativePath[0] != '/') {
    std::string rel = nativePath;
    for (char& c : rel)
      if (c == '/') c = '\\';
    return rel;
  }
  char bestDrive = 0;
  size_t bestLength = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = StripTrailingSlashes(DriveRoot(letter));
    if (root.empty()) continue;
    size_t length = root == "/" ? 0 : root.size();
    bool prefix = root == "/" || (nativePath.compare(0, root.size(), root) == 0 &&
                                  (nativePath.size() == root.size() || nativePath[root.size()] == '/'));
    if (prefix && (bestDrive == 0 || length > bestLength)) {
      bestDrive = letter;
      bestLength = length;
    }
  }
  if (!bestDrive) return std::string();
  std::string rest = nativePath.substr(bestLength);
  for (char& c : rest)
    if (c == '/') c = '\\';
  if (rest.empty() || rest[0] != '\\') rest = "\\" + rest;
  return std::string(1, bestDrive) + ":" + rest;
}

}  // namespace kxp
