// A messaging channel between the suite's processes: one named block of
// paging-file memory holding one 12-byte message record, two auto-reset
// events that hand the record over ("Wait", "ChangedSM"), and a borrowed
// guard mutex that every access to the record holds.
#pragma once

#include <cstdint>
#include <string>

#include "base/kx_mutex.h"
#include "platform/sync.h"

// The record as the suite's processes share it: little-endian, no header.
struct KX_DMIPCRecord {
  int32_t value = 0;       // notices: the sender's value; query: the answer
  uint32_t driveMask = 0;  // notices: bit i is drive 'A' + i; query: the drive index
  int32_t kind = 0;        // 0 to 2 notices, 3 a drive query
};

namespace kx {

constexpr uint32_t kDMIPCRecordSize = 12;
constexpr int32_t kDMIPCQuery = 3;
constexpr uint32_t kDMIPCDriveCount = 26;

// Field by field, little-endian, whatever the host.
KX_DMIPCRecord DecodeDMIPCRecord(const volatile uint8_t* block);
void EncodeDMIPCRecord(const KX_DMIPCRecord& record, volatile uint8_t* block);

}  // namespace kx

class CShareMem {
 public:
  CShareMem() = default;
  virtual ~CShareMem();

  // The view, or null (the object is then closed). Create opens a mapping of
  // that name when one exists, with the size it was made with.
  virtual void* Create(const char* mappingName, uint32_t mappingSize, uint32_t access, int32_t global);
  virtual void* Open(const char* mappingName, uint32_t mappingSize, uint32_t access, int32_t global);
  // Any number of times.
  virtual void Close();

  CShareMem(const CShareMem&) = delete;
  CShareMem& operator=(const CShareMem&) = delete;

  uint32_t size = 0;
  kxp::Handle mapping = nullptr;
  void* view = nullptr;
  std::string name;  // as the caller gave it
};

class KXDBMan_DMIPCShareMem : public CShareMem {
 public:
  explicit KXDBMan_DMIPCShareMem(int32_t global);

  // 1 when attached (an attached channel stays as it is), 0 when not.
  virtual int Attach(const char* mappingName, uint32_t mappingSize, int32_t openFirst);
  virtual int AttachDefault(int32_t openFirst);
  virtual void Detach();
  virtual void WriteRecord(const KX_DMIPCRecord& record);
  // Detached: kind -1, the other two untouched.
  virtual void ReadRecord(int32_t* value, uint32_t* driveMask, int32_t* kind);
  // This class: an empty name and size 0.
  virtual void GetShareMemInfo(std::string* mappingName, uint32_t* mappingSize);

  int32_t global = 0;
  volatile uint8_t* record = nullptr;
};

class KXDBMan_DMIPCShareMemEx : public KXDBMan_DMIPCShareMem {
 public:
  // guard stays the caller's (the module's channel mutex).
  KXDBMan_DMIPCShareMemEx(KX_Mutex* guard, int32_t global);
  ~KXDBMan_DMIPCShareMemEx() override;

  void Detach() override;
  // The events are opened or created whether or not the attach succeeded;
  // the result is the attach's.
  virtual int AttachEx(const char* mappingName, uint32_t mappingSize, int32_t openFirst, const char* waitName,
                       const char* changedName);
  virtual int AttachDefaultEx(int32_t openFirst, const char* waitName, const char* changedName);

  kxp::Handle waitEvent = nullptr;
  kxp::Handle changedEvent = nullptr;
  KX_Mutex* guard = nullptr;

 private:
  void OpenEvents(const char* waitName, const char* changedName);
  void CloseEvents();
};
