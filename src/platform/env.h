// Environment variables of the running process.
#pragma once

#include <string>

namespace kxp {

// "" when unset.
std::string GetEnv(const std::string& name);
// An empty value removes the variable. Child processes started afterwards
// inherit the change.
bool SetEnv(const std::string& name, const std::string& value);
// Whether the process's standard error is a terminal (a console on Windows).
bool StderrIsTerminal();

}  // namespace kxp
