/*
 * Exercises kxp shared memory from creation to last close, within one process and between two. The
 * parent fills a named block through its view, then runs the shm_answer child, which opens the
 * block by name, checks the text and leaves a reply in the same memory. The parent collects the
 * child's exit code before reading that reply, so the two never touch the block at the same
 * moment. The other tests cover two views of an unnamed block and the error codes of refused
 * calls.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/child_mode.h"
#include "support/child_process.h"

namespace {
// Parent and child both derive the place of the tail text from this value: 12288 - 8 = offset
// 12280.
constexpr uint32_t kSize = 12 * 1024;
}  // namespace

// args: name. Checks the parent's text at the start and at the end of the
// block, then answers at offset 100.
KX_CHILD_MODE(shm_answer) {
  uint32_t error = 0;
  kxp::Handle m = kxp::OpenSharedMemory(args.at(0).c_str(), &error);
  // Each failing step has its own exit code, so the parent's comparison with 0 shows which one
  // stopped the child.
  if (!m) return 2;
  auto* p = static_cast<char*>(kxp::MapSharedMemory(m, &error));
  if (!p) return 3;
  if (std::strcmp(p, "parent") != 0 || std::strcmp(p + kSize - 8, "tail") != 0) return 4;
  std::strcpy(p + 100, "child");
  kxp::UnmapSharedMemory(p);
  kxp::CloseObject(m);
  return 0;
}

TEST(SharedMemory, NamedBlockIsSharedWithAnotherProcess) {
  std::string name = kxtest::UniqueObjectName("shm");
  // Starts as true so that the check for false proves the call wrote it.
  bool existed = true;
  uint32_t error = 1;
  kxp::Handle m = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, kSize, name.c_str(), &error,
                                          &existed);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(existed);
  auto* p = static_cast<char*>(kxp::MapSharedMemory(m));
  ASSERT_NE(p, nullptr);
  // Has to run before the first write; ASSERT stops at the first non-zero byte instead of
  // reporting up to 12288 failures.
  for (uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(p[i], 0) << i;
  std::strcpy(p, "parent");
  std::strcpy(p + kSize - 8, "tail");

  EXPECT_EQ(kxtest::FinishChild(kxtest::StartChild("shm_answer", {name})), 0);
  EXPECT_STREQ(p + 100, "child");

  // A second creation opens the block, with the size it was made with.
  kxp::Handle again = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, 64, name.c_str(), &error,
                                              &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(error, kxp::kErrorAlreadyExists);
  auto* q = static_cast<char*>(kxp::MapSharedMemory(again));
  ASSERT_NE(q, nullptr);
  // Only 64 bytes were asked for, yet offset 12280 is readable here.
  EXPECT_STREQ(q + kSize - 8, "tail");
  EXPECT_TRUE(kxp::UnmapSharedMemory(q));
  kxp::CloseObject(again);

  // Views outlive their handle.
  kxp::CloseObject(m);
  EXPECT_STREQ(p, "parent");
  EXPECT_TRUE(kxp::UnmapSharedMemory(p));
  EXPECT_FALSE(kxp::UnmapSharedMemory(nullptr));

  // Gone with the last handle: made afresh, zero-filled.
  EXPECT_EQ(kxp::OpenSharedMemory(name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorFileNotFound);
  kxp::Handle fresh = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, kSize, name.c_str(), nullptr,
                                              &existed);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(existed);
  auto* r = static_cast<char*>(kxp::MapSharedMemory(fresh));
  ASSERT_NE(r, nullptr);
  // Offset 0 held the 'p' of "parent" in the earlier block, so a zero shows that none of it came
  // back.
  EXPECT_EQ(r[0], 0);
  kxp::UnmapSharedMemory(r);
  kxp::CloseObject(fresh);
}

TEST(SharedMemory, UnnamedBlockViewsAlias) {
  kxp::Handle m = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kSystem, 4096, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = static_cast<char*>(kxp::MapSharedMemory(m));
  // A second mapping of the same handle gives a separate view, which needs its own unmap.
  auto* b = static_cast<char*>(kxp::MapSharedMemory(m));
  ASSERT_TRUE(a && b);
  a[10] = 42;
  EXPECT_EQ(b[10], 42);
  kxp::UnmapSharedMemory(a);
  kxp::UnmapSharedMemory(b);
  kxp::CloseObject(m);
}

TEST(SharedMemory, ErrorsAreReported) {
  uint32_t error = 0;
  EXPECT_EQ(kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, 0, kxtest::UniqueObjectName("z").c_str(),
                                    &error),
            nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidParameter);
  std::string name = kxtest::UniqueObjectName("kind");
  // The event takes the name first and must stay open through both checks below, as it is what
  // makes the name belong to another kind.
  kxp::Handle e = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, true, false, name.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, 4096, name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  EXPECT_EQ(kxp::OpenSharedMemory(name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  kxp::CloseObject(e);
}
