#include "platform/path.h"

#include "platform/posix/file_posix.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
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

// Which entry of another case a folder listing chose for a name, kept
// while the folder is provably unchanged: the same folder with the same
// last change of its entries and of its inode. Kept only of a folder whose
// entries last changed some seconds before, so that a change within the
// same tick of the file clock cannot hide behind an equal time.
struct FolderState {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {}, ctime = {};
  bool operator==(const FolderState& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
struct CaseMatch {
  FolderState folder;
  std::string found;  // empty: no entry matches
};
constexpr time_t kSettledFolderSeconds = 3;
constexpr size_t kCaseMatches = 512;

std::mutex g_caseLock;
std::map<std::string, CaseMatch>& CaseMatches() {
  static auto* matches = new std::map<std::string, CaseMatch>;  // outlives every static user
  return *matches;
}

bool StateOf(const std::string& folder, FolderState* out) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mtime = st.st_mtim;
  out->ctime = st.st_ctim;
  return true;
}

std::string CaseKey(const std::string& folder, const std::string& name) {
  std::string key = folder;
  key += '\0';
  for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The entry of folder matching name in any case, by listing the folder.
std::string ListForMatch(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::string();
  std::string found;
  while (struct dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string MatchInFolder(const std::string& folder, const std::string& name) {
  FolderState before;
  if (!StateOf(folder, &before)) return ListForMatch(folder, name);
  const std::string key = CaseKey(folder, name);
  {
    std::lock_guard<std::mutex> hold(g_caseLock);
    auto it = CaseMatches().find(key);
    if (it != CaseMatches().end()) {
      if (it->second.folder == before) return it->second.found;
      CaseMatches().erase(it);
    }
  }
  const std::string found = ListForMatch(folder, name);
  FolderState after;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Unchanged while it was listed, and its entries long enough ago: any
  // later change of an entry moves the time on.
  if (StateOf(folder, &after) && after == before && now.tv_sec - before.mtime.tv_sec >= kSettledFolderSeconds) {
    std::lock_guard<std::mutex> hold(g_caseLock);
    if (CaseMatches().size() >= kCaseMatches) CaseMatches().clear();
    CaseMatches()[key] = CaseMatch{before, found};
  }
  return found;
}

// Appends one component to base, choosing an existing entry of another case
// when the exact name does not exist. *absent: no entry of that name in any
// case (the exact name not found, ENOENT).
std::string AppendComponent(const std::string& base, const std::string& name, bool* absent) {
  *absent = false;
  std::string joined = base.empty() ? name : (base.back() == '/' ? base + name : base + "/" + name);
  if (name == "." || name == "..") return joined;
  struct stat st;
  if (::lstat(joined.c_str(), &st) == 0) return joined;
  const bool notFound = errno == ENOENT;
  const std::string found = MatchInFolder(base.empty() ? "." : base, name);
  if (found.empty()) {
    *absent = notFound;
    return joined;
  }
  return base.empty() ? found : (base.back() == '/' ? base + found : base + "/" + found);
}

// Resolves the components of rest (separated by '/' or '\\') below root.
// *absent (when given): the last component is known not to exist.
std::string Resolve(const std::string& root, const std::string& rest, bool* absent = nullptr) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find_first_of("/\\", i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) names.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  // The exact case first: when every folder on the way exists as written,
  // one check of the folder replaces one per component.
  std::string path = root;
  size_t next = 0;
  if (names.size() >= 2) {
    std::string folder = root;
    for (size_t k = 0; k + 1 < names.size(); ++k)
      folder = folder.empty() ? names[k] : (folder.back() == '/' ? folder + names[k] : folder + "/" + names[k]);
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0) {
      path = folder;
      next = names.size() - 1;
    }
  }
  bool last = false;
  for (size_t k = next; k < names.size(); ++k) path = AppendComponent(path, names[k], &last);
  bool trailing = !rest.empty() && (rest.back() == '/' || rest.back() == '\\');
  if (trailing && (path.empty() || path.back() != '/')) path += '/';
  if (absent) *absent = last && !trailing;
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

namespace posix {

bool ToNativePathFinding(const std::string& windowsPath, std::string* out, bool* absent) {
  *absent = false;
  out->clear();
  const std::string& p = windowsPath;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    std::string root = DriveRoot(p[0]);
    if (root.empty()) return false;
    root = StripTrailingSlashes(root);
    *out = Resolve(root, p.substr(2), absent);
    if (out->empty()) *out = "/";
    return true;
  }
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
    std::string root = Env("KXDBMAN_UNC_ROOT");
    if (root.empty()) return false;
    *out = Resolve(StripTrailingSlashes(root), p.substr(2), absent);
    return true;
  }
  if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
    // Rooted without a drive: the current drive, which is Z: on this host.
    std::string root = StripTrailingSlashes(DriveRoot('Z'));
    *out = Resolve(root == "/" ? std::string("/") : root, p.substr(1), absent);
    return true;
  }
  *out = Resolve(std::string(), p, absent);
  return true;
}

}  // namespace posix

bool ToNativePath(const std::string& windowsPath, std::string* out) {
  bool absent = false;
  return posix::ToNativePathFinding(windowsPath, out, &absent);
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
