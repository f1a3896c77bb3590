/*
 * Keeps recording folder lists, working entries and camera bindings as keys in one of two ini
 * files. A KX_RecordingPath method turns layout, source and group into a section and key names and
 * passes them to ReadList or WriteList; KX_RecordingEntry handles single integers in a similar
 * way. File access goes through an Access object, because the settings object is shared and its
 * folder has to be selected before a key is touched. Writing signals nothing by itself: Changed
 * starts the repair and wakes listeners. pathMutex is created here, but locking it is left to
 * callers.
 */
#include "storage/recording_path.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/named_objects.h"
#include "base/trace.h"
#include "netdb/lrp_server.h"

namespace kx {
namespace {
std::atomic<RepairAllHandler> g_repairAll{nullptr};
}  // namespace

void SetRepairAllHandler(RepairAllHandler handler) { g_repairAll.store(handler); }

void RequestRepairAll() {
  // One load serves both the test and the call, so a handler cleared by another thread in between
  // cannot lead to a call through null.
  if (RepairAllHandler handler = g_repairAll.load()) handler();
}

}  // namespace kx

namespace {

const char kStationFile[] = "KesMulti.ini";
const char kStorageFile[] = "KxDepotkeep.ini";

const char* File(bool storageManager) { return storageManager ? kStorageFile : kStationFile; }

const char* ListSection(bool storageManager, int source) {
  if (storageManager) return source ? "Storage" : "DiskrotorStorage";
  return source ? "General" : "DiskrotorGeneral";
}

// One access to the layout's file: the settings object is switched to the
// file's folder first and its transient state cleared afterwards.
class Access {
 public:
  Access(KX_PrivateProfileMan* settings, bool storageManager) : settings_(settings) {
    // The file names carry no folder, so the mode has to be set before the first key is read or
    // written, and from the same flag that is given to File().
    settings_->SetFolderMode(storageManager ? KX_PrivateProfileMan::kSettingsBase : KX_PrivateProfileMan::kWindows);
  }
  ~Access() { settings_->Clear(); }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  KX_PrivateProfileMan* settings_;
};

// format must take exactly one int. The longest result here, "GP%dLogLocationNum" for group
// 2147483647, has 26 characters, well within the buffer.
std::string Number(const char* format, int value) {
  char key[64];
  std::snprintf(key, sizeof key, format, value);
  return key;
}

bool ValidGroup(int group, const char* operation) {
  if (group >= 0) return true;
  kx::Trace("$$$ [ 235-KX_RecordingPath ] %s - Invalid group ! ( Group : %d )\n", operation, group);
  return false;
}

kxp::Handle OpenEvent(const char* name) { return kx::CreateNamedEvent(nullptr, false, false, name, true, nullptr); }

}  // namespace

KX_RecordingPath::KX_RecordingPath(KX_PrivateProfileMan* settingsObject)
    : hotSwapChangeEvent(OpenEvent("RecordingPathChangedByDISKROTORTools")),
      stationChangeEvent(OpenEvent("RecordingPathChangedByRecstation")),
      startRecordingEvent(OpenEvent("StartRecordingByRecstation")),
      stopRecordingEvent(OpenEvent("StopRecordingByRecstation")),
      recordingMutex(false, "SyncRecordingByRecstation", nullptr, true),
      pathMutex(false, "SyncRecordingPathMutex", nullptr, true),
      settings(settingsObject) {}

KX_RecordingPath::~KX_RecordingPath() {
  for (kxp::Handle* h : {&hotSwapChangeEvent, &stationChangeEvent, &startRecordingEvent, &stopRecordingEvent}) {
    if (*h) kxp::CloseObject(*h);
    *h = nullptr;
  }
  for (char*& slot : pathTable) slot = nullptr;
  pathStrings.clear();
}

