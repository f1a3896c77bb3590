/*
 * Turns database paths into pack or repair requests and carries them out, either at once on the
 * caller's thread or one by one on a worker thread fed by a queue. A request goes from the path
 * parser through Submit to RunPack or RunRepair, which announce success and put a failed queued
 * request back. The worker waits for stop, timer, camera-check and queue events; the timer is
 * one-shot and is armed again when the queue runs empty. The service lock guards the queue, and a
 * separate data guard covers what is recycled while a database is being worked on. AutoCheck has
 * to run before queued work is picked up.
 */
#include "maintenance/pack_and_repair_db.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/settings_folders.h"
#include "base/trace.h"
#include "db/event_item.h"
#include "db/event_record.h"
#include "db/log_db.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "storage/recording_path.h"

KX_ServiceEnvironment::~KX_ServiceEnvironment() = default;

namespace {

constexpr int kTypePack = KX_PandRRequest::kTypePack;
constexpr int kTypeRepair = KX_PandRRequest::kTypeRepair;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can give.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty folder stays empty instead of turning into "\", so a missing setting does not come to
// mean the root of the current drive.
std::string WithBackslash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

// An empty string is refused as well. Comparing with '0' and '9' keeps the locale out of it.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Holds the service lock of a scope; taken() says whether it was had.
class ServiceLock {
 public:
  // A null lock counts as not taken, so methods that test taken() back out before the service has
  // a lock.
  ServiceLock(KX_Mutex* lock, int32_t wait) : lock_(lock), taken_(lock && lock->Lock(wait)) {}
  ~ServiceLock() { Release(); }
  bool taken() const { return taken_; }
  // Clearing taken_ first makes a second call, and the destructor after an early release, do
  // nothing. The result is that of Unlock, or 0 when the lock was not held.
  int Release() {
    if (!taken_) return 0;
    taken_ = false;
    return lock_->Unlock();
  }
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

 private:
  KX_Mutex* lock_;
  bool taken_;
};

}  // namespace

KX_PackAndRepairDB::KX_PackAndRepairDB(KX_ServiceEnvironment* env, std::unique_ptr<KX_PackDBProcess> packThread,
                                       std::unique_ptr<KX_PackDBProcess> packCaller,
                                       std::unique_ptr<KX_RepairDBProcess> repairThread,
                                       std::unique_ptr<KX_RepairDBProcess> repairCaller)
    : KX_Thread(nullptr, 0, 1, 0), settings(KX_PrivateProfileMan::kAsGiven, nullptr), env_(env) {
  // Each kind has two processes so that a caller's immediate run and the thread's queued run can
  // overlap without sharing one process.
  packProcesses[0] = packThread ? std::move(packThread) : std::make_unique<KX_PackDBProcess>();
  packProcesses[1] = packCaller ? std::move(packCaller) : std::make_unique<KX_PackDBProcess>();
  repairProcesses[0] = repairThread ? std::move(repairThread) : std::make_unique<KX_RepairDBProcess>();
  repairProcesses[1] = repairCaller ? std::move(repairCaller) : std::make_unique<KX_RepairDBProcess>();
}

KX_PackAndRepairDB::~KX_PackAndRepairDB() {
  // This has to come first: FreeProcesses waits for a caller's run to give back its immediate
  // lock, and without the signal that could take as long as the whole pack or repair.
  if (kxp::Handle abort = AbortEvent()) kxp::SetEventObject(abort);
  FreeProcesses();
}

void KX_PackAndRepairDB::ThreadBody() { Thread_Function(); }

// A message number of 0 turns the broadcasts of that kind off; the report lines are written all
// the same.
void KX_PackAndRepairDB::SetMessages(uint32_t pack, uint32_t repair) {
  packMessage = pack;
  repairMessage = repair;
}

// Null means there is nothing to abort with yet; Aborted, Stop and the destructor each allow for
// that.
kxp::Handle KX_PackAndRepairDB::AbortEvent() const {
  return userEvents && userEventCount > kAbortEvent ? userEvents[kAbortEvent] : nullptr;
}

// A wait of zero only polls the event, so this can be called inside tight loops.
bool KX_PackAndRepairDB::Aborted() const {
  kxp::Handle abort = AbortEvent();
  return abort && kxp::WaitOne(abort, 0) == kxp::WaitStatus::kSignaled;
}

// The file is read again at each call, so an edited setting counts from the next check on. An
// absent key gives 0, which leaves a switch off and a period unset.
int32_t KX_PackAndRepairDB::ServiceSetting(const char* key) {
  const std::string file = kx::WindowsFolder() + "KesMulti.ini";
  return static_cast<int32_t>(kxp::ProfileGetInt("KxDBMan", key, 0, file.c_str()));
}

std::string KX_PackAndRepairDB::DatabaseFolder() { return WithBackslash(env_ ? env_->DatabaseFolder() : ""); }

void KX_PackAndRepairDB::Report(kx::ReportKind kind, const char* message) {
  kx::AppendReportLine(DatabaseFolder(), kind, message, KX_SystemTime(true));
}

// ---- processes ---------------------------------------------------------------

