/*
 * Finds well-known folders and the files of the running program and of the module holding this
 * code. Failures give an empty string. The Windows and temporary folders end in a backslash, while
 * the application data folders come as the shell reports them.
 */
#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace kxp {
namespace {

std::string WithSlash(std::string folder) {
  // An empty name stays empty, so a failure does not turn into the root "\".
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string ShellFolder(int csidl) {
  char path[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::string();
  return path;
}

// The file of a module, however long its path.
std::string ModuleFile(HMODULE module) {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    // A count equal to the buffer size means the name was cut off. The buffer then doubles from
    // 260 up to 33280, where the search gives up.
    if (n < path.size()) return std::string(path.data(), n);
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::string WindowsFolder() {
  char path[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryA(path, sizeof path);
  // When the buffer is too small the system returns the size it needs, hence the second test.
  if (n == 0 || n >= sizeof path) return std::string();
  return WithSlash(std::string(path, n));
}

std::string TempFolder() {
  char path[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof path, path);
  if (n == 0 || n >= sizeof path) return std::string();
  return WithSlash(std::string(path, n));
}

std::string CommonAppDataFolder() { return ShellFolder(CSIDL_COMMON_APPDATA); }

std::string UserAppDataFolder() { return ShellFolder(CSIDL_APPDATA); }

std::string MainProgramPath() { return ModuleFile(nullptr); }

std::string LibraryPath() {
  HMODULE self = nullptr;
  // The address of this function identifies the module that contains it, be it a library or the
  // program itself. The reference count is left alone, so there is nothing to free.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LibraryPath), &self))
    return std::string();
  return ModuleFile(self);
}

}  // namespace kxp
