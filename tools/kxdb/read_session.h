// The library's database session opened so that it never writes: every
// open is read-only, and a header that disagrees with the file's length is
// corrected in memory only. The answers are those the query exports give the
// suite's programs (which correct such a header on the disk instead). Every
// command that only reads opens its database through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/data_base.h"

namespace kxdb {

class ReadSession {
 public:
  ReadSession();
  ~ReadSession();
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;

  // Opens and loads the database (Windows form); false when the library
  // cannot. The caller holds the database's lock.
  bool Open(const std::string& libraryPath);

  struct Clip {
    std::string key;  // the date and the nine digits after it, as the exports answer
    uint32_t size = 0;
  };
  // YYYYMMDD of every day with recordings.
  std::vector<std::string> Dates();
  // The clips of date (YYYYMMDD) of kind 0 (ordinary) or 1 (daylight-saving).
  std::vector<Clip> Clips(const std::string& date, int kind);
  // The media file of clip key; empty when there is no such clip.
  std::string FullPath(const std::string& key, int kind);

  // A view of the clips of the media files below folder (Windows form), of
  // the day folders from..to (YYYYMMDD, both or neither); nothing is
  // written, protection is read as the files carry it. False when none.
  bool OpenFolder(const std::string& folder, const std::string& from, const std::string& to);

  // The session itself, for the queries above it has no wrapper for (the
  // timeline, neighbouring clips, a view's clips). Opened as above.
  KX_DataBase& db() { return db_; }

 private:
  KX_DataBase db_;
  bool open_ = false;
};

}  // namespace kxdb
