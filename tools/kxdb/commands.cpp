// info, dates, clips and path. The queries go through the library's exports
// under the database lock the tool already holds (the lock nests within one
// thread), so a busy database makes the tool wait with a time limit instead
// of hanging in the library's unlimited wait.
#include "commands.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "base/kx_file.h"
#include "base/system_time.h"
#include "db/event_item.h"
#include "kxdb.h"
#include "output.h"
#include "paths.h"
#include "platform/fs.h"
#include "query_library.h"
#include "sample.h"

namespace kxdb {

namespace {

bool AllDigits(const std::string& s, size_t from, size_t n) {
  // Makes the index in the loop valid, so a short string gives false and is not read past its end.
  // Callers can therefore test fixed positions without checking the length first.
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Meant for text already known to be digits, since atoi gives 0 for anything else. Leading zeros
// are harmless: "08" reads as 8.
int Num(const std::string& s, size_t from, size_t n) { return std::atoi(s.substr(from, n).c_str()); }

// The shape is checked first and the calendar after it: 20230229 has eight digits but is no real
// day. The order also ensures that Num is given digits.
bool ValidDate(const std::string& d) {
  return d.size() == 8 && AllDigits(d, 0, 8) &&
         kx::CalendarTime::FromFields(Num(d, 0, 4), Num(d, 4, 2), Num(d, 6, 2), 0, 0, 0).IsValid();
}

// The media file of a clip through the library; 0, 1 or 2 as the export.
int FullPath(QueryLibrary& lib, KXDB_HANDLE h, const std::string& key, int kind, std::string* path) {
  // The first try uses 260 bytes, which is enough for ordinary paths. A result of 2 is taken to
  // mean the buffer was too small, and the call is repeated once with 32768.
  std::vector<char> buffer(260);
  int r = lib.GetFullPathEx1(h, key.c_str(), buffer.data(), static_cast<int>(buffer.size()), kind);
  if (r == 2) {
    buffer.assign(32768, 0);
    r = lib.GetFullPathEx1(h, key.c_str(), buffer.data(), static_cast<int>(buffer.size()), kind);
  }
  // On failure the path is emptied, so callers can test it and need not keep the result; CmdPath
  // and the rows of CmdClips rely on this.
  path->assign(r == 1 ? buffer.data() : "");
  return r;
}

const char* KindText(bool dst) { return dst ? "daylight-saving" : "ordinary"; }

}  // namespace

// Everything before the library is asked: the file, its lock, its header.
Failure OpenChecked(Context& ctx, DatabaseFile* db, bool records) {
  Failure f = db->Open(ctx.opt.args[0], ctx.opt.waitMs, ctx.err);
  // Reading is tried only after a successful open. With records true the event records are loaded
  // as well as the header, which CmdClips needs for status and times.
  if (!f.failed()) f = db->Read(records);
  return f;
}

Failure LoadLibrary(QueryLibrary* lib) {
  std::string error;
  if (!lib->Load(&error)) return MakeFailure(kExitFailure, error);
  return Failure();
}

Failure OpenFailed(const DatabaseFile& db) {
  std::string message = db.display() + ": the library could not open the database";
  // The library opens a local live database for reading and writing.
  KX_File probe;
  // The probe serves the message alone. If the file can be opened for writing, the cause lies
  // elsewhere and the advice about read-only disks is left off.
  if (!probe.Open(db.path().c_str(), KX_File::typeBinary | KX_File::modeReadWrite | KX_File::shareDenyNone))
    message += " (it opens a live database for writing, and this file cannot be written: on a read-only "
               "disk, copy the database elsewhere and map the disk's drive with --drive)";
  return MakeFailure(kExitFailure, message);
}

bool ParseDate(const std::string& text, std::string* date) {
  std::string d;
  // Two spellings are taken: 20240310, or 2024-03-10 with - or / as long as both separators match,
  // so 2024/03-10 is refused. Other lengths leave d empty, which ValidDate then rejects.
  if (text.size() == 8) {
    d = text;
  } else if (text.size() == 10 && (text[4] == '-' || text[4] == '/') && text[7] == text[4]) {
    d = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
  }
  // The output is written only after this check, so the caller's string is untouched on failure.
  if (!ValidDate(d)) return false;
  *date = d;
  return true;
}

// After the eight date digits come hour, minute, second and three digits of milliseconds. The last
// need no range check, as 000 to 999 are all possible. 20240310240000000 is refused because its
// hour is 24.
bool ParseKey(const std::string& text) {
  return text.size() == 17 && AllDigits(text, 0, 17) && ValidDate(text.substr(0, 8)) && Num(text, 8, 2) < 24 &&
         Num(text, 10, 2) < 60 && Num(text, 12, 2) < 60;
}

// Uses the first eight characters, so it takes a full 17-digit time as well as a date. Shorter
// text is returned unchanged.
std::string FormatDate(const std::string& d) {
  if (d.size() < 8) return d;
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

std::string WeekdayOf(const std::string& d) {
  static const char* const names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Text that is no real day gives an empty name, not an error, so callers can put the result
  // straight into their output.
  if (!ValidDate(d.substr(0, 8))) return "";
  int y, m, dd, h, mi, s, dow;
  if (!kx::CalendarTime::FromFields(Num(d, 0, 4), Num(d, 4, 2), Num(d, 6, 2), 0, 0, 0)
           .Split(&y, &m, &dd, &h, &mi, &s, &dow))
    return "";
  // Split's weekday is read as 1 for Sunday through 7 for Saturday, so one is taken off to index
  // the names: 1 gives Sun and 7 gives Sat.
  return names[(dow - 1) % 7];
}

// 20240310143005123 gives 14:30:05.123. Text too short to hold a time gives an empty string, which
// covers clips without times.
std::string FormatTimeOfDay(const std::string& t) {
  if (t.size() < 17) return "";
  return t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2) + "." + t.substr(14, 3);
}

// Negative lengths are shown as zero and parts of a second are dropped: 3725900 ms is 3725 s,
// shown as 01:02:05. Hours run past 24 and are not wrapped into days.
std::string FormatDuration(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

// Statuses 1 and 3 share one name, so the text cannot be turned back into a number; the JSON of
// clips therefore gives both. Unknown values keep their number in the text.
std::string StatusName(int status) {
  switch (status) {
    case 0: return "deleted";
    case 1: return "normal";
    case 2: return "unreadable";
    case 3: return "normal";
    case 4: return "protected";
    case 5: return "excluded";
    case 6: return "recording";
    case 7: return "protected, unreadable";
    default: return "unknown (" + std::to_string(status) + ")";
  }
}

// ---- info -------------------------------------------------------------------

int CmdInfo(Context& ctx) {
  DatabaseFile db;
  Failure f = OpenChecked(ctx, &db, false);
  // The lock is released before the result is tested, so success and failure both let go of it.
  // The rest uses what was already read into db.
  db.Unlock();
  if (f.failed()) return Report(ctx, f);

  const kx::DbPathInfo& info = db.info();
  const kx::DbHeader& h = db.header();
  const kx::HeaderLengthCheck& check = db.lengthCheck();
  const uint32_t offset = kx::EffectiveDataOffset(h.dataOffset);
  // A data offset of 0 is read as 32, so ten records of 352 bytes need 32 + 3520 = 3552 bytes. A
  // negative count is taken as 0, and the product is formed in 64 bits so that a large count does
  // not overflow.
  const uint64_t expected = offset + uint64_t(h.recordCount > 0 ? h.recordCount : 0) * kx::kEventRecordSize;
  // A file without a header has nothing to disagree with, so it counts as agreeing.
  const bool agrees = !db.hasHeader() || check.consistent;

  if (ctx.opt.json) {
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display()))
        .Set("libraryPath", Json::String(db.path()))
        .Set("kind", Json::String(DatabaseFile::KindName(info)))
        .Set("channel", Json::Number(info.channel))
        .Set("host", Json::String(info.host))
        .Set("role", Json::Number(info.role))
        .Set("roleName", Json::String(DatabaseFile::RoleName(info.role)))
        .Set("length", Json::Number(db.length()))
        .Set("hasHeader", Json::Bool(db.hasHeader()));
    // Header fields are left out of the JSON when there is no header, so a reader should look at
    // hasHeader first and not expect zeros.
    if (db.hasHeader()) {
      doc.Set("recordCount", Json::Number(h.recordCount))
          .Set("activeCount", Json::Number(h.activeCount))
          .Set("lastDate", Json::String(h.lastDate))
          .Set("headerMark", Json::Number(unsigned(h.headerMark)))
          .Set("dataOffset", Json::Number(h.dataOffset))
          .Set("expectedLength", Json::Number(expected))
          .Set("lengthAgrees", Json::Bool(agrees));
      if (!agrees) doc.Set("correctedRecordCount", Json::Number(check.header.recordCount));
      if (db.isBackup()) doc.Set("channelName", Json::String(db.channelName()));
    }
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }

  FieldList fields;
  fields.Add("Database", db.display());
  fields.Add("Kind", DatabaseFile::KindName(info));
  fields.Add("Channel", std::to_string(info.channel));
  fields.Add("Host", info.host);
  fields.Add("Role", std::to_string(info.role) + " (" + DatabaseFile::RoleName(info.role) + ")");
  // A file without a header ends the listing here, because the fields below would show values that
  // were never read from it.
  if (!db.hasHeader()) {
    fields.Add("Length", "0 bytes: no header yet (the library writes one when it first opens the file)");
    fields.Print(ctx.out);
    return kExitOk;
  }
  if (db.isBackup()) fields.Add("Channel name", db.channelName());
  fields.Add("Records", std::to_string(h.recordCount) + " in the header, " + std::to_string(h.activeCount) +
                            " active");
  std::string lastDate = h.lastDate.empty() ? "none" : h.lastDate;
  // The raw value is kept beside the formatted date. If it does not start with a real day it is
  // shown as stored.
  if (ValidDate(h.lastDate.substr(0, 8))) lastDate = FormatDate(h.lastDate) + " (" + h.lastDate + ")";
  fields.Add("Last date", lastDate);
  fields.Add("Header mark", std::to_string(h.headerMark));
  fields.Add("Data offset", std::to_string(h.dataOffset) + (h.dataOffset == 0 ? " (read as 32)" : ""));
  std::string length = std::to_string(db.length()) + " bytes, ";
  if (agrees)
    length += "agrees with the header (" + std::to_string(offset) + " + " + std::to_string(h.recordCount) +
              " x 352)";
  else
    length += "does NOT agree with the header (which needs " + std::to_string(expected) +
              "); the library will correct the record count to " + std::to_string(check.header.recordCount);
  fields.Add("Length", length);
  fields.Print(ctx.out);
  return kExitOk;
}

// ---- dates ------------------------------------------------------------------

int CmdDates(Context& ctx) {
  DatabaseFile db;
  Failure f = OpenChecked(ctx, &db, false);
  if (f.failed()) return Report(ctx, f);
  QueryLibrary lib;
  if ((f = LoadLibrary(&lib)).failed()) return Report(ctx, f);

  struct Day {
    std::string date;
    int clips = 0, dstClips = 0;
  };
  std::vector<Day> days;
  {
    // The inner block destroys the handle before the lock is released below, so the library's work
    // on the database ends while the lock is still held.
    QueryHandle h(lib, db.path());
    if (!h) return Report(ctx, OpenFailed(db));
    int* dates = nullptr;
    const int n = lib.GetDateArray(h.get(), &dates);
    for (int i = 0; i < n && dates; ++i) {
      char text[16];
      // The library gives dates as numbers; 20240310 becomes the text "20240310", the form the
      // count calls take. Padding to eight keeps the width fixed.
      std::snprintf(text, sizeof text, "%08d", dates[i]);
      days.push_back(Day{text});
    }
    // The array was allocated by the library and has to go back to it. By now the dates are
    // copied, so the count calls do not need it.
    lib.FreeAllocateBuffer(&dates);
    for (Day& d : days) {
      // Both kinds are counted for each day with the same call, where the last argument is the
      // kind: 0 for ordinary, 1 for daylight-saving.
      d.clips = lib.GetEventCountEx1(h.get(), d.date.c_str(), 0);
      d.dstClips = lib.GetEventCountEx1(h.get(), d.date.c_str(), 1);
    }
  }
  db.Unlock();

  int total = 0, totalDst = 0;
  for (const Day& d : days) {
    total += d.clips;
    totalDst += d.dstClips;
  }
  if (ctx.opt.json) {
    Json list = Json::Array();
    for (const Day& d : days)
      list.Push(Json::Object()
                    .Set("date", Json::String(d.date))
                    .Set("clips", Json::Number(d.clips))
                    .Set("dstClips", Json::Number(d.dstClips)));
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display())).Set("dates", std::move(list));
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }
  if (days.empty()) {
    ctx.out << db.display() << ": no recordings\n";
    return kExitOk;
  }
  Table table({{"Date"}, {"Day"}, {"Clips", Table::kRight}, {"DST clips", Table::kRight}});
  for (const Day& d : days)
    table.AddRow({FormatDate(d.date), WeekdayOf(d.date), std::to_string(d.clips), std::to_string(d.dstClips)});
  table.Print(ctx.out);
  ctx.out << days.size() << " date" << (days.size() == 1 ? "" : "s") << ", " << total << " clips";
  // Daylight-saving clips are mentioned only when there are some, though the table has their
  // column either way.
  if (totalDst) ctx.out << " and " << totalDst << " daylight-saving clips";
  ctx.out << "\n";
  return kExitOk;
}