int KX_PackAndRepairDB::InitProcesses(int32_t wait) {
  ServiceLock guard(lock, wait);
  if (!guard.taken()) return 0;
  int ok = packProcesses[0]->Init() && repairProcesses[0]->Init();
  // A caller's run in progress has its process ready: it initialises it
  // itself under the immediate lock.
  for (int type = 0; type < 2; ++type) {
    // The lock is only tried. Waiting here would keep the service lock for as long as the caller's
    // run lasts and block everyone who wants to queue a request.
    std::unique_lock<std::mutex> busy(immediate_[type], std::try_to_lock);
    if (!busy.owns_lock()) continue;
    if (!(type == 0 ? packProcesses[1]->Init() : repairProcesses[1]->Init())) ok = 0;
  }
  guard.Release();
  return ok ? 1 : 0;
}

int KX_PackAndRepairDB::FreeProcesses() {
  // The thread is stopped before the service lock is taken, because it needs that lock to finish
  // its step and to clear threadId. Waiting for it with the lock held would be a deadlock.
  if (stopEvent && !processEnding_) StopAndWait(1, 0);
  ServiceLock guard(lock, -1);
  if (!guard.taken()) return 0;
  packProcesses[0]->Free();
  repairProcesses[0]->Free();
  for (int type = 0; type < 2; ++type) {
    // A caller's run finishes before its buffers go; at process end its
    // thread is gone, and so is anyone who would use them.
    std::unique_lock<std::mutex> busy(immediate_[type], std::defer_lock);
    if (processEnding_) {
      // A mutex still owned by a thread that no longer exists would block for good, so that
      // process keeps its buffers.
      if (!busy.try_lock()) continue;
    } else {
      // Waiting with the service lock held works because a caller's run does not need that lock:
      // Submit lets go of it before taking the immediate lock, and Requeue returns at once for the
      // caller's index.
      busy.lock();
    }
    if (type == 0)
      packProcesses[1]->Free();
    else
      repairProcesses[1]->Free();
  }
  return guard.Release();
}

void KX_PackAndRepairDB::Stop(bool processEnding) {
  // Set before anything else, since FreeProcesses reads it later, from the destructor too, to
  // decide whether it may wait for threads.
  processEnding_ = processEnding;
  bool started;
  {
    // The lock covers just the look at stopEvent. It must be free again before the wait below, as
    // the thread takes it on its way out.
    ServiceLock guard(lock, -1);
    started = stopEvent != nullptr;
  }
  if (!started) return;
  if (processEnding) {
    // The thread is gone with the process: only the handles are left.
    threadId = 0;
    CloseHandles();
    return;
  }
  // A long pack or repair stops at its next test instead of holding up the
  // unload; either leaves its database as it was.
  if (kxp::Handle abort = AbortEvent()) kxp::SetEventObject(abort);
  StopAndWait(1, 1);
}

// ---- requests ------------------------------------------------------------------

int KX_PackAndRepairDB::ParseDatabasePath(const char* path, int32_t type, KX_PandRRequest* request) {
  // Reads kind, backup flag and channel out of the file name. "D:\db\Cam12.db" gives folder
  // "D:\db\", kind 0 and channel 12; "Aud3.db" gives kind 1 and channel 3. The request is written
  // only when the result is 2, so on 0 or 1 the caller's structure stays as it was.
  if (!path || !request) return 0;
  const std::string full(path);
  const size_t slash = full.rfind('\\');
  const std::string folder = slash == std::string::npos ? "" : full.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  // Looked for in the name alone, so a dot in a folder name does not count.
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return 0;
  const std::string lower = Lower(name);
  // "backup" is tried before "cam" and "aud", so a name holding several of these words is a
  // backup. The word may stand anywhere in the name.
  size_t at = lower.find("backup");
  size_t width = 6;
  int kind = 0, backup = 0;
  if (at != std::string::npos) {
    backup = 1;
    // The letter behind the word decides the kind: "BackupA5.db" is audio channel 5, "Backup5.db"
    // is camera channel 5. The wider width steps over the "A" so that the digits are found.
    if (lower.compare(at, 7, "backupa") == 0) {
      width = 7;
      kind = 1;
    }
  } else if ((at = lower.find("cam")) != std::string::npos) {
    width = 3;
  } else if ((at = lower.find("aud")) != std::string::npos) {
    width = 3;
    kind = 1;
  } else {
    return 0;
  }
  // The number behind the word, as atoi reads it; a long run of digits is no
  // channel at all.
  int64_t channel = 0;
  // The position was found in the lower-case copy but holds for name too, since lowering keeps the
  // length.
  size_t i = at + width;
  bool negative = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    channel = channel * 10 + (name[i] - '0');
    // Testing after every digit keeps the 64-bit sum from overflowing however long the run is.
    // "Cam2147483648.db" is refused here.
    if (channel > 0x7FFFFFFF) return 0;
  }
  // Names such as "Cam.db", "Cam0.db" or "Cam-3.db" end here: the name is recognised, but there is
  // no channel to work on. ByFileName hands this 1 on without submitting anything.
  if (negative || channel < 1) return 1;
  // The comparison is >= because the copy below also needs room for the terminating zero.
  if (folder.size() >= sizeof request->folder) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::ByFileName - Path too long ! ( File : %s )\n", path);
    return 0;
  }
  *request = KX_PandRRequest();
  request->userRequest = 0;
  request->kind = kind;
  request->backup = backup;
  request->channel = static_cast<int32_t>(channel);
  request->type = type;
  std::memcpy(request->folder, folder.c_str(), folder.size() + 1);
  return 2;
}

