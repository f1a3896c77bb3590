// The recording-path configuration of the suite: the recording folders, the
// storage groups with their working entries and the cameras' bindings, kept
// in "KesMulti.ini" (recording station) or "KxDepotkeep.ini" (storage
// manager) as the LAN playback-server library's database type selects on
// every call; and the events and mutexes that announce and guard changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/kx_mutex.h"
#include "base/private_profile_man.h"
#include "platform/sync.h"

namespace kx {

// Source flag: non-zero the main section, zero the staging section of the
// disk hot-swap tool.
constexpr int kMainSection = 1;
constexpr int kStagingSection = 0;

// The repair of every database that a change of the recording paths starts
// when "RepairWhenRemoveDisk" is set. The pack and repair service installs
// it; until then a change starts nothing.
using RepairAllHandler = void (*)();
void SetRepairAllHandler(RepairAllHandler handler);
void RequestRepairAll();

}  // namespace kx

class KX_RecordingPath {
 public:
  static constexpr int kTableSlots = 26;
  // Count keys beyond this are damage: the scan stops there.
  static constexpr int kMaxScannedEntries = 1024;
  // "text, at most 259 characters": longer values are skipped, never cut.
  static constexpr int kMaxEntryLength = 259;

  // settings: the module's settings-file object (not owned).
  explicit KX_RecordingPath(KX_PrivateProfileMan* settings);
  virtual ~KX_RecordingPath();
  KX_RecordingPath(const KX_RecordingPath&) = delete;
  KX_RecordingPath& operator=(const KX_RecordingPath&) = delete;

  // The number of entries taken; *list receives the path table, or null when
  // none was taken. The storage-manager layout has no ungrouped list: Read
  // answers 0 there and leaves *list alone.
  virtual int Read(char*** list, int source);
  virtual int ReadGroup(char*** list, int source, int group);
  // Values only when values is not null and count > 0; the count always.
  virtual void Write(const char* const* values, int count, int source);
  virtual void WriteGroup(const char* const* values, int count, int source, int group);
  virtual void Changed(int source);
  // take: lock (1 taken, 0 not) or unlock (always 1); with timeout -1 the
  // start or stop event is signalled.
  virtual int RecordingMutex(int take, int32_t timeoutMs);

  // Valid until the next read that finds a count above 0.
  char* pathTable[kTableSlots] = {};
  kxp::Handle hotSwapChangeEvent = nullptr;  // "RecordingPathChangedByDISKROTORTools"
  kxp::Handle stationChangeEvent = nullptr;  // "RecordingPathChangedByRecstation"
  kxp::Handle startRecordingEvent = nullptr; // "StartRecordingByRecstation"
  kxp::Handle stopRecordingEvent = nullptr;  // "StopRecordingByRecstation"
  KX_Mutex recordingMutex;                   // "SyncRecordingByRecstation", global
  KX_Mutex pathMutex;                        // "SyncRecordingPathMutex", global
  KX_PrivateProfileMan* settings;
  std::vector<std::string> pathStrings;

 private:
  // Entry i is the key entryPrefix followed by i.
  int ReadList(char*** list, bool storageManager, const char* section, const std::string& countKey,
               const std::string& entryPrefix, const char* operation);
  void WriteList(const char* const* values, int count, bool storageManager, const char* section,
                 const std::string& countKey, const std::string& entryPrefix);
};

class KX_RecordingEntry {
 public:
  explicit KX_RecordingEntry(KX_PrivateProfileMan* settings);
  virtual ~KX_RecordingEntry();

  // The working entry of the ungrouped list (recording-station layout; 0 and
  // nothing written in the storage manager's).
  virtual int Read();
  virtual int ReadGroup(int group);
  virtual void Write(int value);
  virtual void WriteGroup(int value, int group);
  // camera: index from 0; its section is "Camera <index + 1>".
  virtual int CameraRead(int camera);
  virtual void CameraWrite(int camera, int value);

  KX_PrivateProfileMan* settings;
};
