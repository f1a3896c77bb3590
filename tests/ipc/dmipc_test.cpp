/*
 * Drives the notice endpoints through their whole path: a post turns drive letters into a mask and
 * queues a record, the sender thread copies it into a twelve-byte shared block, and the hub's
 * Dispatch hands it to a Recorder letter by letter. Queries go the other way, from the hub's
 * channel to a storage manager and back. RawChannel plays the far side of a channel within one
 * process, while the child modes play it from real processes, steered by ready and done events.
 * Channels and presence mutexes are named system objects, so tests share them: an endpoint left
 * open, or a hub running elsewhere, changes what a later test sees.
 */
#include "ipc/dmipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/dmipc_support.h"
#include "platform/clock.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/trace_capture.h"

namespace {

using kxtest::kDMIPCLong;
using kxtest::Notice;
using kxtest::Recorder;
using kxtest::SharedEvent;

// A drive's bit is its distance from A, so C is bit 2 (value 4) and Z is bit 25, the highest one
// valid.
constexpr uint32_t C = 1u << 2, D = 1u << 3, E = 1u << 4;

// The cast is unchecked and holds only while the factory's objects derive from KXDBMan_BasicDMIPC.
// A null result stays null through it, which is why the child modes test the pointer before use.
std::unique_ptr<KXDBMan_BasicDMIPC> Make(uint32_t code) {
  bool supported = false;
  return std::unique_ptr<KXDBMan_BasicDMIPC>(static_cast<KXDBMan_BasicDMIPC*>(kx::NewDMIPC(code, &supported)));
}

KX_DMIPCRecord Record(int32_t value, uint32_t mask, int32_t kind) {
  KX_DMIPCRecord r;
  r.value = value;
  r.driveMask = mask;
  r.kind = kind;
  return r;
}

// Copies the waiting records oldest first without popping them. Nothing is locked here, so use it
// on an endpoint that is not open, where no sender thread drains the queue.
std::vector<KX_DMIPCRecord> Queued(KXDBMan_BasicDMIPC& e) {
  std::vector<KX_DMIPCRecord> out;
  for (size_t i = 0; i < e.queue.Size(); ++i) out.push_back(e.queue.At(i));
  return out;
}

// Order counts: the same records in another sequence are not the same. The size test first keeps
// the index inside both vectors.
bool Same(const std::vector<KX_DMIPCRecord>& a, const std::vector<KX_DMIPCRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].value != b[i].value || a[i].driveMask != b[i].driveMask || a[i].kind != b[i].kind) return false;
  return true;
}

// The raw channel of a kind, as another process's endpoint sees it.
class RawChannel : public KXDBMan_DMIPCShareMemEx {
 public:
  // The table row is used without a null test, so the code must be one that has a row. The block
  // is 12 bytes, three fields of four, and a failed attach shows only as a null record.
  explicit RawChannel(uint32_t code)
      : KXDBMan_DMIPCShareMemEx(kx::DMIPCGuardMutex(code), kx::FindDMIPCChannel(code)->global) {
    const kx::DMIPCChannel* c = kx::FindDMIPCChannel(code);
    AttachEx(c->mapping, 12, 1, c->waitEvent, c->changedEvent);
  }
  // Writes the record as a sender does and waits for the reader's ack.
  bool Send(const KX_DMIPCRecord& r) {
    // An argument of -1 waits without limit.
    if (!guard->Lock(-1)) return false;
    WriteRecord(r);
    // The reset comes before the reader is woken. Without it an ack left from an earlier record
    // would end the wait below at once; after the wake-up it could wipe out the ack just given.
    kxp::ResetEventObject(waitEvent);
    kxp::SetEventObject(changedEvent);
    guard->Unlock();
    // The wait starts only once the guard is free, since a reader that takes the guard, as Read
    // does, could otherwise never reach the record and answer.
    return kxp::WaitOne(waitEvent, kDMIPCLong) == kxp::WaitStatus::kSignaled;
  }
  // Takes the guard so that a record in the middle of being written is not seen. It touches
  // neither event, so a test can poll with it without acknowledging anything or waking a reader.
  KX_DMIPCRecord Read() {
    KX_DMIPCRecord r;
    guard->Lock(-1);
    ReadRecord(&r.value, &r.driveMask, &r.kind);
    guard->Unlock();
    return r;
  }
};

// ---- Helper processes ------------------------------------------------------

// args: code, done event, notices "k/drives/value"... Opens, posts, and
// stays until done (its channel lives while it does).
KX_CHILD_MODE(dmipc_send) {
  auto e = Make(static_cast<uint32_t>(std::stoul(args.at(0))));
  SharedEvent done(args.at(1));
  Recorder r;
  // Exit code 2 stands for a failed setup, so a parent expecting 0 also learns that the child
  // never got as far as posting.
  if (!e || !done.valid() || e->Open(&r) != 1) return 2;
  for (size_t i = 2; i < args.size(); ++i) {
    // The argument "1/d/60" becomes PostNotice1("d", 60): kind first, then the drive text, then
    // the value.
    std::vector<std::string> f = kxtest::Fields(args[i]);
    int value = std::stoi(f.at(2));
    if (f.at(0) == "0") e->PostNotice0(f.at(1).c_str(), value);
    if (f.at(0) == "1") e->PostNotice1(f.at(1).c_str(), value);
    if (f.at(0) == "2") e->PostNotice2(f.at(1).c_str(), value);
  }
  done.Wait();
  return 0;
}

