// The pack and repair service: one worker thread per process that takes pack
// and repair requests from a queue and runs them one at a time, retries the
// failed ones, wakes on a one-shot timer to pack every database and check
// every camera's databases against its media files, and announces finished
// work through the per-channel events, broadcast messages and the monthly
// report files.
//
// Locks, outermost first: "SyncRecordingPathMutex" (only while the
// recording folders are gathered, never under another lock here); the
// service lock (the thread's own lock: queue, partition check list, thread
// handles); a database's header mutex; the data guard (current database,
// recycled times, current recycled list). The immediate-run locks serialise
// callers that share the second process of a kind; nothing waits for the
// service lock while holding one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/critical_section.h"
#include "base/kx_thread.h"
#include "base/private_profile_man.h"
#include "base/system_time.h"
#include "maintenance/pack_db_process.h"
#include "maintenance/pack_repair_types.h"
#include "maintenance/repair_db_process.h"
#include "maintenance/service_files.h"

class KX_RecordingPath;

// What the service needs from the module that holds it.
class KX_ServiceEnvironment {
 public:
  virtual ~KX_ServiceEnvironment();
  // The database folder, with its "\".
  virtual std::string DatabaseFolder() = 0;
  // The recording-path object; null when there is none.
  virtual KX_RecordingPath* RecordingPaths() = 0;
  // The pack (type 1) or repair (type 2) event of kind and channel (1 to 64);
  // null when there is none.
  virtual kxp::Handle FinishedEvent(int type, int kind, int channel) = 0;
};

class KX_PackAndRepairDB : public KX_Thread, public KX_PandRCallback {
 public:
  // User events of the thread.
  enum : int32_t { kQueueEvent = 0, kAutoRepairEvent = 1, kAbortEvent = 2, kUserEvents = 3 };
  // Process indices: the service thread's and the immediate callers'.
  enum : int { kThreadProcess = 0, kCallerProcess = 1 };
  // A queued request is tried this many times in all.
  static constexpr int32_t kMaxAttempts = 5;
  // Cameras a timed check looks at, at most (damaged "nCamera").
  static constexpr int kMaxCheckedCameras = 256;
  // Storage groups gathered, at most (damaged counts).
  static constexpr int kMaxGroups = 1024;
  // A clip younger than this may still be written by the recorder.
  static constexpr int64_t kYoungClipMs = 7200000;
  // Records read per chunk while looking for the oldest one.
  static constexpr int kChunkRecords = 500;

  // Entries of one broadcast: a mask of channels and the code that says
  // which (0 cameras 1-32, 1 audio 1-32, 2 cameras 33-64, 3 audio 33-64).
  struct Post {
    uint32_t mask;
    int32_t code;
  };

  // env: not owned, outlives the service. Null processes are built here;
  // tests hand in processes of their own.
  explicit KX_PackAndRepairDB(KX_ServiceEnvironment* env, std::unique_ptr<KX_PackDBProcess> packThread = nullptr,
                              std::unique_ptr<KX_PackDBProcess> packCaller = nullptr,
                              std::unique_ptr<KX_RepairDBProcess> repairThread = nullptr,
                              std::unique_ptr<KX_RepairDBProcess> repairCaller = nullptr);
  // Signals the abort event, so that a run on a caller's thread stops, then
  // FreeProcesses.
  ~KX_PackAndRepairDB() override;

  // ---- operations, in slot order after KX_Thread's -------------------------

  virtual void Thread_Function();
  // Takes the service lock with the wait (ms, -1 without limit); 1 only when
  // all four processes have their buffers.
  virtual int InitProcesses(int32_t wait);
  // Stops the thread (waiting for its acknowledgement), then frees the
  // processes' buffers. The release of the service lock, 0 when not taken.
  virtual int FreeProcesses();
  // 1 packed or nothing to pack; 0 otherwise (index 0: requeued while
  // attempts remain).
  virtual int RunPack(int index, KX_PandRWorkContext* context);
  // 0 refused (no "." or no known prefix in the file name); 1 for a channel
  // below 1 without a request; otherwise Submit's result.
  virtual int PackByFileName(const char* path, int32_t packMinimum, int32_t user, int32_t runNow);
  // 1 when the folder could be listed.
  virtual int PackAll(const char* folder, int32_t packMinimum, int32_t user, int32_t runNow);
  virtual int RunRepair(int index, KX_PandRWorkContext* context);
  virtual int RepairByFileName(const char* path, int32_t user, int32_t runNow);
  virtual int RepairAll(const char* folder, int32_t user, int32_t runNow);
  // Adds the path's drive ("d:"); 0 for a path without one.
  virtual int AddCheckPartition(const char* path);
  // A recycled clip of channel slot (0 to 63): its start time as
  // YYYYMMDDHHMMSSmmm. Under the data guard only.
  virtual void RecycleEvent(int kind, int slot, const char* startTime);
  // Runs now on the calling thread, or queues: 1 when queued or already
  // waiting.
  virtual int Submit(int32_t runNow, const KX_PandRRequest& request);
  // Starts the thread when needed and arms (enable) or cancels the timer.
  virtual int AutoCheck(int32_t enable, int32_t defaultInterval);
  virtual void TimerPackAll();
  virtual void AutoRepairCheck(int camera);
  virtual void QueueAutoRepair();
  virtual void PostMerged(uint32_t message, uint32_t mask, int32_t code);
  virtual void NotifyPack(uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log);
  virtual void NotifyRepair(uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log);