// Collects the usable entries in order and closes up gaps: with a count of 3 and an empty entry 1
// the result is 2, and pathTable[1] holds entry 2. A table position is therefore not always the
// entry's number in the file.
int KX_RecordingPath::ReadList(char*** list, bool storageManager, const char* section, const std::string& countKey,
                               const std::string& entryPrefix, const char* operation) {
  std::vector<std::string> taken;
  int announced = 0;
  {
    Access access(settings, storageManager);
    const char* file = File(storageManager);
    announced = static_cast<int32_t>(settings->GetInt(section, countKey.c_str(), 0, file));
    // Leaves pathTable and pathStrings as they were, so pointers from an earlier read stay usable
    // although this one answers 0.
    if (announced <= 0) {
      if (list) *list = nullptr;
      return 0;
    }
    int scan = announced;
    if (scan > kMaxScannedEntries) {
      kx::Trace("$$$ [ 235-KX_RecordingPath ] %s - Count out of range ! ( Key : %s, Count : %d )\n", operation,
                countKey.c_str(), announced);
      scan = kMaxScannedEntries;
    }
    for (int i = 0; i < scan; ++i) {
      const std::string key = entryPrefix + std::to_string(i);
      // Two characters more than an entry may hold: a longer value shows as
      // such instead of being cut to a different folder.
      char value[kMaxEntryLength + 3] = {};
      const uint32_t n = settings->GetString(section, key.c_str(), "", value, sizeof value, file);
      if (n == 0 || !value[0]) continue;
      // The buffer has 262 bytes, room for 261 characters and a terminator. Accepted values have n
      // of at most 259, which keeps the copy below inside it.
      if (n > static_cast<uint32_t>(kMaxEntryLength)) {
        kx::Trace("$$$ [ 235-KX_RecordingPath ] %s - Entry too long ! ( Key : %s )\n", operation, key.c_str());
        continue;
      }
      // Tested after the skips, so blank or overlong values use no slot and the trace appears at
      // the 27th usable entry.
      if (static_cast<int>(taken.size()) == kTableSlots) {
        kx::Trace("$$$ [ 235-KX_RecordingPath ] %s - Too many entries ! ( Key : %s, Count : %d )\n", operation,
                  countKey.c_str(), announced);
        break;
      }
      taken.emplace_back(value, n);
    }
  }
  // The strings move into place whole before the table points at them.
  pathStrings.swap(taken);
  // Clears all 26 slots, so a shorter list leaves no pointer to the old strings, which now sit in
  // taken and die on return.
  for (char*& slot : pathTable) slot = nullptr;
  for (size_t i = 0; i < pathStrings.size(); ++i) pathTable[i] = &pathStrings[i][0];
  if (list) *list = pathStrings.empty() ? nullptr : pathTable;
  return static_cast<int>(pathStrings.size());
}

// Keys beyond a smaller count stay in the file: writing 2 over 5 leaves entries 2 to 4, which
// ReadList ignores because it scans no further than the count. A count of 0 thus empties the list.
void KX_RecordingPath::WriteList(const char* const* values, int count, bool storageManager, const char* section,
                                 const std::string& countKey, const std::string& entryPrefix) {
  Access access(settings, storageManager);
  const char* file = File(storageManager);
  if (values && count > 0)
    for (int i = 0; i < count; ++i) settings->WriteString(section, (entryPrefix + std::to_string(i)).c_str(), values[i], file);
  settings->WriteInt(section, countKey.c_str(), count, file);
}

int KX_RecordingPath::Read(char*** list, int source) {
  if (kx::StorageManagerLayout()) return 0;
  return ReadList(list, false, ListSection(false, source), "LogLocationNum", "LogEntry", "Read");
}

int KX_RecordingPath::ReadGroup(char*** list, int source, int group) {
  if (!ValidGroup(group, "ReadGroup")) {
    if (list) *list = nullptr;
    return 0;
  }
  // Asked once, so that file, section and keys agree. For group 2 the storage manager has its
  // count in "Group2-Path" and its entries from "Group2-Path0" on; the station uses
  // "GP2LogLocationNum" and "GP2LogEntry0".
  const bool storage = kx::StorageManagerLayout();
  if (storage)
    return ReadList(list, true, ListSection(true, source), Number("Group%d-Path", group),
                    Number("Group%d-Path", group), "ReadGroup");
  return ReadList(list, false, ListSection(false, source), Number("GP%dLogLocationNum", group),
                  Number("GP%dLogEntry", group), "ReadGroup");
}

void KX_RecordingPath::Write(const char* const* values, int count, int source) {
  if (kx::StorageManagerLayout()) return;
  WriteList(values, count, false, ListSection(false, source), "LogLocationNum", "LogEntry");
}

void KX_RecordingPath::WriteGroup(const char* const* values, int count, int source, int group) {
  if (!ValidGroup(group, "WriteGroup")) return;
  const bool storage = kx::StorageManagerLayout();
  if (storage)
    WriteList(values, count, true, ListSection(true, source), Number("Group%d-Path", group),
              Number("Group%d-Path", group));
  else
    WriteList(values, count, false, ListSection(false, source), Number("GP%dLogLocationNum", group),
              Number("GP%dLogEntry", group));
}

