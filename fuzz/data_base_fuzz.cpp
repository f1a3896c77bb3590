// The database session over a damaged file: open it as the query API does,
// then the date and clip queries (month entries, dates, clips of a date,
// ranges, full paths, appended records). A file whose header agrees with
// its length is only read, so it must come out byte for byte as it went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "db/data_base.h"
#include "db/event_record.h"
#include "platform/memory_file.h"
#include "platform/process.h"

namespace {

// The bytes as they stand after the session is done with them.
std::vector<uint8_t> ReadBack(const std::string& path) {
  std::vector<uint8_t> bytes;
  kxp::GetMemoryFile(path, &bytes);
  return bytes;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsDate(const std::string& d) {
  if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return false;
  const int y = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 100 || m < 1 || m > 12 || day < 1 || day > kDays[m - 1]) return false;
  return m != 2 || day < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

// What the query exports do with a date: select it, count and list its
// clips, compose the path of one.
void QueryDate(KX_DataBase& s, const std::string& day, int reload) {
  if (!s.Set_String_Of_Select_Date(day.c_str(), reload)) return;
  for (int kind = 0; kind < 2; ++kind) {
    const size_t n = s.ItemCount(kind);
    for (size_t i = 1; i < n; ++i) Check(s.GetItem(kind, int(i - 1), 0)->fileName <= s.GetItem(kind, int(i), 0)->fileName);
    const int first = s.FindItem(kind, day.c_str(), 0, -1);
    if (first < 0) continue;
    EventItem2* item = s.GetItem(kind, first, 1);
    if (item) {
      Check(item->fileName.compare(0, 8, day) >= 0);
      const int again = s.FindItem(kind, item->fileName.c_str(), 0, -1);
      Check(again >= 0);
      EventItem2 copy;
      s.GetItemCopy(&copy, kind, again);
      copy.ComposeFullFileName();
    }
    s.GetItem(kind, int(n), 2);
    s.FindItemFrom(day.c_str(), first, kind);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The lock-trace setting is read from the module folder at every open; a
  // folder on a drive mapped nowhere answers "off" without a file search.
  static const bool moduleFolder = (kx::SetModuleFolder("M:\\fuzz\\"), true);
  (void)moduleFolder;
  // A header with the backup data offset makes it a backup database.
  const bool backup = size >= 32 && data[28] == 0x24 && data[29] == 0x01 && data[30] == 0 && data[31] == 0;
  // The channel, and so the header mutex, is the process's own: parallel
  // jobs do not wait for each other.
  const std::string name = std::string(backup ? "BACKUP" : "CAM") + std::to_string(7 + kxp::CurrentProcessId() % 9000) + ".DB";
  const std::string windows = "Y:\\" + name;
  kxp::PutMemoryFile(windows, data, size);
  bool readOnly = false;
  if (size >= 32) {
    const kx::DbHeader h = kx::DecodeDbHeader(data);
    readOnly = kx::CheckHeaderLength(h, size, backup).consistent;
  }

  {
    KX_DataBase s;
    s.OpenDatabase(windows.c_str(), size % 2, nullptr);
    std::vector<std::string> days;
    for (size_t i = 0; i < s.MonthCount() && i < 48; ++i) {
      if (i) Check(std::strncmp(s.Month(i - 1).month, s.Month(i).month, 6) < 0);
      s.ListDays(int(i), &days);
      std::string first, last;
      s.GetFirstDayOfMonth(int(i), &first);
      s.GetLastDayOfMonth(int(i), &last);
    }
    for (const std::string& d : days) Check(IsDate(d));
    if (!days.empty() && s.OpenForUse(-1, 0)) {
      // The file searches: a day found lies in the file, on a record.
      const int64_t at = s.SearchDay(days.front().c_str(), 0, s.fileLength);
      Check(at < 0 || (uint64_t(at) < s.fileLength && (uint64_t(at) - kx::EffectiveDataOffset(s.header.dataOffset)) % 352 == 0));
      KX_DateInfo entry;
      if (s.SearchMonth(days.back().c_str(), &entry, 0, int64_t(s.header.recordCount)))
        Check(std::strncmp(entry.month, days.back().c_str(), 6) == 0);
      s.CloseLogDB();
    }
    // The first and last days: each selection loads the file again.
    for (size_t i = 0; i < days.size(); ++i) {
      if (i == 1 && days.size() > 2) i = days.size() - 1;
      QueryDate(s, days[i], 0);
      s.FindLoadStart(days[i].c_str(), nullptr);
    }
    // The reloads and ranges load the file whole again: each for one input
    // in three.
    if (!days.empty() && size % 3 == 0) {
      QueryDate(s, days.back(), 1);
      s.Set_String_Of_Select_Date(days.front().c_str(), days.back().c_str(), 1);
      s.Set_String_Of_Select_Date(std::atoi(days.front().c_str()), std::atoi(days.back().c_str()), 0);
      s.ListDaysOfMonth(days.front().c_str(), &days);
      s.Check_Newest_DBFile_Is_Created(days.back().c_str());
    }
    if (size % 3 == 1) {
      QueryDate(s, "20070315", 1);
      s.Set_String_Of_Select_Date("19991231", "20991231", 1);
      s.Check_Newest_DBFile_Is_Created(nullptr);
    }
    s.CloseDatabase();
  }

  if (readOnly) Check(ReadBack(windows) == std::vector<uint8_t>(data, data + size));
  return 0;
}
