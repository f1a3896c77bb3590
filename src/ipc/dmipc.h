// Messaging endpoints: one per application role. Every kind but the hot-swap
// tool's writes the drive notices its process posts into its own channel;
// the hot-swap endpoint (the hub) reads all seven channels with one thread
// and writes drive queries into its own, which the storage manager and the
// backup centre answer.
#pragma once

#include <cstdint>
#include <string>

#include "KxDBMan.h"
#include "base/critical_section.h"
#include "base/kx_thread.h"
#include "base/performance_counter.h"
#include "ipc/channel_table.h"
#include "ipc/dmipc_queue.h"
#include "ipc/presence_hold.h"
#include "ipc/share_mem.h"

// The common endpoint: its worker thread and its own channel are its bases.
// Its Close also overrides the channel's Close; the channel code closes
// through its own class, so that only callers of the endpoint reach it.
class KXDBMan_BasicDMIPC : public KxDBMan_DMIPC, public KX_Thread, public KXDBMan_DMIPCShareMemEx {
 public:
  // guard and global of the own channel.
  KXDBMan_BasicDMIPC(KX_Mutex* guard, int32_t global);
  ~KXDBMan_BasicDMIPC() override;

  // Open is the endpoint's; the channel's is reached through its class.
  using KxDBMan_DMIPC::Open;
  void* Destroy(unsigned flags) override;
  void Close() override;
  void PostNotice0(const char* drives, int value) override;
  void PostNotice1(const char* drives, int value) override;
  void PostNotice2(const char* drives, int value) override;
  int IsExist(unsigned int code) override;

  virtual int OpenChannel(KxDBMan_DMIPCCallback* callback, const char* threadName, int32_t openFirst);
  virtual int CheckDiskrotor();
  virtual void Dispatch(int32_t source, int32_t kind, int32_t value, uint32_t driveMask);
  virtual void Post(int32_t kind, int32_t value, const char* drives);
  virtual void GetWaitName(std::string* text);
  virtual void GetChangedName(std::string* text);
  virtual int LockPresence();
  virtual void UnlockPresence();

  // The channel's Detach is the endpoint's Close.
  void Detach() override;
  // The sender loop.
  void ThreadBody() override;

  // The class tag of trace lines.
  virtual const char* Tag() const { return "KXDBMan_BasicDMIPC"; }

  int32_t diskrotorPresent = 1;
  int32_t holdsPresence = 0;
  KxDBMan_DMIPCCallback* callback = nullptr;
  KX_PerformanceCounter lastCheck{false};
  KX_PerformanceCounter now{false};
  KX_CriticalSection lock;
  KX_DMIPCQueue queue;  // guarded by the worker thread's internal lock

 protected:
  bool WorkerRuns() const { return thread != nullptr && threadId != 0; }
  void StopWorker();
  // The ack of a written record: waits while the hub is present, in steps,
  // until it comes or the thread is told to stop.
  void AwaitAcknowledgement();
};

// A kind with a row of the channel table: its names, its presence mutex.
class KXDBMan_KindDMIPC : public KXDBMan_BasicDMIPC {
 public:
  explicit KXDBMan_KindDMIPC(uint32_t code);
  // Closes while the presence hold and the names are still there.
  ~KXDBMan_KindDMIPC() override;

  void GetShareMemInfo(std::string* mappingName, uint32_t* mappingSize) override;
  void GetWaitName(std::string* text) override;
  void GetChangedName(std::string* text) override;
  int LockPresence() override;
  void UnlockPresence() override;

  uint32_t Code() const { return row->code; }

  // Held from a successful Open to Close, whichever threads they run on.
  KX_PresenceHold presence;

 protected:
  // The sending kinds' Open.
  int OpenSender(KxDBMan_DMIPCCallback* callback);

  const kx::DMIPCChannel* row;
};

// Sending kinds without a query receiver.
class KXDBMan_SenderDMIPC : public KXDBMan_KindDMIPC {
 public:
  using KXDBMan_KindDMIPC::KXDBMan_KindDMIPC;
  int Open(KxDBMan_DMIPCCallback* callback) override { return OpenSender(callback); }
};

class KXDBMan_ReplayerDMIPC : public KXDBMan_SenderDMIPC {
 public:
  KXDBMan_ReplayerDMIPC() : KXDBMan_SenderDMIPC(kx::kReplayer) {}
  const char* Tag() const override { return "KXDBMan_ReplayerDMIPC"; }
};