  // ---- KX_PandRCallback -------------------------------------------------------

  void SetCurrent(int32_t channel, int32_t kind) override;
  void ClearCurrent() override;
  void ApplyRecycled(CLogDBM* database, kxp::Handle abortEvent) override;

  // ---- for the module ------------------------------------------------------------

  void ThreadBody() override;
  void SetMessages(uint32_t pack, uint32_t repair);
  // Module stop: aborts work in progress, stops the thread and closes its
  // handles. With processEnding the thread is gone and nothing is waited for.
  void Stop(bool processEnding);
  // A report line with the current time.
  void Report(kx::ReportKind kind, const char* message);
  std::string DatabaseFolder();
  // Every recording folder, each with its "\"; empty when the path lock
  // cannot be had.
  std::vector<std::string> GatherRecordingFolders();

  // ---- helpers with no state, for the thread and for tests -------------------

  // The broadcasts of code 0-3 that carry channel (1 to 64) of kind: the
  // masks of NotifyPack/NotifyRepair. False for a channel outside 1-64.
  static bool ChannelMasks(int channel, uint32_t* lowMask, uint32_t* highMask);
  // The pending entries with the new mask merged in, one entry per code.
  static std::vector<Post> MergePosts(std::vector<Post> pending, uint32_t mask, int32_t code);
  // The request for a database path: 0 refused, 1 no channel (channel < 1),
  // 2 built.
  static int ParseDatabasePath(const char* path, int32_t type, KX_PandRRequest* request);
  // Check interval in ms from the two timers and the default.
  static int64_t CheckInterval(int32_t packTimer, int32_t repairTimer, int32_t defaultInterval);
  // The first due time of the timer, from the interval, the last check time
  // ("" for none) and now.
  static int64_t FirstDueTime(int64_t interval, const std::string& lastCheck, const KX_SystemTime& now);

  // ---- members ----------------------------------------------------------------------

  int32_t autoRepair = 0;
  int32_t packMinimum = 0;
  uint32_t packMessage = 0;
  uint32_t repairMessage = 0;
  int64_t checkInterval = 0;
  int32_t currentChannel = 0;
  int32_t currentKind = 0;
  KX_SystemTime recycledTimes[2][64];
  std::vector<std::string> partitionCheckList;
  std::vector<std::string> currentRecycled;
  KX_CriticalSection dataGuard;
  std::deque<KX_PandRRequest> queue;
  KX_PrivateProfileMan settings;
  std::unique_ptr<KX_PackDBProcess> packProcesses[2];
  std::unique_ptr<KX_RepairDBProcess> repairProcesses[2];

 private:
  // Abort event for a work context (null before the thread ever started).
  kxp::Handle AbortEvent() const;
  // Under the service lock: queued already?
  bool Queued(const KX_PandRRequest& request) const;
  // Index 0: back into the queue while attempts remain.
  void Requeue(int index, KX_PandRWorkContext* context);
  void Notify(bool repair, uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log);
  void SignalFinished(int type, const KX_PandRRequest& request);
  int ByFileName(const char* path, int32_t type, int32_t minimum, int32_t user, int32_t runNow);
  int AllInFolder(const char* folder, int32_t type, int32_t minimum, int32_t user, int32_t runNow);
  // The start time of the first record of the database with one of the
  // statuses; "" when there is none.
  std::string OldestRecord(const std::string& dbPath, const int* statuses, int statusCount);
  // The start time of the oldest media file of channel camera of kind; "" when none.
  std::string OldestMediaFile(const std::vector<std::string>& folders, int camera, int kind);
  bool Aborted() const;
  // One queue step on the thread; false when the queue was empty.
  void HandleQueue(KX_PandRWorkContext* packContext, KX_PandRWorkContext* repairContext);
  // "KxDBMan" of "KesMulti.ini" in the Windows folder.
  static int32_t ServiceSetting(const char* key);

  KX_ServiceEnvironment* env_;
  std::mutex immediate_[2];  // per type: pack, repair
  std::vector<int> cameras_;  // cameras left to check (thread only)
  std::vector<uint8_t> records_;  // the thread's chunk of records
  bool timerWorkDone_ = false;  // under the service lock
  std::atomic<bool> processEnding_{false};
};
