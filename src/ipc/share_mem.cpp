/*
 * Carries one fixed record between processes through a named shared memory block, with two named
 * events beside it. CShareMem owns the mapping and its view; the next class lays the record over
 * the view, and the last adds the events. Attaching sets record, which the read and write methods
 * test before touching memory. Nothing here locks the guard, so a caller that needs an undivided
 * record must hold it around the call.
 */
#include "ipc/share_mem.h"

#include "base/named_objects.h"
#include "platform/shared_memory.h"

namespace kx {
namespace {

// Low byte first, one byte at a time, so the layout depends on neither the machine's byte order
// nor the alignment of the block.
uint32_t Read32(const volatile uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Write32(uint32_t v, volatile uint8_t* p) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

const char kGlobalPrefix[] = "Global\\";

// The object name, with the global prefix once when the channel is global.
void MappingName(const char* name, int32_t global, std::string* objectName) {
  *objectName = name;
  // A name that already holds the prefix stays as it is, since a second prefix would name another
  // object.
  if (global && objectName->find(kGlobalPrefix) == std::string::npos) objectName->insert(0, kGlobalPrefix);
}

constexpr uint32_t kReadWrite = kxp::kMapRead | kxp::kMapWrite;

}  // namespace

// The block holds value, drive mask and kind at offsets 0, 4 and 8. Value 1, mask 5 and kind 2 are
// stored as 01 00 00 00, 05 00 00 00, 02 00 00 00.
KX_DMIPCRecord DecodeDMIPCRecord(const volatile uint8_t* block) {
  KX_DMIPCRecord r;
  r.value = static_cast<int32_t>(Read32(block));
  r.driveMask = Read32(block + 4);
  r.kind = static_cast<int32_t>(Read32(block + 8));
  return r;
}

void EncodeDMIPCRecord(const KX_DMIPCRecord& record, volatile uint8_t* block) {
  Write32(static_cast<uint32_t>(record.value), block);
  Write32(record.driveMask, block + 4);
  Write32(static_cast<uint32_t>(record.kind), block + 8);
}

}  // namespace kx

CShareMem::~CShareMem() { CShareMem::Close(); }

// Create and Open close through this class itself: an endpoint that derives
// from it overrides Close with its own, which must not run from here.
void* CShareMem::Create(const char* mappingName, uint32_t mappingSize, uint32_t access, int32_t global) {
  CShareMem::Close();
  // Tested after the close, so a null or empty name still leaves the object closed.
  if (!mappingName || !*mappingName) return nullptr;
  std::string objectName;
  kx::MappingName(mappingName, global, &objectName);
  // Session channels get the same explicit access list as global ones: the
  // system default may be no list at all, open to everyone.
  mapping = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, mappingSize, objectName.c_str(), nullptr);
  if (mapping) view = kxp::MapSharedMemory(mapping, access, mappingSize, nullptr);
  // Catches both a missing mapping and one that could not be viewed; Close then gives back the
  // handle.
  if (!view) {
    CShareMem::Close();
    return nullptr;
  }
  size = mappingSize;
  name = mappingName;
  return view;
}

void* CShareMem::Open(const char* mappingName, uint32_t mappingSize, uint32_t access, int32_t global) {
  CShareMem::Close();
  if (!mappingName || !*mappingName) return nullptr;
  std::string objectName;
  kx::MappingName(mappingName, global, &objectName);
  mapping = kxp::OpenSharedMemory(objectName.c_str(), access, nullptr);
  // Length 0 maps the whole object, whatever its creator's size; the size kept below is the
  // caller's figure, not a measured one.
  if (mapping) view = kxp::MapSharedMemory(mapping, access, 0, nullptr);
  if (!view) {
    CShareMem::Close();
    return nullptr;
  }
  size = mappingSize;
  name = mappingName;
  return view;
}

void CShareMem::Close() {
  // Each handle is tested and then nulled, so closing twice or after a half-done Create frees
  // nothing twice.
  size = 0;
  if (view) {
    kxp::UnmapSharedMemory(view);
    view = nullptr;
  }
  if (mapping) {
    kxp::CloseObject(mapping);
    mapping = nullptr;
  }
  name.clear();
}

KXDBMan_DMIPCShareMem::KXDBMan_DMIPCShareMem(int32_t isGlobal) : global(isGlobal) {}