// args: code, answer base, ready event, done event. Open until done.
KX_CHILD_MODE(dmipc_endpoint) {
  auto e = Make(static_cast<uint32_t>(std::stoul(args.at(0))));
  SharedEvent ready(args.at(2)), done(args.at(3));
  // The number is the base of the answers: a query for a drive gets its index times 100 plus the
  // base, so C with base 8 gives 208.
  Recorder r(std::stoi(args.at(1)));
  if (!e || !ready.valid() || !done.valid() || e->Open(&r) != 1) return 2;
  // Set only after Open has succeeded, so a parent that has waited for it can rely on the presence
  // being held.
  ready.Set();
  done.Wait();
  e->Close();
  return 0;
}

// args: code, ready event, done event. Holds the kind's presence mutex, as an
// open endpoint does, until done.
KX_CHILD_MODE(dmipc_presence) {
  KX_Mutex* m = kx::DMIPCPresenceMutex(static_cast<uint32_t>(std::stoul(args.at(0))));
  SharedEvent ready(args.at(1)), done(args.at(2));
  // A mutex belongs to the thread that locked it, so the lock and the unlock below stay on this
  // one thread. No channel is opened: others see the kind as present, but nobody answers for it.
  if (!m || !m->Lock(-1)) return 2;
  ready.Set();
  done.Wait();
  m->Unlock();
  return 0;
}

// args: ready event, done event. A playback viewer whose notices are posted
// while no hot-swap endpoint runs.
KX_CHILD_MODE(dmipc_pending) {
  auto e = Make(kx::kReplayer);
  SharedEvent ready(args.at(0)), done(args.at(1));
  Recorder r;
  if (!e || e->Open(&r) != 1) return 2;
  e->PostNotice1("c", 0);  // the first check finds the hub absent: a value 0 still goes
  e->PostNotice1("d", 5);  // dropped
  // A second view of the channel this process already has open, used to see when the sender thread
  // has really written the record.
  RawChannel own(kx::kReplayer);
  for (int i = 0; i < 300; ++i) {
    KX_DMIPCRecord now = own.Read();
    // A new block is all zero, so the value alone would prove nothing; the mask and the kind tell
    // the posted record from an untouched one. The loop gives up after 300 rounds of 50 ms, about
    // 15 s, with exit code 3.
    if (now.value == 0 && now.driveMask == C && now.kind == 1) {
      ready.Set();
      done.Wait();
      return 0;
    }
    kxp::SleepMs(50);
  }
  return 3;
}

// args: code, ready event. Dies (killed by the test) holding the channel's
// guard with a record half written.
KX_CHILD_MODE(dmipc_torn) {
  uint32_t code = static_cast<uint32_t>(std::stoul(args.at(0)));
  RawChannel c(code);
  SharedEvent ready(args.at(1));
  if (!c.record || !c.guard->Lock(-1)) return 2;
  // Eight of the twelve bytes: the value and the drive mask are overwritten while the kind keeps
  // its old content.
  const uint8_t half[8] = {0xAD, 0x0B, 0xAD, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) c.record[i] = half[i];
  ready.Set();
  // Long enough for the parent to kill the process here. The guard is never unlocked, so the
  // process's end leaves it abandoned.
  kxp::SleepMs(60000);
  return 0;
}

// ---- In one process --------------------------------------------------------

class Sample : public KxDBMan_DMIPC {
 public:
  // The object lives on the stack, so nothing is freed. Only this method is overridden, which lets
  // the other calls reach the interface's own defaults.
  void* Destroy(unsigned) override { return this; }
};

TEST(KxDBManDMIPC, InterfaceDefaults) {
  Sample s;
  Recorder r;
  EXPECT_EQ(s.Open(&r), 0);
  s.Close();
  s.PostNotice0("C", 1);
  EXPECT_EQ(s.QueryDrive("C"), -1);
  EXPECT_EQ(s.IsExist(2), 0);
}