int KX_PackAndRepairDB::ByFileName(const char* path, int32_t type, int32_t minimum, int32_t user, int32_t runNow) {
  KX_PandRRequest request;
  const int parsed = ParseDatabasePath(path, type, &request);
  if (parsed != 2) return parsed;
  // The parser leaves the user flag at 0, so it has to be set after parsing. HandleQueue uses it
  // to tell timed work from work a user asked for.
  request.userRequest = user;
  if (type == kTypePack) request.packMinimum = minimum;
  return Submit(runNow, request);
}

int KX_PackAndRepairDB::PackByFileName(const char* path, int32_t minimum, int32_t user, int32_t runNow) {
  return ByFileName(path, kTypePack, minimum, user, runNow);
}

int KX_PackAndRepairDB::RepairByFileName(const char* path, int32_t user, int32_t runNow) {
  return ByFileName(path, kTypeRepair, 0, user, runNow);
}

int KX_PackAndRepairDB::AllInFolder(const char* folder, int32_t type, int32_t minimum, int32_t user,
                                    int32_t runNow) {
  if (!folder) return 0;
  std::string base(folder);
  if (base.empty() || base.back() != '\\') base += '\\';
  // The names are collected first and submitted once the listing is over, so an immediate run
  // cannot change the folder while it is being walked.
  std::vector<std::string> files;
  kxp::FileError err;
  const bool listed = kxp::FindFiles(
      base + "*.db",
      [&](const kxp::FindEntry& e) {
        if (e.name != "." && e.name != ".." && !(e.attributes & kxp::kAttrDirectory)) files.push_back(base + e.name);
        return true;
      },
      &err);
  if (!listed) return 0;
  // Single results are dropped on purpose of the contract: a name the parser refuses does not stop
  // the rest, and the 1 below says only that the folder was listed.
  for (const std::string& file : files) ByFileName(file.c_str(), type, minimum, user, runNow);
  return 1;
}

int KX_PackAndRepairDB::PackAll(const char* folder, int32_t minimum, int32_t user, int32_t runNow) {
  return AllInFolder(folder, kTypePack, minimum, user, runNow);
}

int KX_PackAndRepairDB::RepairAll(const char* folder, int32_t user, int32_t runNow) {
  return AllInFolder(folder, kTypeRepair, 0, user, runNow);
}

int KX_PackAndRepairDB::AddCheckPartition(const char* path) {
  // The tests run left to right, so path[1] is not read when the string is empty. "D:\db" passes
  // and adds "d:"; "\\server\share" and "\db" are refused.
  if (!path || !path[0] || !path[1] || path[0] == '\\' || path[1] == '\\') return 0;
  std::string drive = Lower(std::string(path, 2));
  ServiceLock guard(lock, -1);
  if (!guard.taken()) return 0;
  // Repeated drives are kept as they come. HandleQueue empties the list when the queue has run
  // dry, so an entry lasts for the current batch of work.
  partitionCheckList.push_back(drive);
  return 1;
}

bool KX_PackAndRepairDB::Queued(const KX_PandRRequest& request) const {
  return std::any_of(queue.begin(), queue.end(), [&](const KX_PandRRequest& q) { return q.SameAs(request); });
}

int KX_PackAndRepairDB::Submit(int32_t runNow, const KX_PandRRequest& request) {
  // An immediate run returns its own result and is not tried again on failure, because Requeue
  // ignores the caller's index.
  if (runNow) {
    KX_PandRWorkContext context;
    context.callback = this;
    context.request = request;
    if (request.type == kTypePack) {
      {
        // The scope ends before the immediate lock is waited for. FreeProcesses takes the two
        // locks in the order service, immediate; holding this one while waiting for the other is
        // therefore left to it alone.
        ServiceLock guard(lock, -1);
        if (!guard.taken()) return 0;
        context.abortEvent = AbortEvent();
        context.folders = partitionCheckList;
      }
      std::lock_guard<std::mutex> busy(immediate_[0]);
      // Needed before each run: the buffers may have been freed since, or the thread may have
      // skipped this process at its start because it was busy.
      packProcesses[1]->Init();
      return RunPack(kCallerProcess, &context);
    }
    // Gathered before the service lock is taken, since the recording path mutex ranks outside it.
    context.folders = GatherRecordingFolders();
    {
      ServiceLock guard(lock, -1);
      if (!guard.taken()) return 0;
      context.abortEvent = AbortEvent();
    }
    std::lock_guard<std::mutex> busy(immediate_[1]);
    repairProcesses[1]->Init();
    return RunRepair(kCallerProcess, &context);
  }
  ServiceLock guard(lock, -1);
  if (!guard.taken()) return 0;
  // A request equal to a waiting one adds no second entry and still returns 1. One that is already
  // running has left the queue, so the same request can be queued again meanwhile.
  auto same = std::find_if(queue.begin(), queue.end(), [&](const KX_PandRRequest& q) { return q.SameAs(request); });
  if (same == queue.end()) {
    queue.push_back(request);
    // Before the thread has started there are no events to signal; AutoCheck gives the wake-up for
    // requests that were queued by then.
    if (userEvents) SignalUserEvent(kQueueEvent);
    return 1;
  }
  // A newer repair request takes the queued one's place; a pack keeps its own.
  if (request.type == kTypeRepair) *same = request;
  return 1;
}

