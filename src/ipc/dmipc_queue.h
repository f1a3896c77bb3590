// The notices an endpoint has not yet written to its channel, oldest first,
// with the merging of a notice into one already waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "ipc/share_mem.h"

class KX_DMIPCQueue {
 public:
  // The newest waiting record of the same value and kind takes the drives
  // in; a value-0 notice is appended instead when a value-1 notice of its
  // kind waits after that record, so that the order of the two is kept.
  void Post(int32_t kind, int32_t value, uint32_t driveMask);
  bool PopOldest(KX_DMIPCRecord* record);
  void Clear();
  size_t Size() const { return records_.size(); }
  const KX_DMIPCRecord& At(size_t i) const { return records_[i].record; }

 private:
  struct Entry {
    KX_DMIPCRecord record;
    uint64_t sequence;
  };
  static uint64_t Key(int32_t value, int32_t kind) {
    return uint64_t(uint32_t(value)) << 32 | uint32_t(kind);
  }
  // The newest entry of a value and kind, or null.
  Entry* Newest(int32_t value, int32_t kind, uint64_t* sequence);

  std::deque<Entry> records_;
  uint64_t next_ = 0;  // sequence of the next record appended
  // Sequence of the newest waiting record of each value and kind, so that a
  // long queue is not searched.
  std::unordered_map<uint64_t, uint64_t> newest_;
};
