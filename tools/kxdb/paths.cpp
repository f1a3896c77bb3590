/*
 * Converts paths between the form a user types or reads and the Windows form the library works
 * with. On Windows the only change is that typed paths are made absolute; elsewhere the
 * conversions depend on a drive map kept in environment variables. MapDrive fills that map, so it
 * has to run before paths on that drive are converted.
 */
#include "paths.h"

#include <cctype>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace kxdb {

namespace {

// A drive letter counts only with a separator after the colon: "D:\rec" and "D:/rec" pass, while
// "D:" and "D:rec" do not.
bool IsWindowsForm(const std::string& p) {
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return true;
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

bool NativeHost() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

}  // namespace

std::string ToLibraryPath(const std::string& typed) {
  if (typed.empty()) return typed;
  if (!NativeHost() || IsWindowsForm(typed)) return kxp::FullPath(typed);
  return kxp::FullPath(kxp::ToWindowsPath(typed));
}

std::string ToDisplayPath(const std::string& libraryPath) {
  if (!NativeHost() || libraryPath.empty()) return libraryPath;
  std::string native;
  if (kxp::ToNativePath(libraryPath, &native)) return native;
  return libraryPath;
}

bool IsUnmapped(const std::string& libraryPath) {
  if (!NativeHost() || libraryPath.empty()) return false;
  std::string native;
  return !kxp::ToNativePath(libraryPath, &native);
}

bool MapDrive(const std::string& mapping, std::string* error) {
  const size_t eq = mapping.find('=');
  // With no '=' this takes the whole text, and the check below rejects it. "D:=/mnt/rec" gives
  // "D:", which is cut to "D".
  std::string letter = mapping.substr(0, eq);
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  if (eq == std::string::npos || letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
      eq + 1 >= mapping.size()) {
    *error = "--drive wants LETTER=FOLDER (for example D=/mnt/rec), not '" + mapping + "'";
    return false;
  }
  if (!NativeHost()) {
    *error = "--drive maps drives on Linux only; Windows has its own drive letters";
    return false;
  }
  const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
  const std::string folder = mapping.substr(eq + 1);
  if (!kxp::SetEnv(std::string("KXDBMAN_DRIVE_") + l, folder)) {
    *error = "cannot set the drive map for " + std::string(1, l) + ":";
    return false;
  }
  // Text in *error next to a true result is a warning: the mapping stands. The probe asks for the
  // drive's root, so it must come after SetEnv.
  error->clear();
  kxp::FileStatus status;
  if (!kxp::GetFileStatus(std::string(1, l) + ":\\", &status, nullptr) || !(status.attributes & kxp::kAttrDirectory))
    *error = "drive " + std::string(1, l) + ": is mapped to " + folder + ", which is not a folder";
  return true;
}

}  // namespace kxdb