std::vector<std::string> KX_PackAndRepairDB::GatherRecordingFolders() {
  std::vector<std::string> folders;
  KX_RecordingPath* paths = env_ ? env_->RecordingPaths() : nullptr;
  // Without the mutex the list comes back empty, which callers can't tell from having no recording
  // folders.
  if (!paths || !paths->pathMutex.Lock(-1)) return folders;
  for (int group = 0; group < kMaxGroups; ++group) {
    char** list = nullptr;
    const int n = paths->ReadGroup(&list, kx::kMainSection, group);
    // Groups are read in order from 0, and the first one without folders ends the walk; kMaxGroups
    // bounds it if the stored data never ends.
    if (n <= 0 || !list) break;
    for (int i = 0; i < n; ++i)
      if (list[i]) folders.push_back(WithBackslash(list[i]));
  }
  paths->pathMutex.Unlock();
  return folders;
}

// ---- runs ------------------------------------------------------------------------

bool KX_PackAndRepairDB::ChannelMasks(int channel, uint32_t* lowMask, uint32_t* highMask) {
  *lowMask = *highMask = 0;
  // Channel 1 is bit 0 and channel 32 bit 31 of the low mask; channel 33 is bit 0 and channel 64
  // bit 31 of the high mask. The constant is unsigned because bit 31 does not fit a signed int.
  if (channel >= 1 && channel <= 32)
    *lowMask = 1u << (channel - 1);
  else if (channel >= 33 && channel <= 64)
    *highMask = 1u << (channel - 33);
  else
    return false;
  return true;
}

void KX_PackAndRepairDB::SignalFinished(int type, const KX_PandRRequest& request) {
  if (!env_ || request.channel < 1 || request.channel > 64) return;
  if (kxp::Handle event = env_->FinishedEvent(type, request.kind ? 1 : 0, request.channel))
    kxp::SetEventObject(event);
}

void KX_PackAndRepairDB::Requeue(int index, KX_PandRWorkContext* context) {
  // A caller has already been given the failure as its return value, so only the thread's requests
  // go back.
  if (index != kThreadProcess) return;
  ServiceLock guard(lock, -1);
  if (!guard.taken()) return;
  context->request.retries += 1;
  // Failures one to four put the request back; the fifth brings retries to 5 and ends it. If an
  // equal request was queued during the run, this one is dropped and the waiting one takes over
  // with its own count.
  if (context->request.retries < kMaxAttempts && !Queued(context->request)) {
    // It goes to the back, so one failing database does not hold up the others.
    queue.push_back(context->request);
    if (userEvents) SignalUserEvent(kQueueEvent);
  } else if (context->request.retries >= kMaxAttempts) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::Requeue - Give up ! ( File : %s, Type : %d )\n",
              context->request.DatabasePath().c_str(), static_cast<int>(context->request.type));
  }
}

int KX_PackAndRepairDB::RunPack(int index, KX_PandRWorkContext* context) {
  if (!context || index < 0 || index > 1) return 0;
  const int result = packProcesses[index]->Run(context);
  // Nothing to pack counts as success, so whoever waits for the finished event is released in that
  // case too.
  if (result == KX_PackDBProcess::kPacked || result == KX_PackDBProcess::kNothingToPack) {
    SignalFinished(kTypePack, context->request);
    uint32_t low, high;
    if (ChannelMasks(context->request.channel, &low, &high)) NotifyPack(low, high, context->request.kind, 1);
    return 1;
  }
  // A stopped pack is not a failure and is not queued again.
  if (result == KX_PackDBProcess::kStopped) return 0;
  Requeue(index, context);
  return 0;
}

int KX_PackAndRepairDB::RunRepair(int index, KX_PandRWorkContext* context) {
  if (!context || index < 0 || index > 1) return 0;
  const int result = repairProcesses[index]->Run(context);
  if (result == KX_RepairDBProcess::kRepaired) {
    SignalFinished(kTypeRepair, context->request);
    uint32_t low, high;
    if (ChannelMasks(context->request.channel, &low, &high)) NotifyRepair(low, high, context->request.kind, 1);
    return 1;
  }
  // Counts as success for the caller, but no event is set and nothing is broadcast, because the
  // database was not changed by a repair.
  if (result == KX_RepairDBProcess::kNothingDone) return 1;
  if (result == KX_RepairDBProcess::kDisabled) return 0;
  Requeue(index, context);
  return 0;
}

// ---- announcements -------------------------------------------------------------

std::vector<KX_PackAndRepairDB::Post> KX_PackAndRepairDB::MergePosts(std::vector<Post> pending, uint32_t mask,
                                                                     int32_t code) {
  // Entries keep the order in which their code first appears. Pending {1, code 0}, {2, code 1},
  // {4, code 0} with a new mask 8 of code 0 become {13, code 0} and {2, code 1}.
  pending.push_back({mask, code});
  std::vector<Post> merged;
  for (const Post& p : pending) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const Post& m) { return m.code == p.code; });
    if (same == merged.end())
      merged.push_back(p);
    else
      same->mask |= p.mask;
  }
  // Empty masks are dropped after merging, which lets Notify pass both halves of the channel range
  // without testing them.
  merged.erase(std::remove_if(merged.begin(), merged.end(), [](const Post& p) { return p.mask == 0; }),
               merged.end());
  return merged;
}

