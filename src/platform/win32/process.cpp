/*
 * Starts child processes and waits for, kills and releases them. StartProcess quotes the program
 * and its arguments into one command line and returns an object that owns the process handle; the
 * caller passes it to CloseProcess in the end.
 */
#include "platform/process.h"

#include <windows.h>

namespace kxp {

struct ProcessObject {
  HANDLE process = nullptr;
};

namespace {

// One argument in the quoting that the C runtime's command-line parser undoes.
void AppendQuoted(std::string* line, const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the child's argument list.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  // Backslashes are held back because their meaning depends on what follows. Before a quote they
  // are doubled plus one to escape it, so one becomes three; before the closing quote they are
  // doubled; elsewhere they stay as they are.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') *line += std::string(slashes * 2 + 1, '\\');
    else *line += std::string(slashes, '\\');
    slashes = 0;
    *line += c;
  }
  *line += std::string(slashes * 2, '\\');
  *line += '"';
}

}  // namespace

ProcessHandle StartProcess(const std::string& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return nullptr;
  std::string line;
  AppendQuoted(&line, exe);
  for (const std::string& a : args) {
    line += ' ';
    AppendQuoted(&line, a);
  }
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // Naming the program separately avoids a search along the path. The command line must be a
  // writable buffer.
  if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  auto* p = new ProcessObject;
  p->process = pi.hProcess;
  return p;
}

bool WaitProcess(ProcessHandle p, uint32_t timeoutMs, int* exitCode) {
  if (!p) return false;
  // A timeout and a failed wait both return false and leave exitCode untouched.
  if (WaitForSingleObject(p->process, timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(p->process, &code)) return false;
  if (exitCode) *exitCode = static_cast<int>(code);
  return true;
}

bool KillProcess(ProcessHandle p) {
  // 137 is what the posix backend reports for a killed process.
  return p && TerminateProcess(p->process, 137) != 0;
}

void CloseProcess(ProcessHandle p) {
  if (!p) return;
  // Releases only the handle; a process that is still running carries on.
  CloseHandle(p->process);
  delete p;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace kxp
