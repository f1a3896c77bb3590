// pack, repair and fix-header: the library's own maintenance run at once on
// one database. Each first says what it will change (and asks unless --yes;
// --dry-run stops there), and a database another process holds is refused
// unless --wait gives it time. The lock is let go before the process runs:
// it takes it itself, only for its short steps, so a recorder keeps
// appending meanwhile.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "commands.h"
#include "db/event_item.h"
#include "db/log_db.h"
#include "kxdb.h"
#include "maintenance/pack_db_process.h"
#include "maintenance/repair_db_process.h"
#include "output.h"
#include "paths.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kxdb {

namespace {

// Reading the result back waits for a recorder's short appends.
constexpr int kAfterWaitMs = 30000;

// Done / total with the rate and the time left: a bar redrawn in place on a
// terminal, a plain line every tenth otherwise.
class Progress {
 public:
  Progress(std::ostream& err, const char* unit) : err_(err), unit_(unit), terminal_(kxp::StderrIsTerminal()) {
    start_ = kxp::TickCount();
  }
  // Ends the bar's line, so that whatever is written next starts on a fresh one; plain lines bring
  // their own newline and leave drawn_ false.
  ~Progress() {
    if (drawn_) err_ << "\n";
  }
  // Called by the pack or repair as it advances. A total of 0 has to return first because the
  // tenth and the bar's filled part divide by it, and done must not exceed total, since the bar's
  // empty part is width - filled in unsigned arithmetic.
  void operator()(uint64_t done, uint64_t total) {
    if (total == 0) return;
    const int tenth = static_cast<int>(done * 10 / total);
    const uint32_t now = kxp::TickCount();
    // A terminal is redrawn at most every 100 ms, plain output gets a line when the tenth changes;
    // done == total passes both tests, so the final state is shown however soon it follows. The
    // unsigned difference stays right when the tick counter wraps.
    if (terminal_ ? (now - last_ < 100 && done < total) : (tenth == lastTenth_ && done < total)) return;
    if (done == lastDone_ && drawn_) return;
    last_ = now;
    lastTenth_ = tenth;
    lastDone_ = done;
    const double seconds = (now - start_) / 1000.0;
    const double rate = seconds > 0 ? done / seconds : 0;
    char tail[96];
    if (rate > 0 && done < total) {
      // Seconds left, rounded to the nearest: 300 of 1000 after 2 s is a rate of 150, and 700 /
      // 150 + 0.5 = 5.17 is shown as 0:05.
      const uint64_t left = static_cast<uint64_t>((total - done) / rate + 0.5);
      std::snprintf(tail, sizeof tail, "%.0f %s/s, %llu:%02llu left", rate, unit_, (unsigned long long)(left / 60),
                    (unsigned long long)(left % 60));
    } else {
      std::snprintf(tail, sizeof tail, "%.0f %s/s", rate, unit_);
    }
    const std::string counts =
        std::to_string(done) + "/" + std::to_string(total) + " " + unit_ + "  " + tail;
    if (!terminal_) {
      err_ << "kxdb: " << counts << "\n";
      err_.flush();
      return;
    }
    const size_t width = 30;
    const size_t filled = static_cast<size_t>(done * width / total);
    // \r returns to the line's start and \033[K erases what a longer earlier text left behind.
    err_ << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << counts << "\033[K";
    err_.flush();
    drawn_ = true;
  }

