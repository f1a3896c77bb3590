/*
 * Keeps the pack and repair reports and the last check times as text files in one folder derived
 * from the database folder. All paths start from ServiceFolder, so both kinds of file lie side by
 * side and are told apart by ReportKind. No state is held in memory: each call works out its paths
 * anew, and the two writers create the folder when it is missing. No function returns an error to
 * its caller. ChannelListText stands apart and only formats two bit masks.
 */
#include "maintenance/service_files.h"

#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace kx {
namespace {

const char* InfoFileName(ReportKind kind) { return kind == ReportKind::kPack ? "PackInfors.ini" : "RepairInfors.ini"; }

// An empty folder stays empty, so the service folder then becomes the relative path "Database\".
std::string WithBackslash(const std::string& folder) {
  if (!folder.empty() && folder.back() != '\\') return folder + "\\";
  return folder;
}

// A plain file of that name does not count as the folder, and the callers then try to create the
// folder.
bool FolderExists(const std::string& folder) {
  kxp::FileError err;
  uint32_t attributes = kxp::GetAttributes(folder, &err);
  return attributes != kxp::kInvalidAttributes && (attributes & kxp::kAttrDirectory) != 0;
}

}  // namespace

std::string ServiceFolder(const std::string& databaseFolder) { return WithBackslash(databaseFolder) + "Database\\"; }

std::string ReportFilePath(const std::string& databaseFolder, ReportKind kind, int month) {
  char name[32];
  std::snprintf(name, sizeof name, kind == ReportKind::kPack ? "PackDB%02d.rpt" : "Repair%02d.rpt", month);
  return ServiceFolder(databaseFolder) + name;
}

void AppendReportLine(const std::string& databaseFolder, ReportKind kind, const char* message,
                      const KX_SystemTime& now) {
  if (!message) return;
  const std::string line = std::string(message) + " at " + now.FormatPattern("O oa") + "\r\n";
  const std::string folder = ServiceFolder(databaseFolder);
  kxp::FileError err;
  if (FolderExists(folder)) {
    // Next month's file is last year's: a year of reports is kept.
    const int next = now.month >= 12 ? 1 : now.month + 1;
    // The file names carry no year: in May the 06 file can only hold lines of an earlier June, so
    // it goes before June appends to it.
    const std::string old = ReportFilePath(databaseFolder, kind, next);
    if (kxp::GetAttributes(old, &err) != kxp::kInvalidAttributes) kxp::PlainDelete(old, &err);
  } else {
    kxp::CreateFolderTree(folder, &err);
  }
  const std::string path = ReportFilePath(databaseFolder, kind, now.month);
  kxp::File file;
  uint64_t end = 0;
  // Opening without truncation and then seeking to the end makes this an append.
  const uint32_t flags = kxp::kModeWrite | kxp::kModeCreate | kxp::kModeNoTruncate | kxp::kShareDenyNone |
                         kxp::kTypeBinary;
  bool written = file.Open(path, flags, &err) && file.Seek(0, 2, &end, &err) &&
                 file.Write(line.data(), static_cast<uint32_t>(line.size()), &err);
  // Close is given no error slot, so err still holds the code of the step that failed when it is
  // traced.
  file.Close(nullptr);
  if (!written)
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::WriteReport - Fail ! ( File : %s, ErrCode : %d )\n",
              path.c_str(), static_cast<int>(err.osError));
}

std::string InformationFilePath(const std::string& databaseFolder, ReportKind kind) {
  return ServiceFolder(databaseFolder) + InfoFileName(kind);
}

std::string ReadLastCheckTime(const std::string& databaseFolder) {
  std::string texts[2];
  const ReportKind kinds[2] = {ReportKind::kPack, ReportKind::kRepair};
  for (int i = 0; i < 2; ++i) {
    char buffer[64] = {};
    kxp::ProfileGetString("General", "LastCheckTime", "", buffer, sizeof buffer,
                          InformationFilePath(databaseFolder, kinds[i]).c_str());
    texts[i] = buffer;
  }
  if (texts[0].empty()) return texts[1];
  if (texts[1].empty()) return texts[0];
  // The texts are compared character by character, which matches time order only if they are
  // fixed-width with the year first.
  return texts[0] < texts[1] ? texts[0] : texts[1];
}

void WriteLastCheckTime(const std::string& databaseFolder, const std::string& timeText) {
  const std::string folder = ServiceFolder(databaseFolder);
  kxp::FileError err;
  if (!FolderExists(folder)) kxp::CreateFolderTree(folder, &err);
  for (ReportKind kind : {ReportKind::kPack, ReportKind::kRepair})
    kxp::ProfileWriteString("General", "LastCheckTime", timeText.c_str(),
                            InformationFilePath(databaseFolder, kind).c_str());
}

std::string ChannelListText(uint32_t lowMask, uint32_t highMask) {
  std::string text;
  const uint32_t masks[2] = {lowMask, highMask};
  for (int half = 0; half < 2; ++half)
    for (int bit = 0; bit < 32; ++bit) {
      if (!(masks[half] >> bit & 1u)) continue;
      if (!text.empty()) text += ",";
      // Bit 2 of the high mask gives 1 * 32 + 2 + 1 = 35.
      text += std::to_string(half * 32 + bit + 1);
    }
  return text;
}

}  // namespace kx