void KX_PackAndRepairDB::PostMerged(uint32_t message, uint32_t mask, int32_t code) {
  // Copies still waiting in this thread's queue (a caller's thread with
  // windows) go out again merged: one message per code.
  std::vector<Post> pending;
  // Taking the messages removes them from the queue, so they have to be sent again below even when
  // the new mask is 0.
  for (const auto& m : kxp::TakePendingMessages(message))
    pending.push_back({static_cast<uint32_t>(m.first), static_cast<int32_t>(m.second)});
  for (const Post& p : MergePosts(pending, mask, code))
    if (!kxp::BroadcastMessage(message, p.mask, p.code))
      kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::PostMerged - Fail ! ( Message : %u, Code : %d )\n",
                static_cast<unsigned>(message), static_cast<int>(p.code));
}

void KX_PackAndRepairDB::Notify(bool repair, uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log) {
  if (lowMask == 0 && highMask == 0) return;
  if (log) {
    const std::string list = kx::ChannelListText(lowMask, highMask);
    char line[512];
    std::snprintf(line, sizeof line, "%s( %s ) %s db", kind ? "Audio" : "Video", list.c_str(),
                  repair ? "repair" : "pack");
    Report(repair ? kx::ReportKind::kRepair : kx::ReportKind::kPack, line);
  }
  const uint32_t message = repair ? repairMessage : packMessage;
  // Tested after the report line, so the log is kept even when no message number was set.
  if (message == 0) return;
  const int32_t code = kind ? 1 : 0;
  // Channels 1 to 32 go out with code 0 or 1, channels 33 to 64 with 2 or 3. Audio channel 40 has
  // low mask 0, which adds nothing, and high mask 0x80, sent with code 3.
  PostMerged(message, lowMask, code);
  PostMerged(message, highMask, code + 2);
}

void KX_PackAndRepairDB::NotifyPack(uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log) {
  Notify(false, lowMask, highMask, kind, log);
}

void KX_PackAndRepairDB::NotifyRepair(uint32_t lowMask, uint32_t highMask, int32_t kind, int32_t log) {
  Notify(true, lowMask, highMask, kind, log);
}

// ---- callback --------------------------------------------------------------------

void KX_PackAndRepairDB::SetCurrent(int32_t channel, int32_t kind) {
  // Channel and kind change together under the guard, so RecycleEvent cannot match a new channel
  // against the old kind.
  KX_CriticalSectionLock guard(dataGuard);
  currentChannel = channel;
  currentKind = kind;
}

void KX_PackAndRepairDB::ClearCurrent() {
  KX_CriticalSectionLock guard(dataGuard);
  // Channel 0 means no database is being worked on, and RecycleEvent then stops collecting.
  currentChannel = 0;
  currentKind = 0;
  currentRecycled.clear();
}

void KX_PackAndRepairDB::RecycleEvent(int kind, int slot, const char* startTime) {
  if (kind < 0 || kind > 1 || slot < 0 || slot >= 64 || !startTime) return;
  KX_CriticalSectionLock guard(dataGuard);
  KX_SystemTime& held = recycledTimes[kind][slot];
  // Keeps the latest start time for each kind and slot; AutoRepairCheck compares it with the
  // oldest record in the database.
  if (held.IsEmpty() || held.GetText() < startTime) held = KX_SystemTime(startTime);
  // Slots count from 0 and channels from 1. Only clips of the database in work are collected, for
  // ApplyRecycled to mark afterwards.
  if (currentChannel != 0 && currentKind == kind && currentChannel == slot + 1) currentRecycled.push_back(startTime);
}

void KX_PackAndRepairDB::ApplyRecycled(CLogDBM* database, kxp::Handle abortEvent) {
  // The list is taken out under the guard and walked without it: the walk
  // waits for the database, and nothing may wait under the data guard.
  std::vector<std::string> recycled;
  {
    KX_CriticalSectionLock guard(dataGuard);
    recycled.swap(currentRecycled);
  }
  if (!recycled.empty() && database && database->OpenForUse(CLogDBM::kWaitForever, 0)) {
    std::vector<std::string> times;
    // Passing each entry through KX_SystemTime brings it into the same text form before it is
    // compared with the record names.
    for (const std::string& entry : recycled) times.push_back(KX_SystemTime(entry).GetText());
    size_t i = 0;
    uint8_t record[kx::kEventRecordSize];
    if (database->Seek(kx::EffectiveDataOffset(database->header.dataOffset))) {
      // A single merge pass over two lists that must both ascend by time. With times 100, 150, 300
      // and records 100, 200, 300, the first matches, 150 is skipped once 200 is read, and 300
      // matches. The pass stops as soon as the times are used up.
      while (i < times.size()) {
        const uint64_t offset = database->ReadNextValidRaw(record);
        if (offset == 0) break;
        const std::string name = kx::RecordFileName(record);
        while (i < times.size() && times[i] < name) ++i;
        if (i < times.size() && times[i] == name) {
          // The record is written back at its own offset with only the status changed, so no other
          // record moves.
          record[kx::kRecStatus] = 0;
          if (!database->WriteRecordAt(offset, record, 0))
            kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::ApplyRecycled - Write Fail ! ( File : %s )\n",
                      name.c_str());
          ++i;
        }
      }
    }
    database->CloseLogDB();
  }
  // Reached on each path, so the database stops being the current one even when it could not be
  // opened.
  ClearCurrent();
}

