#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/env.h"
#include "platform/thread.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace {

// The library's settings folders default to ~/.kxdbman on Linux; a test
// program keeps those it is not given in a temporary folder of its own,
// which its child processes inherit through the environment.
class SettingsFolders {
 public:
  SettingsFolders() {
#ifndef _WIN32
    const char* const kFolders[][2] = {{"KXDBMAN_WINDIR", "windows"},
                                       {"KXDBMAN_COMMON_APPDATA", "ProgramData"},
                                       {"KXDBMAN_APPDATA", "AppData"},
                                       {"KXDBMAN_TEMP", "temp"}};
    for (const auto& folder : kFolders) {
      if (!kxp::GetEnv(folder[0]).empty()) continue;
      if (!dir_) dir_ = std::make_unique<kxtest::TempDir>();
      kxp::SetEnv(folder[0], dir_->MakeFolder(folder[1]));
    }
#endif
  }

 private:
  std::unique_ptr<kxtest::TempDir> dir_;
};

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
  SettingsFolders settings;
  int exitCode = 0;
  if (kxtest::RunChildMode(argc, argv, &exitCode)) return Finish(exitCode);
  testing::InitGoogleTest(&argc, argv);
  return Finish(RUN_ALL_TESTS());
}
