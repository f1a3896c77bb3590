/*
 * Reads and sets environment variables and tells whether stderr is a console.
 */
#include "platform/env.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace kxp {

std::string GetEnv(const std::string& name) {
  // The measured size includes the terminator, while the second call's count does not. If the
  // value grew in between, got is at least n and the result is empty.
  DWORD n = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::vector<char> buffer(n);
  DWORD got = ::GetEnvironmentVariableA(name.c_str(), buffer.data(), n);
  if (got == 0 || got >= n) return std::string();
  return std::string(buffer.data(), got);
}

bool SetEnv(const std::string& name, const std::string& value) {
  // The C library keeps its own copy; keep both in step.
  _putenv_s(name.c_str(), value.c_str());
  // An empty value removes the variable, which counts as success even if it was not set.
  return ::SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str()) != 0 || value.empty();
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kxp