int KXDBMan_DMIPCShareMem::Attach(const char* mappingName, uint32_t mappingSize, int32_t openFirst) {
  // An attached channel keeps its block, and the new name and size are ignored.
  if (record) return 1;
  // The view is read and written as one whole record.
  if (mappingSize < kx::kDMIPCRecordSize) return 0;
  // When opening fails, control falls through to Create, so the side that starts first makes the
  // block.
  if (openFirst && CShareMem::Open(mappingName, mappingSize, kx::kReadWrite, global)) {
    record = static_cast<volatile uint8_t*>(view);
    return 1;
  }
  record = static_cast<volatile uint8_t*>(CShareMem::Create(mappingName, mappingSize, kx::kReadWrite, global));
  return record ? 1 : 0;
}

int KXDBMan_DMIPCShareMem::AttachDefault(int32_t openFirst) {
  std::string mappingName;
  uint32_t mappingSize = 0;
  // Virtual, so a derived class supplies the name and size. The version in this class gives size
  // 0, which Attach refuses.
  GetShareMemInfo(&mappingName, &mappingSize);
  return Attach(mappingName.c_str(), mappingSize, openFirst);
}

void KXDBMan_DMIPCShareMem::Detach() {
  // Cleared before the view is unmapped, because record points into it.
  record = nullptr;
  CShareMem::Close();
}

void KXDBMan_DMIPCShareMem::WriteRecord(const KX_DMIPCRecord& r) {
  if (record) kx::EncodeDMIPCRecord(r, record);
}

void KXDBMan_DMIPCShareMem::ReadRecord(int32_t* value, uint32_t* driveMask, int32_t* kind) {
  if (!record) {
    *kind = -1;
    // Only kind is set here, to -1; value and driveMask keep what the caller had, so kind must be
    // checked first.
    return;
  }
  KX_DMIPCRecord r = kx::DecodeDMIPCRecord(record);
  *value = r.value;
  *driveMask = r.driveMask;
  *kind = r.kind;
}

void KXDBMan_DMIPCShareMem::GetShareMemInfo(std::string* mappingName, uint32_t* mappingSize) {
  mappingName->clear();
  *mappingSize = 0;
}

KXDBMan_DMIPCShareMemEx::KXDBMan_DMIPCShareMemEx(KX_Mutex* channelGuard, int32_t isGlobal)
    : KXDBMan_DMIPCShareMem(isGlobal), guard(channelGuard) {}

// Closes just the events; the mapping goes afterwards in the destructor of CShareMem.
KXDBMan_DMIPCShareMemEx::~KXDBMan_DMIPCShareMemEx() { CloseEvents(); }

void KXDBMan_DMIPCShareMemEx::Detach() {
  KXDBMan_DMIPCShareMem::Detach();
  CloseEvents();
}

int KXDBMan_DMIPCShareMemEx::AttachEx(const char* mappingName, uint32_t mappingSize, int32_t openFirst,
                                      const char* waitName, const char* changedName) {
  int result = Attach(mappingName, mappingSize, openFirst);
  // Runs even when the attach failed, so events may be open without a record; Detach closes them
  // in either case.
  OpenEvents(waitName, changedName);
  return result;
}

int KXDBMan_DMIPCShareMemEx::AttachDefaultEx(int32_t openFirst, const char* waitName, const char* changedName) {
  int result = AttachDefault(openFirst);
  OpenEvents(waitName, changedName);
  return result;
}

void KXDBMan_DMIPCShareMemEx::OpenEvents(const char* waitName, const char* changedName) {
  // A second attach keeps the handles it has: a running thread may be
  // waiting on them, and new ones would leak the old.
  if (!waitEvent) waitEvent = kx::CreateNamedEvent(nullptr, false, false, waitName, global != 0, nullptr);
  if (!changedEvent) changedEvent = kx::CreateNamedEvent(nullptr, false, false, changedName, global != 0, nullptr);
}

void KXDBMan_DMIPCShareMemEx::CloseEvents() {
  if (waitEvent) kxp::CloseObject(waitEvent);
  if (changedEvent) kxp::CloseObject(changedEvent);
  waitEvent = nullptr;
  changedEvent = nullptr;
}
