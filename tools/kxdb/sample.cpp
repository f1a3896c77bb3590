/*
 * Generates a week of made-up recordings: media files, one database per channel and a readme.
 * WriteSample checks the target folder and hands over to Writer, which takes the channels one
 * after another. For each channel the clips are first planned in memory, day by day, then given
 * their fates, and only then written as files and records. The random numbers come from the seed
 * and the channel's position alone, so the order of the draws is part of the result: an added or
 * moved draw changes the clips that follow it. A failure removes what was written.
 */
#include "sample.h"

#include <cstdio>

#include "db/event_record.h"
#include "kxdb.h"
#include "platform/fs.h"
#include "support/clip_writer.h"
#include "support/db_writer.h"

namespace kxdb {

namespace {

using kxtest::Bytes;
using kxtest::ClipTime;

// splitmix64: small, and the same sequence on every build.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed step and the mixing works on a copy. Unsigned overflow is
  // intended here.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi, both included.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }

 private:
  uint64_t state_;
};

// Which recorder wrote a channel, by the time tags it puts into its clips.
enum class Style { kCurrent, kTimeLine, kOldest, kAudio };

// The four counts say how many clips of the channel get each fate. AssignFates picks them at
// random, and the placed clips come on top.
struct ChannelPlan {
  bool audio;
  int channel;
  Style style;
  int protect, remove, damage, missing;
};

// The position in this table, from 1, goes into the channel's random seed, so reordering the rows
// changes their clips.
const ChannelPlan kPlans[] = {
    {false, 1, Style::kCurrent, 1, 1, 0, 0},  // and the protected clip after the switch
    {false, 2, Style::kTimeLine, 1, 0, 1, 1},
    {false, 3, Style::kOldest, 0, 1, 0, 0},
    {true, 1, Style::kAudio, 1, 0, 0, 0},
};

// A protected clip has status 4 and the system attribute. A deleted one has status 0 and no file.
// Damaged and missing clips keep the ordinary status 1, so their records do not show that the file
// is short or absent.
enum Fate { kNormal, kProtected, kDeleted, kDamaged, kMissing };

// Time zone of the sample: one hour east, summer time one hour more. The
// second zone value is the daylight bias the library applies to an end that
// falls before its start.
constexpr int32_t kZoneValue1 = 60;
constexpr int32_t kZoneValue2 = -60;
constexpr int kTagVersion = 8400;

// The end is not stored: WallEnd derives it from start, seconds and switchAt, so these three must
// agree. switchAt stays -1 for a clip during which the clocks do not change.
struct Planned {
  ClipTime start;         // wall clock
  int seconds = 0;        // real length
  int kind = 0;           // 1: clip of the repeated hour
  bool summer = false;    // summer time at the start
  int switchAt = -1;      // second of the clip at which the clocks go back
  Fate fate = kNormal;
  bool placed = false;    // one of camera 1's clips around the switch
};

// Gives the clock reading at a second of the clip. With a start of 02:50:00 and switchAt 600,
// second 599 reads 02:59:59 and second 600 reads 02:00:00 instead of 03:00:00.
ClipTime WallAt(const Planned& p, int second) {
  ClipTime t = p.start.PlusMs(int64_t(second) * 1000);
  return p.switchAt >= 0 && second >= p.switchAt ? t.PlusMs(-3600000) : t;
}

ClipTime WallEnd(const Planned& p) { return WallAt(p, p.seconds); }

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Names the folder, such as "Cam01" or "Aud01", and is also the prefix of the text samples in
// BuildVideo.
std::string ChannelFolder(const ChannelPlan& c) { return std::string(c.audio ? "Aud" : "Cam") + Two(c.channel); }

// Clips of one day: events at random times; on the day the clocks go back
// the hours around the switch are left to the placed clips.
void PlanDay(Rng& rng, const ChannelPlan& c, const ClipTime& midnight, bool switchDay, bool beforeSwitchDay,
             std::vector<Planned>* out) {
  // Seconds since midnight. The window is kept free on every channel, so no randomly planned clip
  // runs across the switch or needs a switchAt.
  constexpr int kWindowFrom = 5400, kWindowTo = 14400, kSwitch = 10800;  // 01:30, 04:00, 03:00
  int t = rng.Range(600, 6000);
  for (;;) {
    const int length = c.audio ? rng.Range(15, 45) : rng.Range(30, 300);
    const int ms = rng.Range(0, 999);
    // A clip that would reach into the window moves to between 04:00 and 04:10 and gets a new
    // length. For example, t = 5300 with length 200 ends at 5500, past 5400, so it moves. The new
    // t is at least kWindowTo, so this happens at most once a day.
    if (switchDay && t + length >= kWindowFrom && t < kWindowTo) {
      t = kWindowTo + rng.Range(0, 600);
      continue;
    }
    // 86280 is 23:58:00. Ending the day here leaves room for the midnight clip at 23:58:30.
    if (t + length > 86280) break;
    Planned p;
    p.start = midnight.PlusMs(int64_t(t) * 1000 + ms);
    p.seconds = length;
    // On the day of the switch, the clips before the window are in summer time and those after it
    // are not.
    p.summer = beforeSwitchDay || (switchDay && t < kSwitch);
    out->push_back(p);
    // The next start is counted from the end of this clip, so the clips of a channel never overlap
    // and come out in time order.
    t += length + (c.audio ? rng.Range(10800, 28800) : rng.Range(1200, 10800));
  }
}

// Camera 1 on the day of the switch: a clip from 02:50 summer time that
// ends at 02:10 winter time, then two clips of the repeated hour; the next
// clip is one an operator protected.
void PlaceSwitchClips(std::vector<Planned>* day) {
  const std::string date = kSampleDstDate;
  auto at = [&](const char* hhmmssmmm) { return ClipTime::Parse(date + hhmmssmmm); };
  Planned across;
  across.start = at("025000000");
  // 600 seconds lead up to 03:00, where the clocks go back, and 600 more lead to 02:10 winter
  // time.
  across.seconds = 1200;
  across.switchAt = 600;
  across.summer = true;
  across.placed = true;
  // Both copies take over placed, which keeps AssignFates away from them; the loop below resets
  // the fields that do not apply to them.
  Planned first = across, second = across;
  first.start = at("022000000");
  // Runs from 02:20:00 to 02:26:40, after the crossing clip has ended at 02:10. The second clip
  // runs from 02:41:15 to 02:44:00.
  first.seconds = 400;
  second.start = at("024115000");
  second.seconds = 165;
  for (Planned* p : {&first, &second}) {
    p->kind = 1;
    p->switchAt = -1;
    p->summer = false;
  }
  // Finds the first clip from 04:00 on. PlanDay left the hours before it free, so the three clips
  // fit in between.
  size_t pos = 0;
  while (pos < day->size() && (*day)[pos].start.hour < 4) ++pos;
  // The order is that of real time. By wall clock 02:20 would sort before 02:50, so the list must
  // not be sorted by start.
  day->insert(day->begin() + static_cast<std::ptrdiff_t>(pos), {across, first, second});
  // pos + 3 is the clip that followed before the insertion. There is none if the day has no clip
  // after the switch.
  if (pos + 3 < day->size()) {
    (*day)[pos + 3].fate = kProtected;
    (*day)[pos + 3].placed = true;
  }
}

// Camera 1: a protected clip from shortly before midnight into the next
// day, after the day's planned clips (which end by 23:58), so that a day's
// timeline starts with the end of the day before.
void PlaceMidnightClip(std::vector<Planned>* clips) {
  Planned p;
  // The first 14 characters of the key are the start to the second. Its last three are the channel
  // number, so they are replaced by zero milliseconds.
  p.start = ClipTime::Parse(std::string(kSampleMidnightKey).substr(0, 14) + "000");
  p.seconds = 300;
  p.fate = kProtected;
  p.placed = true;
  // The texts start with the date and have a fixed width, so comparing them as strings compares
  // the times.
  size_t pos = 0;
  while (pos < clips->size() && (*clips)[pos].start.Text() < p.start.Text()) ++pos;
  clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(pos), p);
}

