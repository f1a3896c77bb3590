// The traced mutex that every lock of the library uses: a named or unnamed
// kernel mutex with a count of the locks not yet unlocked, and optional lock
// records to the debugger output or to an ini file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sync.h"

class KX_Mutex {
 public:
  // Creates or opens the mutex through kx::CreateNamedMutex; a failure leaves
  // handle null and the system error in createError. Tracing starts off.
  KX_Mutex(bool initiallyOwned, const char* name, const kxp::SecurityAttributes* attributes, bool global);
  // Closes the handle; a mutex still held is not released.
  virtual ~KX_Mutex();

  // limitMs: milliseconds, -1 without limit. 1 when taken, 0 when not.
  virtual int Lock(int32_t limitMs);
  // 1 when released; 0 (nothing released) without a counted lock.
  virtual int Unlock();
  // To the debugger output, or into traceFile: one key per thread holding its
  // latest line, in section traceTag.
  virtual void WriteTrace(uint32_t threadId, const char* text);

  // A new mutex on the heap (null when memory runs out); the caller deletes it.
  static KX_Mutex* Alloc(bool initiallyOwned, const char* name, const kxp::SecurityAttributes* attributes,
                         bool global);

  // tag null: "Unknow"; file null: the debugger output.
  void EnableTrace(const char* tag, const char* file);

  KX_Mutex(const KX_Mutex&) = delete;
  KX_Mutex& operator=(const KX_Mutex&) = delete;

  // The kernel mutex guards the two counts: only its holder changes them.
  int32_t traceOn = 0;
  int32_t lockCount = 0;
  uint32_t ownerThread = 0;
  uint32_t createError = 0;
  kxp::Handle handle = nullptr;
  std::string name;      // as used, with the global prefix when one was added
  std::string traceTag;  // also the ini section of trace records
  std::string traceFile;

 private:
  int Wait(int32_t limitMs);
};
