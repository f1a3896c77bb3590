/*
 * Reads dates, clips and media paths from a database opened read-only. Open loads it and takes its
 * header mutex, which stays locked until the session is destroyed; Dates, Clips and FullPath come
 * back empty unless Open succeeded. Clips and FullPath first select a date in the shared db_, so
 * they also affect code that works through db(). OpenFolder leaves open_ false, so its view has to
 * be read through db().
 */
#include "read_session.h"

#include <cstdio>
#include <cstdlib>

namespace kxdb {

namespace {

// Leading digits of name[from, from + n), as the exports read them.
int NumberAt(const std::string& name, size_t from, size_t n) {
  // Stops at the first non-digit or at the end of the name and gives 0 when no digit is found.
  // Nine digits still fit an int.
  int value = 0;
  for (size_t i = from; i < from + n && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') break;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

bool Answers(const EventItem2& item, const std::string& date) {
  return kx::IsCountedStatus(item.status) && item.fileName.compare(0, date.size(), date) == 0;
}

}  // namespace

// Set here so that it holds before either Open or OpenFolder uses db_.
ReadSession::ReadSession() { db_.forceReadOnly = 1; }

ReadSession::~ReadSession() {
  // The mutex is reached through db_, so it is unlocked before the database is closed.
  if (open_ && db_.headerMutex) db_.headerMutex->Unlock();
  db_.CloseDatabase();
}

bool ReadSession::Open(const std::string& libraryPath) {
  if (!db_.OpenDatabase(libraryPath.c_str(), 0, nullptr) || !db_.headerMutex ||
      !db_.headerMutex->Lock(CLogDBM::kWaitForever)) {
    db_.CloseDatabase();
    return false;
  }
  open_ = true;
  return true;
}

bool ReadSession::OpenFolder(const std::string& folder, const std::string& from, const std::string& to) {
  const char* folders[] = {folder.c_str()};
  // Keeping the files' protection is what keeps the view from touching
  // their attributes.
  return db_.OpenFromFolders(1, 0, 1, folders, from.empty() ? nullptr : from.c_str(),
                             to.empty() ? nullptr : to.c_str()) != 0;
}

std::vector<std::string> ReadSession::Dates() {
  std::vector<std::string> dates;
  if (!open_) return dates;
  for (size_t i = 0; i < db_.MonthCount(); ++i) {
    const KX_DateInfo& e = db_.Month(i);
    if (!e.complete) continue;
    // The month is copied by length, six characters. "202310" with day 26 becomes 202310 * 100 +
    // 26 = 20231026.
    const int month = std::atoi(std::string(e.month, 6).c_str());
    for (int d = 1; d <= 31; ++d)
      if (e.dayOffset[d - 1]) {
        char text[16];
        std::snprintf(text, sizeof text, "%08d", month * 100 + d);
        dates.push_back(text);
      }
  }
  return dates;
}

std::vector<ReadSession::Clip> ReadSession::Clips(const std::string& date, int kind) {
  std::vector<Clip> clips;
  if (!open_ || date.size() != 8 || !db_.Set_String_Of_Select_Date(date.c_str(), 0)) return clips;
  for (size_t i = 0; i < db_.ItemCount(kind); ++i) {
    const EventItem2* item = db_.GetItem(kind, int(i), 0);
    if (!item || !Answers(*item, date)) continue;
    char key[32];
    // For "20231026081512001" NumberAt gives 81512001, and %09d restores the leading zero, so the
    // key ends in 081512001.
    std::snprintf(key, sizeof key, "%s%09d", date.c_str(), NumberAt(item->fileName, 8, 9));
    clips.push_back(Clip{key, item->fileSize});
  }
  return clips;
}

std::string ReadSession::FullPath(const std::string& key, int kind) {
  // With fewer than nine characters, key.size() - 9 below would wrap around.
  if (!open_ || key.size() < 9 || !db_.Set_String_Of_Select_Date(key.c_str(), 0)) return std::string();
  const std::string name = db_.fromDate + key.substr(key.size() - 9);
  const int index = db_.FindItem(kind, name.c_str(), 0, -1);
  EventItem2* item = index >= 0 ? db_.GetItem(kind, index, 0) : nullptr;
  // The whole name is compared again, so an index that leads to another clip gives no path.
  if (!item || item->fileName != name) return std::string();
  item->ComposeFullFileName();
  return item->fullFileName;
}

}  // namespace kxdb
