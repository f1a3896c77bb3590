// timeline, next, prev, protect, unprotect, delete and scan: the commands
// that work on a database session of the library itself, under the lock the
// tool holds (it nests within one thread), so a picture or a neighbouring
// clip is what a playback client would get.
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "base/kx_file.h"
#include "commands.h"
#include "day_picture.h"
#include "db/clip_time.h"
#include "db/data_base.h"
#include "db/timeline.h"
#include "kxdb.h"
#include "output.h"
#include "paths.h"
#include "platform/fs.h"

namespace kxdb {

namespace {

// The database file and a session over it. Reading commands refuse a file
// the library would correct on open: the tool never writes a disk it only
// reads.
Failure OpenSession(Context& ctx, DatabaseFile* db, KX_DataBase* s, bool writes) {
  // Runs first because the later checks read what it fills in: the header flag and the length
  // check. Records are not loaded, since the clip commands take their items from the session
  // instead.
  Failure f = OpenChecked(ctx, db, false);
  if (f.failed()) return f;
  if (!db->hasHeader()) return MakeFailure(kExitNoClip, db->display() + ": no recordings (the file has no header)");
  // The checks run before OpenDatabase, because by then the library would already have corrected
  // the header. Commands that change clips pass writes and skip this refusal.
  if (!writes && !db->lengthCheck().consistent)
    return MakeFailure(kExitFailure, db->display() +
                                         ": the header disagrees with the file's length and the library would "
                                         "correct it on open; kxdb only reads here ('kxdb info' says more)");
  if (!s->OpenDatabase(db->path().c_str(), 0, nullptr)) return OpenFailed(*db);
  return Failure();
}

// The result is the array index that the session calls take as kind: 0 for ordinary clips, 1 for
// daylight-saving ones. The loops over both kinds count 0 and 1 in the same sense.
int KindOf(const Options& opt) { return opt.dst ? 1 : 0; }

// The item is taken by value because composing the name stores it in the item itself; the
// session's own item stays as it was.
std::string MediaOf(EventItem2 item) {
  item.ComposeFullFileName();
  return item.fullFileName;
}

// A clip without times gets null for start and end, so a reader of the JSON can tell unknown times
// from real ones. Neighbour and CmdScan share this form.
Json ClipJson(const EventItem2& e) {
  Json c = Json::Object();
  c.Set("key", Json::String(e.fileName))
      .Set("start", e.HasTimes() ? Json::String(e.startTime) : Json::Null())
      .Set("end", e.HasTimes() ? Json::String(e.endTime) : Json::Null())
      .Set("status", Json::Number(e.status))
      .Set("statusName", Json::String(StatusName(e.status)))
      .Set("kind", Json::String(e.eventKind == 1 ? "dst" : "ordinary"))
      .Set("path", Json::String(ToDisplayPath(MediaOf(e))));
  return c;
}

void PrintClip(Context& ctx, const EventItem2& e) {
  FieldList f;
  f.Add("Clip", e.fileName);
  f.Add("Kind", e.eventKind == 1 ? "daylight-saving" : "ordinary");
  // Start and end are left out altogether when the item has no times, where the JSON form writes
  // null.
  if (e.HasTimes()) {
    f.Add("Start", FormatDate(e.startTime) + " " + FormatTimeOfDay(e.startTime));
    f.Add("End", FormatDate(e.endTime) + " " + FormatTimeOfDay(e.endTime));
  }
  f.Add("Status", std::to_string(e.status) + " (" + StatusName(e.status) + ")");
  f.Add("Media file", ToDisplayPath(MediaOf(e)));
  f.Print(ctx.out);
}

// The clip named key in array kind, its date selected; null when none.
EventItem2* FindClip(KX_DataBase& s, const std::string& key, int kind, int* index) {
  // The first eight digits of a key are its date: 20240310143005123 selects 20240310. Callers
  // check the key with ParseKey first, so the prefix is a full date. A side effect is that the
  // session's selected date changes.
  if (!s.Set_String_Of_Select_Date(key.substr(0, 8).c_str(), 0)) return nullptr;
  const int at = s.FindItem(kind, key.c_str(), 0, -1);
  EventItem2* e = s.GetItem(kind, at, 0);
  // The name is compared with the key again after the lookup, so whatever FindItem returns, an
  // item under another name counts as no clip.
  if (!e || e->fileName != key) return nullptr;
  // The index is written on success alone, so a caller that starts it at -1 can tell. Callers that
  // need just the item pass null.
  if (index) *index = at;
  return e;
}

// A picture file, named as the user typed it.
bool WriteOut(const std::string& typed, const std::string& bytes) {
  KX_File file;
  if (!file.Open(ToLibraryPath(typed).c_str(), KX_File::typeBinary | KX_File::modeCreate | KX_File::modeWrite))
    return false;
  // The result is kept until after Close, so the file is closed whether or not the write
  // succeeded. A false return covers both a failed open and a failed write.
  const int ok = file.WriteBuf(bytes.data(), unsigned(bytes.size()));
  file.Close();
  return ok != 0;
}

// 3725 seconds become 1h 02m 05s: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5. Hours are not
// padded.
std::string Hours(int seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%dh %02dm %02ds", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return b;
}

}  // namespace

// ---- timeline ------------------------------------------------------------------

int CmdTimeline(Context& ctx) {
  std::string date;
  if (!ParseDate(ctx.opt.args[1], &date))
    return Report(ctx, MakeFailure(kExitBadDate, "'" + ctx.opt.args[1] +
                                                     "' is not a date (YYYYMMDD or YYYY-MM-DD, a real day)"));
  // Type 2 asks for both kinds in one picture; otherwise it equals the kind index, which the loop
  // below relies on when it compares kind with type.
  const int type = ctx.opt.both ? 2 : KindOf(ctx.opt);
  DatabaseFile db;
  KX_DataBase s;
  Failure f = OpenSession(ctx, &db, &s, false);
  if (f.failed()) return Report(ctx, f);

  DayPicture picture;
  picture.withDst = ctx.opt.both;
  // The date as a number, 20240310 for "20240310", is the form Get_TimeLine takes and the form
  // ClipClock keeps in its date field.
  const int number = std::atoi(date.c_str());
  const bool any = s.Get_TimeLine(type, number, KX_TimeLineInfo::kWordFormBytes, picture.marks.data(), 0) != 0;
  // Without a timeline the marks are set back to zero at their old size, so the day is drawn as
  // empty and the totals below come out as 0.
  if (!any) picture.marks.assign(picture.marks.size(), 0);
  for (int kind = 0; kind < 2 && any; ++kind) {
    if (type != 2 && kind != type) continue;
    // No date is selected here explicitly: the arrays are read as Get_TimeLine left them, so this
    // loop has to come after that call.
    for (size_t i = 0; i < s.ItemCount(kind); ++i) {
      const EventItem2& e = *s.GetItem(kind, int(i), 0);
      kx::ClipClock a, b;
      if (!e.HasTimes() || !kx::ClipClock::Parse(e.startTime, &a) || !kx::ClipClock::Parse(e.endTime, &b)) continue;
      // The two ends are tested separately because a clip can cross midnight. One from 23:59:30 to
      // 00:00:30 adds 86370 to the picture of its first day and 30 to that of the next.
      if (a.date == number) picture.boundaries.push_back(int(a.msOfDay / 1000));
      if (b.date == number) picture.boundaries.push_back(int(b.msOfDay / 1000));
    }
  }
  // From here on the command works from the picture alone, so other programs need not wait while
  // files are drawn and written.
  db.Unlock();

  int recorded = 0, protect = 0, dst = 0;
  for (uint32_t m : picture.marks) {
    // Daylight-saving marks sit in the upper 16 bits and ordinary ones in the lower. Folding the
    // halves together counts a second covered by both once: 0x00010001 folds to 1, adding one to
    // recorded and one to dst. Bit 0 means recorded and bit 1 protected.
    const uint32_t all = (m | (m >> 16)) & 0xFFFF;
    recorded += (all & 1) != 0;
    protect += (all & 2) != 0;
    dst += ((m >> 16) & 1) != 0;
  }
  const char* kindText = ctx.opt.both ? "all clips" : ctx.opt.dst ? "daylight-saving clips" : "ordinary clips";
  picture.title = db.display() + "  " + FormatDate(date) + " (" + WeekdayOf(date) + "), " + kindText + ": " +
                  Hours(recorded) + " recorded, " + Hours(protect) + " protected";

  // Both picture files can be asked for in one run, and the JSON or terminal output still follows.
  // A file that cannot be written ends the command before that output.
  if (!ctx.opt.svg.empty()) {
    std::ostringstream svg;
    WriteSvg(picture, svg);
    if (!WriteOut(ctx.opt.svg, svg.str())) return Report(ctx, MakeFailure(kExitFailure, "cannot write " + ctx.opt.svg));
  }
  if (!ctx.opt.png.empty()) {
    const std::vector<uint8_t> png = RenderPng(picture);
    if (!WriteOut(ctx.opt.png, std::string(png.begin(), png.end())))
      return Report(ctx, MakeFailure(kExitFailure, "cannot write " + ctx.opt.png));
  }
  if (ctx.opt.json) {
    Json runs = Json::Array();
    // A run is written as a three-number array of from, to and marks, with the marks unfolded, so
    // the daylight-saving half stays visible to the reader.
    for (const MarkRun& r : RunsOf(picture.marks))
      runs.Push(Json::Array().Push(Json::Number(r.from)).Push(Json::Number(r.to)).Push(Json::Number(r.marks)));
    Json bounds = Json::Array();
    for (int b : picture.boundaries) bounds.Push(Json::Number(b));
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display()))
        .Set("date", Json::String(date))
        .Set("kind", Json::String(ctx.opt.both ? "both" : ctx.opt.dst ? "dst" : "ordinary"))
        .Set("recordedSeconds", Json::Number(recorded))
        .Set("protectedSeconds", Json::Number(protect))
        .Set("dstSeconds", Json::Number(dst))
        .Set("runs", std::move(runs))
        .Set("clipBoundaries", std::move(bounds));
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }
  WriteTerminal(picture, ctx.out);
  return kExitOk;
}