 private:
  std::ostream& err_;
  // Kept as a pointer, not copied, so the text must outlive the object; the callers pass literals.
  const char* unit_;
  bool terminal_;
  bool drawn_ = false;
  uint32_t start_ = 0, last_ = 0;
  int lastTenth_ = -1;
  uint64_t lastDone_ = ~uint64_t(0);
};

// A record's identity across the rewrite: its clip name and folder (a
// repair writes the folder as the listing spells it).
std::string Identity(const uint8_t* record) {
  // strnlen stops at the field's width, so a folder that fills it without a closing zero does not
  // run into the next bytes.
  const char* folder = reinterpret_cast<const char*>(record + kx::kRecFolder);
  std::string id = kx::RecordFileName(record) + "|" + std::string(folder, strnlen(folder, kx::kRecFolderWidth));
  // Lower case makes two spellings of one folder equal; the cast to unsigned char is needed
  // because tolower is undefined for the negative values that bytes above 0x7F may have as char.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

struct HeaderChange {
  const char* field;
  std::string from, to;
};

// What the library's correction would change in the header; empty when it
// is already as the library keeps it (a torn last record stays behind the
// whole ones either way).
std::vector<HeaderChange> HeaderChanges(const DatabaseFile& db) {
  std::vector<HeaderChange> out;
  if (!db.hasHeader() || db.lengthCheck().consistent) return out;
  const kx::DbHeader& a = db.header();
  const kx::DbHeader& b = db.lengthCheck().header;
  const HeaderChange all[] = {{"recordCount", std::to_string(a.recordCount), std::to_string(b.recordCount)},
                              {"activeCount", std::to_string(a.activeCount), std::to_string(b.activeCount)},
                              {"lastDate", a.lastDate, b.lastDate},
                              {"dataOffset", std::to_string(a.dataOffset), std::to_string(b.dataOffset)}};
  // Compared as text, so that numbers and the date go through one test; a length that disagrees
  // while these four fields match yields an empty list too.
  for (const HeaderChange& c : all)
    if (c.from != c.to) out.push_back(c);
  return out;
}

// The statuses the pack's plan counts as dropped; the final report does not use this but compares
// the rewritten file with the old one.
bool Dropped(uint8_t status) { return status == 0 || status == 5 || status == 6; }

// The lock and a header the process would not have to correct.
Failure OpenForMaintenance(Context& ctx, DatabaseFile* db) {
  Failure f = OpenChecked(ctx, db, true);
  if (f.failed()) return f;
  // Refused here so that a pack or repair does not change header fields its plan did not list.
  if (!HeaderChanges(*db).empty())
    return MakeFailure(kExitFailure, db->display() +
                                         ": the header disagrees with the file's length, and the " + ctx.opt.command +
                                         " would correct the header as well; nothing changed ('kxdb fix-header' "
                                         "corrects it alone, 'kxdb info' says more)");
  return Failure();
}

// Asks unless --yes; false (and the report made) when not confirmed.
bool Confirmed(Context& ctx, int* code) {
  if (ctx.opt.yes) return true;
  ctx.err << "Proceed? [y/N] ";
  std::string answer;
  // Only these three answers count as yes; an empty line, "Yes" or the end of the input leaves the
  // database alone.
  if (std::getline(std::cin, answer) && (answer == "y" || answer == "Y" || answer == "yes")) return true;
  *code = Report(ctx, MakeFailure(kExitUsage, "nothing changed (not confirmed; --yes skips the question)"));
  return false;
}

// snprintf would cut a path that is too long without a word, and the process would then work on
// another name; CmdPack and CmdRepair therefore check the length before they call this.
KX_PandRRequest RequestFor(const DatabaseFile& db, int32_t type) {
  KX_PandRRequest r;
  r.userRequest = 1;
  r.type = type;
  r.kind = db.info().isAudio ? 1 : 0;
  r.backup = db.isBackup() ? 1 : 0;
  r.channel = db.info().channel;
  std::snprintf(r.dbPath, sizeof r.dbPath, "%s", db.path().c_str());
  return r;
}

void WriteJson(Context& ctx, Json doc) {
  doc.Write(ctx.out);
  ctx.out << "\n";
}

Json Counts(const std::map<std::string, size_t>& counts) {
  Json o = Json::Object();
  // The map hands out its keys sorted, so the members appear alphabetically, not in the order the
  // callers list them.
  for (const auto& c : counts) o.Set(c.first, Json::Number(uint64_t(c.second)));
  return o;
}

}  // namespace

// ---- pack ------------------------------------------------------------------------

int CmdPack(Context& ctx) {
  // Lists what would go, asks, lets the process rewrite the file, then reads the new file and
  // sorts its records against the identities taken beforehand. The report thus tells what
  // happened, not what was planned.
  DatabaseFile db;
  Failure f = OpenForMaintenance(ctx, &db);
  if (f.failed()) return Report(ctx, f);
  if (db.path().size() >= sizeof(KX_PandRRequest().dbPath))
    return Report(ctx, MakeFailure(kExitFailure, db.display() + ": the path is too long for the pack"));
  // Holds the records due to be dropped as well: one that the new file still contains then counts
  // as kept, not as newly appended.
  std::set<std::string> before;
  size_t drop = 0;
  std::map<std::string, size_t> byStatus;
  for (size_t i = 0; i < db.recordCount(); ++i) {
    before.insert(Identity(db.record(i)));
    const uint8_t status = kx::RecordStatus(db.record(i));
    if (!Dropped(status)) continue;
    ++drop;
    ++byStatus[StatusName(status)];
  }
  std::string why;
  for (const auto& b : byStatus) why += (why.empty() ? "" : ", ") + std::to_string(b.second) + " " + b.first;
  const size_t total = db.recordCount();
  // Taken from the header's two counts, not from the statuses counted above, so it can differ from
  // drop: 1200 records with 1150 active are 50 deleted. Widened first so that the difference is
  // signed.
  const int64_t deleted = db.hasHeader() ? int64_t(db.header().recordCount) - db.header().activeCount : 0;
  // 50 deleted with --min 100 is below; a minimum of 0 sets no threshold.
  const bool below = ctx.opt.minimum > 0 && deleted < ctx.opt.minimum;
  const std::string plan = below ? "nothing: " + std::to_string(deleted) + " deleted records, fewer than --min " +
                                       std::to_string(ctx.opt.minimum)
                                 : std::to_string(total) + " records: keep " + std::to_string(total - drop) +
                                       ", drop " + std::to_string(drop) + (why.empty() ? "" : " (" + why + ")");
  // With --json and --yes together, and no dry run, the plan is left out, so that the output is
  // the JSON document alone.
  if (!ctx.opt.json || ctx.opt.dryRun || !ctx.opt.yes)
    ctx.out << (ctx.opt.dryRun ? "Would pack " : "About to pack ") << db.display() << ": " << plan << "\n";
  if (ctx.opt.dryRun) {
    if (ctx.opt.json)
      WriteJson(ctx, Json::Object()
                         .Set("path", Json::String(db.display()))
                         .Set("action", Json::String("pack"))
                         .Set("dryRun", Json::Bool(true))
                         .Set("records", Json::Number(uint64_t(total)))
                         .Set("wouldKeep", Json::Number(uint64_t(below ? total : total - drop)))
                         .Set("wouldDrop", Json::Number(uint64_t(below ? 0 : drop))));
    return kExitOk;
  }
  int code = 0;
  // Below the minimum there is nothing to agree to, so no question is asked; the process still
  // runs with the same minimum and gives its own answer.
  if (!below && !Confirmed(ctx, &code)) return code;
  db.Unlock();

  KX_PandRWorkContext context;
  context.request = RequestFor(db, KX_PandRRequest::kTypePack);
  context.request.packMinimum = ctx.opt.minimum;
  int result = KX_PackDBProcess::kFailed;
  {
    // Lives in this block so that its destructor ends the bar's line before the report is written.
    // context outlives it and holds a callback that refers to it, so the callback must not be
    // called after the block.
    Progress progress(ctx.err, "records");
    context.progress = [&](uint64_t done, uint64_t all) { progress(done, all); };
    KX_PackDBProcess process;
    if (process.Init()) result = process.Run(&context);
  }
  if (result == KX_PackDBProcess::kFailed || result == KX_PackDBProcess::kStopped)
    return Report(ctx, MakeFailure(kExitFailure,
                                   db.display() + (result == KX_PackDBProcess::kStopped
                                                       ? ": the pack is switched off (DisablePack) or stopped; "
                                                       : ": the pack failed (another pack or repair of it may be "
                                                         "running, or a file could not be written); ") +
                                       "the database is as it was"));

  std::map<std::string, size_t> counts{{"kept", total}, {"dropped", 0}, {"carriedOver", 0}};
  if (result == KX_PackDBProcess::kPacked) {
    DatabaseFile after;
    f = after.Open(ctx.opt.args[0], kAfterWaitMs, ctx.err);
    if (!f.failed()) f = after.Read(true);
    // The lock is released before the result is looked at, so the error return and the counting
    // both run without it.
    after.Unlock();
    if (f.failed()) return Report(ctx, f);
    size_t kept = 0, carried = 0;
    // The conditional picks the counter to increment: if 40 of 1000 records were dropped and 5
    // appended meanwhile, the new file has 965, of which 960 are known and 5 carried over.
    for (size_t i = 0; i < after.recordCount(); ++i) (before.count(Identity(after.record(i))) ? kept : carried)++;
    // A record appended meanwhile under a known identity counts as kept, so kept can exceed total;
    // the min keeps the unsigned difference at 0.
    counts = {{"kept", kept}, {"dropped", total - std::min(total, kept)}, {"carriedOver", carried}};
  }
  if (ctx.opt.json) {
    WriteJson(ctx, Json::Object()
                       .Set("path", Json::String(db.display()))
                       .Set("action", Json::String("pack"))
                       .Set("packed", Json::Bool(result == KX_PackDBProcess::kPacked))
                       .Set("records", Counts(counts)));
    return kExitOk;
  }
  if (result == KX_PackDBProcess::kNothingToPack) {
    ctx.out << "nothing packed: " << deleted << " deleted records, fewer than --min " << ctx.opt.minimum << "\n";
    return kExitOk;
  }
  ctx.out << "packed " << db.display() << ": " << counts["kept"] << " records kept, " << counts["dropped"]
          << " dropped, " << counts["carriedOver"] << " carried over (appended during the pack)\n";
  return kExitOk;
}

// ---- repair ----------------------------------------------------------------------

namespace {

// "D:\Rec\" of each of the comma-separated folders.
std::vector<std::string> RecordingFolders(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  // Empty pieces are skipped: "a,,b" gives pieces at 0, 2 and 3, the middle one empty. find's npos
  // is cut to the length, so the last piece ends there and the loop stops; an empty list gives an
  // empty result.
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string one = list.substr(at, comma - at);
    if (!one.empty()) {
      std::string p = ToLibraryPath(one);
      if (!p.empty() && p.back() != '\\') p += '\\';
      out.push_back(p);
    }
    at = comma + 1;
  }
  return out;
}

}  // namespace