void KX_RecordingPath::Changed(int source) {
  int repair = 0;
  {
    // Reads the station file in either layout. The block ends this access before the repair
    // handler runs, and the event is set only after the handler has returned.
    Access access(settings, false);
    repair = static_cast<int32_t>(settings->GetInt("KxDBManDll", "RepairWhenRemoveDisk", 0, kStationFile));
  }
  if (repair) kx::RequestRepairAll();
  kxp::Handle event = source ? stationChangeEvent : hotSwapChangeEvent;
  if (event) kxp::SetEventObject(event);
}

int KX_RecordingPath::RecordingMutex(int take, int32_t timeoutMs) {
  if (take) {
    const int taken = recordingMutex.Lock(timeoutMs);
    // Signalled once the lock is held. A release has to pass -1 exactly when its take did, or the
    // start and stop events do not pair up.
    if (taken && timeoutMs == -1 && startRecordingEvent) kxp::SetEventObject(startRecordingEvent);
    return taken;
  }
  // Stop is announced while the mutex is still held, before another taker can announce its start.
  if (timeoutMs == -1 && stopRecordingEvent) kxp::SetEventObject(stopRecordingEvent);
  recordingMutex.Unlock();
  return 1;
}

KX_RecordingEntry::KX_RecordingEntry(KX_PrivateProfileMan* settingsObject) : settings(settingsObject) {}

KX_RecordingEntry::~KX_RecordingEntry() = default;

namespace {

// "Camera <index + 1>"; false for an index whose number does not exist.
bool CameraSection(int camera, const char* operation, std::string* section) {
  // INT32_MAX is refused because camera + 1 would overflow a signed int.
  if (camera < 0 || camera == INT32_MAX) {
    kx::Trace("$$$ [ 235-KX_RecordingEntry ] %s - Invalid camera ! ( Camera : %d )\n", operation, camera);
    return false;
  }
  *section = Number("Camera %d", camera + 1);
  return true;
}

bool EntryGroup(int group, const char* operation) {
  if (group >= 0) return true;
  kx::Trace("$$$ [ 235-KX_RecordingEntry ] %s - Invalid group ! ( Group : %d )\n", operation, group);
  return false;
}

}  // namespace

int KX_RecordingEntry::Read() {
  if (kx::StorageManagerLayout()) return 0;
  Access access(settings, false);
  return static_cast<int32_t>(settings->GetInt("General", "CurWorkEntry", 0, kStationFile));
}

// A refused group, a missing key and a stored 0 all answer 0. Group 3 reads "Group3-WorkEntry" or
// "GP3CurWorkEntry", by layout.
int KX_RecordingEntry::ReadGroup(int group) {
  if (!EntryGroup(group, "ReadGroup")) return 0;
  const bool storage = kx::StorageManagerLayout();
  Access access(settings, storage);
  if (storage)
    return static_cast<int32_t>(settings->GetInt("Storage", Number("Group%d-WorkEntry", group).c_str(), 0, kStorageFile));
  return static_cast<int32_t>(settings->GetInt("General", Number("GP%dCurWorkEntry", group).c_str(), 0, kStationFile));
}

void KX_RecordingEntry::Write(int value) {
  if (kx::StorageManagerLayout()) return;
  Access access(settings, false);
  settings->WriteInt("General", "CurWorkEntry", value, kStationFile);
}

void KX_RecordingEntry::WriteGroup(int value, int group) {
  if (!EntryGroup(group, "WriteGroup")) return;
  const bool storage = kx::StorageManagerLayout();
  Access access(settings, storage);
  if (storage)
    settings->WriteInt("Storage", Number("Group%d-WorkEntry", group).c_str(), value, kStorageFile);
  else
    settings->WriteInt("General", Number("GP%dCurWorkEntry", group).c_str(), value, kStationFile);
}

int KX_RecordingEntry::CameraRead(int camera) {
  std::string section;
  if (!CameraSection(camera, "CameraRead", &section)) return 0;
  const bool storage = kx::StorageManagerLayout();
  Access access(settings, storage);
  return static_cast<int32_t>(settings->GetInt(section.c_str(), storage ? "StgIndex" : "LogEntry", 0, File(storage)));
}

// Both layouts share the section name but differ in file and key; the choice here must match
// CameraRead, or a binding written is not found again.
void KX_RecordingEntry::CameraWrite(int camera, int value) {
  std::string section;
  if (!CameraSection(camera, "CameraWrite", &section)) return;
  const bool storage = kx::StorageManagerLayout();
  Access access(settings, storage);
  settings->WriteInt(section.c_str(), storage ? "StgIndex" : "LogEntry", value, File(storage));
}
