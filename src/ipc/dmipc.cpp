/*
 * Carries notices from the suite's programs to one hub, and drive queries from the hub back,
 * through shared memory blocks of one record each. A posted notice is queued under
 * KX_Thread::lock; the endpoint's thread writes it to its own channel, sets changedEvent and waits
 * for waitEvent. The hub's thread waits on the other channels' changedEvents, reads the record,
 * sets waitEvent and calls the application's callback once per drive. For a query the hub writes
 * to its own channel and a receive thread answers in the same record. A channel's guard mutex
 * covers its record and both events.
 */
#include "ipc/dmipc.h"

#include <cctype>
#include <cstdio>
#include <new>

#include "base/trace.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr int32_t kStackKB = 512;
constexpr uint32_t kComMultithreaded = 0;
// Length of one wait, not a limit: after each step the loops test whether the other side is still
// present and wait again.
constexpr uint32_t kAckStepMs = 1000;
constexpr int32_t kSenderLockMs = 20;
constexpr int64_t kPresenceRecheckMs = 2000;
constexpr uint32_t kFailedWaitPauseMs = 500;
// The own channel's thread is told about new records through this event.
constexpr int32_t kQueueEvent = 0;

// The callback is the application's object, built by its own compiler
// (possibly in C, without run-time type information): no type checks on
// calls into it, and nothing it throws crosses into the library's threads.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define KX_FOREIGN_CALL __attribute__((no_sanitize("vptr")))
#else
#define KX_FOREIGN_CALL
#endif

// Kind 0 is the one call that is not told the source. Any kind other than 0 and 1 lands in
// OnNotice2, so Dispatch checks the kind first.
KX_FOREIGN_CALL void Notify(KxDBMan_DMIPCCallback* cb, int32_t source, int32_t kind, const char* drive,
                            int32_t value, const char* tag) {
  try {
    if (kind == 0)
      cb->OnNotice0(drive, value);
    else if (kind == 1)
      cb->OnNotice1(source, drive, value);
    else
      cb->OnNotice2(source, drive, value);
  } catch (...) {
    kx::Trace("$$$ [ 235-%s ] Dispatch - Callback Exception ! ( Source : %d, Kind : %d )\n", tag, source, kind);
  }
}

KX_FOREIGN_CALL int AskDrive(KxDBMan_DMIPCCallback* cb, const char* drive, const char* tag) {
  try {
    return cb->QueryDrive(drive);
  } catch (...) {
    kx::Trace("$$$ [ 235-%s ] QueryLocalDrive - Callback Exception ! ( Drive : %s )\n", tag, drive);
    return -1;
  }
}

// Bit 0 stands for A. Either case counts, repeats fall together and other characters are skipped:
// "Cc:A" gives bits 2 and 0, 0x5.
uint32_t DriveMask(const char* drives) {
  uint32_t mask = 0;
  for (const char* p = drives; *p; ++p) {
    int c = std::toupper(static_cast<unsigned char>(*p));
    if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
  }
  return mask;
}

// The argument must have been passed as a KXDBMan_QueryReceiverDMIPC pointer: one to a base could
// have another address, which the cast back from void would not correct.
uint32_t ReceiveEntry(void* endpoint) {
  return static_cast<uint32_t>(static_cast<KXDBMan_QueryReceiverDMIPC*>(endpoint)->ReceiveThreadMain());
}

bool Signalled(kxp::Handle event, kxp::Handle stop, uint32_t timeoutMs, bool* stopped) {
  kxp::Handle set[2] = {event, stop};
  kxp::WaitResult r = kxp::WaitAny(set, stop ? 2 : 1, timeoutMs);
  if (r.status != kxp::WaitStatus::kSignaled) return false;
  if (r.index == 1) *stopped = true;
  return r.index == 0;
}

}  // namespace

