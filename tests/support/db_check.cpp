/*
 * Reads a database back through CLogDBM and reduces it to plain values that a test can compare.
 * ReadDb attaches, opens, reads, closes and detaches in that order; ActiveNames works on its
 * result, while the other helpers need just the path.
 */
#include "support/db_check.h"

#include <cstdio>
#include <cstring>

#include "db/db_swap.h"
#include "db/event_record.h"
#include "db/log_db.h"

namespace kxtest {

DbContents ReadDb(const std::string& dbPath) {
  DbContents out;
  CLogDBM d;
  out.attachCode = d.Attach(dbPath.c_str(), -1, 0, 0, nullptr);
  // Any other code comes back with empty contents, so callers should check attachCode before the
  // records.
  if (out.attachCode != CLogDBM::kAttachOk && out.attachCode != CLogDBM::kAttachRepaired) return out;
  if (!d.OpenForUse(CLogDBM::kWaitForever, 0)) {
    // Tells a failed open apart from the codes of Attach itself.
    out.attachCode = -2;
    return out;
  }
  out.recordCount = d.header.recordCount;
  out.activeCount = d.header.activeCount;
  out.dataOffset = d.header.dataOffset;
  out.lastDate = d.header.lastDate;
  uint64_t start = kx::EffectiveDataOffset(d.header.dataOffset);
  // The division drops an incomplete record at the end, and data that would start past the end
  // gives 0 records.
  uint64_t whole = d.fileLength > start ? (d.fileLength - start) / kx::kEventRecordSize : 0;
  d.Seek(start);
  uint8_t record[kx::kEventRecordSize];
  for (uint64_t i = 0; i < whole && d.ReadBytes(record, sizeof record); ++i) {
    DbRecordView v;
    v.status = record[0];
    v.fileName = kx::RecordFileName(record);
    v.folder = std::string(reinterpret_cast<const char*>(record + kx::kRecFolder),
                           strnlen(reinterpret_cast<const char*>(record + kx::kRecFolder), kx::kRecFolderWidth));
    out.records.push_back(v);
  }
  d.CloseLogDB();
  d.Detach(0);
  return out;
}

std::map<std::string, int> ActiveNames(const DbContents& contents) {
  std::map<std::string, int> names;
  for (const DbRecordView& r : contents.records)
    if (r.status != 0) ++names[r.fileName];
  return names;
}

std::vector<std::string> LeftoverWorkingFiles(const std::string& dbPath) {
  std::vector<std::string> found;
  for (const char* ext : {".pd", ".pk", ".bk", ".rd"}) {
    std::string name = kx::WorkingFileName(dbPath, ext);
    if (kx::PathExists(name)) found.push_back(name);
  }
  return found;
}

KX_PandRRequest RequestFor(const std::string& dbPath, int type) {
  KX_PandRRequest r;
  r.type = type;
  kx::DbPathInfo info = kx::ParseDbPath(dbPath);
  r.kind = info.isAudio ? 1 : 0;
  r.backup = info.isBackup ? 1 : 0;
  r.channel = info.channel;
  size_t cut = dbPath.rfind('\\');
  // The folder keeps its final backslash. Without one in the path, npos + 1 wraps to 0 and the
  // folder is empty.
  std::string folder = dbPath.substr(0, cut + 1);
  std::snprintf(r.folder, sizeof r.folder, "%s", folder.c_str());
  return r;
}

}  // namespace kxtest
