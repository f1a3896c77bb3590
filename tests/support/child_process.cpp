/*
 * Launches copies of the running test program in a helper mode and collects their exit codes;
 * FinishChild closes the handle it is given, so it takes each child once.
 */
#include "support/child_process.h"

#include <atomic>

#include "support/child_mode.h"

namespace kxtest {

std::string UniqueObjectName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "KxT-" + std::to_string(kxp::CurrentProcessId()) + "-" + std::to_string(++counter) + "-" + tag;
}

kxp::ProcessHandle StartChild(const std::string& mode, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.push_back("--kx-child=" + mode);
  all.insert(all.end(), args.begin(), args.end());
  return kxp::StartProcess(SelfPath(), all);
}

int FinishChild(kxp::ProcessHandle child, uint32_t timeoutMs) {
  if (!child) return -1;
  int code = -1;
  if (!kxp::WaitProcess(child, timeoutMs, &code)) {
    kxp::KillProcess(child);
    kxp::WaitProcess(child, 5000, nullptr);
    // Set again because the timed-out wait was handed &code as well.
    code = -1;
  }
  kxp::CloseProcess(child);
  return code;
}

}  // namespace kxtest