// ---- timed checks ------------------------------------------------------------------

int64_t KX_PackAndRepairDB::CheckInterval(int32_t packTimer, int32_t repairTimer, int32_t defaultInterval) {
  // Negative periods in the file are damage: no period.
  const int64_t p = packTimer > 0 ? packTimer : 0, r = repairTimer > 0 ? repairTimer : 0;
  // With both periods set the shorter one wins, so 3600000 and 7200000 give 3600000; -5 and
  // 7200000 give 7200000. The default counts only when neither is set, and a result of 0 keeps
  // HandleQueue from arming the timer again.
  if (p && r) return std::min(p, r);
  if (p || r) return p ? p : r;
  return defaultInterval > 0 ? defaultInterval : 0;
}

int64_t KX_PackAndRepairDB::FirstDueTime(int64_t interval, const std::string& lastCheck, const KX_SystemTime& now) {
  if (lastCheck.empty()) return interval;
  const KX_SystemTime last(lastCheck);
  // A last check later than now means the clock was set back; the full interval is waited instead
  // of a longer one.
  if (now < last) return interval;
  // With an interval of 3600000 ms and a check 50 minutes ago, 600000 ms are left. After 90
  // minutes the value is negative, and the overdue check comes one second from now.
  const int64_t left = interval - (now - last);
  return left < 0 ? 1000 : left;
}

int KX_PackAndRepairDB::AutoCheck(int32_t enable, int32_t defaultInterval) {
  // Held to the end. A thread started below stops at this same lock before it collects its wait
  // handles, so it does not look at them while they are still being set up.
  ServiceLock guard(lock, -1);
  if (!guard.taken()) return 0;
  const std::string lastCheck = kx::ReadLastCheckTime(DatabaseFolder());
  // The thread sets its id to 0 when it exits, so a later call starts it again; with a running
  // thread only the timer and settings change.
  if (threadId == 0) {
    Start(KX_Thread::RunEntry, this, kUserEvents, 1);
    // Requests queued before the thread existed have had no wake-up.
    if (!queue.empty()) SignalUserEvent(kQueueEvent);
  }
  if (!enable) {
    if (timer) kxp::CancelTimerObject(timer);
    // No period any more: work still queued by the timer must not arm it again.
    checkInterval = 0;
    timerWorkDone_ = false;
    return guard.Release();
  }
  autoRepair = ServiceSetting("Auto Repair");
  packMinimum = ServiceSetting("Pack Event Count");
  checkInterval = CheckInterval(ServiceSetting("Pack Timer"), ServiceSetting("Repair Timer"), defaultInterval);
  const uint64_t due = static_cast<uint64_t>(FirstDueTime(checkInterval, lastCheck, KX_SystemTime(true)));
  Start_MilliSec_Wait_Timer2(&due);
  return guard.Release();
}

void KX_PackAndRepairDB::TimerPackAll() {
  if (ServiceSetting("DisablePack")) return;
  const std::string folder = DatabaseFolder();
  int found;
  {
    // PackAll takes this lock again in Submit for each file, so the lock must allow nested takes
    // by its owner. Holding it here puts the whole batch into the queue without other requests in
    // between.
    ServiceLock guard(lock, -1);
    if (!guard.taken()) return;
    found = PackAll(folder.c_str(), packMinimum, 0, 0);
  }
  // The report is written after the lock is released, so file access does not hold up callers.
  if (found) {
    const std::string line = "Thread start pack all db ( " + folder + " )";
    Report(kx::ReportKind::kPack, line.c_str());
  }
}

void KX_PackAndRepairDB::QueueAutoRepair() {
  const std::vector<std::string> folders = GatherRecordingFolders();
  // Cameras left over from an earlier round are dropped; the new round starts again at camera 1.
  cameras_.clear();
  settings.SetFolderMode(KX_PrivateProfileMan::kWindows);
  const int cameras = static_cast<int32_t>(settings.GetInt("General", "nCamera", 0, "KesMulti.ini"));
  settings.Clear();
  if (cameras <= 0 || folders.empty()) return;
  // An "nCamera" of 300 gives cameras 1 to 256.
  for (int n = 1; n <= std::min(cameras, kMaxCheckedCameras); ++n) cameras_.push_back(n);
  ServiceLock guard(lock, -1);
  // The event starts the round, and the thread then checks one camera for each wake-up.
  if (guard.taken()) SignalUserEvent(kAutoRepairEvent);
}

