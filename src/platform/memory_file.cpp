/*
 * Keeps whole files as byte vectors in a process-wide map and gives File an open object that
 * reads, writes, seeks and locks on them. PutMemoryFile stores a Data under its folded path;
 * MemoryOpen::Open finds it there and shares its ownership, so the map and the opens work on the
 * same bytes. The registry's mutex covers the map, and each Data's own mutex covers its bytes and
 * locks. Position and access flags belong to the single open, which one thread at a time should
 * use.
 */
#include "platform/memory_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/file.h"

namespace kxp {

// The lock list lives here and not in the open, so that LockRange sees the ranges held by other
// opens of the same file.
struct MemoryOpen::Data {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  struct Lock {
    const MemoryOpen* owner;
    uint64_t position, count;
  };
  std::vector<Lock> locks;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<MemoryOpen::Data>> files;
};

Registry& Files() {
  static Registry* registry = new Registry;  // outlives every static File
  return *registry;
}

// Paths put so far minus those removed: opens skip the lookup while it is 0.
std::atomic<size_t> g_named{0};

// Windows names ignore case; '/' separates as '\' does.
std::string Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, which is
    // undefined. "c:/tmp/a.avi" becomes "C:\TMP\A.AVI".
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '/') c = '\\';
  }
  return key;
}

// Copies the shared pointer under the mutex, so the data stays alive even when the name is removed
// or replaced right after.
std::shared_ptr<MemoryOpen::Data> Find(const std::string& path) {
  Registry& r = Files();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.files.find(Key(path));
  return it == r.files.end() ? nullptr : it->second;
}

bool Fail(FileError* err, int32_t osError) {
  if (err) *err = MakeFileError(osError);
  return false;
}

}  // namespace

// A replacement gets a fresh Data and leaves the old one alone: opens made before go on with the
// old bytes.
void PutMemoryFile(const std::string& path, const void* data, size_t size) {
  auto file = std::make_shared<MemoryOpen::Data>();
  // With size 0 the data pointer is not looked at and may be null.
  if (size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    file->bytes.assign(p, p + size);
  }
  Registry& r = Files();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto& slot = r.files[Key(path)];
  // A new key comes up as a null pointer and a replaced one does not, so the count rises once per
  // path and RemoveMemoryFile lowers it once.
  if (!slot) g_named.fetch_add(1);
  slot = std::move(file);
}

bool GetMemoryFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::shared_ptr<MemoryOpen::Data> file = Find(path);
  if (!file) return false;
  std::lock_guard<std::mutex> hold(file->mutex);
  if (bytes) *bytes = file->bytes;
  return true;
}

bool RemoveMemoryFile(const std::string& path) {
  Registry& r = Files();
  std::lock_guard<std::mutex> hold(r.mutex);
  if (r.files.erase(Key(path)) == 0) return false;
  g_named.fetch_sub(1);
  return true;
}

MemoryOpen::MemoryOpen(std::shared_ptr<Data> data, uint32_t flags) : data_(std::move(data)), flags_(flags) {}

MemoryOpen::~MemoryOpen() {
  std::lock_guard<std::mutex> hold(data_->mutex);
  auto& locks = data_->locks;
  // Going backwards, an erase shifts only entries that were already checked.
  for (size_t i = locks.size(); i-- > 0;)
    if (locks[i].owner == this) locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
}

bool MemoryOpen::Names(const std::string& path) {
  return g_named.load(std::memory_order_relaxed) != 0 && Find(path) != nullptr;
}

MemoryOpen* MemoryOpen::Open(const std::string& path, uint32_t flags, FileError* err) {
  if ((flags & 0x3) == 0x3) {
    Fail(err, kErrInvalidParameter);
    return nullptr;
  }
  std::shared_ptr<Data> data = Find(path);
  if (!data) {
    Fail(err, kErrFileNotFound);
    return nullptr;
  }
  // kModeCreate makes no file here, as the path must have been put before. It empties the existing
  // one, which other opens of it see at once.
  if ((flags & kModeCreate) && !(flags & kModeNoTruncate) && (flags & 0x3) != kModeRead) {
    std::lock_guard<std::mutex> hold(data->mutex);
    data->bytes.clear();
  }
  return new MemoryOpen(std::move(data), flags);
}

bool MemoryOpen::Read(void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  if (done) *done = 0;
  if ((flags_ & 0x3) == kModeWrite) return Fail(err, kErrAccessDenied);
  if (size == 0) return true;
  if (!buffer) return Fail(err, kErrInvalidParameter);
  std::lock_guard<std::mutex> hold(data_->mutex);
  const uint64_t length = data_->bytes.size();
  // Reading at or past the end succeeds with 0 bytes, and a read across it is cut short: length
  // 10, position 8 and size 5 give 2 bytes.
  const uint64_t n = position_ < length ? std::min<uint64_t>(size, length - position_) : 0;
  if (n) std::memcpy(buffer, data_->bytes.data() + position_, static_cast<size_t>(n));
  position_ += n;
  if (done) *done = static_cast<uint32_t>(n);
  return true;
}