TEST(DMIPCChannelTable, EveryKindHasItsRowAndMutexes) {
  const uint32_t codes[] = {0, 1, 2, 3, 6, 7, 8, 10};
  for (uint32_t code : codes) {
    const kx::DMIPCChannel* c = kx::FindDMIPCChannel(code);
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(c->code, code);
    KX_Mutex* guard = kx::DMIPCGuardMutex(code);
    KX_Mutex* presence = kx::DMIPCPresenceMutex(code);
    ASSERT_TRUE(guard && presence) << code;
    EXPECT_NE(guard->handle, nullptr) << code;
    EXPECT_NE(presence->handle, nullptr) << code;
    // Global kinds carry the prefix in the mutex name itself, while the table row holds the bare
    // name.
    std::string prefix = c->global ? "Global\\" : "";
    EXPECT_EQ(guard->name, prefix + c->guardMutex);
    EXPECT_EQ(presence->name, prefix + c->presenceMutex);
  }
  // The gaps between the codes in use, the first one past them and the largest value must all give
  // null and not a neighbouring row.
  for (uint32_t code : {4u, 5u, 9u, 11u, 0xFFFFFFFFu}) {
    EXPECT_EQ(kx::FindDMIPCChannel(code), nullptr) << code;
    EXPECT_EQ(kx::DMIPCGuardMutex(code), nullptr) << code;
  }
  // Kinds 6 and 1 share one sender thread name, so that name does not identify a kind.
  EXPECT_STREQ(kx::FindDMIPCChannel(6)->senderThread, kx::FindDMIPCChannel(1)->senderThread);
  EXPECT_EQ(kx::FindDMIPCChannel(1)->global, 0);
  EXPECT_EQ(kx::FindDMIPCChannel(8)->global, 1);
}

// A notice joins a waiting record of the same kind and value by adding its drives, so 5 for C and
// then for E leaves one record with mask 4 | 16 = 20. Value 0 is held back when a 1 of its kind
// was queued after the earlier 0: 0, 1, 0 stays three records, while 1, 0, 1 folds into two. A 1
// of another kind does not count.
TEST(DMIPCQueue, NoticesMergeAsTheyArrive) {
  struct Step {
    int32_t kind, value;
    uint32_t mask;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<KX_DMIPCRecord> queued;
  };
  const Case cases[] = {
      {"same value twice", {{0, 5, C}, {0, 5, E}}, {Record(5, C | E, 0)}},
      {"0, 1, 0", {{1, 0, C}, {1, 1, C}, {1, 0, D}}, {Record(0, C, 1), Record(1, C, 1), Record(0, D, 1)}},
      {"1, 0, 1", {{1, 1, C}, {1, 0, C}, {1, 1, D}}, {Record(1, C | D, 1), Record(0, C, 1)}},
      {"0, 0 with a 1 of another kind between",
       {{1, 0, C}, {2, 1, C}, {1, 0, D}},
       {Record(0, C | D, 1), Record(1, C, 2)}},
      {"kinds apart", {{0, 5, C}, {1, 5, D}, {2, 5, E}}, {Record(5, C, 0), Record(5, D, 1), Record(5, E, 2)}},
      {"the newest of the same", {{0, 1, C}, {0, 2, C}, {0, 1, D}}, {Record(1, C | D, 0), Record(2, C, 0)}},
  };
  for (const Case& c : cases) {
    KX_DMIPCQueue q;
    for (const Step& s : c.steps) q.Post(s.kind, s.value, s.mask);
    std::vector<KX_DMIPCRecord> got;
    for (size_t i = 0; i < q.Size(); ++i) got.push_back(q.At(i));
    EXPECT_TRUE(Same(got, c.queued)) << c.what;
  }
}

TEST(DMIPCQueue, MergesOnlyWithRecordsStillWaiting) {
  KX_DMIPCQueue q;
  q.Post(1, 7, C);
  q.Post(1, 8, D);
  KX_DMIPCRecord r;
  ASSERT_TRUE(q.PopOldest(&r));
  EXPECT_EQ(r.value, 7);
  q.Post(1, 7, E);  // the first 7 has gone: a new record
  q.Post(1, 8, E);  // the 8 still waits
  ASSERT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.At(0).driveMask, D | E);
  EXPECT_EQ(q.At(1).value, 7);
  EXPECT_EQ(q.At(1).driveMask, E);
  q.Clear();
  EXPECT_FALSE(q.PopOldest(&r));
  // Nothing of the cleared record may be left to merge into, or this post would vanish and the
  // size stay 0.
  q.Post(1, 8, C);
  EXPECT_EQ(q.Size(), 1u);
}

// Posts while another thread holds the hub's presence mutex, before any
// sender loop runs (the endpoint is not open).
TEST(KXDBManBasicDMIPC, PostTurnsDriveTextsIntoMasks) {
  kxtest::MutexHolder hub(kx::DMIPCPresenceMutex(kx::kDiskrotor));
  ASSERT_TRUE(hub.taken());
  auto e = Make(kx::kReplayer);
  e->PostNotice1("cd", 5);
  // Case is ignored: both texts give bits 2 and 3, so the second post merges into the first
  // record.
  e->PostNotice1("CD", 5);
  EXPECT_TRUE(Same(Queued(*e), {Record(5, C | D, 1)}));
  // The dash is no range: it is skipped like the exclamation mark. Lower and upper case Z set the
  // same bit, which leaves A, Z and Q.
  e->PostNotice2("a-z!Zq", 6);
  EXPECT_EQ(e->queue.At(1).driveMask, (1u << 0) | (1u << 25) | (1u << 16));
  size_t before = e->queue.Size();
  // A text without any letter gives an empty mask, and that queues no record; empty and null texts
  // end the same way.
  e->PostNotice0("1:", 7);
  e->PostNotice0("", 7);
  e->PostNotice0(nullptr, 7);
  EXPECT_EQ(e->queue.Size(), before);
}

