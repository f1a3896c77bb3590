// posix backend: the process's handle table.
//
// A handle is an entry's index and generation. The entry's word holds the
// generation, whether the handle is open, and the references taken by the
// calls that use it at the moment; a close marks it closed, and whoever lets
// go of the last reference (the close itself when there are none) destroys
// the object and moves the entry to its next generation. So a handle closed
// on another thread, or long ago, is refused (as the system refuses an
// invalid handle) and never reaches freed memory or a later object.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/kernel_object.h"

namespace kxp {
namespace posix {
namespace {

constexpr unsigned kIndexBits = 20;
constexpr uint32_t kMaxHandles = (1u << kIndexBits) - 1;
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunks = (kMaxHandles + kChunkSize) / kChunkSize;
// The generation bits a handle value has room for.
constexpr uint32_t kGenerationMask = static_cast<uint32_t>(UINTPTR_MAX >> kIndexBits);

constexpr uint64_t kOpen = 1ull << 32;
constexpr uint64_t kRef = 1ull << 33;

struct Entry {
  std::atomic<uint64_t> word{0};  // generation (bits 0-31), open (bit 32), references (33-63)
  KernelObject* object = nullptr;
};

struct Table {
  std::atomic<Entry*> chunks[kChunks] = {};
  std::mutex lock;  // allocation: the free list and the next new index
  std::vector<uint32_t> free;
  uint32_t next = 0;
};

Table& T() {
  static Table* table = new Table;  // lives to the end of the process, past static destructors
  return *table;
}

uint32_t Generation(uint64_t word) { return static_cast<uint32_t>(word); }
uint64_t References(uint64_t word) { return word / kRef; }

Entry* At(uint32_t index) {
  if (index >= kMaxHandles) return nullptr;
  Entry* chunk = T().chunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

// The entry of an open handle, or null.
Entry* Decode(Handle h, uint32_t* index, uint32_t* generation) {
  auto v = reinterpret_cast<uintptr_t>(h);
  uint32_t slot = static_cast<uint32_t>(v & kMaxHandles);
  if (slot == 0) return nullptr;
  *index = slot - 1;
  *generation = static_cast<uint32_t>(v >> kIndexBits);
  return At(*index);
}

bool Matches(uint64_t word, uint32_t generation) {
  return (word & kOpen) && (Generation(word) & kGenerationMask) == generation;
}

void Retire(uint32_t index) {
  Entry* e = At(index);
  KernelObject* o = e->object;
  e->object = nullptr;
  e->word.store(Generation(e->word.load()) + 1, std::memory_order_release);
  Destroy(o);
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  t.free.push_back(index);
}

void Release(uint32_t index) {
  uint64_t before = At(index)->word.fetch_sub(kRef, std::memory_order_acq_rel);
  if (References(before) == 1 && !(before & kOpen)) Retire(index);
}

}  // namespace

Handle Publish(KernelObject* o) {
  Table& t = T();
  uint32_t index;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (!t.free.empty()) {
      index = t.free.back();
      t.free.pop_back();
    } else {
      if (t.next >= kMaxHandles) return nullptr;
      std::atomic<Entry*>& chunk = t.chunks[t.next >> kChunkBits];
      if (!chunk.load()) {
        Entry* fresh = new (std::nothrow) Entry[kChunkSize];
        if (!fresh) return nullptr;
        chunk.store(fresh, std::memory_order_release);
      }
      index = t.next++;
    }
  }
  Entry* e = At(index);
  e->object = o;
  uint32_t generation = Generation(e->word.load());
  e->word.store(generation | kOpen, std::memory_order_release);
  uintptr_t v = (static_cast<uintptr_t>(generation & kGenerationMask) << kIndexBits) | (index + 1);
  return reinterpret_cast<Handle>(v);
}

Handle GiveHandle(KernelObject* o, uint32_t* error, uint32_t success) {
  Handle h = Publish(o);
  if (!h) Destroy(o);
  if (error) *error = h ? success : kErrorNotEnoughMemory;
  return h;
}

namespace {

// Changes the word of an open handle's entry; false when h is not open.
template <typename Change>
bool UpdateOpen(Handle h, uint32_t* index, uint64_t* before, Change change) {
  uint32_t generation = 0;
  Entry* e = Decode(h, index, &generation);
  if (!e) return false;
  uint64_t w = e->word.load(std::memory_order_acquire);
  do {
    if (!Matches(w, generation)) return false;
  } while (!e->word.compare_exchange_weak(w, change(w), std::memory_order_acq_rel));
  *before = w;
  return true;
}

}  // namespace

bool ObjectRef::Acquire(Handle h) {
  Reset();
  uint32_t index = 0;
  uint64_t before = 0;
  if (!UpdateOpen(h, &index, &before, [](uint64_t w) { return w + kRef; })) return false;
  index_ = index;
  object_ = At(index)->object;
  return true;
}

void ObjectRef::Reset() {
  if (!object_) return;
  object_ = nullptr;
  Release(index_);
}

bool CloseHandleEntry(Handle h) {
  uint32_t index = 0;
  uint64_t before = 0;
  if (!UpdateOpen(h, &index, &before, [](uint64_t w) { return w & ~kOpen; })) return false;
  if (References(before) == 0) Retire(index);
  return true;
}

}  // namespace posix
}  // namespace kxp