bool MemoryOpen::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  const uint64_t kept = position_;
  position_ = offset;
  const bool ok = Read(buffer, size, done, err);
  // Read moves the position, so it is put back on failure as well as on success.
  position_ = kept;
  return ok;
}

bool MemoryOpen::GetIdentity(FileError* err) { return Fail(err, kErrNotSupported); }

bool MemoryOpen::Write(const void* buffer, uint32_t size, FileError* err) {
  if ((flags_ & 0x3) == kModeRead) return Fail(err, kErrAccessDenied);
  if (size == 0) return true;
  if (!buffer) return Fail(err, kErrInvalidParameter);
  // The first test keeps the subtraction from wrapping below zero. A write that does not fit
  // stores nothing: 4 bytes before the limit, 8 bytes fail as a whole.
  if (position_ > kMemoryFileLimit || size > kMemoryFileLimit - position_) return Fail(err, kErrDiskFull);
  std::lock_guard<std::mutex> hold(data_->mutex);
  std::vector<uint8_t>& bytes = data_->bytes;
  const size_t end = static_cast<size_t>(position_ + size);
  // A seek past the end leaves a gap that is zeroed here: length 3, position 5 and two bytes give
  // length 7 with zeros at 3 and 4.
  if (bytes.size() < end) bytes.resize(end, 0);
  std::memcpy(bytes.data() + position_, buffer, size);
  position_ = end;
  return true;
}

// The new position may lie beyond the end; the file grows only when something is written there. A
// failed seek leaves the position as it was.
bool MemoryOpen::Seek(int64_t offset, int origin, uint64_t* position, FileError* err) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: {
      std::lock_guard<std::mutex> hold(data_->mutex);
      base = static_cast<int64_t>(data_->bytes.size());
      break;
    }
    default: return Fail(err, kErrInvalidParameter);
  }
  // Both terms lie within the signed range; so must their sum.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base))
    return Fail(err, kErrNegativeSeek);
  position_ = static_cast<uint64_t>(base + offset);
  if (position) *position = position_;
  return true;
}

bool MemoryOpen::GetPosition(uint64_t* position, FileError*) {
  if (position) *position = position_;
  return true;
}

bool MemoryOpen::GetLength(uint64_t* length, FileError*) {
  std::lock_guard<std::mutex> hold(data_->mutex);
  if (length) *length = data_->bytes.size();
  return true;
}

// Positions stay where they are, so after a cut an open may stand past the end.
bool MemoryOpen::SetLength(uint64_t length, FileError* err) {
  if ((flags_ & 0x3) == kModeRead) return Fail(err, kErrAccessDenied);
  if (length > kMemoryFileLimit) return Fail(err, kErrDiskFull);
  std::lock_guard<std::mutex> hold(data_->mutex);
  data_->bytes.resize(static_cast<size_t>(length), 0);
  return true;
}

bool MemoryOpen::Flush(FileError* err) {
  if ((flags_ & 0x3) == kModeRead) return Fail(err, kErrAccessDenied);
  return true;
}

bool MemoryOpen::LockRange(uint64_t position, uint64_t count, FileError* err) {
  // Keeps position + count from wrapping, for this range and, once it is stored, for later overlap
  // tests against it.
  if (count > UINT64_MAX - position) return Fail(err, kErrInvalidParameter);
  std::lock_guard<std::mutex> hold(data_->mutex);
  for (const Data::Lock& held : data_->locks) {
    // Ranges are half open: with 0 to 10 held, a lock at 10 is free and one at 9 is refused, even
    // to the same open. Empty ranges overlap nothing, so only the exact repeat by one owner is
    // refused for them.
    const bool overlap = count && held.count && position < held.position + held.count &&
                         held.position < position + count;
    const bool same = held.owner == this && held.position == position && held.count == count;
    if (overlap || same) return Fail(err, kErrLockViolation);
  }
  data_->locks.push_back({this, position, count});
  return true;
}

// The range must match a held one exactly; part of a lock cannot be released.
bool MemoryOpen::UnlockRange(uint64_t position, uint64_t count, FileError* err) {
  std::lock_guard<std::mutex> hold(data_->mutex);
  auto& locks = data_->locks;
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (it->owner == this && it->position == position && it->count == count) {
      locks.erase(it);
      return true;
    }
  }
  return Fail(err, kErrNotLocked);
}

// ---- the file object's side -----------------------------------------------------------

bool File::OpenInMemory(const std::string& path, uint32_t flags, FileError* err) {
  memory_ = MemoryOpen::Open(path, flags, err);
  if (!memory_) return false;
  flags_ = flags;
  path_ = path;
  return true;
}

// Deleting the open also releases the range locks it still holds.
bool File::CloseInMemory() {
  delete memory_;
  memory_ = nullptr;
  flags_ = 0;
  return true;
}

}  // namespace kxp