// ---- clips ------------------------------------------------------------------

int CmdClips(Context& ctx) {
  std::string date;
  if (!ParseDate(ctx.opt.args[1], &date))
    return Report(ctx, MakeFailure(kExitBadDate, "'" + ctx.opt.args[1] +
                                                     "' is not a date (YYYYMMDD or YYYY-MM-DD, a real day)"));
  const int kind = ctx.opt.dst ? 1 : 0;

  DatabaseFile db;
  // Records are read here because the library's event array gives just a time and a size per clip;
  // status, start and end come from the records themselves.
  Failure f = OpenChecked(ctx, &db, true);
  if (f.failed()) return Report(ctx, f);
  QueryLibrary lib;
  if ((f = LoadLibrary(&lib)).failed()) return Report(ctx, f);

  // The session keeps the last record of a name; so does this index.
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < db.recordCount(); ++i) {
    const uint8_t* r = db.record(i);
    // Records whose status is not counted are skipped before indexing, so they cannot replace a
    // counted record with the same name.
    if (!kx::IsCountedStatus(kx::RecordStatus(r))) continue;
    // An event kind other than 1 is treated as ordinary, so a record falls into exactly one of the
    // two kinds.
    if ((r[kx::kRecEventKind] == 1 ? 1 : 0) != kind) continue;
    // Assignment overwrites an earlier entry, which is how the last record of a name wins. The
    // index is kept, not the record, and resolved later through db.
    byName[kx::RecordFileName(r)] = i;
  }

  // The -1 values and empty strings mean unknown. They become null in the JSON and a dash in the
  // table, so a missing status is not mistaken for 0, which is deleted.
  struct Row {
    std::string key, start, end, path;
    int64_t durationMs = -1;
    int status = -1;
    uint32_t size = 0;
  };
  std::vector<Row> rows;
  {
    QueryHandle h(lib, db.path());
    if (!h) return Report(ctx, OpenFailed(db));
    int* pairs = nullptr;
    const int n = lib.GetEventArray3Ex1(h.get(), date.c_str(), &pairs, 0, kind);
    // The array holds two numbers per clip: the time of day at 2 * i and the size at 2 * i + 1.
    // The pointer is tested too, in case a count comes back without an array.
    for (int i = 0; i < n && pairs; ++i) {
      char key[32];
      // The time must be padded to nine digits, or morning clips would get short keys: 93005123 on
      // 20240310 gives 20240310093005123, 17 digits that match the names in the index.
      std::snprintf(key, sizeof key, "%s%09d", date.c_str(), pairs[2 * i]);
      Row row;
      row.key = key;
      // The size arrives in a signed int. The cast reads it as unsigned, so a file over 2 GB does
      // not show as negative.
      row.size = static_cast<uint32_t>(pairs[2 * i + 1]);
      rows.push_back(row);
    }
    lib.FreeAllocateBuffer(&pairs);
    for (Row& row : rows) {
      // The result can be ignored because a failed lookup leaves the path empty, which the table
      // shows as a dash.
      FullPath(lib, h.get(), row.key, kind, &row.path);
      const auto r = byName.find(row.key);
      // A clip the library lists but the index lacks stays in the list with its key, size and
      // path, and its other fields remain unknown.
      if (r == byName.end()) continue;
      EventItem2 item(db.record(r->second));
      row.status = item.status;
      if (item.HasTimes()) {
        row.start = item.startTime;
        row.end = item.endTime;
        row.durationMs = item.durationMs;
      }
    }
  }
  // The rows hold their own copies of everything shown, so the output below needs neither the
  // handle nor the lock.
  db.Unlock();

  if (ctx.opt.json) {
    Json list = Json::Array();
    for (const Row& r : rows) {
      Json c = Json::Object();
      c.Set("key", Json::String(r.key))
          .Set("start", r.start.empty() ? Json::Null() : Json::String(r.start))
          .Set("end", r.end.empty() ? Json::Null() : Json::String(r.end))
          .Set("durationMs", r.durationMs < 0 ? Json::Null() : Json::Number(r.durationMs))
          .Set("status", r.status < 0 ? Json::Null() : Json::Number(r.status))
          .Set("statusName", r.status < 0 ? Json::Null() : Json::String(StatusName(r.status)))
          .Set("size", Json::Number(r.size))
          .Set("path", Json::String(ToDisplayPath(r.path)))
          .Set("libraryPath", Json::String(r.path));
      list.Push(std::move(c));
    }
    Json doc = Json::Object();
    doc.Set("path", Json::String(db.display()))
        .Set("date", Json::String(date))
        .Set("kind", Json::String(ctx.opt.dst ? "dst" : "ordinary"))
        .Set("clips", std::move(list));
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }

  if (rows.empty()) {
    ctx.out << "no " << KindText(ctx.opt.dst) << " clips on " << FormatDate(date) << "\n";
    return kExitOk;
  }
  Table table({{"Key"},
               {"Start"},
               {"End"},
               {"Duration", Table::kRight},
               {"Status"},
               {"Size", Table::kRight},
               {"Media file"}});
  for (const Row& r : rows) {
    std::string end = FormatTimeOfDay(r.end);
    // An end on another day gets its date added, since the time alone would look earlier than the
    // start: a clip from 23:59:30 on 2024-03-10 shows its end as 00:00:30.000 (2024-03-11).
    if (!r.end.empty() && r.end.compare(0, 8, r.start, 0, 8) != 0) end += " (" + FormatDate(r.end.substr(0, 8)) + ")";
    table.AddRow({r.key, r.start.empty() ? "-" : FormatTimeOfDay(r.start), r.end.empty() ? "-" : end,
                  r.durationMs < 0 ? "-" : FormatDuration(r.durationMs),
                  r.status < 0 ? "-" : StatusName(r.status), std::to_string(r.size),
                  r.path.empty() ? "-" : ToDisplayPath(r.path)});
  }
  table.Print(ctx.out);
  ctx.out << rows.size() << " " << KindText(ctx.opt.dst) << " clip" << (rows.size() == 1 ? "" : "s") << " on "
          << FormatDate(date) << " (" << WeekdayOf(date) << ")\n";
  return kExitOk;
}

