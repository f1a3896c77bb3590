// Seed databases for the session fuzz target, from the database writer:
// kx_fuzz_data_base_seeds <folder> writes <folder>/data_base/. Small files;
// a header's active count above 1500 takes a small file down the month path.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/db_writer.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbType;

// Flushing before the test brings out errors of buffered writes; a file that failed to open also
// gives false.
bool Put(const std::filesystem::path& folder, const std::string& name, const DbBuilder& db) {
  std::filesystem::create_directories(folder);
  const std::vector<uint8_t> bytes = db.Bytes();
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Three days around a midnight, with the lead-in, the statuses and a
// daylight-saving clip.
DbBuilder Days(DbType type = DbType::kCamera) {
  DbBuilder db(type, 1);
  // These six take record indices 0 to 5; the single clips below follow as 6 to 13. The damaged
  // seeds address records by these indices.
  db.AddClips(6, "20070314100000000", 3600000, 60000);
  db.AddClip("20070314235400000", "20070314235600000");
  // Runs across midnight, from 23:57 on the 14th to 00:02 on the 15th.
  db.AddClip("20070314235700000", "20070315000200000", Clip().Status(4));
  db.AddClip("20070315080000123", "20070315080500000", Clip().Status(6));
  db.AddClip("20070315090000000", "20070315090500000", Clip().Status(0));
  db.AddClip("20070315100000000", "20070315110000000", Clip().Dst(-60));
  db.AddClip("20070315110000000", "20070315110500000", Clip().Status(5));
  db.AddClip("20070315120000000", "20070315120500000", Clip().Kind(2));
  db.AddClip("20070316010000000", "20070316010500000", Clip().Status(7).NoTimes());
  return db;
}

}  // namespace

// Returns 2 for wrong usage, 1 if any seed could not be written, otherwise 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kx_fuzz_data_base_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "data_base";
  bool ok = true;

  // Unlike &&, the &= still calls Put after a failure, so the remaining seeds are written.
  ok &= Put(out, "seed-days", Days());
  ok &= Put(out, "seed-backup", Days(DbType::kBackup));
  {
    DbBuilder db = Days();
    db.SetActiveCount(2000);  // the month view over a small file
    ok &= Put(out, "seed-month-view", db);
  }
  {
    DbBuilder db(DbType::kCamera, 1);
    db.AddClips(40, "20061230220000000", 8 * 3600000, 60000);  // across a year and three months
    db.SetActiveCount(1600);
    ok &= Put(out, "seed-months", db);
  }
  {
    DbBuilder db(DbType::kCamera, 1);
    db.AddClips(30, "20070101000000000", 6 * 3600000, 60000);
    for (size_t i = 0; i < 20; ++i) db.SetStatus(i, 0);
    // 30 records less -1990 active ones come to 2020.
    db.SetActiveCount(-1990);  // a deleted count that asks for the chunked scan
    ok &= Put(out, "seed-deleted", db);
  }
  {
    DbBuilder db = Days();
    // A record takes 352 bytes, so the last one keeps 252 while the header still counts it.
    db.TruncateTo(db.ByteLength() - 100);
    ok &= Put(out, "seed-truncated", db);
  }
  {
    DbBuilder db = Days();
    // Claims 1048576 records where the file holds 14.
    db.SetRecordCount(1 << 20);
    ok &= Put(out, "seed-count-too-large", db);
  }
  {
    DbBuilder db = Days();
    // Only 16 below 2^32: adding one record size in 32 bits would wrap round to 336.
    db.SetDataOffset(0xFFFFFFF0u);
    ok &= Put(out, "seed-data-offset", db);
  }
  {
    DbBuilder db = Days();
    // The name starts at byte 1 of a record. These three get letters for a month, month 13 with
    // day 45, and February 30, which is all digits but no date.
    std::memcpy(db.RecordBytes(2) + 1, "2007AB", 6);
    std::memcpy(db.RecordBytes(4) + 1, "20071345", 8);
    std::memcpy(db.RecordBytes(5) + 1, "20070230", 8);
    std::memset(db.RecordBytes(6) + 19, 'F', 260);
    // Byte 18 follows the 17 digits of the name, so with the fill from byte 19 the text runs on
    // without a zero through byte 278.
    db.RecordBytes(6)[18] = '9';
    ok &= Put(out, "seed-bad-names", db);
  }
  {
    DbBuilder db(DbType::kCamera, 1);
    // The days jump back and forth within March, and the last clip falls back into February.
    for (const char* t : {"20070320100000000", "20070310100000000", "20070330100000000", "20070301100000000",
                          "20070215100000000"})
      db.AddClip(t, kxtest::ShiftTime(t, 60000));
    db.SetActiveCount(1700);
    ok &= Put(out, "seed-out-of-order", db);
  }
  {
    DbBuilder db(DbType::kCamera, 1);
    ok &= Put(out, "seed-empty", db);
    // Cuts the same builder after its first file is written: 10 bytes are too few for a header.
    db.TruncateTo(10);
    ok &= Put(out, "seed-short-header", db);
  }
  return ok ? 0 : 1;
}
