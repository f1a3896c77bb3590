#include "ipc/share_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/named_objects.h"
#include "platform/shared_memory.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace {

constexpr uint32_t kReadWrite = kxp::kMapRead | kxp::kMapWrite;
constexpr uint32_t kLong = 20000;

// A channel of its own, with a test's own mutex as guard.
class Channel : public KXDBMan_DMIPCShareMemEx {
 public:
  explicit Channel(int32_t global = 0)
      : KXDBMan_DMIPCShareMemEx(&mutex_, global), mutex_(false, nullptr, nullptr, false) {}

 private:
  KX_Mutex mutex_;
};

// A channel whose name and size come from the derived class.
class NamedChannel : public KXDBMan_DMIPCShareMemEx {
 public:
  NamedChannel(std::string name, uint32_t size)
      : KXDBMan_DMIPCShareMemEx(nullptr, 0), name_(std::move(name)), size_(size) {}
  void GetShareMemInfo(std::string* n, uint32_t* s) override {
    *n = name_;
    *s = size_;
  }

 private:
  std::string name_;
  uint32_t size_;
};

KX_DMIPCRecord Record(int32_t value, uint32_t mask, int32_t kind) {
  KX_DMIPCRecord r;
  r.value = value;
  r.driveMask = mask;
  r.kind = kind;
  return r;
}

TEST(DMIPCRecord, LayoutIsLittleEndianFieldByField) {
  uint8_t block[12];
  std::memset(block, 0xEE, sizeof block);
  kx::EncodeDMIPCRecord(Record(-2, 0x02000004u, 3), block);
  const uint8_t expected[12] = {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0);
  KX_DMIPCRecord back = kx::DecodeDMIPCRecord(block);
  EXPECT_EQ(back.value, -2);
  EXPECT_EQ(back.driveMask, 0x02000004u);
  EXPECT_EQ(back.kind, 3);
}

TEST(CShareMem, CreateOpenAndCloseKeepTheirFields) {
  std::string name = kxtest::UniqueObjectName("shm");
  CShareMem a;
  void* view = a.Create(name.c_str(), 12, kReadWrite, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(a.view, view);
  EXPECT_NE(a.mapping, nullptr);
  EXPECT_EQ(a.size, 12u);
  EXPECT_EQ(a.name, name);
  std::memcpy(view, "twelve bytes", 12);

  // Open stores the caller's size as given.
  CShareMem b;
  ASSERT_NE(b.Open(name.c_str(), 4096, kReadWrite, 0), nullptr);
  EXPECT_EQ(b.size, 4096u);
  EXPECT_EQ(std::memcmp(b.view, "twelve bytes", 12), 0);

  // Create of an existing name opens that mapping, with the size it has: a
  // view longer than that is refused.
  CShareMem c;
  EXPECT_EQ(c.Create(name.c_str(), 1 << 20, kReadWrite, 0), nullptr);
  EXPECT_EQ(c.mapping, nullptr);
  ASSERT_NE(c.Create(name.c_str(), 8, kReadWrite, 0), nullptr);
  EXPECT_EQ(std::memcmp(c.view, "twelve b", 8), 0);

  a.Close();
  a.Close();
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.view, nullptr);
  EXPECT_EQ(a.mapping, nullptr);
  EXPECT_TRUE(a.name.empty());
}

TEST(CShareMem, FailuresLeaveTheObjectClosed) {
  CShareMem m;
  EXPECT_EQ(m.Create(nullptr, 12, kReadWrite, 0), nullptr);
  EXPECT_EQ(m.Create("", 12, kReadWrite, 1), nullptr);
  EXPECT_EQ(m.Open(kxtest::UniqueObjectName("none").c_str(), 12, kReadWrite, 0), nullptr);
  EXPECT_EQ(m.Create(kxtest::UniqueObjectName("zero").c_str(), 0, kReadWrite, 0), nullptr);
  EXPECT_EQ(m.mapping, nullptr);
  EXPECT_EQ(m.view, nullptr);
  EXPECT_EQ(m.size, 0u);
  EXPECT_TRUE(m.name.empty());

  // A failure closes what was open before.
  std::string name = kxtest::UniqueObjectName("shm");
  ASSERT_NE(m.Create(name.c_str(), 12, kReadWrite, 0), nullptr);
  EXPECT_EQ(m.Open(kxtest::UniqueObjectName("none").c_str(), 12, kReadWrite, 0), nullptr);
  EXPECT_EQ(m.view, nullptr);
  EXPECT_TRUE(m.name.empty());
}