// A post looks for the hub at most once in 2 s and goes by the remembered answer in between. The
// expected results need a machine where no hub is running.
TEST(KXDBManBasicDMIPC, NoticesAreDroppedWhileTheHubIsAbsent) {
  {
    auto e = Make(kx::kHubPlayback);
    e->PostNotice1("C", 5);  // the first check finds the hub gone: not value 0, dropped
    e->PostNotice1("C", 0);  // no new check within 2 s: dropped too
    EXPECT_EQ(e->queue.Size(), 0u);
    EXPECT_EQ(e->diskrotorPresent, 0);
  }
  {
    auto e = Make(kx::kHubPlayback);
    e->PostNotice0("C", 0);  // value 0 in the check that finds it gone
    // This one falls within the 2 s, so even value 0 is dropped and only C's record remains.
    e->PostNotice0("D", 0);
    EXPECT_TRUE(Same(Queued(*e), {Record(0, C, 0)}));
  }
  // Present again: notices flow once the next check, 2 s on, sees it.
  auto e = Make(kx::kHubInstant);
  e->PostNotice1("C", 3);
  kxtest::MutexHolder hub(kx::DMIPCPresenceMutex(kx::kDiskrotor));
  // The hub is there by now, but the answer remembered from the post above still says absent.
  e->PostNotice1("C", 3);
  EXPECT_EQ(e->queue.Size(), 0u);
  kxp::SleepMs(2100);
  // A different letter shows which post got through: the two for C are lost and not sent later.
  e->PostNotice1("E", 3);
  EXPECT_TRUE(Same(Queued(*e), {Record(3, E, 1)}));
  EXPECT_EQ(e->diskrotorPresent, 1);
}

TEST(KXDBManBasicDMIPC, OpenAndCloseTakeAndGiveBackEverything) {
  auto e = Make(kx::kReplayerSvr);
  Recorder r;
  ASSERT_EQ(e->Open(&r), 1);
  EXPECT_NE(e->thread, nullptr);
  EXPECT_NE(e->record, nullptr);
  EXPECT_NE(e->waitEvent, nullptr);
  EXPECT_NE(e->changedEvent, nullptr);
  EXPECT_EQ(e->holdsPresence, 1);
  EXPECT_EQ(e->callback, &r);
  EXPECT_EQ(e->name, "KxDBMan_ReplayerSvrShareMem");
  std::atomic<int> seen{-1};
  // Asked from a fresh thread, because a mutex can be taken again by the thread that owns it; the
  // owner's own view is checked separately below.
  std::thread([&] { seen = e->IsExist(3); }).join();
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(e->IsExist(3), 1);  // the opener thread sees it too

  e->Close();
  // Closing twice must do no harm.
  e->Close();
  EXPECT_EQ(e->thread, nullptr);
  EXPECT_EQ(e->record, nullptr);
  EXPECT_EQ(e->waitEvent, nullptr);
  EXPECT_EQ(e->holdsPresence, 0);
  EXPECT_EQ(e->callback, nullptr);
  std::thread([&] { seen = e->IsExist(3); }).join();
  EXPECT_EQ(seen.load(), 0);

  // Opened again, and a second Open keeps one hold on the presence mutex.
  ASSERT_EQ(e->Open(&r), 1);
  ASSERT_EQ(e->Open(&r), 1);
  // A count of 2 would survive the single Close below, and the kind would still look present
  // afterwards.
  EXPECT_EQ(kx::DMIPCPresenceMutex(3)->lockCount, 1);
  e->Close();
  std::thread([&] { seen = e->IsExist(3); }).join();
  EXPECT_EQ(seen.load(), 0);
}

TEST(KXDBManBasicDMIPC, IsExistAnswersForTheKindsThatHaveAPresence) {
  auto e = Make(kx::kReplayer);
  for (uint32_t code : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 10u}) {
    kxtest::MutexHolder held(kx::DMIPCPresenceMutex(code));
    EXPECT_EQ(e->IsExist(code), 1) << code;
    held.Release();
    // The answer follows the release at once; IsExist does not go by a remembered result as
    // posting does.
    EXPECT_EQ(e->IsExist(code), 0) << code;
  }
  for (uint32_t code : {4u, 5u, 9u, 11u, 0xFFFFFFFFu}) EXPECT_EQ(e->IsExist(code), 0) << code;
}

// A hub present but never answering must not keep Close waiting.
TEST(KXDBManBasicDMIPC, CloseEndsTheWaitForAnAcknowledgement) {
  // Held before the post, or the value 9 would be dropped. Only the presence is there: no hub
  // reads the channel, so no ack ever comes.
  kxtest::MutexHolder hub(kx::DMIPCPresenceMutex(kx::kDiskrotor));
  auto e = Make(kx::kReplayer);
  Recorder r;
  ASSERT_EQ(e->Open(&r), 1);
  e->PostNotice1("C", 9);
  RawChannel channel(kx::kReplayer);
  bool written = false;
  for (int i = 0; i < 200 && !written; ++i) {
    KX_DMIPCRecord now = channel.Read();
    // Seeing the record in the channel shows that the sender thread has written it and has only
    // the ack left to wait for. Closing earlier might not meet that wait at all.
    written = now.value == 9 && now.driveMask == C && now.kind == 1;
    if (!written) kxp::SleepMs(20);
  }
  ASSERT_TRUE(written);
  e->Close();
  EXPECT_EQ(e->thread, nullptr);
}

