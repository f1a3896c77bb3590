#include <gtest/gtest.h>

#include "support/child_mode.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (kxtest::RunChildMode(argc, argv, &exitCode)) return exitCode;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
