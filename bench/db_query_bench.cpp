// The query path on a database of 1,000,000 records over two years, through
// the exported functions as a playback program calls them: open, list the
// dates, count and list the clips of one date, compose one full path; beside
// a plain sequential read of the whole file looking at every record's date
// (what an index scan without the month entries costs). Both run warm, from
// the page cache. After the run: the ratio, and the peak memory of one query
// pass in a fresh process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "base/kx_file.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kRecords = 1000000;
// Two years (730 days) of clips, start to start.
constexpr int64_t kStepMs = 730LL * 86400000 / int64_t(kRecords);
const char kDate[] = "20070315";

struct Api {
  KXDB_HANDLE(KXAPI* InitialDB)(const char*);
  void(KXAPI* UnInitialDB)(KXDB_HANDLE*);
  int(KXAPI* GetDateArray)(KXDB_HANDLE, int**);
  int(KXAPI* GetEventCount)(KXDB_HANDLE, const char*);
  int(KXAPI* GetEventArray3)(KXDB_HANDLE, const char*, int**, int);
  int(KXAPI* GetFullPath)(KXDB_HANDLE, const char*, char*, int);
  void(KXAPI* FreeAllocateBuffer)(void*);
};

std::string g_self;

// The database folder is a drive of its own, as on a recorder: the path
// resolution of the posix build then reads that folder, not the listing of
// the machine's temporary folder.
constexpr char kDrive[] = "KXDBMAN_DRIVE_Y";

void LoadApi(Api* api) {
  size_t cut = g_self.find_last_of("/\\");
  kxp::Library lib = kxp::LoadDynamicLibrary(g_self.substr(0, cut + 1) + "libkxdbman.so");
  if (!lib) std::abort();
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

struct Fixture {
  kxtest::TempDir dir;
  std::string drive;  // the folder of drive Y:
  std::string path;
  Api api{};

  Fixture() {
    if (!kxp::ToNativePath(dir.MakeFolder("drive"), &drive)) std::abort();
    kxp::SetEnv(kDrive, drive);
    // Channel from the process id: header mutexes are machine-wide.
    path = "Y:\\Cam" + std::to_string(20000 + kxp::CurrentProcessId() % 10000) + ".db";
    {
      kxtest::DbBuilder db(kxtest::DbType::kCamera, 1);
      db.AddClips(kRecords, "20060101000000000", kStepMs, 60000);
      if (!db.WriteTo(path)) std::abort();
    }
    LoadApi(&api);
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// Resident-set figures of this process in kB (Linux /proc).
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

int QueryOnce(const Api& api, const std::string& dbPath) {
  KXDB_HANDLE h = api.InitialDB(dbPath.c_str());
  if (!h) return -1;
  int* dates = nullptr;
  const int days = api.GetDateArray(h, &dates);
  api.FreeAllocateBuffer(&dates);
  const int count = api.GetEventCount(h, kDate);
  int* clips = nullptr;
  const int listed = api.GetEventArray3(h, kDate, &clips, 0);
  char key[32] = "";
  if (listed > 0) std::snprintf(key, sizeof key, "%s%09d", kDate, clips[2 * (listed / 2)]);
  api.FreeAllocateBuffer(&clips);
  char full[300];
  const int path = key[0] ? api.GetFullPath(h, key, full, sizeof full) : 0;
  api.UnInitialDB(&h);
  if (days < 700 || count < 1300 || listed != count || path != 1) return -2;
  return days;
}

void BM_QueryPath(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    const int r = QueryOnce(f.api, f.path);
    if (r < 0) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_FullSequentialRead(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> chunk(500 * 352);
  uint64_t bytes = 0;
  for (auto _ : state) {
    KX_File file;
    if (!file.Open(f.path.c_str(), 0x8000)) {
      state.SkipWithError("open failed");
      break;
    }
    std::set<std::string> dates;
    std::string last;
    uint8_t header[32];
    file.ReadExact(header, sizeof header);
    unsigned n;
    while ((n = file.Read(chunk.data(), unsigned(chunk.size()))) >= 352) {
      for (unsigned at = 0; at + 352 <= n; at += 352) {
        const char* name = reinterpret_cast<const char*>(chunk.data() + at + 1);
        if (chunk[at] && last.compare(0, 8, name, 8) != 0) {
          last.assign(name, 8);
          dates.insert(last);
        }
      }
      bytes += n;
    }
    file.Close();
    if (dates.size() < 700) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(dates.size());
  }
  state.SetBytesProcessed(int64_t(bytes));
}

BENCHMARK(BM_FullSequentialRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPath)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time (the median when repeated) so that the ratio
// is printed beside them.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.function_name)))
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (median) medians_.insert(r.run_name.function_name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// One query pass in a fresh copy of this program, for its peak memory:
// --query-pass <drive folder> <database> <result file>.
int QueryPassChild(char** argv) {
  kxp::SetEnv(kDrive, argv[2]);
  Api api{};
  LoadApi(&api);
  const long before = StatusKb("VmRSS:");
  const int dates = QueryOnce(api, argv[3]);
  std::ofstream(argv[4]) << dates << " " << before << " " << StatusKb("VmHWM:") << "\n";
  return dates > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 5 && std::strcmp(argv[1], "--query-pass") == 0) return QueryPassChild(argv);
  benchmark::Initialize(&argc, argv);
  Fixture& f = TheFixture();  // written before anything is timed

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double full = reporter.times_["BM_FullSequentialRead"], query = reporter.times_["BM_QueryPath"];
  if (full > 0 && query > 0) std::printf("query path %.1fx faster than the full read\n", full / query);

  const std::string result = f.drive + "/pass.txt";
  kxp::ProcessHandle child = kxp::StartProcess(g_self, {"--query-pass", f.drive, f.path, result});
  int code = -1;
  if (child && kxp::WaitProcess(child, 60000, &code) && code == 0) {
    std::ifstream in(result);
    long dates = 0, before = 0, peak = 0;
    in >> dates >> before >> peak;
    std::printf("one query pass in a fresh process: %ld dates, resident %ld kB after loading the library, "
                "peak %ld kB (database file %zu MB)\n",
                dates, before, peak, kRecords * 352 / 1000000);
  } else {
    std::printf("query pass process failed (%d)\n", code);
  }
  if (child) kxp::CloseProcess(child);
  benchmark::Shutdown();
  return 0;
}
