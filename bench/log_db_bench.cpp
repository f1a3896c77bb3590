// ReadNextValid over a database whose records are mostly deleted: the
// chunked scan (2000 deleted records or more) beside the record-by-record
// scan over the same file in the same run. Both run warm, from the page
// cache; each iteration scans the whole file once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db/event_item.h"
#include "db/log_db.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kValidEvery = 50;  // 2% of the records are valid

struct Fixture {
  kxtest::TempDir dir;
  std::string path;
  Fixture() {
    kxtest::DbBuilder db(kxtest::DbType::kCamera, 977);
    db.AddClips(kRecords, "20070315000000000", 1000, 900);
    for (int i = 0; i < kRecords; ++i)
      if (i % kValidEvery) db.SetStatus(i, 0);
    path = dir.Path("Cam977.db");
    db.WriteTo(path);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Scan(benchmark::State& state, bool chunked) {
  CLogDBM d;
  if (d.Attach(Shared().path.c_str(), -1, 0, 0, nullptr) > 1 || !d.OpenForUse(-1, 0)) {
    state.SkipWithError("cannot open the database");
    return;
  }
  if (!chunked) d.header.activeCount = d.header.recordCount;  // below the threshold
  EventItem2 item;
  int found = 0;
  for (auto _ : state) {
    d.Seek(32);
    found = 0;
    while (d.ReadNextValid(&item, 1, 0)) ++found;
    benchmark::DoNotOptimize(found);
  }
  d.CloseLogDB();
  state.counters["valid"] = found;
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ScanChunked(benchmark::State& state) { Scan(state, true); }
void BM_ScanRecordByRecord(benchmark::State& state) { Scan(state, false); }

BENCHMARK(BM_ScanChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanRecordByRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
