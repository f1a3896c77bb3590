// An event database as the tool meets it: found by path, recognised by its
// name and header, guarded by the header mutex every process of the suite
// shares (taken with a time limit, so the tool never hangs behind a
// recorder), and read without writing a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/kx_mutex.h"
#include "db/event_record.h"

namespace kxdb {

// A command's failure: exit code (kExit...), a short kind for scripts and
// the message for people.
struct Failure {
  int code = 0;
  std::string kind;
  std::string message;
  bool failed() const { return code != 0; }
};

Failure MakeFailure(int code, const std::string& message);

class DatabaseFile {
 public:
  DatabaseFile() = default;
  ~DatabaseFile();
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // Finds the file and takes its header mutex, waiting up to waitMs; when
  // it has to wait it says so once on `notice`. Fails for a missing file,
  // a folder, a name that is not a channel's database, a lock not had.
  Failure Open(const std::string& typed, int waitMs, std::ostream& notice);
  // Reads the header and, with records, every whole record; fails for a
  // file that is not an event database. Needs the lock.
  Failure Read(bool records);
  // Lets the other processes in again; the content read stays.
  void Unlock();

  const std::string& path() const { return path_; }        // Windows form
  const std::string& display() const { return display_; }  // as the user reads it
  const kx::DbPathInfo& info() const { return info_; }
  bool isBackup() const { return info_.isBackup; }

  uint64_t length() const { return length_; }
  bool hasHeader() const { return hasHeader_; }  // false for an empty file
  const kx::DbHeader& header() const { return header_; }
  // The header compared with the length, as the library would correct it.
  const kx::HeaderLengthCheck& lengthCheck() const { return lengthCheck_; }
  const std::string& channelName() const { return channelName_; }
  // Whole records from the data offset to the end of the file.
  size_t recordCount() const { return records_.size() / kx::kEventRecordSize; }
  const uint8_t* record(size_t i) const { return records_.data() + i * kx::kEventRecordSize; }
  // File offset of record i.
  uint64_t recordOffset(size_t i) const { return dataOffset_ + i * kx::kEventRecordSize; }

  static std::string RoleName(int role);
  static std::string KindName(const kx::DbPathInfo& info);

 private:
  std::string path_, display_;
  kx::DbPathInfo info_;
  std::unique_ptr<KX_Mutex> lock_;
  bool locked_ = false;
  uint64_t length_ = 0;
  bool hasHeader_ = false;
  kx::DbHeader header_;
  kx::HeaderLengthCheck lengthCheck_;
  std::string channelName_;
  uint64_t dataOffset_ = kx::kDbDataOffset;
  std::vector<uint8_t> records_;
};

}  // namespace kxdb
