// check: a health report that only reads. The records are read under the
// database lock and the lock is let go before the media files are opened,
// so a recorder appending to the database waits only for the read.
#include <cctype>
#include <map>

#include "commands.h"
#include "db/event_item.h"
#include "kxdb.h"
#include "media/avi_file.h"
#include "media/wav_tags.h"
#include "output.h"
#include "paths.h"
#include "platform/fs.h"

namespace kxdb {

namespace {

// One line of the report. CmdCheck collects these first and prints them afterwards, so the JSON
// and the table are built from the same list in the same order.
struct Finding {
  // Problems decide the exit code and the "ok" value; a note is shown and counted but changes
  // neither.
  bool problem = true;  // false: a note
  // The zero-based position in the database, signed so that -1 can stand apart from record 0.
  // Findings about a missing drive use -1 too.
  int64_t record = -1;  // -1: the file as a whole
  std::string key;
  std::string what;     // short name for scripts
  std::string detail;
};

// The order the recorder appends in, as the repair sorts: within an hour
// the clips of the repeated hour ("KXDST", kind 1) follow the ordinary ones.
std::string OrderKey(const uint8_t* record) {
  std::string name = kx::RecordFileName(record);
  // Needed before the split below, since substr(10) throws on a name shorter than ten characters.
  if (name.size() < 10) return name;
  // A digit is slipped in after the first ten characters, so it outweighs the rest of the name but
  // not the hour. With "20241027023000" of kind 1 the key is "202410270213000", which sorts after
  // "202410270205900" made from the ordinary "20241027025900".
  return name.substr(0, 10) + (record[kx::kRecEventKind] == 1 ? "1" : "0") + name.substr(10);
}

// Eight digits are not enough: ParseDate must accept them as well. The parsed date itself is not
// used, only whether parsing succeeded.
bool DatedName(const std::string& name) {
  if (name.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string date;
  return ParseDate(name.substr(0, 8), &date);
}

// Empty when the media file reads; else what is wrong with it.
std::string MediaTrouble(const std::string& path, int fileType, bool* repairable) {
  *repairable = false;
  if (fileType == 0) {
    KX_AviFile avi;
    // Open has three outcomes here: 1 is a usable clip, 2 is damage that a repair can mend, and
    // the rest mean the file is not such a clip, which leaves repairable false.
    const int r = avi.Open(path.c_str(), false, nullptr);
    if (r == 2) {
      *repairable = true;
      return "the AVI file is damaged (its frame list or index is cut short; the AVI repair can rebuild it)";
    }
    if (r != 1) return "the AVI file cannot be read as a recorder's clip";
    const bool index = avi.ReadAllFrames() == 1;
    // Closed before the result is looked at, so the good and the bad path both let go of the file.
    avi.KX_File::Close();
    if (!index) {
      *repairable = true;
      return "the AVI file's frame index cannot be read";
    }
    return "";
  }
  if (fileType == 1) {
    KX_WaveTags tags;
    if (!tags.Read(path)) return "the WAV file is not a WAVE file";
    if (!tags.hasFormat || !tags.hasData) return "the WAV file lacks its format or data chunk";
    return "";
  }
  return "";  // other media are only looked for
}

// "D:" when path is on a drive that is not there (not mapped on Linux, or
// its root missing), else "".
std::string AbsentDrive(const std::string& path) {
  // A path without a drive letter and colon has no drive to miss, so it counts as present and goes
  // on to the ordinary file check.
  if (path.size() < 3 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return "";
  // Upper case makes "d:\" and "D:\" the same key when the caller counts clips by drive.
  const std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  if (IsUnmapped(path)) return drive + ":";
  kxp::FileStatus root;
  // A root that exists but is not a directory is treated like one that is absent.
  if (!kxp::GetFileStatus(drive + ":\\", &root, nullptr) || !(root.attributes & kxp::kAttrDirectory))
    return drive + ":";
  return "";
}

}  // namespace

int CmdCheck(Context& ctx) {
  DatabaseFile db;
  Failure f = db.Open(ctx.opt.args[0], ctx.opt.waitMs, ctx.err);
  if (!f.failed()) f = db.Read(true);
  // Runs after a failed open or read too, ahead of the early return.
  db.Unlock();
  if (f.failed()) return Report(ctx, f);

  std::vector<Finding> findings;
  auto add = [&](bool problem, int64_t record, const std::string& key, const std::string& what,
                 const std::string& detail) { findings.push_back(Finding{problem, record, key, what, detail}); };

  const kx::DbHeader& h = db.header();
  size_t active = 0;
  // The comparison yields 0 or 1, so this counts the records whose status is not zero, to be held
  // against the header's own count.
  for (size_t i = 0; i < db.recordCount(); ++i) active += kx::RecordStatus(db.record(i)) != 0;
  if (db.hasHeader()) {
    if (!db.lengthCheck().consistent)
      add(true, -1, "", "header-length",
          "the header counts " + std::to_string(h.recordCount) + " records but the file holds " +
              std::to_string(db.recordCount()) + " whole records (" + std::to_string(db.length()) + " bytes)");
    // Also when the length disagrees: the correction keeps the active count
    // unless it exceeds the records, so it can stay off.
    if (static_cast<size_t>(h.activeCount) != active)
      add(true, -1, "", "header-active",
          "the header counts " + std::to_string(h.activeCount) + " active records, the file holds " +
              std::to_string(active));
    // With no records there is no last date to compare, and recordCount() - 1 would wrap round to
    // a huge index.
    if (db.recordCount() > 0) {
      const std::string lastDate = kx::RecordDate(db.record(db.recordCount() - 1));
      // Only the first eight characters of the header's date are compared. The last record is the
      // last one stored, whatever its status.
      if (h.lastDate.compare(0, 8, lastDate) != 0)
        add(false, -1, "", "header-last-date",
            "the header's last date is '" + h.lastDate + "', the last record is dated '" + lastDate + "'");
    }
  }

  size_t checked = 0;
  // Clips on a missing drive are gathered here and reported once per drive, instead of once per
  // clip as missing media.
  std::map<std::string, size_t> absentDrives;  // "D:" -> clips on it
  std::string previous;
  // The last record with a dated name, which need not be i - 1: skipped and badly named records do
  // not move it.
  int64_t previousIndex = -1;
  for (size_t i = 0; i < db.recordCount(); ++i) {
    const uint8_t* r = db.record(i);
    const int status = kx::RecordStatus(r);
    const std::string name = kx::RecordFileName(r);
    const int64_t index = static_cast<int64_t>(i);
    // Skipped before the order check, so these records are neither compared themselves nor
    // compared against.
    if (status == kx::kStatusDeleted || status == kx::kStatusExcluded) continue;
    if (status > kx::kStatusProtectedUnreadable) {
      add(true, index, name, "bad-status", "status " + std::to_string(status) + " is not an event status");
      continue;
    }
    // A bad name keeps the record out of the order check only; its media file is still looked at
    // below.
    if (!DatedName(name)) {
      add(true, index, name, "bad-name", "the clip's name '" + name + "' does not begin with its date");
    } else {
      const std::string order = OrderKey(r);
      if (previousIndex >= 0 && order < previous)
        add(true, index, name, "out-of-order",
            "recorded before record " + std::to_string(previousIndex) + " but stored after it");
      else if (previousIndex >= 0 && order == previous)
        add(true, index, name, "duplicate", "the same clip as record " + std::to_string(previousIndex));
      // Moves on even after a record out of order, so one misplaced clip does not make its
      // successors fail. With keys 10, 30, 20, 25 only 20 is reported, because 25 is compared with
      // 20.
      previous = order;
      previousIndex = index;
    }

    EventItem2 item(r);
    // The backup flag and the host come from the database as a whole, and are filled in before the
    // path is composed.
    item.backupItem = db.isBackup() ? 1 : 0;
    item.host = db.info().host;
    item.ComposeFullFileName();
    const std::string& media = item.fullFileName;
    if (media.empty()) {
      add(true, index, name, "no-media-path", "the record names no usable folder for its media file");
      continue;
    }
    // Comes after the path test, so a clip still being recorded is reported if it has no usable
    // folder.
    if (status == kx::kStatusInProgress) {
      add(false, index, name, "recording", "still being recorded; its media file is not checked");
      continue;
    }
    // Must precede the file check, which would otherwise report each clip on an absent drive as
    // missing.
    const std::string drive = AbsentDrive(media);
    if (!drive.empty()) {
      ++absentDrives[drive];
      continue;
    }
    kxp::FileStatus fs;
    kxp::FileError err;
    if (!kxp::GetFileStatus(media, &fs, &err)) {
      add(true, index, name, "missing-media", "no media file at " + ToDisplayPath(media));
      continue;
    }
    ++checked;
    bool repairable = false;
    const std::string trouble = MediaTrouble(media, item.fileType, &repairable);
    const bool markedUnreadable = status == kx::kStatusUnreadable || status == kx::kStatusProtectedUnreadable;
    if (!trouble.empty())
      add(true, index, name, repairable ? "damaged-media" : "unreadable-media", trouble + ": " + ToDisplayPath(media));
    else if (markedUnreadable)
      add(false, index, name, "marked-unreadable", "marked unreadable, but its media file reads");
    const bool protectedRecord = status == kx::kStatusProtected || status == kx::kStatusProtectedUnreadable;
    const bool systemAttribute = (fs.attributes & kxp::kAttrSystem) != 0;
    // The system attribute is the mark of protection on disk. Losing it is a problem; having it
    // without a protected record is only a note.
    if (protectedRecord && !systemAttribute)
      add(true, index, name, "protection-lost", "protected, but its media file lacks the system attribute");
    else if (!protectedRecord && systemAttribute)
      add(false, index, name, "protected-on-disk", "its media file is protected, the record is not");
    // The file's size is cut to 32 bits for the comparison, while the message gives it whole.
    if (static_cast<uint32_t>(fs.size) != item.fileSize)
      add(false, index, name, "size-differs",
          "the record says " + std::to_string(item.fileSize) + " bytes, the file has " + std::to_string(fs.size));
  }

  // The map is walked in letter order, and these findings follow all those about records.
  for (const auto& d : absentDrives) {
    const std::string letter = d.first.substr(0, 1);
#ifdef _WIN32
    const std::string how = "connect the recorder's disk as drive " + d.first;
#else
    // AbsentDrive gives the same answer for an unmapped drive and a missing root, so the mapping
    // is asked for again to choose the advice. The backslash turns the key "D:" into a root path.
    const std::string how =
        IsUnmapped(d.first + "\\")
            ? "mount the recorder's disk and map the drive with --drive " + letter + "=/mnt/rec (or KXDBMAN_DRIVE_" +
                  letter + "=/mnt/rec)"
            : "it is mapped to a folder that is not there (KXDBMAN_DRIVE_" + letter + ")";
#endif
    add(true, -1, "", "unmapped-drive",
        std::to_string(d.second) + " clip" + (d.second == 1 ? " is" : "s are") + " on drive " + d.first +
            ", which is not there: " + how + "; their media files were not checked");
  }

  size_t problems = 0;
  for (const Finding& x : findings) problems += x.problem;
  // Each finding is either a problem or a note, so the rest are notes.
  const size_t notes = findings.size() - problems;

  if (ctx.opt.json) {
    Json list = Json::Array();
    for (const Finding& x : findings)
      list.Push(Json::Object()
                    .Set("severity", Json::String(x.problem ? "problem" : "note"))
                    .Set("record", x.record < 0 ? Json::Null() : Json::Number(x.record))
                    .Set("key", x.key.empty() ? Json::Null() : Json::String(x.key))
                    .Set("finding", Json::String(x.what))
                    .Set("detail", Json::String(x.detail)));
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display()))
        .Set("records", Json::Number(uint64_t(db.recordCount())))
        .Set("active", Json::Number(uint64_t(active)))
        .Set("mediaChecked", Json::Number(uint64_t(checked)))
        .Set("problems", Json::Number(uint64_t(problems)))
        .Set("notes", Json::Number(uint64_t(notes)))
        .Set("ok", Json::Bool(problems == 0))
        .Set("findings", std::move(list));
    doc.Write(ctx.out);
    ctx.out << "\n";
  } else {
    // Without findings no table is printed, only the summary line.
    if (!findings.empty()) {
      Table table({{"Record", Table::kRight}, {"Key"}, {"Severity"}, {"Finding"}, {"Detail", Table::kLeft, true}});
      for (const Finding& x : findings)
        table.AddRow({x.record < 0 ? "header" : std::to_string(x.record), x.key, x.problem ? "PROBLEM" : "note",
                      x.what, x.detail});
      table.Print(ctx.out, ctx.opt.wide ? 0 : kTableWidth);
    }
    ctx.out << db.display() << ": " << db.recordCount() << " records (" << active << " active), " << checked
            << " media files read: ";
    if (problems == 0)
      ctx.out << "OK";
    else
      ctx.out << problems << " problem" << (problems == 1 ? "" : "s");
    if (notes) ctx.out << ", " << notes << " note" << (notes == 1 ? "" : "s");
    ctx.out << "\n";
  }
  // The same in both output forms: notes alone still give kExitOk.
  return problems ? kExitProblems : kExitOk;
}

}  // namespace kxdb
