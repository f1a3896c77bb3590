#include <gtest/gtest.h>

#include <cstdio>

#include "platform/thread.h"
#include "support/child_mode.h"

namespace {

// googletest starts a watcher thread when a thread first uses a trace or a
// failure record; ending the process while one is still starting crashes
// wine, after the results are printed.
int Finish(int exitCode) {
  if (!kxp::WaitForStartingThreads(5000))
    std::fprintf(stderr, "kx: threads still starting at exit\n");
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  if (kxtest::RunChildMode(argc, argv, &exitCode)) return Finish(exitCode);
  testing::InitGoogleTest(&argc, argv);
  return Finish(RUN_ALL_TESTS());
}
