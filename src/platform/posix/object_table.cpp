#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/posix/kernel_object.h"

namespace kxp {
namespace posix {
namespace {

constexpr uint32_t kMaxObjects = 4096;
constexpr uint32_t kMaxProcesses = 128;
constexpr uint32_t kTableMagic = 0x4B58544Cu;
constexpr uint32_t kTableVersion = 2;
constexpr uint16_t kMaxRefs = 0xFFFF;

enum SlotState : uint32_t {
  kSlotFree = 0,  // never used: ends a name's probe chain
  kSlotUsed,
  kSlotDeleted,   // reusable
  kSlotZombie,    // a mutex that ended while another thread owned it: reusable once it is free
};

struct Slot {
  std::atomic<uint32_t> state;
  uint32_t type;
  uint32_t hash;
  uint32_t holders;  // process entries with a handle to it
  uint32_t generation;
  uint32_t sectionSize;
  char name[kMaxObjectName + 8];  // the key: the namespace, then the name
  alignas(8) SyncState sync;
};

struct ProcessEntry {
  uint32_t pid;  // 0: free
  uint32_t reserved;
  uint64_t startTime;
  uint16_t refs[kMaxObjects];
  std::atomic<uint16_t> waits[kMaxObjects];  // registered waits of auto-reset objects, by its threads
};

struct Table {
  uint32_t magic;
  uint32_t version;
  uint64_t layoutSize;
  pthread_mutex_t lock;
  alignas(64) SyncState any;  // the namespace word
  alignas(64) Slot slots[kMaxObjects];
  ProcessEntry procs[kMaxProcesses];
};

struct Local {
  std::mutex lock;
  Table* table = nullptr;
  uint32_t mapError = 0;
  bool mapped = false;
  pid_t pid = 0;
  int self = -1;
  std::string ns;
};

Local& L() {
  static Local* local = new Local;  // lives to the end of the process, past static destructors
  return *local;
}

uint32_t Hash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

// A process's start time in clock ticks since boot, and whether it has ended
// (a zombie waiting for its parent counts as ended, as on Windows). False
// when it cannot be read.
bool ProcessStatus(pid_t pid, uint64_t* startTime, bool* ended) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p || p[1] != ' ') return false;
  // After the command: the state is field 3, the start time field 22.
  *ended = p[2] == 'Z' || p[2] == 'X' || p[2] == 'x';
  int field = 2;
  for (++p; *p && field < 21; ++p)
    if (*p == ' ') ++field;
  *startTime = std::strtoull(p, nullptr, 10);
  return true;
}

uint64_t StartTime(pid_t pid) {
  uint64_t start = 0;
  bool ended = false;
  return ProcessStatus(pid, &start, &ended) ? start : 0;
}

// The layout's size is part of the name: builds whose tables differ never
// share one.
std::string TableName(const std::string& ns) {
  return "/kxdbman-" + ns + "-objects-" + std::to_string(kTableVersion) + "-" + std::to_string(sizeof(Table));
}

bool ValidNamespace(const std::string& ns) {
  if (ns.empty() || ns.size() > 64) return false;
  for (char c : ns)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

// Tables are the user's own (mode 0600), so a namespace is always one
// user's: another user naming the same namespace gets a table of its own
// rather than one it may not open.
std::string Namespace() {
  const char* v = std::getenv("KXDBMAN_NAMESPACE");
  std::string user = "u" + std::to_string(::geteuid());
  if (!v || !*v) return user;
  std::string ns = v;
  return ValidNamespace(ns) ? ns + "-" + user : std::string();
}

bool Alive(Table* t, int p) {
  ProcessEntry& e = t->procs[p];
  if (e.pid == 0) return false;
  if (p == L().self && static_cast<pid_t>(e.pid) == L().pid) return true;
  uint64_t start = 0;
  bool ended = false;
  if (!ProcessStatus(static_cast<pid_t>(e.pid), &start, &ended)) return ::kill(static_cast<pid_t>(e.pid), 0) == 0;
  // A different start time: the pid now belongs to another process.
  return !ended && start == e.startTime;
}

void FreeSlot(Table* t, uint32_t i) {
  Slot& s = t->slots[i];
  if (s.type == kTypeSection) ::shm_unlink(SectionName(i, s.generation).c_str());
  if (s.type == kTypeMutex && !FinishSyncState(&s.sync, kTypeMutex)) {
    s.state.store(kSlotZombie, std::memory_order_release);
    return;
  }
  s.state.store(kSlotDeleted, std::memory_order_release);
}

void DropHolder(Table* t, uint32_t i) {
  Slot& s = t->slots[i];
  if (s.holders > 0) --s.holders;
  if (s.holders == 0 && s.state.load() == kSlotUsed) FreeSlot(t, i);
}

// Takes the waits of an ended process off the objects it waited on.
void DropWaits(Table* t, int p) {
  ProcessEntry& e = t->procs[p];
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    uint16_t n = e.waits[i].exchange(0);
    if (n == 0) continue;
    Slot& s = t->slots[i];
    if (s.state.load() == kSlotUsed && (s.type == kTypeEvent || s.type == kTypeTimer) && !s.sync.manualReset)
      DropWaiters(&s.sync, n);
  }
}

// Releases every handle of an entry whose process has ended.
void CleanProcess(Table* t, int p) {
  ProcessEntry& e = t->procs[p];
  DropWaits(t, p);
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    if (e.refs[i] == 0) continue;
    e.refs[i] = 0;
    DropHolder(t, i);
  }
  e.startTime = 0;
  e.pid = 0;
}