std::string KX_PackAndRepairDB::OldestRecord(const std::string& dbPath, const int* statuses, int statusCount) {
  std::string start;
  CLogDBM db;
  const int attached = db.Attach(dbPath.c_str(), 0, 0, 0, nullptr);
  if (attached == CLogDBM::kAttachOk || attached == CLogDBM::kAttachRepaired) {
    if (db.OpenForUse(CLogDBM::kWaitForever, 0)) {
      records_.resize(size_t(kChunkRecords) * kx::kEventRecordSize);
      const uint64_t first = kx::EffectiveDataOffset(db.header.dataOffset);
      // Only whole records are counted, and a file that ends before its data begins has none. With
      // 352-byte records, data from byte 352 and a length of 1100, 748 / 352 gives 2, and the last
      // 44 bytes are left unread.
      uint64_t records = db.fileLength > first ? (db.fileLength - first) / kx::kEventRecordSize : 0;
      bool ok = db.Seek(first);
      // Ends at the first match, which is the oldest record as long as the file is in time order.
      // The abort event is polled once per chunk, so a large database does not delay a stop for
      // long.
      while (ok && records > 0 && start.empty() && !Aborted()) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(records, kChunkRecords));
        if (!db.ReadBytes(records_.data(), n * unsigned(kx::kEventRecordSize))) break;
        records -= n;
        for (unsigned i = 0; i < n && start.empty(); ++i) {
          const uint8_t* record = records_.data() + size_t(i) * kx::kEventRecordSize;
          if (std::find(statuses, statuses + statusCount, int(kx::RecordStatus(record))) == statuses + statusCount)
            continue;
          EventItem2 item;
          item.LoadFromRecord(record, false);
          // The file name of the record stands in when the loaded item has no start time, so a
          // matching record can still be compared.
          start = item.startTime.empty() ? kx::RecordFileName(record) : item.startTime;
        }
      }
      db.CloseLogDB();
    }
  }
  db.Detach(0);
  return start;
}

std::string KX_PackAndRepairDB::OldestMediaFile(const std::vector<std::string>& folders, int camera, int kind) {
  // Read once, so all files are judged against the same moment.
  KX_SystemTime now(true);
  const std::string nowText = now.GetText();
  const char* extension = kind ? ".wav" : ".avi";
  std::string oldest;
  char channelFolder[16];
  // The folder number has at least two digits: camera 3 is "Cam03\" here, while its database is
  // "Cam3.db" in AutoRepairCheck.
  std::snprintf(channelFolder, sizeof channelFolder, "%s%02d\\", kind ? "Aud" : "Cam", camera);
  for (const std::string& folder : folders) {
    const std::string base = folder + channelFolder;
    std::vector<std::string> subfolders;
    for (const kxp::FindEntry& e : kxp::FindFiles(base + "*.*"))
      if (e.name != "." && e.name != ".." && (e.attributes & kxp::kAttrDirectory)) subfolders.push_back(base + e.name + "\\");
    for (const std::string& sub : subfolders) {
      // Listed once with a pattern every platform honours; the name rules
      // (a year from 2000 on in the name, the start time at position 5) are ours.
      for (const kxp::FindEntry& e : kxp::FindFiles(sub + "*" + extension)) {
        // An aborted search returns "" and not the oldest file so far, because AutoRepairCheck
        // takes "" as no finding and queues no repair.
        if (Aborted()) return "";
        if (e.attributes & kxp::kAttrDirectory) continue;
        if (e.size == 0 || e.name.size() < 5 + kx::kTimeTextLength) continue;
        const std::string start = e.name.substr(5, kx::kTimeTextLength);
        if (!AllDigits(start)) continue;
        const int year = std::atoi(start.substr(0, 4).c_str());
        if (year < 2000 || year > now.year) continue;
        // A read-only clip is accepted whatever its age; the two-hour limit applies to files that
        // could still be open for writing.
        if (!(e.attributes & kxp::kAttrReadOnly) && now - KX_SystemTime(start) < kYoungClipMs) continue;
        if (start > nowText) continue;
        // The times are digits of equal length with the year first, so comparing the text compares
        // the time.
        if (oldest.empty() || start < oldest) oldest = start;
      }
    }
  }
  return oldest;
}

void KX_PackAndRepairDB::AutoRepairCheck(int camera) {
  if (ServiceSetting("DisableRepair")) return;
  const std::string folder = DatabaseFolder();
  KX_SystemTime recycled[2];
  // The table holds 64 slots, but a camera number can go up to 256. Beyond 64 both times stay
  // empty and the comparison with recycled clips is skipped.
  if (camera >= 1 && camera <= 64) {
    KX_CriticalSectionLock guard(dataGuard);
    recycled[0] = recycledTimes[0][camera - 1];
    recycled[1] = recycledTimes[1][camera - 1];
  }
  std::vector<std::string> folders;
  bool gathered = false;
  for (int kind = 0; kind < 2; ++kind) {
    const std::string db = folder + (kind ? "Aud" : "Cam") + std::to_string(camera) + ".db";
    // With automatic repair on, both databases are queued without any comparison.
    if (autoRepair) {
      RepairByFileName(db.c_str(), 0, 0);
      continue;
    }
    // If a clip already recycled is newer than the oldest active record, that record still names
    // media from before it. This is only broadcast, without a report line; no repair is queued for
    // it.
    if (!recycled[kind].IsEmpty()) {
      static const int kActive[] = {kx::kStatusNormal, kx::kStatusNormal2};
      const std::string oldest = OldestRecord(db, kActive, 2);
      uint32_t low, high;
      if (!oldest.empty() && recycled[kind] > oldest && ChannelMasks(camera, &low, &high))
        NotifyRepair(low, high, kind, 0);
    }
    static const int kKept[] = {kx::kStatusNormal, kx::kStatusNormal2, kx::kStatusProtected};
    const std::string oldestRecord = OldestRecord(db, kKept, 3);
    if (oldestRecord.empty()) continue;
    // The folders are gathered at the first need and reused for the audio pass, since each
    // gathering waits for the path mutex.
    if (!gathered) {
      folders = GatherRecordingFolders();
      gathered = true;
    }
    const std::string oldestFile = OldestMediaFile(folders, camera, kind);
    // A file older than the oldest record is one the database does not know. A file from 1 January
    // against a first record of 5 January queues a repair; equal times do not.
    if (oldestFile.empty() || !(oldestFile < oldestRecord)) continue;
    if (RepairByFileName(db.c_str(), 0, 0)) {
      char line[1024];
      std::snprintf(line, sizeof line,
                    "Thread start repair a db ( %s, because avi oldest file was %s, and db oldest item was %s )",
                    db.c_str(), oldestFile.c_str(), oldestRecord.c_str());
      Report(kx::ReportKind::kRepair, line);
    }
  }
}

