/*
 * Merges waiting notices by value and kind before they are written. Post appends to records_ and
 * notes the sequence in newest_, and PopOldest takes from the front. Both containers must change
 * together, because Newest turns a sequence into a deque index.
 */
#include "ipc/dmipc_queue.h"

KX_DMIPCQueue::Entry* KX_DMIPCQueue::Newest(int32_t value, int32_t kind, uint64_t* sequence) {
  auto it = newest_.find(Key(value, kind));
  if (it == newest_.end()) return nullptr;
  *sequence = it->second;
  // Sequences run without gaps from the oldest record on.
  return &records_[size_t(it->second - records_.front().sequence)];
}

void KX_DMIPCQueue::Post(int32_t kind, int32_t value, uint32_t driveMask) {
  uint64_t found = 0;
  Entry* same = Newest(value, kind, &found);
  bool append = same == nullptr;
  if (same && value == 0) {
    uint64_t one = 0;
    // With value 0 at sequence 0 and value 1 at 1, another value 0 becomes sequence 2; a further
    // one merges there.
    append = Newest(1, kind, &one) != nullptr && one > found;
  }
  if (!append) {
    same->record.driveMask |= driveMask;
    return;
  }
  KX_DMIPCRecord r;
  r.value = value;
  r.driveMask = driveMask;
  r.kind = kind;
  records_.push_back(Entry{r, next_});
  newest_[Key(value, kind)] = next_++;
}

bool KX_DMIPCQueue::PopOldest(KX_DMIPCRecord* record) {
  if (records_.empty()) return false;
  const Entry& e = records_.front();
  *record = e.record;
  auto it = newest_.find(Key(e.record.value, e.record.kind));
  // A later record may own the key; erasing it then would stop merging into that one.
  if (it != newest_.end() && it->second == e.sequence) newest_.erase(it);
  records_.pop_front();
  return true;
}

void KX_DMIPCQueue::Clear() {
  records_.clear();
  newest_.clear();
}
