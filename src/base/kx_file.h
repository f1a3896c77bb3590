// The library's file object: never throws, traces every failure, and
// brackets each access with the caller's optional drive lock so that a
// storage manager can keep the drive mounted while the library touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/kx_file_base.h"

// The caller's drive-lock interface, as its vtable is laid out by the
// caller's compiler: slot 0 a scalar-deleting destructor, then the caller's
// other operations, the read-side lock in the fifth entry and the
// write-side lock in the sixth. on is 1 before an access and 0 after it.
class KX_DriveLock {
 public:
  virtual void* Destroy(unsigned flags) { return this; }
  virtual int Operation1() { return 0; }
  virtual int Operation2() { return 0; }
  virtual int Operation3() { return 0; }
  virtual int LockForRead(const char* drive, int on) = 0;
  virtual int LockForWrite(const char* drive, int on) = 0;

 protected:
  ~KX_DriveLock() = default;  // callers own their objects
};

class KX_File : public KX_FileBase {
 public:
  explicit KX_File(KX_DriveLock* lock = nullptr);
  ~KX_File() override;

  uint64_t GetPosition() const override;
  std::string GetFileName() const override;
  std::string GetFileTitle() const override;
  std::string GetFilePath() const override;
  // A seek from the beginning becomes one from the current position when
  // that is the shorter way; a relative seek of 0 only reports the position.
  // Answers the new position, 0 on failure.
  uint64_t Seek(int64_t offset, unsigned from) override;
  uint64_t GetLength() const override;
  // The byte count, 0 on failure.
  unsigned Read(void* buffer, unsigned count) override;
  void Write(const void* buffer, unsigned count) override;
  void Close() override;

  virtual int Open(const char* name, unsigned flags);
  virtual int Open(const wchar_t* name, unsigned flags, KX_DriveLock* lock);
  virtual int Open(const char* name, unsigned flags, KX_DriveLock* lock);
  // 1 when at least one byte was read; *read (when given) the count.
  virtual int ReadBuf(void* buffer, unsigned size, unsigned* read);
  // 1 only when exactly size bytes were read.
  virtual int ReadExact(void* buffer, unsigned size);
  // 1 only when exactly size bytes were read at offset (one positional
  // read; the position afterwards is unspecified).
  int ReadExactAt(uint64_t offset, void* buffer, unsigned size);
  // 1 only when all size bytes were written.
  virtual int WriteBuf(const void* buffer, unsigned size);
  virtual void SeekToBegin();
  virtual uint64_t SeekToEnd();
  // Seek, then read or write size bytes only when the file is then at
  // expected.
  virtual int SeekAndRead(int64_t position, uint64_t expected, unsigned origin, unsigned size, void* buffer);
  virtual int SeekAndWrite(int64_t position, uint64_t expected, unsigned origin, unsigned size,
                           const void* buffer);

  int lastError = 0;                 // cause of the last failed write
  KX_DriveLock* driveLock = nullptr;  // borrowed
  std::string drive;                 // first character of the opened name
  KX_FileException openError;        // cause of the last failed open

 private:
  class ReadSide;
  class WriteSide;
  // The seek itself; false when it failed.
  bool SeekChecked(int64_t offset, unsigned from, uint64_t* position);
};

namespace kx {

// The framework's status of a file by name.
int SetStatus(const char* name, const KX_FileStatus& status);
int GetStatus(const char* name, KX_FileStatus& status);

// Standard information of a file (times local).
struct FileAttributeData {
  uint32_t attributes = 0;
  kxp::SysTime creationTime{};
  kxp::SysTime lastAccessTime{};
  kxp::SysTime lastWriteTime{};
  uint64_t size = 0;
};

// The system's answers: 1 / 0, attributes or 0xFFFFFFFF.
int SetFileAttributesA(const char* name, uint32_t attributes);
uint32_t GetFileAttributesA(const char* name);
int GetFileAttributesExA(const char* name, FileAttributeData* data);

// The shell's silent delete (files, and folders with their contents), then
// the plain delete when that fails. 1 when either deleted it.
int DeleteFile(const char* name);
int DeleteFile(const wchar_t* name);

// 1 when a directory search for the name or pattern finds anything.
int FileIsExist(const char* nameOrPattern);

// Makes folder current (the result); with restore the previous current
// folder becomes current again. The previous folder goes to previous, cut to
// size - 1 characters.
int ProbeFolder(const char* folder, int restore, unsigned size, char* previous);

// The recorder appends with its database share-exclusive for a few tens of
// milliseconds (75 ms the longest seen) and without the header mutex: a file
// operation refused by that sharing is tried again, every 5 ms, until
// budgetMs have passed. attempt answers success and sets the system error
// code of a failure; any error but a sharing violation ends at once.
constexpr uint32_t kSharingWaitMs = 2000;
bool RetryWhileShared(uint32_t budgetMs, const std::function<bool(uint32_t& osError)>& attempt);

// KX_File::Open under RetryWhileShared.
bool OpenWhenShared(KX_File& file, const std::string& name, unsigned flags, KX_DriveLock* lock,
                    uint32_t budgetMs = kSharingWaitMs);

}  // namespace kx
