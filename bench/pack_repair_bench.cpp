// The pack of a 1,000,000-record database with half of its records deleted
// beside a copy of the same file (the floor: `cp`, and the platform's copy),
// and the repair of a channel with 10,000 clips beside its floor: listing the
// folders and reading each clip's closing tag chunk once. The counters give
// the ratios to the floors, run side by side in one run, and the peak heap
// each run adds (fixed buffers: it must not grow with the file).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>
#include <malloc.h>
#include <new>
#include <string>

#include "maintenance/pack_db_process.h"
#include "maintenance/repair_db_process.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/db_check.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

// ---- peak heap -------------------------------------------------------------------------

namespace {
// Replaces the global allocation operators with counting ones, so that a benchmark can report how
// far the heap rose during one run. Two fixtures, each built on first use and kept until exit,
// supply the files: one database for the pack and its copy floors, one folder tree for the repair
// and its listing floors. Each benchmark fetches its fixture before its timed loop, so the
// building is not measured. The reporter collects the times by benchmark name and divides them
// once all runs are done.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Adds delta to the live total and lifts the peak if the new total exceeds it. fetch_add returns
// the old value, hence the second addition: 100 live and a delta of 50 give 150. A failed exchange
// reloads peak, so the loop also ends when another thread has already stored a higher one.
void Note(int64_t delta) {
  int64_t now = g_live.fetch_add(delta) + delta;
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Peak heap above what was live when it started.
struct PeakScope {
  // Initialised before the constructor body runs, which then lowers g_peak to this base. The peak
  // is global, so scopes must not overlap: a second one would wipe out the first one's peak.
  int64_t base = g_live.load();
  PeakScope() { g_peak = base; }
  double Mb() const { return static_cast<double>(g_peak.load() - base) / (1024.0 * 1024.0); }
};
}  // namespace

void* operator new(size_t size) {
  // malloc(0) may return null, which would be mistaken for a lack of memory, so one byte is
  // requested instead.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Counts the block's usable size rather than the requested one, because delete can ask for the
  // same figure again without a stored header.
  Note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p) Note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept {
  if (!p) return;
  // Must come before free, as the size of a released block can no longer be queried.
  Note(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored: subtracting it would not match the usable size that was added.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr int kRecords = 1000000;
constexpr int kClips = 10000;

struct PackFixture {
  kxtest::TempDir dir;
  std::string master, db;
  PackFixture() {
    master = dir.Path("master.bin");
    db = dir.Path("Cam1.db");
    kxtest::DbBuilder b(kxtest::DbType::kCamera, 1);
    b.AddClips(kRecords, "20070315000000000", 1000, 900);
    // Clears the status of every even record, so 500,000 remain and no two kept records are
    // neighbours.
    for (int i = 0; i < kRecords; i += 2) b.SetStatus(i, 0);
    b.WriteTo(master);
  }
  // The pack changes db, so each round needs a fresh copy of the untouched master.
  void Restore() { kxp::CopyFileTo(master, db, false, nullptr); }
};

PackFixture& Pack() {
  static PackFixture f;
  return f;
}

void BM_CopyFile(benchmark::State& state) {
  PackFixture& f = Pack();
  std::string target = f.dir.Path("copy.bin");
  for (auto _ : state) {
    if (!kxp::CopyFileTo(f.master, target, false, nullptr)) state.SkipWithError("copy failed");
  }
  // Counts the full input, 1,000,000 x 352 = 352,000,000 bytes a round, as the pack does too, so
  // their rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecords) * 352);
}

void BM_CpCommand(benchmark::State& state) {
  PackFixture& f = Pack();
  std::string from, to;
  // The shell needs host paths. The quotes below keep spaces intact, but a path must not itself
  // contain a single quote.
  kxp::ToNativePath(f.master, &from);
  kxp::ToNativePath(f.dir.Path("cp.bin"), &to);
  std::string command = "cp '" + from + "' '" + to + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecords) * 352);
}

void BM_PackHalfDeleted(benchmark::State& state) {
  PackFixture& f = Pack();
  KX_PackDBProcess process;
  process.Init();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.Restore();
    state.ResumeTiming();
    KX_PandRWorkContext context;
    context.request = kxtest::RequestFor(f.db, KX_PandRRequest::kTypePack);
    // Opened after the context is filled, so the request's own memory belongs to the base and not
    // to the peak.
    PeakScope scope;
    if (process.Run(&context) != KX_PackDBProcess::kPacked) state.SkipWithError("pack failed");
    peak = scope.Mb();
  }
  state.counters["peak_heap_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecords) * 352);
}

struct RepairFixture {
  kxtest::TempDir dir;
  std::string recording, db;
  RepairFixture() {
    recording = dir.MakeFolder("REC");
    db = dir.Path("Cam1.db");
    // Ten days of a thousand clips, each ending in a 64-byte tag chunk.
    std::string clip(4096, 'v');
    for (int i = 0; i < kClips; ++i) {
      // A thousand minutes stay within one day of 1,440. Clip 2345 gets day 2 and minute 345, thus
      // 20070303054500001, folder 0303 and file Event20070303054500001.avi.
      std::string time = kxtest::ShiftTime("20070301000000001", 86400000LL * (i / 1000) + 60000LL * (i % 1000));
      std::string day = "REC\\Cam01\\" + time.substr(4, 4);
      if (i % 1000 == 0) dir.MakeFolder(day);
      kxtest::WriteFile(dir.Path(day + "\\Event" + time.substr(0, 14) + "001.avi"), clip);
    }
    // Written without any clips, so the first repair starts from an empty database.
    kxtest::DbBuilder(kxtest::DbType::kCamera, 1).WriteTo(db);
  }
};

RepairFixture& Repair() {
  static RepairFixture f;
  return f;
}

// lowerCase: each clip opened by its lower-cased path, as the event item
// names it (the posix layer then looks the name up without regard to case).
void ListAndReadTags(benchmark::State& state, bool lowerCase) {
  RepairFixture& f = Repair();
  int files = 0;
  for (auto _ : state) {
    // Reset each round, so the counter shows the files of one pass, not the sum of three.
    files = 0;
    for (const kxp::FindEntry& day : kxp::FindFiles(f.recording + "Cam01\\*.*")) {
      // Skips plain files and the "." and ".." entries.
      if (!(day.attributes & kxp::kAttrDirectory) || day.name[0] == '.') continue;
      std::string folder = f.recording + "Cam01\\" + day.name + "\\";
      for (const kxp::FindEntry& e : kxp::FindFiles(folder + "*.avi")) {
        kxp::File file;
        char tag[64];
        uint32_t got = 0;
        uint64_t at = 0;
        std::string path = folder + e.name;
        if (lowerCase)
          for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (file.Open(path, kxp::kModeRead | kxp::kShareDenyNone | kxp::kTypeBinary, nullptr) &&
            file.Seek(-64, 2, &at, nullptr) && file.Read(tag, sizeof tag, &got, nullptr))
          ++files;
        file.Close(nullptr);
      }
    }
  }
  state.counters["files"] = files;
}

void BM_ListAndReadTags(benchmark::State& state) { ListAndReadTags(state, false); }
void BM_ListAndReadTagsLowerCase(benchmark::State& state) { ListAndReadTags(state, true); }

void BM_Repair10000Clips(benchmark::State& state) {
  RepairFixture& f = Repair();
  KX_RepairDBProcess process;
  process.Init();
  double peak = 0;
  size_t records = 0;
  for (auto _ : state) {
    KX_PandRWorkContext context;
    context.request = kxtest::RequestFor(f.db, KX_PandRRequest::kTypeRepair);
    context.folders = {f.recording};
    PeakScope scope;
    if (process.Run(&context) != KX_RepairDBProcess::kRepaired) state.SkipWithError("repair failed");
    // Taken before ReadDb below, whose own allocations would otherwise raise the peak.
    peak = scope.Mb();
    state.PauseTiming();
    records = kxtest::ReadDb(f.db).records.size();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_heap_MB"] = peak;
}

// A fixed iteration count becomes part of the benchmark's name, as in "BM_CpCommand/iterations:3".
// The reporter looks runs up by that full name, so changing the count here means changing it
// there.
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackHalfDeleted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListAndReadTags)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListAndReadTagsLowerCase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Repair10000Clips)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the ratios to the floors after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Holds time per iteration in the unit of the run, milliseconds here. Ratios are valid only
    // while all benchmarks share one unit. Real time is used because cp works in another process,
    // whose CPU time is not charged to this one.
    for (const Run& r : runs) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* a, const char* b) {
      auto x = seconds_.find(a), y = seconds_.find(b);
      // A benchmark left out by a filter has no entry, so its ratio is silently dropped; the last
      // test prevents a division by zero.
      if (x == seconds_.end() || y == seconds_.end() || y->second <= 0) return;
      std::printf("%s / %s = %.2f\n", a, b, x->second / y->second);
    };
    ratio("BM_PackHalfDeleted/iterations:3", "BM_CpCommand/iterations:3");
    ratio("BM_PackHalfDeleted/iterations:3", "BM_CopyFile/iterations:3");
    ratio("BM_Repair10000Clips/iterations:3", "BM_ListAndReadTags/iterations:3");
    ratio("BM_Repair10000Clips/iterations:3", "BM_ListAndReadTagsLowerCase/iterations:3");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
