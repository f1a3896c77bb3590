/*
 * Reads and changes environment variables and tells whether descriptor 2 is a terminal.
 */
#include "platform/env.h"

#include <stdlib.h>
#include <unistd.h>

namespace kxp {

std::string GetEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

bool SetEnv(const std::string& name, const std::string& value) {
  // An empty value removes the variable; GetEnv returns an empty string either way.
  if (value.empty()) return ::unsetenv(name.c_str()) == 0;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

}  // namespace kxp