// ---- next and prev --------------------------------------------------------------

namespace {

int Neighbour(Context& ctx, bool next) {
  const std::string key = ctx.opt.args[1];
  // The key is checked before the database is opened, so a mistyped key is reported without
  // waiting for the lock.
  if (!ParseKey(key))
    return Report(ctx, MakeFailure(kExitBadDate, "'" + key + "' is not a clip key (17 digits YYYYMMDDHHMMSSmmm)"));
  DatabaseFile db;
  KX_DataBase s;
  Failure f = OpenSession(ctx, &db, &s, false);
  if (f.failed()) return Report(ctx, f);
  const int kind = KindOf(ctx.opt);
  // The starting clip must exist in the chosen kind. Without this check a wrong key would be
  // answered with some neighbour, or with none, as if it were a real clip.
  if (!FindClip(s, key, kind, nullptr))
    return Report(ctx, MakeFailure(kExitNoClip, db.display() + ": no clip " + key));
  EventItem2* e = next ? s.Get_Next_Item_By_File(kind, key.c_str(), 1) : s.GetPreviousItem(kind, key.c_str(), 1);
  // The neighbour is copied while the lock is still held, because the pointer refers to an item
  // the session owns. An empty pointer means there is no neighbour.
  std::unique_ptr<EventItem2> found(e ? new EventItem2(*e) : nullptr);
  db.Unlock();
  if (ctx.opt.json) {
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display()))
        .Set("from", Json::String(key))
        .Set(next ? "next" : "previous", found ? ClipJson(*found) : Json::Null());
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }
  // Reaching the first or last clip is an ordinary answer, so it exits with success; in JSON the
  // same case is a null.
  if (!found) {
    ctx.out << "no " << (next ? "later" : "earlier") << " clip than " << key << "\n";
    return kExitOk;
  }
  PrintClip(ctx, *found);
  return kExitOk;
}

}  // namespace

