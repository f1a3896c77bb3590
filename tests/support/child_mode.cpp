/*
 * Runs the registered function named by a first argument of the form --kx-child=name, passes it
 * the later arguments and hands back its exit code, or 120 for an unknown name.
 */
#include "support/child_mode.h"

#include <cstring>
#include <map>

namespace kxtest {
namespace {
// A local static, so the map exists before the first registrar uses it, whatever the order of
// static initialisation across files.
std::map<std::string, ChildMain>& Modes() {
  static std::map<std::string, ChildMain> modes;
  return modes;
}
std::string& Self() {
  static std::string self;
  return self;
}
}  // namespace

ChildModeRegistrar::ChildModeRegistrar(const char* mode, ChildMain main) { Modes()[mode] = main; }

const std::string& SelfPath() { return Self(); }

bool RunChildMode(int argc, char** argv, int* exitCode) {
  if (argc > 0) Self() = argv[0];
  static const char kFlag[] = "--kx-child=";
  if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0) return false;
  auto it = Modes().find(argv[1] + sizeof kFlag - 1);
  if (it == Modes().end()) {
    *exitCode = 120;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  *exitCode = it->second(args);
  return true;
}

}  // namespace kxtest
