// The query path of a playback program (open, list the dates, count and
// list the clips of one date, compose one full path) through the library
// and through SQLite, side by side in one process, interleaved over rounds,
// on the same clips: a table `start INTEGER PRIMARY KEY, date, channel,
// size, path` indexed on date, analysed, opened read-only. 10k to 5M
// records over two years, evenly spaced and bursty (days of ten times the
// clips, gaps of two weeks); warm and with the page cache of both files
// dropped before each pass; a new open per pass and a kept handle. Both
// must answer the same before anything is timed.
//
// KX_BENCH_SIZES (comma-separated record counts) and KX_BENCH_ROUNDS
// override the defaults.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

// Function pointers into the library, filled by LoadApi from exported names. The casts there are
// unchecked, so each signature here has to match the export exactly.
struct Api {
  KXDB_HANDLE(KXAPI* InitialDB)(const char*);
  void(KXAPI* UnInitialDB)(KXDB_HANDLE*);
  int(KXAPI* GetDateArray)(KXDB_HANDLE, int**);
  int(KXAPI* GetEventCount)(KXDB_HANDLE, const char*);
  int(KXAPI* GetEventArray3)(KXDB_HANDLE, const char*, int**, int);
  int(KXAPI* GetFullPath)(KXDB_HANDLE, const char*, char*, int);
  void(KXAPI* FreeAllocateBuffer)(void*);
};

// Set from argv[0] as the first step of main, because both LoadApi (the folder to load from) and
// FreshPass (the program to start again) depend on it.
std::string g_self;
constexpr char kDrive[] = "KXDBMAN_DRIVE_Y";
constexpr int64_t kDayMs = 86400000;
constexpr int kDays = 730;

void LoadApi(Api* api) {
  // The library is taken from the program's own folder. With no slash in g_self, npos + 1 wraps to
  // 0, the folder part is empty and the bare file name goes to the loader.
  size_t cut = g_self.find_last_of("/\\");
  kxp::Library lib = kxp::LoadDynamicLibrary(g_self.substr(0, cut + 1) + "libkxdbman.so");
  if (!lib) std::abort();
  // A missing export aborts the run, so no caller gets a partly filled Api.
  auto find = [&](const char* name) {
    void* f = kxp::FindSymbol(lib, name);
    if (!f) std::abort();
    return f;
  };
  api->InitialDB = reinterpret_cast<decltype(api->InitialDB)>(find("KesDBMan_InitialDB"));
  api->UnInitialDB = reinterpret_cast<decltype(api->UnInitialDB)>(find("KesDBMan_UnInitialDB"));
  api->GetDateArray = reinterpret_cast<decltype(api->GetDateArray)>(find("KesDBMan_GetDateArray"));
  api->GetEventCount = reinterpret_cast<decltype(api->GetEventCount)>(find("KesDBMan_GetEventCount"));
  api->GetEventArray3 = reinterpret_cast<decltype(api->GetEventArray3)>(find("KesDBMan_GetEventArray3"));
  api->GetFullPath = reinterpret_cast<decltype(api->GetFullPath)>(find("KesDBMan_GetFullPath"));
  api->FreeAllocateBuffer = reinterpret_cast<decltype(api->FreeAllocateBuffer)>(find("KesDBMan_FreeAllocateBuffer"));
}

// ---- the clips ----------------------------------------------------------------

// Civil date of a day count from 1970-01-01.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. Traced for 13149: z
  // = 732617, era 5, doe 2132, yoe 5, doy 306, mp 10, which gives day 1, month 1, and year 5 +
  // 2000 + 1 = 2006.
  z += 719468;
  // 146097 days make 400 Gregorian years. Division truncates toward zero, so negative values are
  // shifted first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365; otherwise the last days of a long era would
  // count as an extra year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March (0) to February (11); each run of five from March has 153 days, which
  // this linear formula reproduces without a table.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

constexpr int64_t kEpochDay = 13149;  // 2006-01-01