// Draws clips at random until each count is met, passing over those that are placed or already
// have a fate. The plan must leave enough ordinary clips, as the loop ends only when the counts
// are reached.
void AssignFates(Rng& rng, const ChannelPlan& c, std::vector<Planned>* clips) {
  const std::pair<Fate, int> wanted[] = {
      {kProtected, c.protect}, {kDeleted, c.remove}, {kDamaged, c.damage}, {kMissing, c.missing}};
  for (const auto& w : wanted)
    for (int n = 0; n < w.second;) {
      Planned& p = (*clips)[static_cast<size_t>(rng.Range(0, static_cast<int>(clips->size()) - 1))];
      if (p.fate != kNormal || p.placed) continue;
      p.fate = w.first;
      ++n;
    }
}

// Builds a clip with a video and a text stream, each with one sample per second. The text samples
// carry the wall clock, so in the crossing clip their time jumps back an hour. The style decides
// which zone tag, if any, follows the "TIME" tag.
kxtest::AviBuilt BuildVideo(const Planned& p, const ChannelPlan& c) {
  kxtest::AviClip clip;
  kxtest::AviStream video;
  video.type = "vids";
  video.handler = "KESV";
  video.compression = "KESV";
  video.rate = 1;
  video.scale = 1;
  kxtest::AviStream text;
  text.type = "txts";
  text.handler = "TXH.";
  text.rate = 1;
  text.scale = 1;
  const std::string prefix = ChannelFolder(c);
  for (int n = 0; n < p.seconds; ++n) {
    // Samples 0, 10, 20 and so on are tagged "db", the rest "dc", so each clip begins with a "db"
    // sample.
    video.samples.push_back(kxtest::AviSample{n % 10 == 0 ? "db" : "dc", kxtest::VideoPayload(n, 48), {}});
    const ClipTime t = WallAt(p, n);
    const std::string sample = n == 0 ? kxtest::FirstTextSample(t, prefix) : kxtest::TextSample(t, prefix);
    text.samples.push_back(kxtest::AviSample{"dc", Bytes(sample.begin(), sample.end()), {}});
  }
  clip.streams = {video, text};
  const std::string start = p.start.Text(), end = WallEnd(p).Text();
  clip.tags.push_back(kxtest::AviTag{"TIME", kxtest::TimeTag(start, end), {}});
  if (c.style == Style::kCurrent)
    clip.tags.push_back(
        kxtest::AviTag{"KXTZ", kxtest::ZoneTag(kTagVersion, kZoneValue1, kZoneValue2, start, end, p.summer), {}});
  if (c.style == Style::kTimeLine)
    clip.tags.push_back(kxtest::AviTag{"KXTL", kxtest::TimeLineTag(kZoneValue1, kZoneValue2, start, end), {}});
  return kxtest::BuildAvi(clip);
}

