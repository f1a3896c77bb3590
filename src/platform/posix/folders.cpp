// Special folders on a POSIX host. Each can be set by an environment variable
// holding a Windows path ("D:\Rec") or a host path ("/srv/kx"); without one,
// the folders live under ~/.kxdbman and are created on first use, since the
// code above expects them to exist as they do on Windows.
#include "platform/folders.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/path.h"

namespace kxp {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsWindowsPath(const std::string& p) {
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return true;
  return p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return std::string();
}

bool MakeNativeTree(const std::string& native, mode_t mode) {
  if (native.empty()) return false;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = native.find('/', pos + 1);
    std::string part = native.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NoTrailingSlash(std::string folder) {
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

// A host path as a Windows path; relative ones are taken from the current folder.
std::string HostToWindows(const std::string& native) {
  if (!native.empty() && native[0] == '/') return ToWindowsPath(native);
  std::vector<char> cwd(4096);
  if (!::getcwd(cwd.data(), cwd.size())) return std::string();
  return ToWindowsPath(std::string(cwd.data()) + "/" + native);
}

std::string DefaultFolder(const std::string& name) {
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  std::string base = home + "/.kxdbman";
  if (!MakeNativeTree(base, 0700)) return std::string();
  std::string native = base + "/" + name;
  if (!MakeNativeTree(native, 0755)) return std::string();
  return NoTrailingSlash(ToWindowsPath(native));
}

// The folder named by the variable, or the default under ~/.kxdbman, created
// once per process (ini reads ask for the Windows folder every time).
std::string Folder(const char* variable, const char* defaultName) {
  std::string value = Env(variable);
  if (!value.empty()) return NoTrailingSlash(IsWindowsPath(value) ? value : HostToWindows(value));
  // Never destroyed: ini access may come from other objects' destructors at exit.
  static std::mutex* lock = new std::mutex;
  static auto* made = new std::map<std::string, std::string>;
  std::lock_guard<std::mutex> hold(*lock);
  std::string& folder = (*made)[defaultName];
  if (folder.empty()) folder = DefaultFolder(defaultName);
  return folder;
}

std::string LinkTarget(const char* link) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink(link, buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string WindowsFolder() { return WithSlash(Folder("KXDBMAN_WINDIR", "windows")); }

std::string TempFolder() {
  std::string value = Env("KXDBMAN_TEMP");
  if (!value.empty()) return WithSlash(NoTrailingSlash(IsWindowsPath(value) ? value : HostToWindows(value)));
  std::string tmp = Env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return WithSlash(NoTrailingSlash(HostToWindows(tmp)));
}

std::string CommonAppDataFolder() { return Folder("KXDBMAN_COMMON_APPDATA", "ProgramData"); }

std::string UserAppDataFolder() { return Folder("KXDBMAN_APPDATA", "AppData"); }

std::string MainProgramPath() {
  std::string exe = LinkTarget("/proc/self/exe");
  return exe.empty() ? std::string() : ToWindowsPath(exe);
}

std::string LibraryPath() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (!::dladdr1(reinterpret_cast<void*>(&LibraryPath), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
      !map || !map->l_name || !map->l_name[0])
    return MainProgramPath();  // linked into the program itself
  char* real = ::realpath(map->l_name, nullptr);
  if (!real) return ToWindowsPath(map->l_name);
  std::string path = real;
  std::free(real);
  return ToWindowsPath(path);
}

}  // namespace kxp