namespace kx {

// The record comes from memory that other processes write. The drive count must stay below 32, the
// width of the mask, for the shift to be defined.
bool ValidNotice(const KX_DMIPCRecord& r) {
  return r.kind >= 0 && r.kind <= 2 && (r.driveMask >> kDMIPCDriveCount) == 0;
}

}  // namespace kx

// ---- KXDBMan_BasicDMIPC --------------------------------------------------

KXDBMan_BasicDMIPC::KXDBMan_BasicDMIPC(KX_Mutex* guard, int32_t global)
    : KX_Thread(nullptr, 0, 1, kComMultithreaded), KXDBMan_DMIPCShareMemEx(guard, global) {}

KXDBMan_BasicDMIPC::~KXDBMan_BasicDMIPC() { KXDBMan_BasicDMIPC::Close(); }

// With bit 0 of flags set the object is freed; otherwise only its destructor runs and the memory
// stays with the caller.
void* KXDBMan_BasicDMIPC::Destroy(unsigned flags) {
  if (flags & 1)
    delete this;
  else
    this->~KXDBMan_BasicDMIPC();
  return this;
}

// Call it without KX_Thread::lock held: the worker takes that lock on its way out to clear
// runningMark.
void KXDBMan_BasicDMIPC::StopWorker() {
  if (thread) StopAndWait(1, 1);
}

// The worker stops first because it uses the record and events that Detach lets go. The presence
// mutex goes last, so other processes count the endpoint as open until the rest is torn down.
void KXDBMan_BasicDMIPC::Close() {
  StopWorker();
  // Qualified, because a plain Detach would reach the override below, which calls Close again
  // without end.
  KXDBMan_DMIPCShareMemEx::Detach();
  int taken = KX_Thread::lock->Lock(-1);
  callback = nullptr;
  queue.Clear();
  if (taken) KX_Thread::lock->Unlock();
  if (holdsPresence) {
    UnlockPresence();
    holdsPresence = 0;
  }
}

void KXDBMan_BasicDMIPC::Detach() { Close(); }

void KXDBMan_BasicDMIPC::PostNotice0(const char* drives, int value) { Post(0, value, drives); }
void KXDBMan_BasicDMIPC::PostNotice1(const char* drives, int value) { Post(1, value, drives); }
void KXDBMan_BasicDMIPC::PostNotice2(const char* drives, int value) { Post(2, value, drives); }

int KXDBMan_BasicDMIPC::IsExist(unsigned int code) {
  KX_CriticalSectionLock hold(lock);
  switch (code) {
    case kx::kRecstation:
    case kx::kReplayer:
    case kx::kDiskrotor:
    case kx::kReplayerSvr:
    case kx::kHubPlayback:
    case kx::kHubInstant:
    case kx::kDepotkeep:
    // The backup centre holds its presence mutex like every other kind.
    case kx::kSafehouse:
      return kx::DMIPCPresent(code);
    default:
      return 0;
  }
}

// Takes the presence mutex last, so that other processes see the endpoint only once its channel is
// attached. On a repeated call a running worker stays, the callback is replaced and notices still
// queued are dropped. When only the presence mutex is refused, 0 comes back with the worker still
// running; OpenSender, OpenReceiver and the hub's Open then call Close.
int KXDBMan_BasicDMIPC::OpenChannel(KxDBMan_DMIPCCallback* cb, const char* threadName, int32_t openFirst) {
  // Set before the thread starts: a notice already waiting in a channel is
  // read as soon as it does, and must find its callback.
  int taken = KX_Thread::lock->Lock(-1);
  callback = cb;
  queue.Clear();
  if (taken) KX_Thread::lock->Unlock();
  if (!WorkerRuns()) {
    if (threadName) LoadStackSetting(threadName, kStackKB);
    // RunEntry takes the thread part of this object.
    Start(&KX_Thread::RunEntry, static_cast<KX_Thread*>(this), 1, 1);
    if (!WorkerRuns()) {
      Close();
      return 0;
    }
  }
  std::string waitName, changedName;
  GetWaitName(&waitName);
  GetChangedName(&changedName);
  if (!AttachDefaultEx(openFirst, waitName.c_str(), changedName.c_str())) {
    Close();
    return 0;
  }
  // A second Open keeps the one hold it has.
  if (!holdsPresence) holdsPresence = LockPresence();
  return holdsPresence;
}