TEST(CShareMem, ReadAccessGivesAReadOnlyView) {
  std::string name = kxtest::UniqueObjectName("ro");
  CShareMem owner;
  ASSERT_NE(owner.Create(name.c_str(), 12, kReadWrite, 0), nullptr);
  std::memcpy(owner.view, "seen", 4);
  CShareMem reader;
  ASSERT_NE(reader.Open(name.c_str(), 12, kxp::kMapRead, 0), nullptr);
  EXPECT_EQ(std::memcmp(reader.view, "seen", 4), 0);
  // Nor can a handle opened for reading give a writable view.
  uint32_t error = 0;
  EXPECT_EQ(kxp::MapSharedMemory(reader.mapping, kReadWrite, 0, &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorAccessDenied);
}

// The global prefix is added once, and never to a name that holds it.
TEST(CShareMem, GlobalNamesArePrefixedOnce) {
  std::string name = kxtest::UniqueObjectName("g");
  CShareMem global;
  ASSERT_NE(global.Create(name.c_str(), 12, kReadWrite, 1), nullptr);
  EXPECT_EQ(global.name, name);  // as the caller gave it
  CShareMem prefixed;
  ASSERT_NE(prefixed.Open(("Global\\" + name).c_str(), 12, kReadWrite, 1), nullptr);
  CShareMem local;
  EXPECT_EQ(local.Open(name.c_str(), 12, kReadWrite, 0), nullptr);

  // Clear flag, prefixed name: global all the same.
  std::string other = "Global\\" + kxtest::UniqueObjectName("g");
  CShareMem made;
  ASSERT_NE(made.Create(other.c_str(), 12, kReadWrite, 0), nullptr);
  CShareMem found;
  ASSERT_NE(found.Open(other.c_str(), 12, kReadWrite, 1), nullptr);

  // Every mapping made gets the explicit access list, global or not.
  CShareMem session;
  ASSERT_NE(session.Create(kxtest::UniqueObjectName("l").c_str(), 12, kReadWrite, 0), nullptr);
  for (CShareMem* m : {&global, &made, &session}) {
    std::string access = kxp::DescribeObjectAccess(m->mapping);
#ifdef _WIN32
    EXPECT_EQ(access.compare(0, 3, "D:P"), 0) << m->name << " " << access;
    EXPECT_NE(access.find(";;;AU)"), std::string::npos) << access;
    EXPECT_EQ(access.find(";;;WD)"), std::string::npos) << access;
#else
    EXPECT_NE(access.find(" mode 0600"), std::string::npos) << access;
#endif
  }
}

TEST(KXDBManDMIPCShareMem, AttachKeepsAnAttachedChannel) {
  std::string first = kxtest::UniqueObjectName("a"), second = kxtest::UniqueObjectName("b");
  KXDBMan_DMIPCShareMem c(0);
  // No creator yet: opening fails, and the attach creates.
  EXPECT_EQ(c.Attach(first.c_str(), 12, 1), 1);
  ASSERT_NE(c.record, nullptr);
  volatile uint8_t* record = c.record;
  EXPECT_EQ(c.Attach(second.c_str(), 64, 0), 1);
  EXPECT_EQ(c.record, record);
  EXPECT_EQ(c.name, first);
  EXPECT_EQ(c.size, 12u);

  c.Detach();
  EXPECT_EQ(c.record, nullptr);
  EXPECT_EQ(c.mapping, nullptr);
  // Too small a block for the record is refused.
  EXPECT_EQ(c.Attach(second.c_str(), 4, 0), 0);
  EXPECT_EQ(c.mapping, nullptr);
}

TEST(KXDBManDMIPCShareMem, RecordsOnlyWhileAttached) {
  KXDBMan_DMIPCShareMem c(0);
  int32_t value = 11, kind = 0;
  uint32_t mask = 22;
  c.WriteRecord(Record(1, 2, 3));
  c.ReadRecord(&value, &mask, &kind);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(mask, 22u);
  // The plain class names no channel.
  EXPECT_EQ(c.AttachDefault(1), 0);
  EXPECT_EQ(c.AttachDefault(0), 0);

  ASSERT_EQ(c.Attach(kxtest::UniqueObjectName("r").c_str(), 12, 0), 1);
  c.ReadRecord(&value, &mask, &kind);
  EXPECT_EQ(value, 0);  // a new block is zero
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(kind, 0);
  c.WriteRecord(Record(-7, 1u << 25, 2));
  c.ReadRecord(&value, &mask, &kind);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(mask, 1u << 25);
  EXPECT_EQ(kind, 2);
}

TEST(KXDBManDMIPCShareMemEx, AttachDefaultExUsesTheDerivedNameAndOpensTheEvents) {
  std::string name = kxtest::UniqueObjectName("ch");
  std::string wait = kxtest::UniqueObjectName("w"), changed = kxtest::UniqueObjectName("c");
  NamedChannel c(name, 12);
  EXPECT_EQ(c.AttachDefaultEx(1, wait.c_str(), changed.c_str()), 1);
  EXPECT_EQ(c.name, name);
  ASSERT_NE(c.waitEvent, nullptr);
  ASSERT_NE(c.changedEvent, nullptr);
  kxp::Handle waitEvent = c.waitEvent;

  // Auto-reset and not signalled, shared by name.
  kxp::Handle other = kx::CreateNamedEvent(nullptr, true, false, changed.c_str(), false, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(kxp::WaitOne(c.changedEvent, 0), kxp::WaitStatus::kTimeout);
  kxp::SetEventObject(other);
  EXPECT_EQ(kxp::WaitOne(c.changedEvent, 0), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(c.changedEvent, 0), kxp::WaitStatus::kTimeout);
  kxp::CloseObject(other);

  // Attaching again keeps the handles a thread may be waiting on.
  EXPECT_EQ(c.AttachDefaultEx(1, wait.c_str(), changed.c_str()), 1);
  EXPECT_EQ(c.waitEvent, waitEvent);

  c.Detach();
  EXPECT_EQ(c.waitEvent, nullptr);
  EXPECT_EQ(c.changedEvent, nullptr);
  EXPECT_EQ(c.record, nullptr);
}

TEST(KXDBManDMIPCShareMemEx, EventsAreOpenedEvenWhenTheAttachFails) {
  Channel c;
  std::string wait = kxtest::UniqueObjectName("w"), changed = kxtest::UniqueObjectName("c");
  EXPECT_EQ(c.AttachEx("", 12, 1, wait.c_str(), changed.c_str()), 0);
  EXPECT_EQ(c.record, nullptr);
  EXPECT_NE(c.waitEvent, nullptr);
  EXPECT_NE(c.changedEvent, nullptr);
}

// args: mapping name, value. Attaches the channel, checks the parent's
// record, answers with its own.
KX_CHILD_MODE(share_mem_answer) {
  KXDBMan_DMIPCShareMem c(1);
  if (c.Attach(args.at(0).c_str(), 12, 1) != 1) return 2;
  int32_t value = 0, kind = 0;
  uint32_t mask = 0;
  c.ReadRecord(&value, &mask, &kind);
  if (value != std::stoi(args.at(1)) || mask != 0x3FFFFFFu || kind != 1) return 3;
  c.WriteRecord(Record(-value, 1, 3));
  return 0;
}

TEST(KXDBManDMIPCShareMem, TwoProcessesSeeTheSameTwelveBytes) {
  std::string name = kxtest::UniqueObjectName("x");
  KXDBMan_DMIPCShareMem c(1);
  ASSERT_EQ(c.Attach(name.c_str(), 12, 1), 1);
  c.WriteRecord(Record(123456, 0x3FFFFFFu, 1));
  EXPECT_EQ(kxtest::FinishChild(kxtest::StartChild("share_mem_answer", {name, "123456"}), kLong), 0);
  int32_t value = 0, kind = 0;
  uint32_t mask = 0;
  c.ReadRecord(&value, &mask, &kind);
  EXPECT_EQ(value, -123456);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(kind, 3);
}

}  // namespace