// ---- the thread -------------------------------------------------------------------

void KX_PackAndRepairDB::HandleQueue(KX_PandRWorkContext* packContext, KX_PandRWorkContext* repairContext) {
  // The short wait keeps the thread from hanging on a busy lock; it goes back to its wait, where a
  // stop is seen first.
  ServiceLock guard(lock, 20);
  if (!guard.taken()) return;  // the event stays set: tried again
  if (queue.empty()) {
    // The event is reset only when the queue is found empty, and under the lock, so a request
    // added at the same time cannot lose its wake-up. Until then each wake-up takes one request.
    ResetUserEvent(kQueueEvent);
    partitionCheckList.clear();
    // The timer is armed again only after a batch that held timed work, so requests from users
    // alone do not shift the next check.
    if (checkInterval != 0 && timerWorkDone_) {
      const uint64_t interval = static_cast<uint64_t>(checkInterval);
      Start_MilliSec_Wait_Timer2(&interval);
    }
    timerWorkDone_ = false;
    return;
  }
  KX_PandRRequest request = queue.front();
  queue.pop_front();
  if (!request.userRequest) timerWorkDone_ = true;
  KX_PandRWorkContext* context = request.type == kTypePack ? packContext : repairContext;
  context->request = request;
  context->folders.clear();
  if (request.type == kTypePack) context->folders = partitionCheckList;
  // Released before the run, which can be long, and before the folders are gathered, because the
  // path mutex must not be waited for under this lock.
  guard.Release();
  if (request.type == kTypePack) {
    RunPack(kThreadProcess, context);
  } else {
    context->folders = GatherRecordingFolders();
    RunRepair(kThreadProcess, context);
  }
}

void KX_PackAndRepairDB::Thread_Function() {
  kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::Thread_Function - Into ! ( ThreadID : %d )\n",
            static_cast<int>(kxp::CurrentThreadId()));
  int ready;
  {
    // InitProcesses takes the same lock again inside this scope, so this too depends on nested
    // takes by the owner.
    ServiceLock guard(lock, -1);
    ready = InitProcesses(-1);
  }
  records_.assign(size_t(kChunkRecords) * kx::kEventRecordSize, 0);
  KX_PandRWorkContext packContext, repairContext;
  packContext.abortEvent = repairContext.abortEvent = AbortEvent();
  packContext.callback = repairContext.callback = this;
  cameras_.clear();

  // Stop first, then the timer, the camera checks and the queue.
  kxp::Handle objects[4];
  int kinds[4];
  size_t count = 0;
  const kxp::Handle candidates[4] = {stopEvent, timer, userEvents ? userEvents[kAutoRepairEvent] : nullptr,
                                     userEvents ? userEvents[kQueueEvent] : nullptr};
  for (int i = 0; i < 4; ++i)
    if (candidates[i]) {
      objects[count] = candidates[i];
      // Handles that do not exist are left out, and kinds keeps the role of each one. Without a
      // timer the list is stop, cameras, queue with kinds 0, 2, 3.
      kinds[count++] = i;
    }
  for (;;) {
    const kxp::WaitResult wait = kxp::WaitAny(objects, count, kxp::kInfinite);
    // A failed wait ends the thread like a stop does; going round again could spin without pause.
    if (wait.status != kxp::WaitStatus::kSignaled || kinds[wait.index] == 0) break;
    switch (kinds[wait.index]) {
      case 1:
        if (ready) {
          TimerPackAll();
          QueueAutoRepair();
          ServiceLock guard(lock, -1);
          // The time is stored once the work is queued. AutoCheck reads it at the next start, so a
          // restart does not begin a whole new interval.
          kx::WriteLastCheckTime(DatabaseFolder(), KX_SystemTime(true).GetText());
          // The timer is armed again once the queue has run empty, whether
          // or not this run asked for any work.
          timerWorkDone_ = true;
          // Signalled even with nothing queued, because HandleQueue arms the timer only in its
          // branch for an empty queue.
          SignalUserEvent(kQueueEvent);
        }
        break;
      case 2:
        if (!cameras_.empty()) {
          // One camera per wake-up: the event stays set until the list is empty, so a stop is
          // noticed between two cameras.
          const int camera = cameras_.front();
          cameras_.erase(cameras_.begin());
          AutoRepairCheck(camera);
        } else {
          ServiceLock guard(lock, -1);
          ResetUserEvent(kAutoRepairEvent);
        }
        break;
      default:
        HandleQueue(&packContext, &repairContext);
        break;
    }
  }
  records_.clear();
  records_.shrink_to_fit();
  {
    // The acknowledgement: from here on the owner may close and destroy the
    // object, so nothing of it is touched afterwards.
    ServiceLock guard(lock, -1);
    threadId = 0;
  }
  kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::Thread_Function - Exit ! ( ThreadID : 0 )\n");
}