// Answers 1 only when this call tested the presence and found it changed. In between,
// diskrotorPresent is kept: after a test at 0 ms, a call at 1500 ms answers 0 untested and one at
// 2000 ms tests again. A reading of 0 in lastCheck stands for no test yet.
int KXDBMan_BasicDMIPC::CheckDiskrotor() {
  KX_CriticalSectionLock hold(lock);
  now.TakeReading();
  int changed = 0;
  if (lastCheck.reading == 0 || now.MillisecondsSince(lastCheck) >= kPresenceRecheckMs) {
    int present = kx::DMIPCPresent(kx::kDiskrotor);
    changed = present != diskrotorPresent ? 1 : 0;
    diskrotorPresent = present;
    lastCheck = now;
  }
  return changed;
}

// Makes one call for each set bit, lowest drive first: mask 0x5 gives "A" and then "C". A record
// with a bad kind or a bit beyond the drives is refused as a whole.
void KXDBMan_BasicDMIPC::Dispatch(int32_t source, int32_t kind, int32_t value, uint32_t driveMask) {
  if (!callback) return;
  KX_DMIPCRecord r;
  r.value = value;
  r.driveMask = driveMask;
  r.kind = kind;
  if (!kx::ValidNotice(r)) {
    kx::Trace("$$$ [ 235-%s ] Dispatch - Record Refused ! ( Source : %d, Kind : %d, Value : %d, Drive : 0x%08X )\n",
              Tag(), source, kind, value, driveMask);
    return;
  }
  for (uint32_t i = 0; i < kx::kDMIPCDriveCount; ++i) {
    if (!(driveMask & (1u << i))) continue;
    char drive[2] = {static_cast<char>('A' + i), 0};
    Notify(callback, source, kind, drive, value, Tag());
  }
}

// Only queues the notice; the worker writes it out, so the caller does not wait for the hub's
// acknowledgement. Text without a drive letter queues nothing.
void KXDBMan_BasicDMIPC::Post(int32_t kind, int32_t value, const char* drives) {
  if (!drives) return;
  int changed = CheckDiskrotor();
  // The check that first finds the hub gone still lets a value-0 notice in.
  if (!diskrotorPresent && !(changed == 1 && value == 0)) return;
  uint32_t mask = DriveMask(drives);
  if (!mask) return;
  if (!KX_Thread::lock->Lock(-1)) return;
  queue.Post(kind, value, mask);
  if (record) SignalUserEvent(kQueueEvent);
  KX_Thread::lock->Unlock();
}

void KXDBMan_BasicDMIPC::GetWaitName(std::string* text) { text->clear(); }
void KXDBMan_BasicDMIPC::GetChangedName(std::string* text) { text->clear(); }
int KXDBMan_BasicDMIPC::LockPresence() { return 0; }
void KXDBMan_BasicDMIPC::UnlockPresence() {}

// The channel holds one record, so the worker may not write the next until the hub has read this
// one. A hub whose presence is gone ends the wait as well.
void KXDBMan_BasicDMIPC::AwaitAcknowledgement() {
  if (!waitEvent) return;
  bool stopped = false;
  // The stop event ends the wait too: a hub that is present but never
  // answers must not keep Close waiting.
  while (!stopped && kx::DMIPCPresent(kx::kDiskrotor))
    if (Signalled(waitEvent, stopEvent, kAckStepMs, &stopped)) return;
}

