// The day timeline and stepping from clip to clip, as a playback client
// uses them.
// - Timeline of a day of 1,440 one-minute clips, built and copied out in the
//   word and the byte form, beside one pass over the same clips' times (the
//   floor: reading every clip's start and end once); and a day of 1,440
//   clips that each last the whole day, which must cost no more than the
//   short ones (a build walks the array once, never 86,400 x clips).
// - Get_Next_Item_By_File through 100,000 clips over 365 dates beside
//   10,000 over 36 dates (as many clips a day): the cost of a step must not
//   grow with the number of dates (crossing a date loads that date alone).
#include <cstdio>
#include <string>
#include <vector>

#include "db/clip_time.h"
#include "db/data_base.h"
#include "db/timeline.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "timing_harness.h"

namespace {

constexpr int kDate = 20070315;

int Channel(int offset) { return 26000 + static_cast<int>(kxp::CurrentProcessId() % 1000) * 4 + offset; }

std::string Write(const kxtest::TempDir& dir, const kxtest::DbBuilder& db) {
  const std::string path = dir.Path(db.FileName());
  if (!db.WriteTo(path)) std::abort();
  return path;
}

}  // namespace

int main() {
  kxtest::TempDir dir;
  kxbench::PrintHeader();

  // ---- timeline ----------------------------------------------------------
  kxtest::DbBuilder minutes(kxtest::DbType::kCamera, Channel(0));
  minutes.AddClips(1440, "20070315000000000", 60000, 60000);
  kxtest::DbBuilder wholeDay(kxtest::DbType::kCamera, Channel(1));
  for (int i = 0; i < 1440; ++i) {
    char start[32];
    std::snprintf(start, sizeof start, "20070315000000%03d", i % 1000);
    wholeDay.AddClip(start, "20070315235959999", kxtest::Clip().Name(std::string(start).substr(0, 14) +
                                                                      std::to_string(100 + i % 900)));
  }
  KX_DataBase s, w;
  if (!s.OpenDatabase(Write(dir, minutes).c_str(), 0, nullptr) ||
      !w.OpenDatabase(Write(dir, wholeDay).c_str(), 0, nullptr))
    return 1;
  std::vector<uint32_t> words(KX_TimeLineInfo::kSeconds);
  std::vector<uint8_t> bytes(KX_TimeLineInfo::kByteFormBytes);
  volatile int64_t sink = 0;

  const kxbench::Result floor = kxbench::Measure("one pass over the clips' times", [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      int64_t sum = 0;
      for (size_t i = 0; i < s.ItemCount(0); ++i) {
        const EventItem2& e = *s.GetItem(0, int(i), 0);
        kx::ClipClock a, b;
        kx::ClipClock::Parse(e.startTime, &a);
        kx::ClipClock::Parse(e.endTime, &b);
        sum += b.msOfDay - a.msOfDay;
      }
      sink = sink + sum;
    }
  });
  kxbench::Print(floor, nullptr);
  const kxbench::Result wordForm = kxbench::Measure("build + copy, word form", [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) sink = sink + s.Get_TimeLine(0, kDate, KX_TimeLineInfo::kWordFormBytes, words.data(), 1);
  });
  kxbench::Print(wordForm, &floor);
  const kxbench::Result byteForm = kxbench::Measure("build + copy, byte form", [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) sink = sink + s.Get_TimeLine(0, kDate, KX_TimeLineInfo::kByteFormBytes, bytes.data(), 1);
  });
  kxbench::Print(byteForm, &floor);
  const kxbench::Result reuse = kxbench::Measure("copy of the built timeline, word form", [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) sink = sink + s.Get_TimeLine(0, kDate, KX_TimeLineInfo::kWordFormBytes, words.data(), 0);
  });
  kxbench::Print(reuse, &floor);
  const kxbench::Result longClips = kxbench::Measure("build + copy, 1,440 whole-day clips", [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) sink = sink + w.Get_TimeLine(0, kDate, KX_TimeLineInfo::kWordFormBytes, words.data(), 1);
  });
  kxbench::Print(longClips, &wordForm);

  // ---- stepping across dates ----------------------------------------------
  std::printf("\n");
  kxbench::Result perStep[2];
  // The same number of clips a day (274), over a tenth of the dates and over all.
  const int dates[2] = {36, 365};
  const int clips[2] = {10000, 100000};
  for (int d = 0; d < 2; ++d) {
    kxtest::DbBuilder db(kxtest::DbType::kCamera, Channel(2 + d));
    const int64_t step = int64_t(dates[d]) * 86400000 / clips[d];
    db.AddClips(size_t(clips[d]), "20070101000000000", step, step / 2);
    KX_DataBase session;
    if (!session.OpenDatabase(Write(dir, db).c_str(), 0, nullptr)) return 1;
    auto first = [&]() {
      session.Set_String_Of_Select_Date("20070101", 1);
      return session.GetItem(0, 0, 0);
    };
    if (!first()) return 1;
    std::string at = first()->fileName;
    char name[80];
    std::snprintf(name, sizeof name, "Get_Next_Item_By_File, %d clips / %d dates", clips[d], dates[d]);
    perStep[d] = kxbench::Measure(name, [&](int64_t n) {
      for (int64_t k = 0; k < n; ++k) {
        EventItem2* e = session.Get_Next_Item_By_File(0, at.c_str(), 1);
        if (!e) e = first();  // round again
        at = e->fileName;
      }
    });
    kxbench::Print(perStep[d], d ? &perStep[0] : nullptr);
  }
  std::printf("\ntimeline build + copy: %.2fx (words) and %.2fx (bytes) the floor; whole-day clips %.2fx the "
              "one-minute ones; a step among 365 dates %.2fx one among 36\n",
              wordForm.medianNs / floor.medianNs, byteForm.medianNs / floor.medianNs,
              longClips.medianNs / wordForm.medianNs, perStep[1].medianNs / perStep[0].medianNs);
  return int(sink & 0);
}