// After a process died holding the table lock: the counts may be half
// updated, so they are rebuilt from the entries of live processes.
void Repair(Table* t) {
  for (uint32_t p = 0; p < kMaxProcesses; ++p) {
    if (t->procs[p].pid != 0 && !Alive(t, static_cast<int>(p))) {
      DropWaits(t, static_cast<int>(p));
      std::memset(t->procs[p].refs, 0, sizeof t->procs[p].refs);
      t->procs[p].startTime = 0;
      t->procs[p].pid = 0;
    }
  }
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    Slot& s = t->slots[i];
    uint32_t state = s.state.load();
    if (state != kSlotUsed && state != kSlotZombie) continue;
    uint32_t holders = 0;
    for (uint32_t p = 0; p < kMaxProcesses; ++p)
      if (t->procs[p].pid != 0 && t->procs[p].refs[i] != 0) ++holders;
    s.holders = holders;
    if (state == kSlotUsed && holders == 0) FreeSlot(t, i);
  }
}

class TableLock {
 public:
  explicit TableLock(Table* t) : t_(t) {
    int r = pthread_mutex_lock(&t_->lock);
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(&t_->lock);
      Repair(t_);
    }
  }
  ~TableLock() { pthread_mutex_unlock(&t_->lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Table* t_;
};

Table* MapTable(uint32_t* error) {
  std::string ns = Namespace();
  if (ns.empty()) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  L().ns = ns;
  std::string name = TableName(ns);
  bool created = true;
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    *error = errno == EACCES ? kErrorAccessDenied : kErrorNotEnoughMemory;
    return nullptr;
  }
  struct stat st;
  if (created) ::fchmod(fd, 0600);
  // A table that is not ours alone (another account made it, or anyone may
  // write it) is refused rather than trusted.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    *error = kErrorAccessDenied;
    return nullptr;
  }
  // The first process lays the table out; the file lock keeps the others
  // out until it has, and goes with a process that dies meanwhile.
  ::flock(fd, LOCK_EX);
  ::fstat(fd, &st);
  bool fresh = st.st_size == 0;
  if (fresh && ::ftruncate(fd, sizeof(Table)) != 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  if (!fresh && static_cast<uint64_t>(st.st_size) != sizeof(Table)) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  void* p = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  Table* t = static_cast<Table*>(p);
  if (fresh || t->magic != kTableMagic) {
    // Zero-filled by the system; only the lock and the words need setting up.
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&t->lock, &a);
    pthread_mutexattr_destroy(&a);
    new (&t->any) SyncState();
    t->version = kTableVersion;
    t->layoutSize = sizeof(Table);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    t->magic = kTableMagic;
  }
  bool ok = t->version == kTableVersion && t->layoutSize == sizeof(Table);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!ok) {
    ::munmap(p, sizeof(Table));
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  return t;
}