Bytes BuildAudio(const Planned& p) {
  kxtest::WavClip w = kxtest::RecorderWav(p.start, static_cast<uint32_t>(p.seconds), 8000);
  // Replaces the data of the first list chunk, so RecorderWav has to supply at least one. The tag
  // carries the same zone values as the KXTZ tag of a video clip.
  w.listChunks[0].data =
      kxtest::ZoneTag(kTagVersion, kZoneValue1, kZoneValue2, p.start.Text(), WallEnd(p).Text(), p.summer);
  return kxtest::BuildWav(w);
}

const char kReadme[] =
    "A sample recording written by 'kxdb sample'.\r\n"
    "\r\n"
    "Recording\\CamNN\\MMDD\\  AVI clips of cameras 1 to 3, one folder per day\r\n"
    "Recording\\Aud01\\MMDD\\  WAV clips of audio channel 1\r\n"
    "Database\\             the event databases Cam1.db, Cam2.db, Cam3.db, Aud1.db\r\n"
    "\r\n"
    "One week from 2023-10-26. On 2023-10-29 the clocks go back from 03:00 to\r\n"
    "02:00: camera 1 has a clip across the switch and two daylight-saving clips\r\n"
    "in the repeated hour (kxdb clips ... 2023-10-29 --dst). Some clips are\r\n"
    "protected, some records deleted; camera 2 has a clip whose file was cut\r\n"
    "short and one whose file is gone (kxdb check ... Cam2.db finds them).\r\n";

// Writes the sample below root_, which must end in a backslash because names are appended to it
// directly. The private steps return false on failure and leave the reason in failure_, which
// Write hands back.
class Writer {
 public:
  Writer(const std::string& root, uint64_t seed, SampleReport* report)
      : root_(root), seed_(seed), report_(report) {}

