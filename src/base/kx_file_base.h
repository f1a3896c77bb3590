// The framework's file class: a file handle with its name and close-on-delete
// flag. Open answers by result and fills an error record; every other failing
// operation throws KX_FileException, which KX_File and the AVI repair catch.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"

// The framework's file-exception record.
struct KX_FileException {
  int cause = kxp::kCauseNone;
  int32_t osError = -1;
  std::string fileName;

  void Clear() {
    cause = kxp::kCauseNone;
    osError = -1;
    fileName.clear();
  }
};

// The framework's file status; times are local.
struct KX_FileStatus {
  kxp::SysTime creationTime{};
  kxp::SysTime modificationTime{};
  kxp::SysTime accessTime{};
  uint64_t size = 0;
  uint32_t attributes = 0;
  std::string fullName;
};

class KX_FileBase {
 public:
  // Open flags and seek origins of the framework.
  enum : unsigned {
    modeRead = kxp::kModeRead,
    modeWrite = kxp::kModeWrite,
    modeReadWrite = kxp::kModeReadWrite,
    shareCompat = kxp::kShareCompat,
    shareExclusive = kxp::kShareExclusive,
    shareDenyWrite = kxp::kShareDenyWrite,
    shareDenyRead = kxp::kShareDenyRead,
    shareDenyNone = kxp::kShareDenyNone,
    modeNoInherit = kxp::kModeNoInherit,
    modeCreate = kxp::kModeCreate,
    modeNoTruncate = kxp::kModeNoTruncate,
    typeText = kxp::kTypeText,
    typeBinary = kxp::kTypeBinary,
  };
  // Seek origins. There is no plain "end": readers deriving from this and
  // from a time span have an end member of their own.
  enum SeekPosition : unsigned { begin = 0, current = 1, fromBegin = 0, fromCurrent = 1, fromEnd = 2 };

  KX_FileBase();
  virtual ~KX_FileBase();
  KX_FileBase(const KX_FileBase&) = delete;
  KX_FileBase& operator=(const KX_FileBase&) = delete;

  virtual uint64_t GetPosition() const;
  // Name with extension, name without extension, full path.
  virtual std::string GetFileName() const;
  virtual std::string GetFileTitle() const;
  virtual std::string GetFilePath() const;
  virtual void SetFilePath(const std::string& path);
  // False with *error filled (when given) on failure; never throws.
  virtual bool Open(const char* name, unsigned flags, KX_FileException* error = nullptr);
  virtual uint64_t Seek(int64_t offset, unsigned from);
  // Leaves the position at the new length.
  virtual void SetLength(uint64_t length);
  virtual uint64_t GetLength() const;
  virtual unsigned Read(void* buffer, unsigned count);
  // Up to count bytes at offset; the position afterwards is unspecified.
  unsigned ReadAt(uint64_t offset, void* buffer, unsigned count);
  // False when it cannot be told; never throws.
  bool GetIdentity(kxp::FileIdentity* identity) const { return file_.GetIdentity(identity, nullptr); }
  virtual void Write(const void* buffer, unsigned count);
  virtual void LockRange(uint64_t position, uint64_t count);
  virtual void UnlockRange(uint64_t position, uint64_t count);
  // Closes without reporting failures.
  virtual void Abort();
  virtual void Flush();
  virtual void Close();

  bool IsOpen() const { return file_.IsOpen(); }

  // Status by name: false when there is no such file (never throws for that).
  static bool GetStatus(const char* name, KX_FileStatus& status);
  // Sets the times that are given (year not 0) and the attributes; throws.
  static void SetStatus(const char* name, const KX_FileStatus& status);

 protected:
  [[noreturn]] void Throw(const kxp::FileError& e) const;

  mutable kxp::File file_;  // queries that do not change the object still call the system
  bool closeOnDelete_ = false;
  std::string fileName_;  // full path of the open file
};
