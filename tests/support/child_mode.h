// Helper modes: a test program started with "--kx-child=<mode> args..." runs
// the registered function instead of the tests and exits with its result.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildModeRegistrar {
  ChildModeRegistrar(const char* mode, ChildMain main);
};

// The running test program's own path, for starting copies of it.
const std::string& SelfPath();

// Called by the shared main; returns true (and sets exitCode) when argv asks
// for a helper mode.
bool RunChildMode(int argc, char** argv, int* exitCode);

}  // namespace kxtest

// KX_CHILD_MODE(name) { ... return 0; }  — args holds the arguments after the mode.
#define KX_CHILD_MODE(name)                                                   \
  static int KxChild_##name(const std::vector<std::string>& args);            \
  static ::kxtest::ChildModeRegistrar kxChildReg_##name(#name, &KxChild_##name); \
  static int KxChild_##name(const std::vector<std::string>& args)