int CmdRepair(Context& ctx) {
  const std::vector<std::string> folders = RecordingFolders(ctx.opt.folders);
  if (folders.empty())
    return Report(ctx, MakeFailure(kExitUsage, "repair needs the recording folders: --folders F1,F2..."));
  DatabaseFile db;
  Failure f = OpenForMaintenance(ctx, &db);
  if (f.failed()) return Report(ctx, f);
  if (db.path().size() >= sizeof(KX_PandRRequest().dbPath))
    return Report(ctx, MakeFailure(kExitFailure, db.display() + ": the path is too long for the repair"));
  for (const std::string& folder : folders)
    if (kxp::GetAttributes(folder, nullptr) == kxp::kInvalidAttributes)
      ctx.err << "kxdb: warning: " << ToDisplayPath(folder)
              << " cannot be read: the records of its clips are carried over as they are\n";

  std::set<std::string> before;
  // Records of status 0 are left out, unlike in the pack: if their media file is still there, it
  // counts as one to restore.
  for (size_t i = 0; i < db.recordCount(); ++i)
    if (kx::RecordStatus(db.record(i)) != 0) before.insert(Identity(db.record(i)));

  KX_PandRWorkContext context;
  context.request = RequestFor(db, KX_PandRRequest::kTypeRepair);
  context.folders = folders;

  // The plan, from the media files as the repair will find them.
  size_t found = 0, restore = 0;
  {
    KX_RepairDBProcess scan;
    if (!scan.Init()) return Report(ctx, MakeFailure(kExitFailure, "out of memory"));
    for (const std::string& recording : folders) {
      // The recording folders already end in a backslash; the channel is written with at least two
      // digits, so 7 becomes "07" and 12 stays "12".
      const std::string channelFolder =
          recording + KX_PandRRequest::NamePrefix(context.request.kind, context.request.backup) +
          (context.request.channel < 10 ? "0" : "") + std::to_string(context.request.channel) + "\\";
      scan.Scan(&context.request, channelFolder.c_str(), 1, nullptr);
    }
    for (const KX_RepairDBProcess::FoundFile& file : *scan.foundFiles) {
      EventItem2 item;
      if (!item.BuildFromMediaFile(file.path.c_str(), true)) continue;
      uint8_t record[kx::kEventRecordSize] = {};
      // Storing the item as a record lets Identity read it like one from the database, so both
      // sides are compared in the same form.
      item.StoreToRecord(record, true);
      ++found;
      // The comparison adds 1 for a clip the database lacks: 120 files of which 115 are known give
      // 5 to restore.
      restore += before.count(Identity(record)) == 0;
    }
  }
  if (!ctx.opt.json || ctx.opt.dryRun || !ctx.opt.yes)
    ctx.out << (ctx.opt.dryRun ? "Would repair " : "About to repair ") << db.display() << " from " << found
            << " media files: " << before.size() << " records now, " << restore
            << " to restore; records without a media file are dropped\n";
  if (ctx.opt.dryRun) {
    if (ctx.opt.json)
      WriteJson(ctx, Json::Object()
                         .Set("path", Json::String(db.display()))
                         .Set("action", Json::String("repair"))
                         .Set("dryRun", Json::Bool(true))
                         .Set("mediaFiles", Json::Number(uint64_t(found)))
                         .Set("records", Json::Number(uint64_t(before.size())))
                         .Set("wouldRestore", Json::Number(uint64_t(restore))));
    return kExitOk;
  }
  // Records without a media file are dropped, so a wrong folder with nothing in it could cost the
  // database its records. The test comes after the dry run, which reports the 0 files and
  // succeeds.
  if (found == 0)
    return Report(ctx, MakeFailure(kExitFailure, db.display() + ": no media files of " +
                                                     DatabaseFile::KindName(db.info()) + " " +
                                                     std::to_string(db.info().channel) +
                                                     " found in the folders; nothing changed"));
  int code = 0;
  if (!Confirmed(ctx, &code)) return code;
  db.Unlock();

  int result = KX_RepairDBProcess::kFailed;
  size_t carried = 0;
  {
    Progress progress(ctx.err, "files");
    context.progress = [&](uint64_t done, uint64_t all) { progress(done, all); };
    KX_RepairDBProcess process;
    if (process.Init()) result = process.Run(&context);
    carried = process.CarriedOverCount();
  }
  if (result != KX_RepairDBProcess::kRepaired)
    return Report(ctx, MakeFailure(kExitFailure,
                                   db.display() + (result == KX_RepairDBProcess::kDisabled
                                                       ? ": the repair is switched off (DisableRepair); "
                                                       : ": the repair failed (another pack or repair of it may be "
                                                         "running, or a file could not be written); ") +
                                       "the database is as it was"));
  DatabaseFile after;
  f = after.Open(ctx.opt.args[0], kAfterWaitMs, ctx.err);
  if (!f.failed()) f = after.Read(true);
  after.Unlock();
  if (f.failed()) return Report(ctx, f);
  // A set, so records with one identity count once here, as they do in before; the numbers below
  // are identities, not records.
  std::set<std::string> now;
  for (size_t i = 0; i < after.recordCount(); ++i) now.insert(Identity(after.record(i)));
  size_t kept = 0, restored = 0, dropped = 0;
  for (const std::string& id : now) (before.count(id) ? kept : restored)++;
  for (const std::string& id : before) dropped += now.count(id) == 0;
  // Carried-over records are found in before too and were counted as kept, so they are taken out
  // there: 100 before, 103 now, 98 in both and 10 carried over report 88 kept, 5 restored, 2
  // dropped and 10 carried over.
  const std::map<std::string, size_t> counts{
      {"kept", kept - std::min(kept, carried)}, {"restored", restored}, {"dropped", dropped}, {"carriedOver", carried}};
  if (ctx.opt.json) {
    WriteJson(ctx, Json::Object()
                       .Set("path", Json::String(db.display()))
                       .Set("action", Json::String("repair"))
                       .Set("repaired", Json::Bool(true))
                       .Set("records", Counts(counts)));
    return kExitOk;
  }
  ctx.out << "repaired " << db.display() << ": " << counts.at("kept") << " records kept, " << restored
          << " restored, " << dropped << " dropped, " << carried << " carried over (of folders that cannot be read)\n";
  return kExitOk;
}

