// Registered messages: the same id in every process, and a broadcast that
// reaches a listener in another process.
#include "platform/message.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/sync.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace {

// args: message name, ready event. Exits with 100 + wParam * 10 + lParam of
// the broadcast it receives, 1 when none came.
KX_CHILD_MODE(message_listen) {
  // The listener is opened before the ready event is set, so a broadcast sent once the parent has
  // seen the event finds it listening. In the other order the message could be missed.
  kxp::MessageListener listener;
  const uint32_t id = kxp::RegisterMessage(args.at(0));
  kxp::Handle ready = kxp::OpenEventObject(args.at(1).c_str(), nullptr);
  // Exit code 2 marks a failed setup, apart from the 1 of a wait that timed out.
  if (!listener.IsOpen() || id == 0 || !ready) return 2;
  kxp::SetEventObject(ready);
  kxp::CloseObject(ready);
  uintptr_t w = 0;
  intptr_t l = 0;
  if (!listener.Wait(id, 20000, &w, &l)) return 1;
  return 100 + int(w) * 10 + int(l);
}

TEST(MessageTest, NamesGiveStableIdsWithoutRegardToCase) {
  const std::string name = kxtest::UniqueObjectName("Msg");
  const uint32_t id = kxp::RegisterMessage(name);
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(id, kxp::RegisterMessage(name));
  std::string upper = name;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(id, kxp::RegisterMessage(upper));
  EXPECT_NE(id, kxp::RegisterMessage(name + "-other"));
  // An empty name gives id 0, which stands for no message, and a broadcast of id 0 is refused.
  EXPECT_EQ(0u, kxp::RegisterMessage(""));
  EXPECT_FALSE(kxp::BroadcastMessage(0, 1, 0));
}

TEST(MessageTest, BroadcastReachesAListenerHereAndInAnotherProcess) {
  const std::string name = kxtest::UniqueObjectName("KxLRSvrRepairAvi_Message");
  const std::string readyName = kxtest::UniqueObjectName("ready");
  kxp::Handle ready = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, readyName.c_str(), nullptr);
  ASSERT_NE(nullptr, ready);
  kxp::MessageListener here;
  // Opened before the broadcast, so this process gets its own copy, which waits while the child is
  // being finished.
  ASSERT_TRUE(here.IsOpen());
  kxp::ProcessHandle child = kxtest::StartChild("message_listen", {name, readyName});
  ASSERT_NE(nullptr, child);
  ASSERT_EQ(kxp::WaitStatus::kSignaled, kxp::WaitOne(ready, 20000));
  const uint32_t id = kxp::RegisterMessage(name);
  ASSERT_NE(0u, id);
  uintptr_t w = 0;
  intptr_t l = 0;
  EXPECT_FALSE(here.Wait(id, 10, &w, &l));
  ASSERT_TRUE(kxp::BroadcastMessage(id, 2, 5));
  // The child computes 100 + 2 * 10 + 5 = 125 from the two values sent.
  EXPECT_EQ(125, kxtest::FinishChild(child));
  ASSERT_TRUE(here.Wait(id, 5000, &w, &l));
  EXPECT_EQ(2u, w);
  EXPECT_EQ(5, l);
  EXPECT_FALSE(here.Wait(id, 10, &w, &l));  // one broadcast, one message
  kxp::CloseObject(ready);
}

}  // namespace