  Failure Write() {
    report_->folder = root_;
    report_->recordingFolder = root_ + "Recording\\";
    report_->databaseFolder = root_ + "Database\\";
    // A report used before starts again from zero, as the steps below only add to it.
    report_->channels.clear();
    report_->bytes = 0;
    if (!MakeFolder(report_->databaseFolder)) return failure_;
    int index = 0;
    for (const ChannelPlan& c : kPlans)
      if (!WriteChannel(c, ++index)) return failure_;
    // Leaves out the terminating zero of the text.
    const Bytes readme(kReadme, kReadme + sizeof kReadme - 1);
    if (!WriteBytes(root_ + "README.txt", readme)) return failure_;
    return Failure();
  }

 private:
  // Returns false so that a caller can record the failure and leave in a single expression.
  bool Fail(const std::string& message) {
    failure_ = MakeFailure(kExitFailure, message);
    return false;
  }

  // Called again for each media file, so a folder that already exists has to count as success.
  bool MakeFolder(const std::string& path) {
    kxp::FileError err;
    return kxp::CreateFolderTree(path, &err) || Fail("cannot create the folder " + path);
  }

  bool WriteBytes(const std::string& path, const Bytes& bytes) {
    if (!kxtest::WriteFileBytes(path, bytes)) return Fail("cannot write " + path);
    report_->bytes += bytes.size();
    return true;
  }

  bool WriteChannel(const ChannelPlan& c, int index) {
    // Each channel has its own generator, so changing the plan of one leaves the clips of the
    // others as they were.
    Rng rng(seed_ * 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(index));
    std::vector<Planned> clips;
    const ClipTime first = ClipTime::Parse(std::string(kSampleFirstDate) + "000000000");
    for (int d = 0; d < kSampleDays; ++d) {
      // Each day counts as 24 hours of wall clock, also the one with the switch; only WallAt
      // applies the hour that is gained.
      const ClipTime midnight = first.PlusMs(int64_t(d) * 86400000);
      const std::string date = midnight.Text().substr(0, 8);
      const bool switchDay = date == kSampleDstDate;
      std::vector<Planned> day;
      // Dates are YYYYMMDD strings, so the comparison as text is one by date.
      PlanDay(rng, c, midnight, switchDay, date < kSampleDstDate, &day);
      if (switchDay && !c.audio && c.channel == 1) PlaceSwitchClips(&day);
      clips.insert(clips.end(), day.begin(), day.end());
    }
    // Fates are drawn before the midnight clip is added. One more clip in the list would change
    // the range of the draws and so the clips they hit.
    AssignFates(rng, c, &clips);
    if (!c.audio && c.channel == 1) PlaceMidnightClip(&clips);

    SampleChannel out;
    out.audio = c.audio;
    out.channel = c.channel;
    kxtest::DbBuilder db(c.audio ? kxtest::DbType::kAudio : kxtest::DbType::kCamera, c.channel);
    const int fileType = c.audio ? 1 : 0;
    for (const Planned& p : clips) {
      const std::string start = p.start.Text();
      char channel[8];
      std::snprintf(channel, sizeof channel, "%03d", c.channel);
      // The milliseconds are dropped: a start of 08:15:12.345 on camera 1 gives
      // "20231026081512001". Two clips of a channel starting within one second would share a name.
      const std::string name = start.substr(0, 14) + channel;
      // The day folder comes from the start, so the clip across midnight stays under 1030.
      const std::string folder = report_->recordingFolder + ChannelFolder(c) + "\\" + start.substr(4, 4) + "\\";
      const std::string media = kx::ComposeMediaFileName(folder, p.kind, name, fileType);

      Bytes bytes;
      uint32_t size = 0;
      if (c.audio) {
        // Media is built for deleted and missing clips too, because their records still need the
        // size.
        bytes = BuildAudio(p);
        size = static_cast<uint32_t>(bytes.size());
      } else {
        kxtest::AviBuilt built = BuildVideo(p, c);
        // Taken before the cut, so the record of a damaged clip holds the full length while its
        // file is shorter.
        size = static_cast<uint32_t>(built.bytes.size());
        if (p.fate == kDamaged)  // cut inside the frame list, as a lost write leaves it
          built.bytes = kxtest::Truncated(built.bytes, (built.layout.moviPos + built.layout.idx1Pos) / 2);
        bytes = std::move(built.bytes);
      }
      if (p.fate != kDeleted && p.fate != kMissing) {
        if (!MakeFolder(folder) || !WriteBytes(media, bytes)) return false;
        ++out.mediaFiles;
        kxp::FileError err;
        // The attribute is set only once the file has been written.
        if (p.fate == kProtected && !kxp::SetAttributes(media, kxp::kAttrSystem, &err))
          return Fail("cannot protect " + media);
      }

      kxtest::Clip record;
      record.Name(name).Folder(folder).Size(size).Kind(p.kind).FileType(fileType);
      record.Status(p.fate == kProtected ? 4 : p.fate == kDeleted ? 0 : 1);
      // The oldest style keeps no zone in its clips, and its records have none either.
      if (c.style != Style::kOldest) record.Zone(kZoneValue1, kZoneValue2);
      // Limited to the two styles whose media carries a ZoneTag, and to clips that start in summer
      // time.
      if ((c.style == Style::kCurrent || c.style == Style::kAudio) && p.summer) record.ExtendedTag();
      // Each planned clip gets a record whatever its fate, in the order of the list.
      db.AddClip(start, WallEnd(p).Text(), record);

      out.protectedClips += p.fate == kProtected;
      out.deletedClips += p.fate == kDeleted;
      out.damagedClips += p.fate == kDamaged;
      out.missingClips += p.fate == kMissing;
      out.dstClips += p.kind == 1;
    }
    out.records = static_cast<int>(db.RecordCount());
    out.database = report_->databaseFolder + db.FileName();
    // The database follows the channel's media files, and the channel enters the report only when
    // both are written.
    if (!db.WriteTo(out.database)) return Fail("cannot write " + out.database);
    report_->bytes += db.ByteLength();
    report_->channels.push_back(out);
    return true;
  }