// Dispatch is called directly on an endpoint that is not open, so it runs on this thread. Its
// arguments are source, kind, value and mask, while a Notice lists kind, source, letter and value.
// Kind 0 notices carry no source, which shows as -1.
TEST(KXDBManDiskrotorDMIPC, DispatchHandsOnEveryDriveLowestFirst) {
  kxtest::TraceCapture traces;
  auto hub = Make(kx::kDiskrotor);
  Recorder r;
  hub->Dispatch(7, 0, 5, C | E);  // without a callback: nothing
  hub->callback = &r;
  hub->Dispatch(1, 1, 5, E | C);
  hub->Dispatch(8, 0, -3, 1u << 25);
  hub->Dispatch(10, 2, 0, 1u);
  hub->Dispatch(3, 1, 4, 0);  // no drive: no call
  std::vector<Notice> want = {{1, 1, 'C', 5}, {1, 1, 'E', 5}, {0, -1, 'Z', -3}, {2, 10, 'A', 0}};
  EXPECT_EQ(r.Notices(), want);
  EXPECT_TRUE(r.AllOneLetter());
  // Neither the call without a callback nor the one with an empty mask counts as a refusal.
  EXPECT_EQ(traces.Lines().size(), 0u);

  // Outside input: refused whole, with a trace.
  hub->Dispatch(1, 1, 5, C | (1u << 26));
  // Kinds 0 to 2 are notices. Kind 3 marks a query, and Dispatch does not accept it.
  hub->Dispatch(6, 3, 5, C);
  hub->Dispatch(6, -1, 5, C);
  EXPECT_EQ(r.Notices().size(), want.size());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KXDBMan_DiskrotorDMIPC ] Dispatch - Record Refused ! ( Source : 1, Kind : "
                              "1, Value : 5, Drive : 0x04000004 )\n"));
  EXPECT_TRUE(traces.Contains(
      "$$$ [ 235-KXDBMan_DiskrotorDMIPC ] Dispatch - Record Refused ! ( Source : 6, Kind : 3, Value : 5, Drive : "
      "0x00000004 )\n"));
  EXPECT_EQ(traces.Count("Dispatch - Record Refused !"), 3);
}

TEST(KXDBManDiskrotorDMIPC, QueryDriveChecksTheDriveAndTheStorageManager) {
  auto hub = Make(kx::kDiskrotor);
  auto other = Make(kx::kDepotkeep);
  EXPECT_EQ(hub->QueryDrive("C"), -1);  // closed
  EXPECT_EQ(other->QueryDrive("C"), -1);
  Recorder r;
  ASSERT_EQ(hub->Open(&r), 1);
  // Known content, so that a refused query can be shown to have written nothing.
  hub->WriteRecord(Record(42, 7, 1));
  // The bracket and the at sign are the characters just after Z and just before A. The last text
  // shows that the first character decides, though a letter follows.
  for (const char* bad : {"1", "", "[", "@x"}) EXPECT_EQ(hub->QueryDrive(bad), -1) << bad;
  EXPECT_EQ(hub->QueryDrive(nullptr), -1);
  RawChannel channel(kx::kDiskrotor);
  KX_DMIPCRecord now = channel.Read();
  EXPECT_EQ(now.value, 42);  // untouched
  EXPECT_EQ(now.driveMask, 7u);
  EXPECT_EQ(now.kind, 1);

  // No storage manager: the query is written, the answer is -1.
  EXPECT_EQ(hub->QueryDrive("c"), -1);
  now = channel.Read();
  EXPECT_EQ(now.value, 42);
  // A query puts the drive's index, not its bit, into the mask field: C is 2 here, where a notice
  // would hold 4. The value field is left alone, and the stale 42 must not be taken for an answer.
  EXPECT_EQ(now.driveMask, 2u);
  EXPECT_EQ(now.kind, 3);
  hub->Close();
}

