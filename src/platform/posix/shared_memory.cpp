/*
 * Shared memory blocks behind handles: an unnamed block is a memfd, a named one a POSIX shared
 * memory object whose name is built from its slot and generation. Creating or opening a named
 * block goes through OpenNamed, and Finish then turns the slot and descriptor into a handle.
 * Mapping works from the handle's descriptor and records the view's length under its address,
 * which unmapping needs later.
 */
#include "platform/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>

#include "platform/posix/kernel_object.h"

namespace kxp {
namespace posix {
namespace {

struct Views {
  std::mutex lock;
  std::map<void*, size_t> sizes;
};

// Allocated once and never freed, so views can still be unmapped while static objects are being
// destroyed at exit.
Views& TheViews() {
  static Views* views = new Views;
  return *views;
}

// Carries the wanted size into InitSection and the new descriptor out. fd stays -1 when no block
// was created, which tells Finish to open the existing one by name.
struct SectionContext {
  uint32_t size;
  int fd;
};

// Creates the block for a new name. Each failure path leaves c->fd at -1 with nothing open, so the
// caller has no descriptor to close.
bool InitSection(SyncState* s, uint32_t slot, uint32_t generation, void* context, uint32_t* error) {
  auto* c = static_cast<SectionContext*>(context);
  InitSyncState(s, kTypeSection, false, true);
  std::string name = SectionName(slot, generation);
  // A block left by a process that died before it could remove it.
  ::shm_unlink(name.c_str());
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == EACCES ? kErrorAccessDenied : kErrorNotEnoughMemory;
    return false;
  }
  ::fchmod(fd, 0600);
  if (::ftruncate(fd, c->size) != 0) {
    ::close(fd);
    ::shm_unlink(name.c_str());
    *error = kErrorNotEnoughMemory;
    return false;
  }
  SetSectionSize(slot, c->size);
  c->fd = fd;
  return true;
}

bool NoInit(SyncState*, uint32_t, uint32_t, void*, uint32_t*) { return false; }

// Takes over the slot reference in r and the descriptor: a failure here gives the slot back
// through CloseNamed.
Handle Finish(const NamedResult& r, int fd, uint32_t* error, bool writable = true) {
  if (fd < 0) {
    // A read-only descriptor makes a later writable shared mapping fail with EACCES, so the access
    // asked for at opening also limits the views.
    fd = ::shm_open(SectionName(static_cast<uint32_t>(r.slot), r.generation).c_str(),
                    (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
      CloseNamed(r.slot);
      if (error) *error = kErrorAccessDenied;
      return nullptr;
    }
  }
  auto* o = new (std::nothrow) KernelObject();
  if (!o) {
    ::close(fd);
    CloseNamed(r.slot);
    if (error) *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  o->type = kTypeSection;
  o->sync = r.sync;
  o->slot = r.slot;
  o->owned = nullptr;
  o->thread = nullptr;
  o->fd = fd;
  // Not the size the caller asked for: a create that met an existing block may have named another.
  o->size = r.sectionSize;
  return GiveHandle(o, error, r.existed ? kErrorAlreadyExists : 0);
}

}  // namespace

// Views outlive this, since a mapping stays valid after its descriptor is closed.
void CloseSectionObject(KernelObject* o) {
  if (o->fd >= 0) ::close(o->fd);
  if (o->slot >= 0) CloseNamed(o->slot);
}

}  // namespace posix

using namespace posix;

Handle CreateSharedMemory(const SecurityAttributes*, DefaultSecurity, uint32_t size, const char* name,
                          uint32_t* error, bool* existed) {
  if (existed) *existed = false;
  if (size == 0) {
    if (error) *error = kErrorInvalidParameter;
    return nullptr;
  }
  if (!name || !*name) {
    int fd = ::memfd_create("kxdbman-memory", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
      if (fd >= 0) ::close(fd);
      if (error) *error = kErrorNotEnoughMemory;
      return nullptr;
    }
    NamedResult r;
    r.sectionSize = size;
    auto* o = new (std::nothrow) KernelObject();
    if (!o) {
      ::close(fd);
      if (error) *error = kErrorNotEnoughMemory;
      return nullptr;
    }
    o->type = kTypeSection;
    o->sync = nullptr;
    o->slot = -1;
    o->owned = nullptr;
    o->thread = nullptr;
    o->fd = fd;
    o->size = size;
    return GiveHandle(o, error, 0);
  }
  SectionContext c{size, -1};
  NamedResult r;
  uint32_t err = 0;
  if (!OpenNamed(name, kTypeSection, true, &InitSection, &c, &r, &err)) {
    // InitSection may have succeeded before OpenNamed failed.
    if (c.fd >= 0) ::close(c.fd);
    if (error) *error = err;
    return nullptr;
  }
  if (existed) *existed = r.existed;
  return Finish(r, c.fd, error);
}

Handle OpenSharedMemory(const char* name, uint32_t* error) { return OpenSharedMemory(name, kMapWrite, error); }

Handle OpenSharedMemory(const char* name, uint32_t access, uint32_t* error) {
  NamedResult r;
  // Preset for a null or empty name, where OpenNamed is not reached.
  uint32_t err = kErrorInvalidParameter;
  if (!name || !*name || !OpenNamed(name, kTypeSection, false, &NoInit, nullptr, &r, &err)) {
    if (error) *error = err;
    return nullptr;
  }
  return Finish(r, -1, error, (access & kMapWrite) != 0);
}

void* MapSharedMemory(Handle h, uint32_t* error) { return MapSharedMemory(h, kMapWrite, 0, error); }

void* MapSharedMemory(Handle h, uint32_t access, uint32_t length, uint32_t* error) {
  ObjectRef o(h);
  if (!o || o->type != kTypeSection) {
    if (error) *error = kErrorInvalidHandle;
    return nullptr;
  }
  if (length > o->size || (access & (kMapRead | kMapWrite)) == 0) {
    if (error) *error = kErrorAccessDenied;
    return nullptr;
  }
  // Length 0 maps the whole block: with a size of 4096, length 0 gives 4096 bytes and length 100
  // gives 100.
  size_t bytes = length ? length : o->size;
  int protection = (access & kMapWrite) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = ::mmap(nullptr, bytes, protection, MAP_SHARED, o->fd, 0);
  if (p == MAP_FAILED) {
    if (error) *error = errno == EACCES ? kErrorAccessDenied : kErrorNotEnoughMemory;
    return nullptr;
  }
  Views& v = TheViews();
  std::lock_guard<std::mutex> hold(v.lock);
  v.sizes[p] = bytes;
  return p;
}

bool UnmapSharedMemory(void* view) {
  Views& v = TheViews();
  size_t size;
  {
    std::lock_guard<std::mutex> hold(v.lock);
    auto it = v.sizes.find(view);
    if (it == v.sizes.end()) return false;
    size = it->second;
    // Erased before munmap: once the range is free, another thread's mmap may get the same
    // address, and a later erase would drop that new view's entry.
    v.sizes.erase(it);
  }
  return ::munmap(view, size) == 0;
}

}  // namespace kxp