void KXDBMan_BasicDMIPC::ThreadBody() {
  for (;;) {
    kxp::Handle set[2] = {stopEvent, userEvents ? userEvents[kQueueEvent] : nullptr};
    kxp::WaitResult r = kxp::WaitAny(set, set[1] ? 2 : 1, kxp::kInfinite);
    if (r.status != kxp::WaitStatus::kSignaled) {
      kxp::SleepMs(kFailedWaitPauseMs);
      continue;
    }
    if (r.index == 0) {
      int taken = KX_Thread::lock->Lock(-1);
      runningMark = 0;
      if (taken) KX_Thread::lock->Unlock();
      return;
    }
    // A short try, so that the loop gets back to its wait and can see the stop event. The queue
    // event is still set and leads here again.
    if (!KX_Thread::lock->Lock(kSenderLockMs)) continue;
    KX_DMIPCRecord next;
    // The worker starts before OpenChannel attaches the memory, so there may be nowhere to write
    // yet.
    if (!record) {
      queue.Clear();
      ResetUserEvent(kQueueEvent);
      KX_Thread::lock->Unlock();
      continue;
    }
    // One record is sent per turn, and the event is reset only on an empty queue. Post queues and
    // signals under this same lock, so its signal cannot fall between the empty answer and the
    // reset and be lost.
    if (!queue.PopOldest(&next)) {
      ResetUserEvent(kQueueEvent);
      KX_Thread::lock->Unlock();
      continue;
    }
    // Released before the waits below, which can last long, so that Post can go on queueing.
    KX_Thread::lock->Unlock();
    if (!guard->Lock(-1)) continue;  // dropped
    WriteRecord(next);
    // An old acknowledgement is cleared before the new record is announced; left set, it would end
    // the wait below before the hub has read anything.
    if (waitEvent) kxp::ResetEventObject(waitEvent);
    if (changedEvent) kxp::SetEventObject(changedEvent);
    guard->Unlock();
    AwaitAcknowledgement();
  }
}

// ---- KXDBMan_KindDMIPC ---------------------------------------------------

KXDBMan_KindDMIPC::KXDBMan_KindDMIPC(uint32_t code)
    : KXDBMan_BasicDMIPC(kx::DMIPCGuardMutex(code), kx::FindDMIPCChannel(code)->global),
      row(kx::FindDMIPCChannel(code)) {}

// Needed although the base destructor closes too: by then virtual calls no longer reach this
// class, and UnlockPresence would be the base's empty one.
KXDBMan_KindDMIPC::~KXDBMan_KindDMIPC() { Close(); }

void KXDBMan_KindDMIPC::GetShareMemInfo(std::string* mappingName, uint32_t* mappingSize) {
  *mappingName = row->mapping;
  *mappingSize = kx::kDMIPCRecordSize;
}

void KXDBMan_KindDMIPC::GetWaitName(std::string* text) { *text = row->waitEvent; }
void KXDBMan_KindDMIPC::GetChangedName(std::string* text) { *text = row->changedEvent; }
int KXDBMan_KindDMIPC::LockPresence() { return presence.Take(kx::DMIPCPresenceMutex(row->code)); }
void KXDBMan_KindDMIPC::UnlockPresence() { presence.Release(); }

int KXDBMan_KindDMIPC::OpenSender(KxDBMan_DMIPCCallback* cb) {
  if (OpenChannel(cb, row->senderThread, 1)) return 1;
  Close();
  return 0;
}

// ---- KXDBMan_QueryReceiverDMIPC ------------------------------------------

KXDBMan_QueryReceiverDMIPC::KXDBMan_QueryReceiverDMIPC(uint32_t code)
    : KXDBMan_KindDMIPC(code),
      diskrotorChannel(kx::DMIPCGuardMutex(kx::kDiskrotor), kx::FindDMIPCChannel(kx::kDiskrotor)->global),
      receiveThread(nullptr, 0, 1, kComMultithreaded) {}

KXDBMan_QueryReceiverDMIPC::~KXDBMan_QueryReceiverDMIPC() { KXDBMan_QueryReceiverDMIPC::Close(); }