int CmdNext(Context& ctx) { return Neighbour(ctx, true); }
int CmdPrev(Context& ctx) { return Neighbour(ctx, false); }

// ---- protect, unprotect, delete ----------------------------------------------------

namespace {

enum class Change { kProtect, kUnprotect, kDelete };

// What is to be done to one clip, held as plain values. No item pointer is kept, because looking
// up the next key may select another date in the session.
struct Planned {
  std::string key;
  int from = 0, to = 0;
  std::string refusal;  // why it cannot be done, or empty
  std::string media;
};

// Works in stages: check the keys, plan the changes, show and confirm them, then carry them out. A
// refusal for one clip does not stop the others, but it does make the exit code a failure.
int ChangeClips(Context& ctx, Change change) {
  const std::vector<std::string> keys(ctx.opt.args.begin() + 1, ctx.opt.args.end());
  // The whole list is checked before anything is opened, so a typo in the last key leaves the
  // clips before it unchanged.
  for (const std::string& k : keys)
    if (!ParseKey(k))
      return Report(ctx, MakeFailure(kExitBadDate, "'" + k + "' is not a clip key (17 digits YYYYMMDDHHMMSSmmm)"));
  DatabaseFile db;
  KX_DataBase s;
  Failure f = OpenSession(ctx, &db, &s, true);
  if (f.failed()) return Report(ctx, f);
  const int kind = KindOf(ctx.opt);
  const char* verb = change == Change::kProtect ? "protect" : change == Change::kUnprotect ? "unprotect" : "delete";

  KX_File probe;
  // Opening the file for reading and writing shows whether a change could be stored; the handle is
  // closed at once and nothing is written through it. Sharing is left open so that the probe
  // itself does not shut others out.
  const bool dbWritable =
      s.IsWritable() &&
      probe.Open(db.path().c_str(), KX_File::typeBinary | KX_File::modeReadWrite | KX_File::shareDenyNone);
  probe.Close();

  std::vector<Planned> plan;
  for (const std::string& key : keys) {
    Planned p;
    p.key = key;
    EventItem2* e = FindClip(s, key, kind, nullptr);
    if (!e) {
      p.refusal = "no such clip";
      plan.push_back(p);
      continue;
    }
    p.from = e->status;
    p.media = MediaOf(*e);
    // Unprotecting a protected, unreadable clip takes it back to unreadable and not to normal, so
    // the record of the damage is kept. The other unprotected clips become normal.
    const int wanted = change == Change::kProtect ? kx::kStatusProtected
                       : change == Change::kDelete ? kx::kStatusDeleted
                       : e->status == kx::kStatusProtectedUnreadable ? kx::kStatusUnreadable
                                                                     : kx::kStatusNormal;
    p.to = wanted;
    const uint32_t attributes = kxp::GetAttributes(p.media, nullptr);
    // The first reason that applies is the one reported, so the order matters: the state of the
    // clip comes before the state of the database, and that before the media file. A missing media
    // file blocks a change of protection but not a delete.
    if (e->status == kx::kStatusInProgress)
      p.refusal = "the clip is still being recorded";
    else if (!kx::DecideStatusChange(e->status, wanted, change != Change::kProtect).allowed ||
             (change == Change::kUnprotect && e->status != kx::kStatusProtected &&
              e->status != kx::kStatusProtectedUnreadable))
      p.refusal = "a clip " + StatusName(e->status) + " cannot be " + verb + "ed";
    else if (!dbWritable)
      p.refusal = "the database cannot be written";
    else if (change != Change::kDelete && attributes == kxp::kInvalidAttributes)
      p.refusal = "its media file is missing, so its protection cannot be changed";
    else if (change == Change::kDelete && ctx.opt.files && attributes != kxp::kInvalidAttributes &&
             (attributes & kxp::kAttrDirectory))
      p.refusal = "its media file is a folder";
    plan.push_back(p);
  }

  auto describe = [&](const Planned& p) {
    std::string line = p.key + ": ";
    if (!p.refusal.empty()) return line + "refused, " + p.refusal;
    line += StatusName(p.from) + " -> " + StatusName(p.to);
    if (change == Change::kDelete) line += ctx.opt.files ? ", media file deleted" : ", media file kept";
    return line;
  };
  int refused = 0;
  for (const Planned& p : plan) refused += !p.refusal.empty();
  // The plan is shown for a dry run or when a question follows. With --yes, or when every clip is
  // refused, it is skipped, since the result lines below say the same.
  if (ctx.opt.dryRun || (!ctx.opt.yes && refused < int(plan.size()))) {
    ctx.out << (ctx.opt.dryRun ? "Would " : "About to ") << verb << ":\n";
    for (const Planned& p : plan) ctx.out << "  " << describe(p) << "\n";
  }
  // A dry run stops before any clip is changed and still reports refusals through its exit code,
  // so a script can test a list of keys first.
  if (ctx.opt.dryRun) return refused ? kExitNoClip : kExitOk;
  if (!ctx.opt.yes && refused < int(plan.size())) {
    ctx.err << "Proceed? [y/N] ";
    std::string answer;
    // End of input counts as a no, so a run without a terminal and without --yes changes nothing.
    // Just y, Y and yes are accepted.
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      db.Unlock();
      return Report(ctx, MakeFailure(kExitUsage, "nothing changed (not confirmed; --yes skips the question)"));
    }
  }
  int failed = 0;
  Json list = Json::Array();
  for (Planned& p : plan) {
    bool done = false;
    if (p.refusal.empty()) {
      int index = -1;
      // The clip is looked up again, because the planning pass and earlier changes in this loop
      // may have selected another date or moved items, and RemoveItemAt needs the current index.
      EventItem2* e = FindClip(s, p.key, kind, &index);
      if (e && change == Change::kDelete) {
        done = s.RemoveItemAt(index, ctx.opt.files ? 1 : 0, kind) != 0;
      } else if (e) {
        s.SetStatusOfItem(*e, p.to, 1, kind);
        // Success is judged by reading the clip back and comparing its status with the planned
        // one, not by what SetStatusOfItem returns.
        EventItem2* after = FindClip(s, p.key, kind, nullptr);
        done = after && after->status == p.to;
      }
      if (!done) p.refusal = "the library could not change it (file in use or not writable)";
    }
    // Refused clips pass through this loop too, with done still false, so they are listed and
    // counted as failed.
    failed += !done;
    if (!ctx.opt.json) ctx.out << (done ? "done    " : "failed  ") << describe(p) << "\n";
    list.Push(Json::Object()
                  .Set("key", Json::String(p.key))
                  .Set("done", Json::Bool(done))
                  .Set("from", Json::String(StatusName(p.from)))
                  .Set("to", Json::String(StatusName(p.to)))
                  .Set("refusal", p.refusal.empty() ? Json::Null() : Json::String(p.refusal)));
  }
  // The lock is held from opening up to here, including the wait for the answer, so programs that
  // respect it cannot change the clips between plan and action.
  db.Unlock();
  if (ctx.opt.json) {
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display())).Set("action", Json::String(verb)).Set("clips", std::move(list));
    doc.Write(ctx.out);
    ctx.out << "\n";
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace

