// A process-local critical section (recursive, like the system's) and the
// scoped lock that enters it.
#pragma once

#include <mutex>

class KX_CriticalSection {
 public:
  KX_CriticalSection() = default;
  virtual ~KX_CriticalSection() = default;
  KX_CriticalSection(const KX_CriticalSection&) = delete;
  KX_CriticalSection& operator=(const KX_CriticalSection&) = delete;

  // A thread may enter again while inside; every Enter needs its own Leave before other threads
  // can get in.
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class KX_CriticalSectionLock {
 public:
  // Keeps a reference, so the section must outlive the lock. The destructor leaves on an exception
  // too.
  explicit KX_CriticalSectionLock(KX_CriticalSection& section) : section_(section) { section_.Enter(); }
  ~KX_CriticalSectionLock() { section_.Leave(); }
  // A copy would leave twice for one Enter.
  KX_CriticalSectionLock(const KX_CriticalSectionLock&) = delete;
  KX_CriticalSectionLock& operator=(const KX_CriticalSectionLock&) = delete;

 private:
  KX_CriticalSection& section_;
};