// This process's entry, claimed on first use (and again in a forked child).
bool ClaimEntry(Table* t, uint32_t* error) {
  pid_t pid = ::getpid();
  if (L().self >= 0 && L().pid == pid) return true;
  L().pid = pid;
  L().self = -1;
  uint64_t start = StartTime(pid);
  int free = -1;
  for (uint32_t p = 0; p < kMaxProcesses; ++p) {
    if (t->procs[p].pid != 0 && !Alive(t, static_cast<int>(p))) CleanProcess(t, static_cast<int>(p));
    if (t->procs[p].pid == 0 && free < 0) free = static_cast<int>(p);
  }
  if (free < 0) {
    *error = kErrorNotEnoughMemory;
    return false;
  }
  ProcessEntry& e = t->procs[free];
  std::memset(e.refs, 0, sizeof e.refs);
  for (auto& w : e.waits) w.store(0, std::memory_order_relaxed);
  e.startTime = start;
  e.pid = static_cast<uint32_t>(pid);
  L().self = free;
  return true;
}

Table* TheTable(uint32_t* error) {
  Local& l = L();
  if (!l.mapped) {
    l.mapped = true;
    l.table = MapTable(&l.mapError);
    if (l.table) g_mappedWord.store(&l.table->any);
  }
  if (!l.table) *error = l.mapError;
  return l.table;
}

// The table's key for a name, as wine (and Windows in a user's session)
// resolves it: "Global\" is a namespace of its own, "Local\" and no prefix
// are the same one; the prefixes are exact in case, and no other '\' may
// appear. Names have fewer than 260 characters.
bool ObjectKey(const char* name, std::string* key, uint32_t* error) {
  size_t length = std::strlen(name);
  if (length >= kMaxObjectName) {
    *error = kErrorNameTooLong;
    return false;
  }
  const char* rest = name;
  const char* space = "Local\\";
  if (std::strncmp(rest, "Global\\", 7) == 0) {
    rest += 7;
    space = "Global\\";
  } else if (std::strncmp(rest, "Local\\", 6) == 0) {
    rest += 6;
  }
  if (*rest == 0 || std::strchr(rest, '\\')) {
    *error = kErrorPathNotFound;
    return false;
  }
  *key = std::string(space) + rest;
  return true;
}

int Find(Table* t, const char* key, uint32_t hash) {
  for (uint32_t k = 0; k < kMaxObjects; ++k) {
    uint32_t i = (hash + k) % kMaxObjects;
    Slot& s = t->slots[i];
    uint32_t state = s.state.load(std::memory_order_acquire);
    if (state == kSlotFree) return -1;
    if (state == kSlotUsed && s.hash == hash && std::strcmp(s.name, key) == 0) return static_cast<int>(i);
  }
  return -1;
}

int FindRoom(Table* t, uint32_t hash) {
  for (uint32_t k = 0; k < kMaxObjects; ++k) {
    uint32_t i = (hash + k) % kMaxObjects;
    Slot& s = t->slots[i];
    uint32_t state = s.state.load(std::memory_order_acquire);
    if (state == kSlotZombie && FinishSyncState(&s.sync, kTypeMutex)) {
      s.state.store(kSlotDeleted, std::memory_order_release);
      state = kSlotDeleted;
    }
    if (state == kSlotFree || state == kSlotDeleted) return static_cast<int>(i);
  }
  return -1;
}

// Drops the handles of ended processes that still hold the slot, so that an
// object whose every holder is gone is not found again.
void DropDeadHolders(Table* t, uint32_t i) {
  for (uint32_t p = 0; p < kMaxProcesses; ++p) {
    if (static_cast<int>(p) == L().self || t->procs[p].refs[i] == 0) continue;
    if (!Alive(t, static_cast<int>(p))) CleanProcess(t, static_cast<int>(p));
  }
}

bool AddRef(Table* t, uint32_t i, uint32_t* error) {
  uint16_t& r = t->procs[L().self].refs[i];
  if (r == kMaxRefs) {
    *error = kErrorNotEnoughMemory;
    return false;
  }
  if (++r == 1) ++t->slots[i].holders;
  return true;
}

}  // namespace

std::atomic<SyncState*> g_mappedWord{nullptr};

int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string SectionName(uint32_t slot, uint32_t generation) {
  return "/kxdbman-" + L().ns + "-mem" + std::to_string(slot) + "-" + std::to_string(generation);
}

