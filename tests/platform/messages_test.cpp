#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace {

// Names are fixed, so that repeated runs do not fill the machine's registry;
// a run tells its own messages from those of another run by its process id.
uintptr_t Stamp() { return kxp::CurrentProcessId(); }

// The next message with this wParam, skipping those of other runs.
bool WaitOwn(kxp::MessageListener* listener, uint32_t id, uintptr_t wParam, uint32_t timeoutMs, intptr_t* lParam) {
  for (;;) {
    uintptr_t w = 0;
    if (!kxp::WaitForMessage(listener, id, timeoutMs, &w, lParam)) return false;
    if (w == wParam) return true;
  }
}

// args: message name, ready event, stamp. Answers 0 when the message arrived
// with (stamp, -9).
KX_CHILD_MODE(message_listen) {
  uint32_t id = kxp::RegisterMessage(args.at(0).c_str());
  if (!id) return 2;
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  if (!listener) return 3;
  kxp::Handle ready = kxp::OpenEventObject(args.at(1).c_str(), nullptr);
  if (!ready || !kxp::SetEventObject(ready)) return 4;
  intptr_t l = 0;
  bool got = WaitOwn(listener, id, std::stoul(args.at(2)), 20000, &l);
  kxp::CloseMessageListener(listener);
  kxp::CloseObject(ready);
  if (!got) return 5;
  return l == -9 ? 0 : 6;
}

// args: message name. Exits with the id's offset from 0xC000, so the parent
// sees which id the name has in another process.
KX_CHILD_MODE(message_register) {
  uint32_t id = kxp::RegisterMessage(args.at(0).c_str());
  return id >= 0xC000 ? int(id - 0xC000) % 200 : 255;
}

TEST(Messages, NamesGetOneIdInAnyCaseAndAcrossProcesses) {
  std::string name = "KxT-Msg-Case";
  uint32_t id = kxp::RegisterMessage(name.c_str());
  ASSERT_GE(id, 0xC000u);
  ASSERT_LE(id, 0xFFFFu);
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(kxp::RegisterMessage(upper.c_str()), id);
  EXPECT_NE(kxp::RegisterMessage((name + "-other").c_str()), id);
  EXPECT_EQ(kxtest::FinishChild(kxtest::StartChild("message_register", {upper})), int(id - 0xC000) % 200);
  EXPECT_EQ(kxp::RegisterMessage(""), 0u);
  EXPECT_EQ(kxp::RegisterMessage(nullptr), 0u);
}

TEST(Messages, BroadcastReachesAListenerOfThisProcess) {
  uint32_t id = kxp::RegisterMessage("KxT-Msg-Own");
  uint32_t other = kxp::RegisterMessage("KxT-Msg-Other");
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  intptr_t l = 0;
  EXPECT_FALSE(WaitOwn(listener, id, Stamp(), 0, &l));
  ASSERT_TRUE(kxp::BroadcastMessage(other, Stamp(), 1));
  ASSERT_TRUE(kxp::BroadcastMessage(id, Stamp(), 4));
  EXPECT_TRUE(WaitOwn(listener, id, Stamp(), 5000, &l));
  EXPECT_EQ(l, 4);
  EXPECT_FALSE(WaitOwn(listener, id, Stamp(), 50, &l)) << "one post, one message";
  kxp::CloseMessageListener(listener);
}

TEST(Messages, BroadcastReachesAListenerOfAnotherProcess) {
  std::string name = "KxT-Msg-Cross";
  std::string readyName = kxtest::UniqueObjectName("ready");
  kxp::Handle ready = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, false, false,
                                             readyName.c_str(), nullptr);
  ASSERT_NE(ready, nullptr);
  uint32_t id = kxp::RegisterMessage(name.c_str());
  ASSERT_NE(id, 0u);
  kxp::ProcessHandle child = kxtest::StartChild("message_listen", {name, readyName, std::to_string(Stamp())});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, 20000), kxp::WaitStatus::kSignaled);
  EXPECT_TRUE(kxp::BroadcastMessage(id, Stamp(), -9));
  EXPECT_EQ(kxtest::FinishChild(child), 0);
  kxp::CloseObject(ready);
}

// The copies waiting for this thread's listener are taken in order; other
// messages stay for the next wait.
TEST(Messages, PendingCopiesOfOneMessageAreTakenFromThisThread) {
  uint32_t id = kxp::RegisterMessage("KxT-Msg-Take");
  uint32_t other = kxp::RegisterMessage("KxT-Msg-Kept");
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(kxp::TakePendingMessages(id).empty());
  ASSERT_TRUE(kxp::BroadcastMessage(id, Stamp(), 1));
  ASSERT_TRUE(kxp::BroadcastMessage(other, Stamp(), 7));
  ASSERT_TRUE(kxp::BroadcastMessage(id, Stamp(), 2));
  // One copy per window of the thread (win32 may give a thread more than
  // the listener's), in the order they were posted.
  std::vector<intptr_t> own;
  for (int i = 0; i < 100 && (own.empty() || own.back() != 2); ++i) {
    for (const auto& m : kxp::TakePendingMessages(id))
      if (m.first == Stamp()) own.push_back(m.second);
    if (own.empty() || own.back() != 2) kxp::SleepMs(20);
  }
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), 1);
  EXPECT_EQ(own.back(), 2);
  EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
  intptr_t l = 0;
  EXPECT_TRUE(WaitOwn(listener, other, Stamp(), 5000, &l)) << "another message stays";
  EXPECT_EQ(l, 7);
  EXPECT_FALSE(WaitOwn(listener, id, Stamp(), 100, &l)) << "taken copies are gone";
  kxp::CloseMessageListener(listener);
}

}  // namespace
