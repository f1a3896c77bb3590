// Files held in this process's memory under a Windows path of their own. The
// fuzz programs feed the readers thousands of inputs a second; a path put
// here opens through File::Open (any case) as if it were on disk, without a
// system call. Only the file object knows such a path: status, attribute and
// folder queries by name still ask the file system. No sharing modes between
// opens of one memory file; range locks exclude each other as on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxp {

struct FileError;

// Holds at most this many bytes; a write or length beyond it fails as a full disk.
constexpr uint64_t kMemoryFileLimit = uint64_t(1) << 30;

// Puts (or replaces) the bytes under path; later opens see them.
void PutMemoryFile(const std::string& path, const void* data, size_t size);
// The bytes as they are now; false when path names no memory file.
bool GetMemoryFile(const std::string& path, std::vector<uint8_t>* bytes);
// False when path names no memory file. Opens keep their bytes until closed.
bool RemoveMemoryFile(const std::string& path);

// One open of a memory file, as File holds it.
class MemoryOpen {
 public:
  struct Data;
  MemoryOpen(std::shared_ptr<Data> data, uint32_t flags);
  ~MemoryOpen();
  MemoryOpen(const MemoryOpen&) = delete;
  MemoryOpen& operator=(const MemoryOpen&) = delete;

  // Whether path names a memory file; cheap when there is none at all.
  static bool Names(const std::string& path);
  // The open for File::Open, or null with *err (not found, bad flags).
  static MemoryOpen* Open(const std::string& path, uint32_t flags, FileError* err);

  bool Read(void* buffer, uint32_t size, uint32_t* done, FileError* err);
  // A read at offset that leaves the position where it was.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done, FileError* err);
  // Memory files have no identity on a volume.
  bool GetIdentity(FileError* err);
  bool Write(const void* buffer, uint32_t size, FileError* err);
  bool Seek(int64_t offset, int origin, uint64_t* position, FileError* err);
  bool GetPosition(uint64_t* position, FileError* err);
  bool GetLength(uint64_t* length, FileError* err);
  bool SetLength(uint64_t length, FileError* err);
  bool Flush(FileError* err);
  bool LockRange(uint64_t position, uint64_t count, FileError* err);
  bool UnlockRange(uint64_t position, uint64_t count, FileError* err);

 private:
  std::shared_ptr<Data> data_;
  uint32_t flags_;
  uint64_t position_ = 0;
};

}  // namespace kxp
