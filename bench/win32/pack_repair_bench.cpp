// Under wine: the pack of a database with half of its records deleted beside
// CopyFileA of the same file, and the repair of a channel's clips beside
// listing them with FindFirstFileA and reading each one's closing tag chunk
// once with ReadFile. The baselines call Win32 directly, which is the point.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/event_record.h"
#include "maintenance/pack_db_process.h"
#include "maintenance/repair_db_process.h"
#include "timing_harness.h"

namespace {

// Must stay even: the header's active count is kRecords / 2, while the loop in MakeDatabase gives
// status 1 to the odd indices.
constexpr int kRecords = 200000;
constexpr int kClips = 2000;

// The process id keeps two runs at the same time out of each other's files. The result ends in a
// backslash, so callers append file names directly.
std::string Folder() {
  char temp[MAX_PATH] = {0};
  GetTempPathA(sizeof temp, temp);
  std::string f = std::string(temp) + "kxbench-pack-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(f.c_str(), nullptr);
  return f;
}

// The text has a fixed width of 17 digits, so string order is time order. Time(1500) is day 1,
// minute 60, and gives "20070302010000001".
std::string Time(int64_t minutes) {
  // March 2007, one clip a minute; days past 28 roll into April.
  int64_t day = minutes / 1440, minute = minutes % 1440;
  // Each month gets 28 days, so no day number is ever invalid: day 27 is March 28 and day 28 is
  // April 1. The month stays within 12 for the first 280 days; the last record, minute 199999,
  // falls on July 27.
  int month = 3 + static_cast<int>(day / 28), dayOfMonth = 1 + static_cast<int>(day % 28);
  char text[32];
  std::snprintf(text, sizeof text, "2007%02d%02d%02d%02d00001", month, dayOfMonth, static_cast<int>(minute / 60),
                static_cast<int>(minute % 60));
  return text;
}

// Writes everything in one call, so size must fit in a DWORD. A short write counts as a failure.
bool WriteAll(const std::string& path, const void* data, size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
  CloseHandle(h);
  return ok;
}

// Builds the whole file in memory: the header, then record i at kDbHeaderSize + i *
// kEventRecordSize. Names rise by a minute per record, so the records lie in time order.
void MakeDatabase(const std::string& path) {
  std::vector<uint8_t> bytes(kx::kDbHeaderSize + static_cast<size_t>(kRecords) * kx::kEventRecordSize);
  kx::DbHeader h = kx::NewDbHeader(false);
  h.recordCount = kRecords;
  h.activeCount = kRecords / 2;
  kx::EncodeDbHeader(h, bytes.data());
  for (int i = 0; i < kRecords; ++i) {
    kx::EventRecord r;
    // Statuses alternate, so live and deleted records are interleaved through the file, 100000 of
    // each.
    r.status = i % 2 ? 1 : 0;
    r.fileName = Time(i);
    r.folder = "D:\\REC\\CAM01\\0315\\";
    kx::EncodeEventRecord(r, bytes.data() + kx::kDbHeaderSize + static_cast<size_t>(i) * kx::kEventRecordSize);
  }
  WriteAll(path, bytes.data(), bytes.size());
}

}  // namespace