SyncState* NamespaceWord() {
  static SyncState* word = [] {
    std::lock_guard<std::mutex> hold(L().lock);
    uint32_t error = 0;
    Table* t = TheTable(&error);
    if (t) return &t->any;
    static SyncState local{};
    return &local;
  }();
  return word;
}

bool OpenNamed(const char* name, ObjectType type, bool create, SlotInit init, void* context, NamedResult* out,
               uint32_t* error) {
  std::string keyText;
  if (!ObjectKey(name, &keyText, error)) return false;
  const char* key = keyText.c_str();
  std::lock_guard<std::mutex> hold(L().lock);
  Table* t = TheTable(error);
  if (!t) return false;
  TableLock lock(t);
  if (!ClaimEntry(t, error)) return false;
  uint32_t hash = Hash(key);
  int i = Find(t, key, hash);
  if (i >= 0) {
    DropDeadHolders(t, static_cast<uint32_t>(i));
    if (t->slots[i].state.load() != kSlotUsed) i = -1;
  }
  if (i >= 0) {
    Slot& s = t->slots[i];
    if (s.type != type) {
      *error = kErrorInvalidHandle;
      return false;
    }
    if (!AddRef(t, static_cast<uint32_t>(i), error)) return false;
    out->slot = i;
    out->sync = &s.sync;
    out->existed = true;
    out->generation = s.generation;
    out->sectionSize = s.sectionSize;
    return true;
  }
  if (!create) {
    *error = kErrorFileNotFound;
    return false;
  }
  i = FindRoom(t, hash);
  if (i < 0) {
    for (uint32_t p = 0; p < kMaxProcesses; ++p)
      if (t->procs[p].pid != 0 && !Alive(t, static_cast<int>(p))) CleanProcess(t, static_cast<int>(p));
    i = FindRoom(t, hash);
  }
  if (i < 0) {
    *error = kErrorNotEnoughMemory;
    return false;
  }
  Slot& s = t->slots[i];
  s.type = type;
  s.hash = hash;
  s.holders = 0;
  s.generation++;
  s.sectionSize = 0;
  std::snprintf(s.name, sizeof s.name, "%s", key);
  if (!init(&s.sync, static_cast<uint32_t>(i), s.generation, context, error)) return false;
  s.state.store(kSlotUsed, std::memory_order_release);
  if (!AddRef(t, static_cast<uint32_t>(i), error)) {
    FreeSlot(t, static_cast<uint32_t>(i));
    return false;
  }
  out->slot = i;
  out->sync = &s.sync;
  out->existed = false;
  out->generation = s.generation;
  out->sectionSize = s.sectionSize;
  return true;
}

bool TableStatus(struct stat* out) {
  if (L().ns.empty()) return false;
  int fd = ::shm_open(TableName(L().ns).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, out) == 0;
  ::close(fd);
  return ok;
}

void SetSectionSize(uint32_t slot, uint32_t size) { L().table->slots[slot].sectionSize = size; }

void NoteWaiter(int slot, int delta) {
  Table* t = L().table;
  if (!t || slot < 0 || static_cast<uint32_t>(slot) >= kMaxObjects || L().self < 0) return;
  std::atomic<uint16_t>& n = t->procs[L().self].waits[slot];
  if (delta > 0)
    n.fetch_add(1);
  else
    n.fetch_sub(1);
}

void DropDeadWaiters(int slot) {
  std::lock_guard<std::mutex> hold(L().lock);
  Table* t = L().table;
  if (!t || slot < 0 || static_cast<uint32_t>(slot) >= kMaxObjects) return;
  TableLock lock(t);
  for (uint32_t p = 0; p < kMaxProcesses; ++p) {
    if (static_cast<int>(p) == L().self || t->procs[p].waits[slot].load() == 0) continue;
    if (!Alive(t, static_cast<int>(p))) CleanProcess(t, static_cast<int>(p));
  }
}

void CloseNamed(int slot) {
  std::lock_guard<std::mutex> hold(L().lock);
  Table* t = L().table;
  if (!t || slot < 0 || static_cast<uint32_t>(slot) >= kMaxObjects) return;
  TableLock lock(t);
  if (L().self < 0 || L().pid != ::getpid()) return;
  uint16_t& r = t->procs[L().self].refs[slot];
  if (r == 0) return;
  if (--r == 0) DropHolder(t, static_cast<uint32_t>(slot));
}

}  // namespace posix
}  // namespace kxp