// ---- path -------------------------------------------------------------------

int CmdPath(Context& ctx) {
  const std::string key = ctx.opt.args[1];
  if (!ParseKey(key))
    return Report(ctx, MakeFailure(kExitBadDate, "'" + key +
                                                     "' is not a clip key (17 digits YYYYMMDDHHMMSSmmm, as "
                                                     "'kxdb clips' lists them)"));
  const int kind = ctx.opt.dst ? 1 : 0;

  DatabaseFile db;
  Failure f = OpenChecked(ctx, &db, false);
  if (f.failed()) return Report(ctx, f);
  QueryLibrary lib;
  if ((f = LoadLibrary(&lib)).failed()) return Report(ctx, f);

  std::string path;
  bool other = false;
  {
    QueryHandle h(lib, db.path());
    if (!h) return Report(ctx, OpenFailed(db));
    // When the clip is not found, the other kind is asked as well, with 1 - kind turning 0 into 1
    // and back. That answer only shapes the hint in the message and never becomes the result.
    if (FullPath(lib, h.get(), key, kind, &path) != 1) {
      std::string unused;
      other = FullPath(lib, h.get(), key, 1 - kind, &unused) == 1;
    }
  }
  db.Unlock();

  // An empty path stands for any failed lookup, because FullPath clears it unless the library
  // answered 1.
  if (path.empty()) {
    std::string message = db.display() + ": no " + KindText(ctx.opt.dst) + " clip " + key;
    if (other)
      message += ctx.opt.dst ? " (there is an ordinary clip with that key: leave out --dst)"
                             : " (there is a daylight-saving clip with that key: add --dst)";
    return Report(ctx, MakeFailure(kExitNoClip, message));
  }
  kxp::FileStatus status;
  kxp::FileError err;
  // The database can name a media file that is no longer on disk, so the disk is asked separately.
  // The library path is used here, while the output shows the display form.
  const bool exists = kxp::GetFileStatus(path, &status, &err);
  if (ctx.opt.json) {
    Json doc = Json::Object();
    doc.Set("key", Json::String(key))
        .Set("path", Json::String(ToDisplayPath(path)))
        .Set("libraryPath", Json::String(path))
        .Set("exists", Json::Bool(exists));
    doc.Write(ctx.out);
    ctx.out << "\n";
  } else {
    ctx.out << ToDisplayPath(path) << "\n";
  }
  // The note goes to the error stream and the exit code stays a success, so a script that reads
  // the path from standard output gets nothing but the path.
  if (!exists) ctx.err << "kxdb: note: the media file is not there\n";
  return kExitOk;
}

}  // namespace kxdb