// YYYYMMDDHHMMSSmmm of a time in ms from 2006-01-01.
std::string TimeText(int64_t ms) {
  // Needs ms >= 0, since / and % truncate toward zero. The result has 17 fixed digits, so text
  // order is time order and the first eight are the date: 90123004 ms is one day plus 01:02:03.004
  // and gives 20060102010203004.
  int y, m, d;
  CivilFromDays(kEpochDay + ms / kDayMs, &y, &m, &d);
  const int64_t in = ms % kDayMs;
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", y, m, d, int(in / 3600000), int(in / 60000 % 60),
                int(in / 1000 % 60), int(in % 1000));
  return text;
}

// Start times (ms from 2006-01-01), ascending.
std::vector<int64_t> EvenStarts(size_t n) {
  std::vector<int64_t> s(n);
  // Kept as a double and multiplied by the index, so that the fraction is not lost: 5,000,000
  // records are 12614.4 ms apart. The step must stay at 1 ms or more, or two starts would coincide
  // and break the primary key in WriteSqlite.
  const double step = double(kDays) * double(kDayMs) / double(n);
  for (size_t i = 0; i < n; ++i) s[i] = int64_t(double(i) * step);
  return s;
}

// Eight weeks of which the last two hold nothing; every fifth recorded day
// ten times the clips of the others.
int BurstWeight(int day) {
  // The gap is tested first and wins: day 42 also satisfies day % 5 == 2, yet gets 0.
  if (day % 56 >= 42) return 0;
  return day % 5 == 2 ? 10 : 1;
}

std::vector<int64_t> BurstyStarts(size_t n) {
  int64_t total = 0;
  for (int d = 0; d < kDays; ++d) total += BurstWeight(d);
  std::vector<int64_t> s;
  s.reserve(n);
  int64_t given = 0, weight = 0;
  for (int d = 0; d < kDays; ++d) {
    weight += BurstWeight(d);
    // Each day gets the difference between two cumulative shares, so rounding never adds up and
    // the counts sum to exactly n. The weights total 1538; for n = 10000 the first three days end
    // at 6, 13 and 78, so they hold 6, 7 and 65 clips.
    const int64_t upTo = int64_t(n) * weight / total;
    const int64_t k = upTo - given;
    // The division by k sits inside the loop, so a day without clips never reaches it. The
    // rounded-down spacing keeps each start within its own day and the whole list ascending.
    for (int64_t i = 0; i < k; ++i) s.push_back(d * kDayMs + i * (kDayMs / k));
    given = upTo;
  }
  return s;
}

// ---- one database written twice ------------------------------------------------

struct Dataset {
  // Record count and spread as printed in the first column, such as "10000 even".
  std::string label;
  size_t records = 0;
  std::string libPath;      // Y:\Cam<n>.db
  std::string libNative;    // the same file on this host
  std::string sqlitePath;   // host path
  std::string date;         // the date asked for
  bool burst = false;
};

// Has to give the same text as the library composes for the same clip, because Answer compares the
// paths. The folder is the month and day: start 20070315120000000 lies in D:\REC\CAM01\0315.
std::string FullPathOf(const std::string& start) {
  return "D:\\REC\\CAM01\\" + start.substr(4, 4) + "\\Event" + start + ".Avi";
}

// DONE and ROW count as success because sqlite3_step results pass through here too. Anything else
// ends the process.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "sqlite %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  std::exit(1);
}