void KXDBMan_QueryReceiverDMIPC::Close() {
  // The receive thread ends first: it reads the callback that the common
  // Close lets go of.
  if (receiveThread.thread) receiveThread.StopAndWait(1, 1);
  KXDBMan_BasicDMIPC::Close();
  // Follows the end of the receive thread, whose loop waits on this channel's changedEvent.
  diskrotorChannel.Detach();
}

// Attaches the hub's channel before the receive thread starts, because a ReceiveLoop that found no
// changedEvent would wait for the stop alone. The endpoint then has two threads: this one answers
// queries, the one from OpenChannel sends notices.
int KXDBMan_QueryReceiverDMIPC::OpenReceiver(KxDBMan_DMIPCCallback* cb) {
  const kx::DMIPCChannel* hub = kx::FindDMIPCChannel(kx::kDiskrotor);
  if (!diskrotorChannel.AttachEx(hub->mapping, kx::kDMIPCRecordSize, 1, hub->waitEvent, hub->changedEvent)) {
    Close();
    return 0;
  }
  if (!(receiveThread.thread && receiveThread.threadId)) {
    // The receive thread reads the callback too.
    int taken = KX_Thread::lock->Lock(-1);
    callback = cb;
    if (taken) KX_Thread::lock->Unlock();
    receiveThread.LoadStackSetting(row->receiveThread, kStackKB);
    receiveThread.Start(&ReceiveEntry, this, 5, 1);
    if (!(receiveThread.thread && receiveThread.threadId)) {
      Close();
      return 0;
    }
  }
  if (OpenChannel(cb, row->senderThread, 1)) return 1;
  Close();
  return 0;
}

// The callback is read once into a local, so the pointer tested is the one called. The caller
// checks the index; 2 gives "C".
int KXDBMan_QueryReceiverDMIPC::QueryLocalDrive(uint32_t index) {
  KxDBMan_DMIPCCallback* cb = callback;
  if (!cb) return -1;
  char drive[2] = {static_cast<char>('A' + index), 0};
  return AskDrive(cb, drive, Tag());
}

int KXDBMan_QueryReceiverDMIPC::ReceiveThreadMain() {
  int32_t com = kxp::ThreadInitCom(kComMultithreaded);
  kxp::ThreadInitAviLibrary();
  ReceiveLoop();
  kxp::ThreadExitAviLibrary();
  if (com == 0) kxp::ThreadUninitCom();
  return 0;
}

// In a query driveMask holds a drive number, not bits: C is 2, not 4. The hub's guard stays held
// through the application's callback, so a slow callback also holds up the hub's next query. A
// record that is no query is written back unchanged and acknowledged.
void KXDBMan_QueryReceiverDMIPC::AnswerQuery() {
  KX_Mutex* hubGuard = diskrotorChannel.guard;
  if (!hubGuard->Lock(-1)) return;
  KX_DMIPCRecord r;
  diskrotorChannel.ReadRecord(&r.value, &r.driveMask, &r.kind);
  if (r.kind == kx::kDMIPCQuery) {
    if (r.driveMask < kx::kDMIPCDriveCount) {
      r.value = QueryLocalDrive(r.driveMask);
    } else {
      // Outside input: never turned into a drive letter.
      kx::Trace("$$$ [ 235-%s ] ReceiveLoop - Drive Out Of Range ! ( Drive : %u )\n", Tag(), r.driveMask);
      r.value = -1;
    }
  }
  diskrotorChannel.WriteRecord(r);
  if (diskrotorChannel.waitEvent) kxp::SetEventObject(diskrotorChannel.waitEvent);
  if (diskrotorChannel.changedEvent) kxp::ResetEventObject(diskrotorChannel.changedEvent);
  hubGuard->Unlock();
}

int KXDBMan_QueryReceiverDMIPC::ReceiveLoop() {
  for (;;) {
    kxp::Handle set[2] = {receiveThread.stopEvent, diskrotorChannel.changedEvent};
    kxp::WaitResult r = kxp::WaitAny(set, set[1] ? 2 : 1, kxp::kInfinite);
    if (r.status != kxp::WaitStatus::kSignaled) {
      kxp::SleepMs(kFailedWaitPauseMs);
      continue;
    }
    if (r.index == 0) {
      receiveThread.runningMark = 0;
      return 0;
    }
    AnswerQuery();
  }
}

