// The module object: built once when the library is loaded, started and
// stopped with it. It owns the database folder, the recording paths, the
// settings-file object and (once it exists) the pack and repair service, and
// the suite's per-channel pack, repair and recycle events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/disk_on_module.h"
#include "base/private_profile_man.h"
#include "platform/sync.h"
#include "storage/recording_path.h"

// The framework's application object: start and stop run when the library is
// attached to and detached from a process.
class KX_ApplicationBase {
 public:
  KX_ApplicationBase() = default;
  virtual ~KX_ApplicationBase();
  KX_ApplicationBase(const KX_ApplicationBase&) = delete;
  KX_ApplicationBase& operator=(const KX_ApplicationBase&) = delete;

  // Non-zero: started.
  virtual int InitInstance();
  // The exit code.
  virtual int ExitInstance();
};

// What the module asks of the pack and repair service.
//
// Channels have one numbering throughout: slot i of every per-channel table
// (the events below, the recycled times, the channel a pack works on) is the
// channel whose databases are Cam<i + 1>.db and Aud<i + 1>.db, and whose
// events carry the number i + 1. The recorder's channel index i of
// KesRecycleEvent is that slot; a check of camera n reads slot n - 1.
class KX_MaintenanceService {
 public:
  virtual ~KX_MaintenanceService();
  // The registered "KxPackDB_Message" and "KxRepairDB_Message" it broadcasts.
  virtual void SetMessages(uint32_t packMessage, uint32_t repairMessage) = 0;
  // Stops the service thread if it was ever started and waits for its
  // acknowledgement. It runs under the loader lock at unload: it must wait for
  // the thread's cleared id (the thread clears it before it returns), never
  // for the thread's end, which needs that lock. With processEnding the
  // thread is gone already and nothing is waited for.
  virtual void Stop(bool processEnding) = 0;
  // A recycled clip of the slot: its start time as YYYYMMDDHHMMSSmmm, kept
  // when newer than the one held, and dropped by a pack of that database in
  // progress. Under the service's data guard; never waits for its thread.
  virtual void NoteRecycled(int kind, int slot, const char* startTime) = 0;
};

class KXDBManApp : public KX_ApplicationBase {
 public:
  static constexpr int kKinds = 2;      // 0 camera ("Cam"), 1 audio ("Aud")
  static constexpr int kChannels = 64;  // numbered 1 to 64 in the names

  // moduleFile: this library's own file, whose folder becomes the module
  // folder when the helpers start.
  explicit KXDBManApp(std::string moduleFile);
  ~KXDBManApp() override;

  int InitInstance() override;
  int ExitInstance() override;
  virtual void StartHelpers();
  virtual void StopHelpers();

  // The recorder deleted the clip fileName of channel slot `slot`.
  void RecycleEvent(int slot, int kind, const char* fileName);

  KX_DiskOnModule diskOnModule;
  KX_RecordingPath recordingPath;
  KX_PrivateProfileMan settings;
  // Filled in by the pack and repair service's own code; null until then.
  std::unique_ptr<KX_MaintenanceService> packAndRepair;

  uint32_t packMessage = 0;
  uint32_t repairMessage = 0;
  kxp::Handle packEvents[kKinds][kChannels] = {};
  kxp::Handle repairEvents[kKinds][kChannels] = {};
  kxp::Handle recycleEvents[kKinds][kChannels] = {};
  // Set before ExitInstance when the whole process is ending.
  bool processEnding = false;

 private:
  void OpenChannelEvents();
  void CloseChannelEvents();
  std::string moduleFile_;
};
