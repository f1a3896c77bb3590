// The messaging exports, called in the library itself as a program does.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "KxDBMan.h"
#include "ipc/channel_table.h"
#include "ipc/dmipc_support.h"
#include "platform/dynlib.h"
#include "support/child_mode.h"

namespace {

using CreateFn = KxDBMan_DMIPC*(KXAPI*)(unsigned int);
using ReleaseFn = void(KXAPI*)(KxDBMan_DMIPC**);

class DMIPCExports : public testing::Test {
 protected:
  void SetUp() override {
    std::string self = kxtest::SelfPath();
    size_t cut = self.find_last_of("/\\");
    // The library is looked for beside the test program. The cut keeps the separator; a path
    // without one leaves the bare file name.
    lib_ = kxp::LoadDynamicLibrary((cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) +
                                   KX_LIBRARY_FILE);
    ASSERT_NE(lib_, nullptr);
    create_ = reinterpret_cast<CreateFn>(kxp::FindSymbol(lib_, "KesDBMan_CreateDMIPC"));
    release_ = reinterpret_cast<ReleaseFn>(kxp::FindSymbol(lib_, "KesDBMan_ReleaseDMIPC"));
    ASSERT_TRUE(create_ && release_);
  }
  void TearDown() override {
    // Runs even when SetUp failed, hence the null test. Endpoints have to be released before this,
    // as their code lives in the library.
    if (lib_) kxp::FreeDynamicLibrary(lib_);
  }

  kxp::Library lib_ = nullptr;
  CreateFn create_ = nullptr;
  ReleaseFn release_ = nullptr;
};

TEST_F(DMIPCExports, CreateAnswersTheEightKindsOnly) {
  for (unsigned code : {4u, 5u, 9u, 11u, 12u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(create_(code), nullptr) << code;
  for (unsigned code : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 10u}) {
    KxDBMan_DMIPC* a = create_(code);
    KxDBMan_DMIPC* b = create_(code);
    ASSERT_TRUE(a && b) << code;
    // Two endpoints of one kind may exist side by side while neither is open.
    EXPECT_NE(a, b);
    // Closed and unnamed until Open: nothing is present.
    EXPECT_EQ(a->IsExist(code), 0) << code;
    release_(&a);
    release_(&b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(DMIPCExports, ReleaseClosesAnOpenEndpoint) {
  KxDBMan_DMIPC* probe = create_(1);
  ASSERT_NE(probe, nullptr);
  // Asks from a thread other than the one that opened the endpoint. The join makes the answer
  // ready before it is read, and -1 would mean none was stored.
  auto seenElsewhere = [&](unsigned code) {
    std::atomic<int> seen{-1};
    std::thread([&] { seen = probe->IsExist(code); }).join();
    return seen.load();
  };
  for (unsigned code : {8u, 10u, 2u}) {
    // Declared before the endpoint that is given its address, and alive until that endpoint is
    // released.
    kxtest::Recorder r;
    KxDBMan_DMIPC* e = create_(code);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Open(&r), 1) << code;
    EXPECT_EQ(seenElsewhere(code), 1) << code;
    release_(&e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(seenElsewhere(code), 0) << code;
    release_(&e);  // a pointer to null does nothing
    EXPECT_EQ(e, nullptr);
    // A new endpoint of the kind opens at once: nothing of the old one is held.
    e = create_(code);
    ASSERT_NE(e, nullptr);
    // The new endpoint is opened and released on one second thread, away from the thread that had
    // the old one open.
    std::atomic<int> opened{0};
    std::thread([&] {
      opened = e->Open(&r);
      release_(&e);
    }).join();
    EXPECT_EQ(opened.load(), 1) << code;
    EXPECT_EQ(e, nullptr);
  }
  // Here the address itself is null, unlike the address of a null pointer passed in the loop; both
  // are accepted.
  release_(nullptr);
  release_(&probe);
}

}  // namespace