// ---- KXDBMan_DiskrotorDMIPC ----------------------------------------------

constexpr uint32_t KXDBMan_DiskrotorDMIPC::kMemberCodes[7];

namespace {

KX_Mutex* GuardOf(uint32_t code) { return kx::DMIPCGuardMutex(code); }
int32_t GlobalOf(uint32_t code) { return kx::FindDMIPCChannel(code)->global; }

}  // namespace

#define KX_MEMBER(code) GuardOf(code), GlobalOf(code)

KXDBMan_DiskrotorDMIPC::KXDBMan_DiskrotorDMIPC()
    : KXDBMan_KindDMIPC(kx::kDiskrotor),
      recstation(KX_MEMBER(kx::kRecstation)),
      replayer(KX_MEMBER(kx::kReplayer)),
      playback(KX_MEMBER(kx::kHubPlayback)),
      instant(KX_MEMBER(kx::kHubInstant)),
      replayerSvr(KX_MEMBER(kx::kReplayerSvr)),
      depotkeep(KX_MEMBER(kx::kDepotkeep)),
      safehouse(KX_MEMBER(kx::kSafehouse)) {}

#undef KX_MEMBER

KXDBMan_DiskrotorDMIPC::~KXDBMan_DiskrotorDMIPC() { KXDBMan_DiskrotorDMIPC::Close(); }

// Null for the hub's own code and unknown ones. Callers use the result untested, so they must pass
// one of the seven codes.
KXDBMan_DMIPCShareMemEx* KXDBMan_DiskrotorDMIPC::Member(uint32_t code) {
  switch (code) {
    case kx::kRecstation: return &recstation;
    case kx::kReplayer: return &replayer;
    case kx::kHubPlayback: return &playback;
    case kx::kHubInstant: return &instant;
    case kx::kReplayerSvr: return &replayerSvr;
    case kx::kDepotkeep: return &depotkeep;
    case kx::kSafehouse: return &safehouse;
    default: return nullptr;
  }
}

int KXDBMan_DiskrotorDMIPC::Open(KxDBMan_DMIPCCallback* cb) {
  // Attached before OpenChannel starts the thread, since ThreadBody collects the changedEvent
  // handles once, at its start. A failed attach does not fail Open; a channel left without the
  // event is passed over there.
  for (uint32_t code : kMemberCodes) {
    const kx::DMIPCChannel* c = kx::FindDMIPCChannel(code);
    Member(code)->AttachEx(c->mapping, kx::kDMIPCRecordSize, 1, c->waitEvent, c->changedEvent);
  }
  if (OpenChannel(cb, row->receiveThread, 1)) return 1;
  Close();
  return 0;
}

// The thread ends first, because it waits on the members' events and reads their records.
void KXDBMan_DiskrotorDMIPC::Close() {
  KXDBMan_BasicDMIPC::Close();
  for (uint32_t code : kMemberCodes) Member(code)->Detach();
}

// Takes the first letter only, so "c:" asks for drive 2. Blocks the calling thread until the
// answer comes, with no overall time limit while a kDepotkeep endpoint is present. Gives -1 for no
// valid letter, no attached memory or an endpoint that is gone, and 0 when there is no event to
// wait for or the answer cannot be read under the guard.
int KXDBMan_DiskrotorDMIPC::QueryDrive(const char* drive) {
  int index = drive ? std::toupper(static_cast<unsigned char>(drive[0])) - 'A' : -1;
  if (index < 0 || index > 25 || !record) return -1;
  if (!guard->Lock(-1)) return -1;
  KX_DMIPCRecord r;
  ReadRecord(&r.value, &r.driveMask, &r.kind);
  r.driveMask = static_cast<uint32_t>(index);
  r.kind = kx::kDMIPCQuery;
  WriteRecord(r);
  if (waitEvent) kxp::ResetEventObject(waitEvent);
  if (changedEvent) kxp::SetEventObject(changedEvent);
  guard->Unlock();
  if (!waitEvent) return 0;
  for (;;) {
    if (!kx::DMIPCPresent(kx::kDepotkeep)) return -1;
    if (kxp::WaitOne(waitEvent, kAckStepMs) != kxp::WaitStatus::kSignaled) continue;
    if (!guard->Lock(-1)) return 0;
    ReadRecord(&r.value, &r.driveMask, &r.kind);
    guard->Unlock();
    return r.value;
  }
}