namespace kxdb {

// ---- sample -----------------------------------------------------------------

int CmdSample(Context& ctx) {
  const std::string folder = ToLibraryPath(ctx.opt.args[0]);
  SampleReport report;
  // The report is filled by this call, and both output forms below are built from it. A failure
  // returns before either is started.
  Failure f = WriteSample(folder, ctx.opt.seed, &report);
  if (f.failed()) return Report(ctx, f);

  if (ctx.opt.json) {
    Json list = Json::Array();
    for (const SampleChannel& c : report.channels)
      list.Push(Json::Object()
                    .Set("kind", Json::String(c.audio ? "audio" : "camera"))
                    .Set("channel", Json::Number(c.channel))
                    .Set("database", Json::String(ToDisplayPath(c.database)))
                    .Set("records", Json::Number(c.records))
                    .Set("mediaFiles", Json::Number(c.mediaFiles))
                    .Set("protected", Json::Number(c.protectedClips))
                    .Set("deleted", Json::Number(c.deletedClips))
                    .Set("damaged", Json::Number(c.damagedClips))
                    .Set("missing", Json::Number(c.missingClips))
                    .Set("dst", Json::Number(c.dstClips)));
    Json doc = Json::Object();
    // The seed is reported together with the folders and the date range, so the output records
    // which seed the sample was written with.
    doc.Set("folder", Json::String(ToDisplayPath(report.folder)))
        .Set("seed", Json::Number(ctx.opt.seed))
        .Set("recordingFolder", Json::String(ToDisplayPath(report.recordingFolder)))
        .Set("databaseFolder", Json::String(ToDisplayPath(report.databaseFolder)))
        .Set("firstDate", Json::String(kSampleFirstDate))
        .Set("lastDate", Json::String(kSampleLastDate))
        .Set("bytes", Json::Number(report.bytes))
        .Set("channels", std::move(list));
    doc.Write(ctx.out);
    ctx.out << "\n";
    return kExitOk;
  }

  ctx.out << "Sample recording (seed " << ctx.opt.seed << ", " << FormatDate(kSampleFirstDate) << " to "
          << FormatDate(kSampleLastDate) << ") in " << ToDisplayPath(report.folder) << "\n\n";
  Table table({{"Channel"},
               {"Database"},
               {"Records", Table::kRight},
               {"Files", Table::kRight},
               {"Protected", Table::kRight},
               {"Deleted", Table::kRight},
               {"Damaged", Table::kRight},
               {"Missing", Table::kRight},
               {"DST", Table::kRight}});
  // One row per channel, with the cells in the same order as the headings above; a new column has
  // to be added in both places.
  for (const SampleChannel& c : report.channels)
    table.AddRow({std::string(c.audio ? "audio " : "camera ") + std::to_string(c.channel),
                  ToDisplayPath(c.database), std::to_string(c.records), std::to_string(c.mediaFiles),
                  std::to_string(c.protectedClips), std::to_string(c.deletedClips), std::to_string(c.damagedClips),
                  std::to_string(c.missingClips), std::to_string(c.dstClips)});
  table.Print(ctx.out);
  ctx.out << "\nMedia files under " << ToDisplayPath(report.recordingFolder) << ", " << report.bytes
          << " bytes in all.\n";
  return kExitOk;
}

}  // namespace kxdb