class KXDBMan_ReplayerSvrDMIPC : public KXDBMan_SenderDMIPC {
 public:
  KXDBMan_ReplayerSvrDMIPC() : KXDBMan_SenderDMIPC(kx::kReplayerSvr) {}
  const char* Tag() const override { return "KXDBMan_ReplayerSvrDMIPC"; }
};

class KXDBMan_HubPlaybackDMIPC : public KXDBMan_SenderDMIPC {
 public:
  KXDBMan_HubPlaybackDMIPC() : KXDBMan_SenderDMIPC(kx::kHubPlayback) {}
  const char* Tag() const override { return "KXDBMan_HubPlaybackDMIPC"; }
};

class KXDBMan_HubInstantDMIPC : public KXDBMan_SenderDMIPC {
 public:
  KXDBMan_HubInstantDMIPC() : KXDBMan_SenderDMIPC(kx::kHubInstant) {}
  const char* Tag() const override { return "KXDBMan_HubInstantDMIPC"; }
};

// Kinds 0, 8 and 10: the objects for the hot-swap channel and a second
// thread that answers its queries.
class KXDBMan_QueryReceiverDMIPC : public KXDBMan_KindDMIPC {
 public:
  explicit KXDBMan_QueryReceiverDMIPC(uint32_t code);
  ~KXDBMan_QueryReceiverDMIPC() override;

  void Close() override;

  virtual int QueryLocalDrive(uint32_t index);
  virtual int ReceiveThreadMain();
  virtual int ReceiveLoop();

  // One record of the hot-swap channel, answered in place under its guard.
  void AnswerQuery();

  KXDBMan_DMIPCShareMemEx diskrotorChannel;
  KX_Thread receiveThread;

 protected:
  // Kinds 8 and 10: the hot-swap channel and the receive thread, then the
  // own channel.
  int OpenReceiver(KxDBMan_DMIPCCallback* callback);
};

// Has the query objects, but never attaches them: it answers no queries.
class KXDBMan_RecstationDMIPC : public KXDBMan_QueryReceiverDMIPC {
 public:
  KXDBMan_RecstationDMIPC() : KXDBMan_QueryReceiverDMIPC(kx::kRecstation) {}
  int Open(KxDBMan_DMIPCCallback* callback) override { return OpenSender(callback); }
  const char* Tag() const override { return "KXDBMan_RecstationDMIPC"; }
};

class KXDBMan_DepotkeepDMIPC : public KXDBMan_QueryReceiverDMIPC {
 public:
  KXDBMan_DepotkeepDMIPC() : KXDBMan_QueryReceiverDMIPC(kx::kDepotkeep) {}
  int Open(KxDBMan_DMIPCCallback* callback) override { return OpenReceiver(callback); }
  const char* Tag() const override { return "KXDBMan_DepotkeepDMIPC"; }
};

class KXDBMan_SafehouseDMIPC : public KXDBMan_QueryReceiverDMIPC {
 public:
  KXDBMan_SafehouseDMIPC() : KXDBMan_QueryReceiverDMIPC(kx::kSafehouse) {}
  int Open(KxDBMan_DMIPCCallback* callback) override { return OpenReceiver(callback); }
  const char* Tag() const override { return "KXDBMan_SafehouseDMIPC"; }
};

// The hub: reads the seven other channels, asks about drives through its own.
class KXDBMan_DiskrotorDMIPC : public KXDBMan_KindDMIPC {
 public:
  // The member channels, in their order.
  static constexpr uint32_t kMemberCodes[7] = {kx::kRecstation, kx::kReplayer,   kx::kHubPlayback, kx::kHubInstant,
                                               kx::kReplayerSvr, kx::kDepotkeep, kx::kSafehouse};

  KXDBMan_DiskrotorDMIPC();
  ~KXDBMan_DiskrotorDMIPC() override;

  int Open(KxDBMan_DMIPCCallback* callback) override;
  void Close() override;
  int QueryDrive(const char* drive) override;
  // The hub loop.
  void ThreadBody() override;
  const char* Tag() const override { return "KXDBMan_DiskrotorDMIPC"; }

  KXDBMan_DMIPCShareMemEx* Member(uint32_t code);

  KXDBMan_DMIPCShareMemEx recstation, replayer, playback, instant, replayerSvr, depotkeep, safehouse;

 private:
  void Receive(uint32_t code);
};

namespace kx {

// A new, closed endpoint of the kind. Null with *supported false for the
// codes no kind has, with *supported true when memory ran out.
KxDBMan_DMIPC* NewDMIPC(uint32_t code, bool* supported);

// Whether a record read from a channel may be handed on: notices of kinds 0
// to 2 with drives A to Z only.
bool ValidNotice(const KX_DMIPCRecord& record);

}  // namespace kx