int CmdProtect(Context& ctx) { return ChangeClips(ctx, Change::kProtect); }
int CmdUnprotect(Context& ctx) { return ChangeClips(ctx, Change::kUnprotect); }
int CmdDelete(Context& ctx) { return ChangeClips(ctx, Change::kDelete); }

// ---- scan ----------------------------------------------------------------------

int CmdScan(Context& ctx) {
  const std::string folder = ToLibraryPath(ctx.opt.args[0]);
  const uint32_t a = kxp::GetAttributes(folder, nullptr);
  if (a == kxp::kInvalidAttributes || !(a & kxp::kAttrDirectory))
    return Report(ctx, MakeFailure(kExitNoFile, ctx.opt.args[0] + ": no such folder"));
  std::string from, to;
  if (!ctx.opt.from.empty() && !ParseDate(ctx.opt.from, &from))
    return Report(ctx, MakeFailure(kExitBadDate, "--from '" + ctx.opt.from + "' is not a date"));
  if (!ctx.opt.to.empty() && !ParseDate(ctx.opt.to, &to))
    return Report(ctx, MakeFailure(kExitBadDate, "--to '" + ctx.opt.to + "' is not a date"));
  // The test is true when exactly one of the two is given. Giving neither is fine and passes null
  // for both below.
  if (from.empty() != to.empty()) return Report(ctx, MakeFailure(kExitUsage, "--from and --to go together"));

  KX_DataBase s;
  const char* folders[] = {folder.c_str()};
  const bool any = s.OpenFromFolders(1, 0, 1, folders, from.empty() ? nullptr : from.c_str(),
                                     to.empty() ? nullptr : to.c_str()) != 0;
  // Keys of the form YYYYMMDD sort as text in date order, so the map lists the days
  // chronologically. The pointers refer to items owned by the session, which must stay open and
  // unchanged until the output is done.
  std::map<std::string, std::vector<const EventItem2*>> byDate;
  for (int kind = 0; kind < 2 && any; ++kind)
    for (size_t i = 0; i < s.ItemCount(kind); ++i) {
      const EventItem2* e = s.GetItem(kind, int(i), 0);
      byDate[e->fileName.substr(0, 8)].push_back(e);
    }
  if (ctx.opt.json) {
    Json dates = Json::Array();
    for (const auto& d : byDate) {
      Json clips = Json::Array();
      for (const EventItem2* e : d.second) clips.Push(ClipJson(*e));
      dates.Push(Json::Object().Set("date", Json::String(d.first)).Set("clips", std::move(clips)));
    }
    Json doc = Json::Object();
    doc.Set("folder", Json::String(ctx.opt.args[0])).Set("dates", std::move(dates));
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }
  // An empty folder and a failed open both end here with success, since the map stays empty in
  // either case; JSON gives an empty dates array instead.
  if (byDate.empty()) {
    ctx.out << ctx.opt.args[0] << ": no clips found\n";
    return kExitOk;
  }
  size_t total = 0;
  for (const auto& d : byDate) {
    ctx.out << FormatDate(d.first) << " (" << WeekdayOf(d.first) << "), " << d.second.size() << " clips\n";
    Table t({{"Clip"}, {"Start"}, {"End"}, {"Status"}, {"Media file"}});
    for (const EventItem2* e : d.second)
      t.AddRow({e->fileName, e->HasTimes() ? FormatTimeOfDay(e->startTime) : "",
                e->HasTimes() ? FormatTimeOfDay(e->endTime) : "", StatusName(e->status),
                ToDisplayPath(MediaOf(*e))});
    t.Print(ctx.out);
    total += d.second.size();
  }
  ctx.out << byDate.size() << " dates, " << total << " clips\n";
  return kExitOk;
}

}  // namespace kxdb