// Acknowledges once the record is copied and calls the application after the guard is free.
// waitEvent thus means read, not handled: the sender can write its next record while the callback
// still runs.
void KXDBMan_DiskrotorDMIPC::Receive(uint32_t code) {
  KXDBMan_DMIPCShareMemEx* c = Member(code);
  if (!c->guard->Lock(-1)) return;  // the wake-up is dropped
  KX_DMIPCRecord r;
  c->ReadRecord(&r.value, &r.driveMask, &r.kind);
  if (c->waitEvent) kxp::SetEventObject(c->waitEvent);
  if (c->changedEvent) kxp::ResetEventObject(c->changedEvent);
  c->guard->Unlock();
  Dispatch(static_cast<int32_t>(code), r.kind, r.value, r.driveMask);
}

void KXDBMan_DiskrotorDMIPC::ThreadBody() {
  // The stop event, then the channels in the order they are served.
  static const uint32_t kOrder[7] = {kx::kRecstation, kx::kDepotkeep,   kx::kReplayer, kx::kReplayerSvr,
                                     kx::kHubPlayback, kx::kHubInstant, kx::kSafehouse};
  kxp::Handle set[8] = {stopEvent};
  // Entry 0 is filler for the stop event, so that an index from the wait fits both arrays. If
  // kRecstation had no event, entry 1 would be kDepotkeep's and codes[1] would be 8.
  uint32_t codes[8] = {0};
  size_t count = 1;
  // A channel whose event could not be had is left out, not waited on.
  for (uint32_t code : kOrder) {
    kxp::Handle e = Member(code)->changedEvent;
    if (!e) continue;
    set[count] = e;
    codes[count++] = code;
  }
  for (;;) {
    kxp::WaitResult r = kxp::WaitAny(set, count, kxp::kInfinite);
    if (r.status != kxp::WaitStatus::kSignaled) {
      kxp::SleepMs(kFailedWaitPauseMs);
      continue;
    }
    if (r.index == 0) {
      int taken = KX_Thread::lock->Lock(-1);
      runningMark = 0;
      if (taken) KX_Thread::lock->Unlock();
      return;
    }
    Receive(codes[r.index]);
  }
}

// ---- Creation ------------------------------------------------------------

namespace kx {

// Null has two meanings that supported tells apart: false for a code without a class, such as 4,
// and true when the allocation failed.
KxDBMan_DMIPC* NewDMIPC(uint32_t code, bool* supported) {
  *supported = true;
  switch (code) {
    case kRecstation: return new (std::nothrow) KXDBMan_RecstationDMIPC;
    case kReplayer: return new (std::nothrow) KXDBMan_ReplayerDMIPC;
    case kDiskrotor: return new (std::nothrow) KXDBMan_DiskrotorDMIPC;
    case kReplayerSvr: return new (std::nothrow) KXDBMan_ReplayerSvrDMIPC;
    case kHubPlayback: return new (std::nothrow) KXDBMan_HubPlaybackDMIPC;
    case kHubInstant: return new (std::nothrow) KXDBMan_HubInstantDMIPC;
    case kDepotkeep: return new (std::nothrow) KXDBMan_DepotkeepDMIPC;
    case kSafehouse: return new (std::nothrow) KXDBMan_SafehouseDMIPC;
    default:
      *supported = false;
      return nullptr;
  }
}

}  // namespace kx