  std::string root_;
  uint64_t seed_;
  SampleReport* report_;
  Failure failure_;
};

}  // namespace

// Refuses a folder that is not empty, because the cleanup after a failure deletes by name and must
// not hit files of the user. The 21 characters reserved below are "Recording\" with 10, "Cam01\"
// with 6 and "1026\" with 5.
Failure WriteSample(const std::string& folder, uint64_t seed, SampleReport* report) {
  std::string root = folder;
  if (root.empty()) return MakeFailure(kExitUsage, "no folder given");
  if (root.back() != '\\') root += '\\';
  // The longest folder a record will hold: Recording\CamNN\MMDD\ below the root.
  if (root.size() + 21 > kx::kMaxFolderLength)
    return MakeFailure(kExitUsage, folder + ": too long a path for the records' folder field (" +
                                       std::to_string(kx::kMaxFolderLength - 21) + " characters at most)");

  kxp::FileStatus status;
  kxp::FileError err;
  // Asked without the final backslash, and before the folder is created, since the cleanup needs
  // to know whether it was there.
  const bool existed = kxp::GetFileStatus(root.substr(0, root.size() - 1), &status, &err);
  if (existed && !(status.attributes & kxp::kAttrDirectory))
    return MakeFailure(kExitUsage, folder + ": is a file, not a folder");
  if (existed)
    for (const kxp::FindEntry& e : kxp::FindFiles(root + "*"))
      if (e.name != "." && e.name != "..")
        return MakeFailure(kExitUsage, folder + ": not empty; the sample goes into a new or empty folder");
  if (!kxp::CreateFolderTree(root, &err)) return MakeFailure(kExitFailure, "cannot create the folder " + folder);

  Failure f = Writer(root, seed, report).Write();
  // Errors of the cleanup go to err and are ignored, so the caller gets the failure that stopped
  // the writing.
  if (f.failed()) {
    // Nothing half-written stays: the folder was empty before.
    for (const char* part : {"Recording", "Database", "README.txt"}) kxp::ShellDelete(root + part, &err);
    // A folder that was there before the call is emptied but kept.
    if (!existed) kxp::RemoveFolder(root, &err);
  }
  return f;
}

}  // namespace kxdb