int main() {
  const std::string folder = Folder();
  const std::string master = folder + "master.bin", db = folder + "Cam1.db", copy = folder + "copy.bin";
  MakeDatabase(master);

  KX_PackDBProcess pack;
  pack.Init();
  // Three runs of about half a second each; the median is the middle one.
  kxbench::Result copyFile = kxbench::Measure(
      "CopyFileA of the database", [&](int64_t n) {
        for (int64_t i = 0; i < n; ++i) CopyFileA(master.c_str(), copy.c_str(), FALSE);
      },
      3, 500);
  kxbench::Result packed = kxbench::Measure(
      "pack, half deleted (with its restore copy)", [&](int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
          // Each pack must start from the half-deleted file, or later iterations would measure one
          // already packed. This copy is timed too, so a ratio of 3 means the pack itself costs
          // about two plain copies.
          CopyFileA(master.c_str(), db.c_str(), FALSE);
          KX_PandRWorkContext context;
          context.request.channel = 1;
          // The request carries the folder and channel 1, with no file name; the database copied
          // above lies in that folder as Cam1.db.
          std::snprintf(context.request.folder, sizeof context.request.folder, "%s", folder.c_str());
          pack.Run(&context);
        }
      },
      3, 500);

  // Clips: ten day folders under the channel folder.
  const std::string recording = folder + "REC\\";
  // CreateDirectoryA makes one level at a time, so the parents come first.
  CreateDirectoryA(recording.c_str(), nullptr);
  CreateDirectoryA((recording + "Cam01").c_str(), nullptr);
  std::string clip(4096, 'v');
  for (int i = 0; i < kClips; ++i) {
    std::string time = Time(i);
    // Characters 4 to 7 are month and day. At one clip a minute, 2000 clips put 1440 in 0301 and
    // 560 in 0302.
    std::string day = recording + "Cam01\\" + time.substr(4, 4) + "\\";
    // For later clips of the same day this call fails because the folder exists, which does no
    // harm.
    CreateDirectoryA(day.c_str(), nullptr);
    WriteAll(day + "Event" + time + ".avi", clip.data(), clip.size());
  }
  const std::string repairDb = folder + "Cam1.db";
  // One operation is a full pass over all the clips, so the printed time is per pass and not per
  // clip.
  kxbench::Result listed = kxbench::Measure(
      "FindFirstFileA listing + one tag read each", [&](int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
          WIN32_FIND_DATAA days;
          HANDLE d = FindFirstFileA((recording + "Cam01\\*.*").c_str(), &days);
          if (d == INVALID_HANDLE_VALUE) continue;
          do {
            // In a do-while, continue jumps to the condition, so FindNextFileA still advances. The
            // dot test drops "." and "..".
            if (!(days.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || days.cFileName[0] == '.') continue;
            std::string day = recording + "Cam01\\" + days.cFileName + "\\";
            WIN32_FIND_DATAA e;
            HANDLE f = FindFirstFileA((day + "*.avi").c_str(), &e);
            if (f == INVALID_HANDLE_VALUE) continue;
            do {
              HANDLE h = CreateFileA((day + e.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
              if (h == INVALID_HANDLE_VALUE) continue;
              char tag[64];
              DWORD got = 0;
              // Places the read on the last 64 bytes: offset 4032 in a 4096-byte clip.
              SetFilePointer(h, -64, nullptr, FILE_END);
              ReadFile(h, tag, sizeof tag, &got, nullptr);
              CloseHandle(h);
            } while (FindNextFileA(f, &e));
            FindClose(f);
          } while (FindNextFileA(d, &days));
          FindClose(d);
        }
      },
      3, 500);
  KX_RepairDBProcess repair;
  repair.Init();
  kxbench::Result repaired = kxbench::Measure(
      "repair of the channel", [&](int64_t n) {
        // Nothing is restored between iterations: each repair starts from what the one before left
        // in the folder, and the first from the last pack's Cam1.db.
        for (int64_t i = 0; i < n; ++i) {
          KX_PandRWorkContext context;
          context.request.channel = 1;
          std::snprintf(context.request.folder, sizeof context.request.folder, "%s", folder.c_str());
          // This is the root above Cam01, not the channel folder itself.
          context.folders = {recording};
          repair.Run(&context);
        }
      },
      3, 500);

  std::printf("%d records, %d clips\n", kRecords, kClips);
  kxbench::PrintHeader();
  // A null baseline prints "-" for the ratio. The other rows divide their median by that of the
  // row above.
  kxbench::Print(copyFile, nullptr);
  kxbench::Print(packed, &copyFile);
  kxbench::Print(listed, nullptr);
  kxbench::Print(repaired, &listed);
  (void)repairDb;
  return 0;
}