// ---- fix-header ------------------------------------------------------------------

int CmdFixHeader(Context& ctx) {
  // Works out the differences, lets the library's attach write the corrected header while the lock
  // is held, then opens the file anew to see that no difference is left.
  DatabaseFile db;
  Failure f = OpenChecked(ctx, &db, false);
  if (f.failed()) return Report(ctx, f);
  const std::vector<HeaderChange> fields = HeaderChanges(db);
  if (fields.empty()) {
    if (ctx.opt.json)
      WriteJson(ctx, Json::Object()
                         .Set("path", Json::String(db.display()))
                         .Set("action", Json::String("fix-header"))
                         .Set("changes", Json::Array())
                         .Set("done", Json::Bool(false)));
    else
      ctx.out << db.display() << ": the header is as the library keeps it; nothing to correct\n";
    return kExitOk;
  }
  Json changes = Json::Array();
  for (const HeaderChange& x : fields)
    changes.Push(Json::Object().Set("field", Json::String(x.field)).Set("from", Json::String(x.from)).Set("to", Json::String(x.to)));
  if (!ctx.opt.json || ctx.opt.dryRun || !ctx.opt.yes) {
    ctx.out << (ctx.opt.dryRun ? "Would correct" : "About to correct") << " the header of " << db.display()
            << " to the file's length (" << db.length() << " bytes); the records stay as they are:\n";
    for (const HeaderChange& x : fields)
      ctx.out << "  " << x.field << ": " << Printable(x.from) << " -> " << Printable(x.to) << "\n";
  }
  if (ctx.opt.dryRun) {
    if (ctx.opt.json)
      WriteJson(ctx, Json::Object()
                         .Set("path", Json::String(db.display()))
                         .Set("action", Json::String("fix-header"))
                         .Set("changes", std::move(changes))
                         .Set("done", Json::Bool(false)));
    return kExitOk;
  }
  int code = 0;
  if (!Confirmed(ctx, &code)) return code;
  // The library's attach of a writable file writes the corrected header, as
  // a recorder's open would (the lock nests: this thread holds it).
  CLogDBM file;
  const int attached = file.Attach(db.path().c_str(), -1, db.info().isAudio ? 1 : 0, 0, nullptr);
  file.Detach(0);
  db.Unlock();
  DatabaseFile after;
  f = after.Open(ctx.opt.args[0], kAfterWaitMs, ctx.err);
  if (!f.failed()) f = after.Read(false);
  after.Unlock();
  // Three things must hold: the attach reports a repair, the file can be read again, and a fresh
  // comparison finds no difference. The attach's answer alone would not show what the file now
  // holds.
  const bool done = attached == CLogDBM::kAttachRepaired && !f.failed() && HeaderChanges(after).empty();
  if (!done)
    return Report(ctx, MakeFailure(kExitFailure, db.display() + ": the library could not write the corrected header "
                                                                "(is the file writable?)"));
  if (ctx.opt.json)
    WriteJson(ctx, Json::Object()
                       .Set("path", Json::String(db.display()))
                       .Set("action", Json::String("fix-header"))
                       .Set("changes", std::move(changes))
                       .Set("done", Json::Bool(true)));
  else
    ctx.out << "corrected the header of " << db.display() << "\n";
  return kExitOk;
}

}  // namespace kxdb