void WriteSqlite(const std::string& file, const std::vector<int64_t>& starts, uint32_t size) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  // Without a journal or syncs the file would not survive a crash, which is acceptable for a
  // temporary one. The single transaction saves a commit per row. INTEGER PRIMARY KEY makes start
  // the rowid, so finding a clip by its start needs no further index.
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE clips(start INTEGER PRIMARY KEY, date INTEGER, channel INTEGER, size INTEGER, "
                     "path TEXT); BEGIN;",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* put = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO clips VALUES(?1, ?2, 1, ?3, ?4)", -1, &put, nullptr), db, "prepare");
  for (int64_t ms : starts) {
    const std::string t = TimeText(ms);
    const std::string p = FullPathOf(t);
    // All 17 digits go into one integer, about 2.0e16, which fits 64 bits; the date alone fits an
    // int.
    sqlite3_bind_int64(put, 1, std::atoll(t.c_str()));
    sqlite3_bind_int(put, 2, std::atoi(t.substr(0, 8).c_str()));
    sqlite3_bind_int64(put, 3, size);
    // SQLITE_TRANSIENT makes SQLite copy the text, as p is gone at the end of this iteration.
    sqlite3_bind_text(put, 4, p.c_str(), int(p.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(put), db, "insert");
    // A statement that has been stepped must be reset before it takes new bindings.
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  // Building the index after the inserts avoids updating it for each row. Its entries carry the
  // rowid, so the clips of one date come out in start order without a sort. ANALYZE gives the
  // planner its statistics.
  Check(sqlite3_exec(db, "COMMIT; CREATE INDEX clips_date ON clips(date); ANALYZE;", nullptr, nullptr, nullptr), db,
        "index");
  sqlite3_close(db);
}

// ---- the two query paths -----------------------------------------------------------

struct Answer {
  // Both sides reduce their results to the same units, dates as YYYYMMDD integers, so that == can
  // compare them directly.
  std::vector<int> dates;
  std::vector<int> clips;  // (HHMMSSmmm, size) pairs
  std::string path;
  void Clear() {
    dates.clear();
    clips.clear();
    path.clear();
  }
  bool operator==(const Answer& o) const { return dates == o.dates && clips == o.clips && path == o.path; }
};

struct LibSide {
  const Api* api;
  // Opened by the first pass with keep set and held until Drop; passes without keep leave it
  // alone.
  KXDB_HANDLE kept = nullptr;

  bool Query(KXDB_HANDLE h, const std::string& date, Answer* a) const {
    a->Clear();
    int* dates = nullptr;
    // The return value is used as a number of slots, not of dates: zero entries are skipped below,
    // so that the list can equal SQLite's.
    const int slots = api->GetDateArray(h, &dates);
    for (int i = 0; i < slots; ++i)
      if (dates[i]) a->dates.push_back(dates[i]);
    // Takes the address of the pointer, not the pointer itself; the void* parameter would accept
    // either without a warning.
    api->FreeAllocateBuffer(&dates);
    const int count = api->GetEventCount(h, date.c_str());
    int* clips = nullptr;
    const int listed = api->GetEventArray3(h, date.c_str(), &clips, 0);
    // Two ints per clip, copied out before the buffer is released.
    if (listed > 0) a->clips.assign(clips, clips + 2 * listed);
    api->FreeAllocateBuffer(&clips);
    // The separate count must agree with the list, and an empty list has no middle clip to build a
    // key from.
    if (listed != count || listed <= 0) return false;
    char key[32];
    // The key is the date and the time of the middle clip. %09d restores leading zeros: 93005250
    // on 20070315 gives 20070315093005250. With five clips the index is 2 * 2 = 4, the third
    // clip's time.
    std::snprintf(key, sizeof key, "%s%09d", date.c_str(), a->clips[2 * (listed / 2)]);
    char full[300];
    if (api->GetFullPath(h, key, full, sizeof full) != 1) return false;
    a->path = full;
    return true;
  }
  bool Pass(const Dataset& d, bool keep, Answer* a) {
    if (keep) {
      // The open falls into the first kept pass, and so into its timing; later ones pay for the
      // queries alone.
      if (!kept) kept = api->InitialDB(d.libPath.c_str());
      return kept && Query(kept, d.date, a);
    }
    KXDB_HANDLE h = api->InitialDB(d.libPath.c_str());
    if (!h) return false;
    const bool ok = Query(h, d.date, a);
    api->UnInitialDB(&h);
    return ok;
  }
  // There is no destructor to close the kept handle, so main calls this after the last case and
  // before it deletes the files.
  void Drop() {
    if (kept) api->UnInitialDB(&kept);
  }
};

struct SqliteSide {
  sqlite3* kept = nullptr;
  sqlite3_stmt* st[3] = {nullptr, nullptr, nullptr};

  static bool Open(const Dataset& d, sqlite3** db, sqlite3_stmt** st) {
    if (sqlite3_open_v2(d.sqlitePath.c_str(), db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    // In the order Query uses them: dates, clips of a date, path of a clip. They are prepared
    // along with the connection, so a new open pays for preparing them and a kept one does not.
    static const char* const kSql[3] = {
        "SELECT DISTINCT date FROM clips ORDER BY date",
        "SELECT start, size FROM clips WHERE date = ?1 ORDER BY start",
        "SELECT path FROM clips WHERE start = ?1",
    };
    for (int i = 0; i < 3; ++i)
      if (sqlite3_prepare_v2(*db, kSql[i], -1, &st[i], nullptr) != SQLITE_OK) return false;
    return true;
  }
  static void Close(sqlite3** db, sqlite3_stmt** st) {
    for (int i = 0; i < 3; ++i) {
      // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any is left unfinalized.
      sqlite3_finalize(st[i]);
      st[i] = nullptr;
    }
    sqlite3_close(*db);
    *db = nullptr;
  }
  // Mirrors LibSide::Query step by step. No count is asked for separately, since the number of
  // rows fetched already gives it.
  static bool Query(sqlite3_stmt** st, const std::string& date, Answer* a) {
    a->Clear();
    while (sqlite3_step(st[0]) == SQLITE_ROW) a->dates.push_back(sqlite3_column_int(st[0], 0));
    sqlite3_reset(st[0]);
    const int day = std::atoi(date.c_str());
    // Splits a start into date and time: 20070315093005250 % 10^9 is 93005250, the same HHMMSSmmm
    // integer the library lists, and it fits an int.
    const int64_t unit = 1000000000LL;
    sqlite3_bind_int(st[1], 1, day);
    while (sqlite3_step(st[1]) == SQLITE_ROW) {
      a->clips.push_back(int(sqlite3_column_int64(st[1], 0) % unit));
      a->clips.push_back(sqlite3_column_int(st[1], 1));
    }
    sqlite3_reset(st[1]);
    if (a->clips.empty()) return false;
    // clips holds two entries per clip, so a quarter of its size is half the clip count and picks
    // the clip that LibSide picks: for five clips, 10 / 4 = 2, index 4. Multiplying the day by
    // 10^9 rebuilds the full start.
    sqlite3_bind_int64(st[2], 1, int64_t(day) * unit + a->clips[2 * (a->clips.size() / 4)]);
    if (sqlite3_step(st[2]) == SQLITE_ROW) a->path = reinterpret_cast<const char*>(sqlite3_column_text(st[2], 0));
    // This statement stopped on a row, not at its end. Until it is reset it keeps its read
    // transaction open and refuses the next binding.
    sqlite3_reset(st[2]);
    return !a->path.empty();
  }
  bool Pass(const Dataset& d, bool keep, Answer* a) {
    if (keep) {
      if (!kept && !Open(d, &kept, st)) return false;
      return Query(st, d.date, a);
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* s[3] = {nullptr, nullptr, nullptr};
    // Close runs even when Open fails, because sqlite3_open_v2 can hand back a handle along with
    // an error. Finalizing or closing null does nothing, so a half-finished Open is covered too.
    const bool ok = Open(d, &db, s) && Query(s, d.date, a);
    Close(&db, s);
    return ok;
  }
  void Drop() {
    if (kept) Close(&kept, st);
  }
};

// ---- measuring ------------------------------------------------------------------------

void DropCache(const std::string& native) {
  // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the file is synced first. Length 0
  // means up to the end of the file. If the file cannot be opened, nothing is dropped.
  int fd = ::open(native.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Matches the start of a line, so the field is passed with its colon; atol skips the blanks and
// stops at the unit. Gives -1 if the file or the field is missing.
long ProcField(const char* file, const char* field) {
  std::ifstream in(file);
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}
// syscr counts read system calls, so access through a memory mapping does not show up. A
// difference of two calls also includes this function's own reads, on both sides alike.
long ReadCalls() { return ProcField("/proc/self/io", "syscr:"); }

double NowNs() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts. Of 11 values it returns the sixth; of an even number, the upper
// of the middle two.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  double lib = 0, sql = 0, ratio = 0, lo = 0, hi = 0;
};

// Per round, `reps` passes of each side (the order alternating), each side's
// time per pass; the ratio per round and overall from the medians.
template <typename Lib, typename Sql>
Row Compare(int rounds, int reps, Lib lib, Sql sql) {
  std::vector<double> l, s, r;
  for (int k = 0; k < rounds; ++k) {
    double tl = 0, ts = 0;
    for (int side = 0; side < 2; ++side) {
      // Even rounds run the library first, odd rounds SQLite, so that drift or the effect of going
      // second does not always fall on the same side.
      const bool libNow = (side == 0) == (k % 2 == 0);
      double spent = 0;
      // The callables return their own elapsed time, which keeps their preparation, such as
      // dropping the cache, out of the sum.
      for (int i = 0; i < reps; ++i) spent += libNow ? lib() : sql();
      (libNow ? tl : ts) = spent / reps;
    }
    l.push_back(tl);
    s.push_back(ts);
    r.push_back(tl / ts);
  }
  Row row;
  row.lib = Median(l);
  row.sql = Median(s);
  row.ratio = row.lib / row.sql;
  // Needs at least one round, as an empty range has no element to dereference; main clamps the
  // count to 1.
  row.lo = *std::min_element(r.begin(), r.end());
  row.hi = *std::max_element(r.begin(), r.end());
  return row;
}

// Peak memory of one pass in a fresh process: --pass lib|sqlite <drive>
// <lib path> <sqlite path> <date> <result file>.
int PassChild(char** argv) {
  // Must come before the pass, as the library path is on drive Y and this variable says where that
  // is.
  kxp::SetEnv(kDrive, argv[3]);
  Dataset d;
  d.libPath = argv[4];
  d.sqlitePath = argv[5];
  d.date = argv[6];
  Api api{};
  const bool lib = std::strcmp(argv[2], "lib") == 0;
  // Loaded only for the library's side, and before the resident size is read, so the memory figure
  // is growth during the pass and not the cost of loading.
  if (lib) LoadApi(&api);
  const long before = ProcField("/proc/self/status", "VmRSS:");
  Answer a;
  bool ok;
  // Read calls are sampled outside the two clock readings, so that reading /proc is not timed.
  const long reads = ReadCalls();
  const double t0 = NowNs();
  if (lib) {
    LibSide side{&api};
    ok = side.Pass(d, false, &a);
  } else {
    SqliteSide side;
    ok = side.Pass(d, false, &a);
  }
  const double spent = NowNs() - t0;
  const long readCalls = ReadCalls() - reads;
  std::ofstream(argv[7]) << ProcField("/proc/self/status", "VmHWM:") - before << " " << spent << " " << readCalls
                         << "\n";
  // The result file is written either way; the exit code tells FreshPass whether to use it.
  return ok ? 0 : 1;
}

// Peak memory (kB) and time (ns) of the first pass in a fresh process.
void FreshPass(const char* side, const std::string& drive, const Dataset& d, long* kb, double* ns, long* reads) {
  const std::string result = drive + "/peak.txt";
  kxp::ProcessHandle child =
      kxp::StartProcess(g_self, {"--pass", side, drive, d.libPath, d.sqlitePath, d.date, result});
  // The outputs below start as -1, 0 and -1 and stay so if the child cannot start, exceeds 120
  // seconds or reports failure.
  int code = -1;
  *kb = -1;
  *ns = 0;
  *reads = -1;
  if (child && kxp::WaitProcess(child, 120000, &code) && code == 0) std::ifstream(result) >> *kb >> *ns >> *reads;
  if (child) kxp::CloseProcess(child);
}

// Files at rest, as a recording of the past is: last written some seconds ago.
void WaitUntilSettled(const std::string& native) {
  for (;;) {
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Compared on the wall clock, which file times use. The sleep aims 0.1 s past the limit so
    // that one is normally enough: at an age of 1.0 s it sleeps 2.6 s. The loop checks again in
    // case the file was written meanwhile.
    const double age = double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    if (age >= 3.5) return;
    ::usleep(useconds_t((3.6 - age) * 1e6));
  }
}

std::vector<size_t> Sizes() {
  std::vector<size_t> sizes = {10000, 100000, 1000000, 5000000};
  const std::string text = kxp::GetEnv("KX_BENCH_SIZES");
  if (!text.empty()) {
    sizes.clear();
    for (size_t at = 0; at < text.size();) {
      size_t comma = text.find(',', at);
      // The last number has no comma and runs to the end of the text. For "10000,50000" the pieces
      // start at 0 and 6, then at becomes 12 and the loop ends; a trailing comma adds no entry.
      if (comma == std::string::npos) comma = text.size();
      sizes.push_back(size_t(std::atoll(text.substr(at, comma - at).c_str())));
      at = comma + 1;
    }
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  // Handled before the temporary folder and the library are set up, so a child measures only its
  // own pass. Eight arguments are the program, the flag and the six values from FreshPass.
  if (argc == 8 && std::strcmp(argv[1], "--pass") == 0) return PassChild(argv);
  const std::string roundsText = kxp::GetEnv("KX_BENCH_ROUNDS");
  const int rounds = roundsText.empty() ? 11 : std::max(1, std::atoi(roundsText.c_str()));

  kxtest::TempDir dir;
  std::string drive;
  if (!kxp::ToNativePath(dir.MakeFolder("drive"), &drive)) return 1;
  kxp::SetEnv(kDrive, drive);
  Api api{};
  LoadApi(&api);

  std::printf("query path: open, dates, one date's clips, one full path; library / SQLite (analysed), "
              "median of %d rounds, per-round min-max\n",
              rounds);
  std::printf("%-16s %-14s %10s %10s %7s %15s\n", "records", "case", "library us", "sqlite us", "ratio", "round min-max");
  std::printf("(library / sqlite below: the first pass of a fresh process, before anything is learned of the file)\n");
  // Eight numbers per process id, for the four default sizes times two spreads, keep runs side by
  // side from sharing a database name. Process id 12345 starts at 20000 + 2345 * 8 = 38760.
  int channel = 20000 + int(kxp::CurrentProcessId() % 10000) * 8;
  for (size_t records : Sizes()) {
    for (int burst = 0; burst < 2; ++burst) {
      Dataset d;
      d.records = records;
      d.burst = burst != 0;
      d.label = std::to_string(records) + (burst ? " bursty" : " even");
      d.libPath = "Y:\\Cam" + std::to_string(channel++) + ".db";
      if (!kxp::ToNativePath(d.libPath, &d.libNative)) return 1;
      // channel has already moved on, so this number is one above that of the library's file; it
      // only has to be unique.
      d.sqlitePath = drive + "/clips" + std::to_string(channel) + ".sqlite";
      {
        const std::vector<int64_t> starts = burst ? BurstyStarts(records) : EvenStarts(records);
        // The date asked for: a day of many clips in the middle.
        size_t mid = starts.size() / 2;
        // In bursty data the middle clip may fall on an ordinary day, so the search moves forward
        // to the next day of weight 10.
        if (burst)
          while (mid < starts.size() && BurstWeight(int(starts[mid] / kDayMs)) < 10) ++mid;
        d.date = TimeText(starts[mid]).substr(0, 8);
        {
          kxtest::DbBuilder db(kxtest::DbType::kCamera, 1);
          for (int64_t ms : starts) db.AddClip(TimeText(ms), TimeText(ms + 60000));
          if (!db.WriteTo(d.libPath)) return 1;
        }
        // The size has to equal what the library reports for the clips built above, because the
        // comparison of answers includes sizes.
        WriteSqlite(d.sqlitePath, starts, 65536);
      }
      WaitUntilSettled(d.libNative);

      LibSide lib{&api};
      SqliteSide sql;
      Answer a, b;
      // Besides comparing the answers, this fails the run early if either side cannot open or
      // query its file.
      if (!lib.Pass(d, false, &a) || !sql.Pass(d, false, &b) || !(a == b)) {
        std::printf("%s: the answers differ (library %zu dates %zu clips '%s'; sqlite %zu dates %zu clips '%s')\n",
                    d.label.c_str(), a.dates.size(), a.clips.size() / 2, a.path.c_str(), b.dates.size(),
                    b.clips.size() / 2, b.path.c_str());
        return 1;
      }

      long libKb, sqlKb, libFreshReads, sqlFreshReads;
      double libFresh, sqlFresh;
      FreshPass("lib", drive, d, &libKb, &libFresh, &libFreshReads);
      FreshPass("sqlite", drive, d, &sqlKb, &sqlFresh, &sqlFreshReads);
      // Read calls of one pass, warm, new open.
      long r0 = ReadCalls();
      lib.Pass(d, false, &a);
      const long libReads = ReadCalls() - r0;
      r0 = ReadCalls();
      sql.Pass(d, false, &b);
      const long sqlReads = ReadCalls() - r0;

      // side is captured by reference so that its kept handle carries over from pass to pass; keep
      // and cold are copied because they end with this call.
      auto timed = [&](auto& side, bool keep, bool cold) {
        return [&side, &d, keep, cold]() {
          // Both files are dropped whichever side runs, and before the clock starts.
          if (cold) {
            DropCache(d.libNative);
            DropCache(d.sqlitePath);
          }
          Answer out;
          const double t0 = NowNs();
          if (!side.Pass(d, keep, &out)) std::exit(1);
          return NowNs() - t0;
        };
      };
      // Enough warm passes per round for about 20 ms of the library's.
      const double one = timed(lib, false, false)();
      // A pass of 0.4 ms gives 50 repetitions; one slower than 20 ms still gives 1. The inner max
      // avoids dividing by zero. SQLite runs the same number, so both sides average over equally
      // many passes.
      const int reps = std::max(1, int(20e6 / std::max(one, 1.0)));
      struct Case {
        const char* name;
        bool keep, cold;
      } cases[] = {{"warm new open", false, false},
                   {"warm kept", true, false},
                   {"cold new open", false, true},
                   {"cold kept", true, true}};
      // The order matters: "warm kept" opens the handles that "cold kept" then reuses, so the
      // latter measures cold file data behind a handle that is already open.
      for (const Case& c : cases) {
        const Row row = Compare(rounds, c.cold ? 1 : reps, timed(lib, c.keep, c.cold), timed(sql, c.keep, c.cold));
        std::printf("%-16s %-14s %10.1f %10.1f %7.3f %7.3f-%-7.3f\n", d.label.c_str(), c.name, row.lib / 1000,
                    row.sql / 1000, row.ratio, row.lo, row.hi);
      }
      lib.Drop();
      sql.Drop();
      std::printf("%-16s first pass in a fresh process %.1f us / %.1f us = %.3f, %ld / %ld read calls, peak memory "
                  "%ld kB / %ld kB; read calls of a later pass %ld / %ld\n",
                  d.label.c_str(), libFresh / 1000, sqlFresh / 1000, libFresh / sqlFresh, libFreshReads, sqlFreshReads,
                  libKb, sqlKb, libReads, sqlReads);
      std::fflush(stdout);
      // Removed before the next dataset is written, so the disk holds one pair of files at a time;
      // at 352 bytes a record, 5,000,000 records take about 1.8 GB on the library's side alone.
      std::remove(d.libNative.c_str());
      std::remove(d.sqlitePath.c_str());
    }
  }
  return 0;
}