// The storage manager's receive thread over queries written straight into
// the hot-swap channel, as any process could.
TEST(KXDBManDepotkeepDMIPC, ReceiveThreadAnswersQueriesAndRefusesBadDrives) {
  kxtest::TraceCapture traces;
  auto e = Make(kx::kDepotkeep);
  Recorder r(8);
  ASSERT_EQ(e->Open(&r), 1);
  RawChannel hub(kx::kDiskrotor);
  // In a query the 4 is an index and means E, so the answer is 4 * 100 + 8 = 408, written over the
  // 77.
  ASSERT_TRUE(hub.Send(Record(77, 4, 3)));
  KX_DMIPCRecord now = hub.Read();
  EXPECT_EQ(now.value, 408);
  EXPECT_EQ(now.driveMask, 4u);
  EXPECT_EQ(now.kind, 3);

  // 26 is the first index past Z. The largest value would be -1 if read as signed and would slip
  // under a check of the upper bound alone.
  for (uint32_t bad : {26u, 40u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(hub.Send(Record(77, bad, 3)));
    EXPECT_EQ(hub.Read().value, -1) << bad;
    EXPECT_TRUE(traces.Contains("$$$ [ 235-KXDBMan_DepotkeepDMIPC ] ReceiveLoop - Drive Out Of Range ! ( Drive : " +
                                std::to_string(bad) + " )\n"))
        << bad;
  }
  // Not a query: written back as it came.
  ASSERT_TRUE(hub.Send(Record(77, 4, 1)));
  EXPECT_EQ(hub.Read().value, 77);
  // Only the valid query reached the callback; the bad drives were answered without asking it.
  EXPECT_EQ(r.queries.load(), 1);
  auto* receiver = static_cast<KXDBMan_DepotkeepDMIPC*>(e.get());
  EXPECT_NE(receiver->receiveThread.thread, nullptr);
  e->Close();
  EXPECT_EQ(receiver->receiveThread.thread, nullptr);
  EXPECT_EQ(receiver->diskrotorChannel.record, nullptr);
}

TEST(KXDBManRecstationDMIPC, OpenLeavesTheQueryObjectsAlone) {
  auto e = Make(kx::kRecstation);
  auto* rs = static_cast<KXDBMan_RecstationDMIPC*>(e.get());
  Recorder r;
  ASSERT_EQ(e->Open(&r), 1);
  EXPECT_NE(rs->record, nullptr);
  // The class has the same two members that the storage manager fills in its Open, but here they
  // stay unused.
  EXPECT_EQ(rs->diskrotorChannel.record, nullptr);
  EXPECT_EQ(rs->receiveThread.thread, nullptr);
  e->Close();
}

// Records written into a member channel by a process that does not keep
// the rules are refused; the hub goes on with the next.
TEST(KXDBManDiskrotorDMIPC, HubRefusesBadRecordsAndGoesOn) {
  kxtest::TraceCapture traces;
  auto hub = Make(kx::kDiskrotor);
  Recorder r;
  ASSERT_EQ(hub->Open(&r), 1);
  RawChannel replayer(kx::kReplayer);
  for (const KX_DMIPCRecord& bad : {Record(5, 1u << 26, 1), Record(5, C, 7), Record(5, C, -1), Record(5, C, 3)})
    ASSERT_TRUE(replayer.Send(bad));
  // Sent last on the same channel: once it arrives, the four before it have been dealt with, so
  // the exact comparison below needs no extra delay.
  ASSERT_TRUE(replayer.Send(Record(5, C, 1)));
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_EQ(r.Notices(), std::vector<Notice>({{1, 1, 'C', 5}}));
  EXPECT_EQ(traces.Count("$$$ [ 235-KXDBMan_DiskrotorDMIPC ] Dispatch - Record Refused ! ( Source : 1,"), 4);
  hub->Close();
}

// Objects an open endpoint creates admit the suite's accounts only.
TEST(KXDBManBasicDMIPC, CreatedObjectsAreNeverOpenToEveryone) {
  for (uint32_t code : {kx::kReplayer, kx::kReplayerSvr}) {
    auto e = Make(code);
    Recorder r;
    ASSERT_EQ(e->Open(&r), 1);
    kxp::Handle objects[] = {e->mapping, e->waitEvent, e->changedEvent, kx::DMIPCGuardMutex(code)->handle,
                             kx::DMIPCPresenceMutex(code)->handle};
    for (kxp::Handle h : objects) {
      ASSERT_NE(h, nullptr);
      std::string access = kxp::DescribeObjectAccess(h);
      EXPECT_FALSE(access.empty()) << code;
#ifdef _WIN32
      // In the Windows descriptor text WD is everyone and AN the anonymous logon.
      // NO_ACCESS_CONTROL would be a null list, which admits anyone, and D:P marks a list that
      // inherits nothing.
      EXPECT_EQ(access.find(";;;WD)"), std::string::npos) << code << " " << access;
      EXPECT_EQ(access.find(";;;AN)"), std::string::npos) << code << " " << access;
      EXPECT_EQ(access.find("NO_ACCESS_CONTROL"), std::string::npos) << code << " " << access;
      EXPECT_EQ(access.compare(0, 3, "D:P"), 0) << code << " " << access;
#else
      // Mode 0600 lets only the owning user read and write.
      EXPECT_NE(access.find(" mode 0600"), std::string::npos) << code << " " << access;
#endif
    }
    e->Close();
  }
}

// ---- Across processes ------------------------------------------------------

TEST(DMIPCAcrossProcesses, EverySendingKindReachesTheHub) {
  auto hub = Make(kx::kDiskrotor);
  Recorder r;
  // The hub opens before any child starts, because a child whose first check found no hub would
  // drop its nonzero notices.
  ASSERT_EQ(hub->Open(&r), 1);
  SharedEvent done;
  const uint32_t senders[] = {0, 1, 3, 6, 7, 8, 10};
  std::vector<kxp::ProcessHandle> children;
  for (uint32_t code : senders) {
    // A value of its own for each sender, since kind 0 notices do not tell their source and could
    // not be matched to a child otherwise.
    std::string v = std::to_string(code * 10);
    children.push_back(kxtest::StartChild(
        "dmipc_send", {std::to_string(code), done.name(), "0/CE/" + v, "1/d/" + v, "2/z/" + v}));
    ASSERT_NE(children.back(), nullptr);
  }
  // Each child causes four notices: two for CE and one each for d and z, 28 from the seven. The
  // children are released only after that, as a channel lives no longer than its sender.
  EXPECT_TRUE(r.WaitFor(4 * children.size()));
  done.Set();
  for (kxp::ProcessHandle c : children) EXPECT_EQ(kxtest::FinishChild(c), 0);
  hub->Close();

  std::vector<Notice> all = r.Notices();
  for (uint32_t code : senders) {
    int v = static_cast<int>(code * 10);
    int source = static_cast<int>(code);
    std::vector<Notice> mine;
    // Notices of different senders may interleave, but those of one sender must keep the order in
    // which they were posted.
    for (const Notice& n : all)
      if (n.value == v) mine.push_back(n);
    std::vector<Notice> want = {{0, -1, 'C', v}, {0, -1, 'E', v}, {1, source, 'D', v}, {2, source, 'Z', v}};
    EXPECT_EQ(mine, want) << code;
  }
  EXPECT_EQ(all.size(), 4 * children.size());
}

TEST(DMIPCAcrossProcesses, HubQueriesAreAnsweredByTheStorageManagerOrTheBackupCentre) {
  struct Case {
    uint32_t answerer;
    bool storageManagerOnlyPresent;  // kind 8's presence held by a process of its own
  };
  // In the second case kind 8 looks present but has no endpoint behind it, so the answer has to
  // come from the other kind.
  for (const Case& c : {Case{kx::kDepotkeep, false}, Case{kx::kSafehouse, true}}) {
    auto hub = Make(kx::kDiskrotor);
    Recorder r;
    ASSERT_EQ(hub->Open(&r), 1);
    SharedEvent ready, done, present, presentDone;
    kxp::ProcessHandle holder = nullptr;
    if (c.storageManagerOnlyPresent) {
      holder = kxtest::StartChild("dmipc_presence", {"8", present.name(), presentDone.name()});
      ASSERT_TRUE(present.Wait());
    }
    int base = static_cast<int>(c.answerer);
    kxp::ProcessHandle answerer =
        kxtest::StartChild("dmipc_endpoint", {std::to_string(c.answerer), std::to_string(base), ready.name(), done.name()});
    ASSERT_TRUE(ready.Wait());
    // The base is the answerer's own code, so the number also proves who answered.
    EXPECT_EQ(hub->QueryDrive("c"), 200 + base) << c.answerer;
    EXPECT_EQ(hub->QueryDrive("Z"), 2500 + base) << c.answerer;
    EXPECT_EQ(hub->QueryDrive("A"), base) << c.answerer;
    EXPECT_EQ(hub->QueryDrive("1"), -1);
    done.Set();
    EXPECT_EQ(kxtest::FinishChild(answerer), 0);
    if (holder) {
      presentDone.Set();
      EXPECT_EQ(kxtest::FinishChild(holder), 0);
    }
    hub->Close();
  }
}

TEST(DMIPCAcrossProcesses, NoticeWaitsForAHubThatStartsLater) {
  SharedEvent ready, done;
  kxp::ProcessHandle sender = kxtest::StartChild("dmipc_pending", {ready.name(), done.name()});
  ASSERT_TRUE(ready.Wait());
  auto hub = Make(kx::kDiskrotor);
  Recorder r;
  ASSERT_EQ(hub->Open(&r), 1);
  EXPECT_TRUE(r.WaitFor(1));
  // WaitFor returns at the first notice; the pause gives the dropped one for D time to show up if
  // it had been sent after all.
  kxp::SleepMs(300);
  EXPECT_EQ(r.Notices(), std::vector<Notice>({{1, 1, 'C', 0}}));
  done.Set();
  EXPECT_EQ(kxtest::FinishChild(sender), 0);
  hub->Close();
}

// A writer killed while it holds the guard with a record half written: the
// guard comes back abandoned to the next sender, whose notice arrives whole
// and alone.
TEST(DMIPCAcrossProcesses, PeerKilledHoldingTheGuardMidRecord) {
  for (uint32_t code : {kx::kReplayerSvr, kx::kReplayer}) {
    auto hub = Make(kx::kDiskrotor);
    Recorder r;
    ASSERT_EQ(hub->Open(&r), 1);
    SharedEvent ready, done;
    kxp::ProcessHandle torn = kxtest::StartChild("dmipc_torn", {std::to_string(code), ready.name()});
    ASSERT_TRUE(ready.Wait());
    kxp::ProcessHandle sender = kxtest::StartChild("dmipc_send", {std::to_string(code), done.name(), "1/E/9"});
    ASSERT_NE(sender, nullptr);
    kxp::SleepMs(500);
    // This also shows that the hub does not hand on the half-written bytes.
    EXPECT_TRUE(r.Notices().empty()) << code;  // the sender waits on the guard
    ASSERT_TRUE(kxp::KillProcess(torn));
    // 137 is 128 plus signal 9, which tells a killed child from one that left by itself.
    EXPECT_EQ(kxtest::FinishChild(torn), 137);
    EXPECT_TRUE(r.WaitFor(1)) << code;
    kxp::SleepMs(300);
    EXPECT_EQ(r.Notices(), std::vector<Notice>({{1, static_cast<int>(code), 'E', 9}})) << code;
    done.Set();
    EXPECT_EQ(kxtest::FinishChild(sender), 0);
    hub->Close();
  }
}

// A second endpoint of a kind waits in Open until the first is closed, or
// its process ends.
TEST(DMIPCAcrossProcesses, SecondEndpointOfAKindWaitsForTheFirst) {
  for (bool kill : {false, true}) {
    SharedEvent ready, done;
    kxp::ProcessHandle first =
        kxtest::StartChild("dmipc_endpoint", {"6", "0", ready.name(), done.name()});
    ASSERT_TRUE(ready.Wait());
    // Never opened: it only asks about presence, so it holds nothing that could get in the way.
    auto probe = Make(kx::kReplayer);
    EXPECT_EQ(probe->IsExist(6), 1);

    auto second = Make(kx::kHubPlayback);
    Recorder r;
    // The -1 means that Open has not returned yet, which neither of its results, 0 or 1, could be
    // mistaken for.
    std::atomic<int> opened{-1};
    std::atomic<bool> closeNow{false};
    // Open blocks while the first endpoint lives, so it needs a thread of its own.
    std::thread t([&] {
      opened = second->Open(&r);
      while (!closeNow) kxp::SleepMs(10);
      second->Close();  // on the thread that holds the presence mutex
    });
    kxp::SleepMs(500);
    EXPECT_EQ(opened.load(), -1) << kill;
    if (kill) {
      // The presence mutex is left abandoned this way, and the waiting Open must accept that as
      // having got it.
      kxp::KillProcess(first);
      EXPECT_EQ(kxtest::FinishChild(first), 137);
    } else {
      done.Set();
      EXPECT_EQ(kxtest::FinishChild(first), 0);
    }
    for (int i = 0; i < 500 && opened.load() == -1; ++i) kxp::SleepMs(20);
    EXPECT_EQ(opened.load(), 1) << kill;
    EXPECT_EQ(probe->IsExist(6), 1);
    closeNow = true;
    t.join();
    EXPECT_EQ(probe->IsExist(6), 0);
  }
}

// Open on one thread, Close on another: the presence comes back at once,
// while the opener thread still runs.
TEST(DMIPCAcrossProcesses, CloseOnAnotherThreadGivesThePresenceBack) {
  for (uint32_t code : {kx::kHubInstant, kx::kSafehouse}) {
    auto e = Make(code);
    Recorder r;
    std::atomic<int> opened{-1};
    std::atomic<bool> leave{false};
    // The thread is kept alive on purpose: if it ended, its mutex would be abandoned and come free
    // anyway, whether Close had released it or not.
    std::thread opener([&] {
      opened = e->Open(&r);
      while (!leave) kxp::SleepMs(10);
    });
    for (int i = 0; i < 1000 && opened.load() == -1; ++i) kxp::SleepMs(10);
    ASSERT_EQ(opened.load(), 1) << code;
    e->Close();
    EXPECT_EQ(e->IsExist(code), 0) << code;
    SharedEvent ready, done;
    // Another process getting through Open proves that the mutex is really free, and does not rest
    // on IsExist alone.
    kxp::ProcessHandle next =
        kxtest::StartChild("dmipc_endpoint", {std::to_string(code), "0", ready.name(), done.name()});
    EXPECT_TRUE(ready.Wait()) << code;
    done.Set();
    EXPECT_EQ(kxtest::FinishChild(next), 0) << code;
    leave = true;
    opener.join();
  }
}

TEST(DMIPCAcrossProcesses, IsExistFollowsAHubInAnotherProcess) {
  auto e = Make(kx::kDepotkeep);
  // The probe must let go of the mutex if it gets it, or the child's Open would wait for it and
  // ready would never be set.
  EXPECT_EQ(e->IsExist(2), 0);
  SharedEvent ready, done;
  kxp::ProcessHandle hub = kxtest::StartChild("dmipc_endpoint", {"2", "0", ready.name(), done.name()});
  ASSERT_TRUE(ready.Wait());
  EXPECT_EQ(e->IsExist(2), 1);
  EXPECT_EQ(e->IsExist(4), 0);
  done.Set();
  EXPECT_EQ(kxtest::FinishChild(hub), 0);
  EXPECT_EQ(e->IsExist(2), 0);
}

}  // namespace
