/*
 * Builds event items from database records or from clips found on disk, and works out a clip's
 * path, start and end times, duration and frame count. A record gives the item its fields, and
 * ComputeDuration then checks the two time texts and turns them into milliseconds; a clip on disk
 * gets its type and name from its path and, for some names, its times from the file. The time
 * readers share startTime, endTime, durationMs and flags, and a tag reader that fails clears the
 * times before the next source is tried. Methods that touch the clip call ComposeFullFileName
 * first, which keeps its answer in fullFileName. Several of them also change state on the way,
 * such as the status of a clip that cannot be opened or the system attribute that marks
 * protection.
 */
#include "db/event_item.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/kx_file.h"
#include "base/settings_folders.h"
#include "base/system_time.h"
#include "base/trace.h"
#include "db/codec_table.h"
#include "db/event_record.h"
#include "media/time_tag.h"
#include "media/wav_tags.h"
#include "platform/fs.h"
#include "platform/mmio.h"

namespace {

// ---- small text helpers ------------------------------------------------------

std::string Lower(std::string s) {
  // Just A to Z change, whatever the locale is; other bytes stay as they are.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Looks at the first count characters and accepts anything behind them: with count 14,
// "20240131120000xyz" passes. IsTimeText adds the length test for an exact match.
bool AllDigits(const std::string& s, size_t count) {
  if (s.size() < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A clip time text: exactly 17 digits.
bool IsTimeText(const std::string& s) { return s.size() == kx::kTimeTextLength && AllDigits(s, kx::kTimeTextLength); }

// The milliseconds are tested apart from the calendar fields, because a value of 1000 or more
// would not fit the three digits a time text has for them.
bool IsCalendarTime(const KX_SystemTime& t) { return t.ToCalendar().IsValid() && t.milliseconds < 1000; }

// ---- media file attributes -----------------------------------------------------

uint32_t Attributes(const std::string& path) { return kx::GetFileAttributesA(path.c_str()); }

bool SetAttributes(const std::string& path, uint32_t attributes) {
  return kx::SetFileAttributesA(path.c_str(), attributes) != 0;
}

bool Exists(const std::string& path) { return !path.empty() && kx::FileIsExist(path.c_str()) != 0; }

// Sets or removes the system attribute when the file's attributes can be read.
void ChangeSystemAttribute(const std::string& path, bool on) {
  if (path.empty()) return;
  uint32_t a = Attributes(path);
  // Without readable attributes there is nothing to combine the new bit with, so the file is left
  // alone.
  if (a == kxp::kInvalidAttributes) return;
  uint32_t b = on ? (a | kxp::kAttrSystem) : (a & ~kxp::kAttrSystem);
  // The directory bit can be read but is not one to set, so it is masked out; an unchanged value
  // costs no write.
  if (b != a) SetAttributes(path, b & ~kxp::kAttrDirectory);
}

// ---- RIFF walking through the multimedia file services ---------------------------

constexpr uint32_t kRiffAvi = kxp::MmioFourCC('A', 'V', 'I', ' ');
constexpr uint32_t kList = kxp::MmioFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kMovi = kxp::MmioFourCC('m', 'o', 'v', 'i');
constexpr uint32_t kTagTime = kxp::MmioFourCC('T', 'I', 'M', 'E');
constexpr uint32_t kTagZone = kxp::MmioFourCC('K', 'X', 'T', 'Z');
constexpr uint32_t kTagTimeLine = kxp::MmioFourCC('K', 'X', 'T', 'L');

// Owns one open multimedia handle and the file's length, against which the chunk walks are
// bounded. Copying is barred because the destructor closes the handle.
class Mmio {
 public:
  explicit Mmio(const std::string& path) : h_(path.empty() ? nullptr : kxp::MmioOpenRead(path)) {
    if (h_) {
      // Seeking to the end yields the length. A failed seek counts as length 0, which makes Next
      // refuse every chunk.
      int32_t end = kxp::MmioSeek(h_, 0, 2);
      size_ = end < 0 ? 0 : end;
      // Back to the start, since descending begins at the current position.
      kxp::MmioSeek(h_, 0, 0);
    }
  }
  ~Mmio() { kxp::MmioClose(h_); }
  Mmio(const Mmio&) = delete;
  Mmio& operator=(const Mmio&) = delete;

  bool ok() const { return h_ != nullptr; }
  kxp::MmioHandle get() const { return h_; }
  int64_t size() const { return size_; }
  int64_t Position() const { return kxp::MmioSeek(h_, 0, 1); }

  // The chunk at the current position, when its header lies before end.
  // (Wine's services do not stop at a parent's end, so the bound is ours.)
  bool Next(int64_t end, kxp::MmioChunk* chunk) {
    int64_t at = Position();
    // A chunk header takes 8 bytes, the id and the size, and must fit both the parent's end and
    // the file.
    if (at < 0 || at + 8 > end || at + 8 > size_) return false;
    *chunk = kxp::MmioChunk();
    return kxp::MmioDescend(h_, chunk, nullptr, 0);
  }
  // Reads exactly n bytes.
  bool Read(void* buffer, size_t n) {
    return kxp::MmioRead(h_, buffer, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
  }
  // The bound is tested before the cast: size_ came from a 32-bit seek result, so an offset that
  // passes cannot be cut short.
  bool SeekTo(int64_t at) { return at >= 0 && at <= size_ && kxp::MmioSeek(h_, static_cast<int32_t>(at), 0) == at; }

 private:
  kxp::MmioHandle h_;
  int64_t size_ = 0;
};

// End of a chunk's data as RIFF pads it, bounded by the file.
int64_t PaddedEnd(const kxp::MmioChunk& c) { return int64_t(c.dataOffset) + c.size + (c.size & 1); }

// Which size a tag chunk must have to be taken.
enum class TagSize { kExactly, kAtLeast };

// The first tag chunk behind an AVI clip's frame list whose id matches and
// whose size fits; its first `want` bytes go into *out. The recorder writes
// the tags behind the index without padding, so they are walked by their
// sizes alone, to the end of the file.
bool ReadAviTag(const std::string& path, uint32_t id, size_t want, TagSize rule, std::vector<uint8_t>* out) {
  Mmio m(path);
  if (!m.ok()) return false;
  kxp::MmioChunk riff;
  riff.formType = kRiffAvi;
  // Descends into the RIFF chunk whose form type is AVI; another kind of file ends here.
  if (!kxp::MmioDescend(m.get(), &riff, nullptr, kxp::kMmioFindRiff)) return false;
  // A size field that claims more than the file holds is cut back to the file's length.
  const int64_t riffEnd = std::min<int64_t>(PaddedEnd(riff), m.size());
  kxp::MmioChunk c;
  bool movi = false;
  while (m.Next(riffEnd, &c)) {
    // A list that is not the frame list is stepped over whole, as is any plain chunk.
    if (c.id == kList && c.formType == kMovi) {
      movi = true;
      break;
    }
    // Chunks in this part are padded to even length: data at offset 100 with size 5 ends at 105,
    // and the next header is at 106.
    if (!m.SeekTo(PaddedEnd(c))) return false;
  }
  // The tag walk starts right at the frame list's unpadded end and treats an index as one more
  // chunk to step over.
  if (!movi || !m.SeekTo(int64_t(c.dataOffset) + c.size)) return false;

  for (int64_t at = m.Position(); at >= 0 && at + 8 <= m.size();) {
    uint8_t head[8];
    if (!m.Read(head, sizeof head)) return false;
    const uint32_t tagId = static_cast<uint32_t>(kx::GetLe32(head));
    const uint32_t size = static_cast<uint32_t>(kx::GetLe32(head + 4));
    // No pad byte is added here: a tag at 1000 with size 5 leads to 1013. The sum is 64-bit, so a
    // huge size field cannot wrap round to an earlier offset and loop.
    const int64_t next = at + 8 + int64_t(size);
    const bool fits = rule == TagSize::kExactly ? size == want : size >= want;
    // A chunk with the right id but the wrong size does not end the search; a later one may still
    // fit.
    if (tagId == id && fits && next <= m.size()) {
      // The file position is just behind the 8-byte header, so this read starts at the tag's data.
      out->assign(want, 0);
      return m.Read(out->data(), want);
    }
    if (next > m.size() || !m.SeekTo(next)) return false;
    at = next;
  }
  return false;
}

// ---- platform AVI library ---------------------------------------------------

class AviFile {
 public:
  AviFile() = default;
  ~AviFile() { Close(); }
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;
  // Expects an object that holds no file yet, because the handle is written over without a
  // release. CountFrames therefore checks get() before it opens.
  bool Open(const std::string& path) {
    return !path.empty() && kxp::AviFileOpenRead(path, &h_) == kxp::kAviOk && h_ != nullptr;
  }
  void Close() {
    kxp::AviFileRelease(h_);
    h_ = nullptr;
  }
  kxp::AviFileHandle get() const { return h_; }

 private:
  kxp::AviFileHandle h_ = nullptr;
};

class AviStream {
 public:
  AviStream() = default;
  ~AviStream() { kxp::AviStreamRelease(s_); }
  AviStream(const AviStream&) = delete;
  AviStream& operator=(const AviStream&) = delete;
  bool Open(kxp::AviFileHandle f, int number) {
    return kxp::AviFileGetStream(f, number, &s_) == kxp::kAviOk && s_ != nullptr;
  }
  kxp::AviStreamHandle get() const { return s_; }

 private:
  kxp::AviStreamHandle s_ = nullptr;
};

constexpr uint32_t kVids = kxp::AviFourCC('v', 'i', 'd', 's');
constexpr uint32_t kTxts = kxp::AviFourCC('t', 'x', 't', 's');
constexpr uint32_t kTextHandler = kxp::AviFourCC('T', 'X', 'H', '.');
// The same four characters in the opposite byte order; ReadTextStreamTimes takes a text stream
// with either.
constexpr uint32_t kTextHandlerReversed = kxp::AviFourCC('.', 'H', 'X', 'T');
constexpr int32_t kMaxTextSample = 260;
// 43,200,000 ms. An end lying further than this before its start is read as the next day.
constexpr int64_t kHalfDayMs = 12LL * 3600 * 1000;

// The text of one sample when it can be read whole within 260 bytes.
bool ReadTextSample(kxp::AviStreamHandle s, int32_t frame, std::string* text) {
  // One byte more than the largest sample, so the terminating NUL fits even when all 260 bytes are
  // used.
  char buffer[kMaxTextSample + 1] = {};
  int32_t bytes = 0;
  if (kxp::AviStreamRead(s, frame, 1, buffer, kMaxTextSample, &bytes, nullptr) != kxp::kAviOk) return false;
  if (bytes <= 0 || bytes > kMaxTextSample) return false;
  buffer[bytes] = '\0';
  *text = buffer;  // up to the first NUL
  return true;
}

// Whole-number field of a sample, read like atoi over [from, to).
bool Field(const std::string& s, size_t from, size_t to, int* out) {
  // On false *out keeps its value, so a caller's default of 0 stands. Text that is not a number
  // gives 0 as well.
  if (from > to || to > s.size()) return false;
  *out = std::atoi(s.substr(from, to - from).c_str());
  return true;
}

// The record's fields that an item takes as they are; flags and times are
// the caller's.
// The names are moved: a date's load builds one item per record.
void TakeRecordFields(kx::EventRecordFields& f, EventItem2* item) {
  // The times stay in f, so the callers can still move them out afterwards. The name and folder of
  // f must not be used after this call.
  item->status = f.status;
  item->fileType = f.fileType;
  item->eventKind = f.eventKind;
  item->fileSize = f.fileSize;
  item->zoneValue1 = f.zoneValue1;
  item->zoneValue2 = f.zoneValue2;
  item->fileName = std::move(f.fileName);
  item->folder = std::move(f.folder);
}

}  // namespace

// ---- construction and reset ---------------------------------------------------------

EventItem2::EventItem2(const uint8_t* record) {
  if (!record) return;
  kx::EventRecordFields f;
  kx::LoadFromRecord(record, &f);
  TakeRecordFields(f, this);
  // The flags come first because they decide whether the record's time texts are taken at all.
  flags = record[kx::kRecFlags];
  if (flags & kx::kFlagTimes) {
    startTime = std::move(f.startTime);
    endTime = std::move(f.endTime);
    // This tests the length alone; ComputeDuration then turns down texts that are no calendar
    // time.
    if (startTime.size() == kx::kTimeTextLength && endTime.size() == kx::kTimeTextLength) {
      ComputeDuration();
    } else {
      // No usable times: keep the flag honest so the item is not taken to have them.
      ClearTimes();
    }
  }
}

void EventItem2::Reset() { *this = EventItem2(); }

// Judges by the texts and not by the times flag, so the readers can ask it before the flag is set.
bool EventItem2::HasTimes() const {
  return startTime.size() == kx::kTimeTextLength && endTime.size() == kx::kTimeTextLength;
}

// The duration is left as it was; where it must go too, as in ComputeDuration, the caller sets it
// to 0.
void EventItem2::ClearTimes() {
  startTime.clear();
  endTime.clear();
  flags &= ~kx::kFlagTimes;
}

// ---- record ---------------------------------------------------------------------------

void EventItem2::StoreToRecord(uint8_t* record, bool full) const {
  // The duration and the frame count are not handed over; they are worked out again from the times
  // and the clip.
  if (!record) return;
  kx::EventRecordFields f;
  f.status = status;
  f.fileType = fileType;
  f.eventKind = eventKind;
  f.flags = flags;
  f.fileSize = fileSize;
  f.zoneValue1 = zoneValue1;
  f.zoneValue2 = zoneValue2;
  f.startTime = startTime;
  f.endTime = endTime;
  f.fileName = fileName;
  f.folder = folder;
  kx::StoreToRecord(f, record, full);
}

void EventItem2::LoadFromRecord(const uint8_t* record, bool countFrames) {
  // Clears what an earlier load left behind. Without it an old duration, frame count or composed
  // path would be taken as already known for the new record.
  Reset();
  if (!record) return;
  kx::EventRecordFields f;
  kx::LoadFromRecord(record, &f);
  TakeRecordFields(f, this);
  flags = f.flags;
  startTime = std::move(f.startTime);
  endTime = std::move(f.endTime);

  // Remembered before ComputeDuration, which can clear the flag when the texts are no valid times.
  const bool times = (flags & kx::kFlagTimes) != 0;
  if (times) ComputeDuration();
  // Counting frames opens the clip, so it is done on request and for file type 0. EnsureDuration
  // without a file opens nothing and works from the loaded times alone.
  if (countFrames) {
    if (fileType == 0)
      CountFrames();
    else
      EnsureDuration(nullptr);
  } else if (times) {
    EnsureDuration(nullptr);
  }
}

bool EventItem2::Contains(const char* timeText) const {
  // The texts have a fixed width with the largest unit first, so text order is time order. Both
  // ends belong to the clip: with an end of 20240131120500000, that very time is still inside.
  if (!timeText || startTime.empty() || endTime.empty()) return false;
  return std::strcmp(startTime.c_str(), timeText) <= 0 && std::strcmp(timeText, endTime.c_str()) <= 0;
}

// ---- status and protection ------------------------------------------------------------

bool EventItem2::IsProtected() {
  // Asks the file's system attribute and not the status field, so the two can differ. An item with
  // no path or with unreadable attributes counts as not protected.
  ComposeFullFileName();
  if (fullFileName.empty()) return false;
  uint32_t a = Attributes(fullFileName);
  return a != kxp::kInvalidAttributes && (a & kxp::kAttrSystem) != 0;
}

int EventItem2::SetStatus(int value, bool force) {
  kx::StatusChange c = kx::DecideStatusChange(status, value, force);
  if (!c.allowed) return 0;
  // The result tells whether the change of status was allowed, not whether the attribute could be
  // written to the file.
  if (c.attribute != kx::SystemAttributeAction::kNone) {
    ComposeFullFileName();
    ChangeSystemAttribute(fullFileName, c.attribute == kx::SystemAttributeAction::kSet);
  }
  status = c.newStatus;
  return 1;
}

int EventItem2::Protect(bool applyToFile) {
  // A deleted item cannot be protected; any other status is replaced without asking
  // DecideStatusChange.
  if (status == kx::kStatusDeleted) return 0;
  status = kx::kStatusProtected;
  if (applyToFile) {
    ComposeFullFileName();
    ChangeSystemAttribute(fullFileName, true);
  }
  return 1;
}

void EventItem2::MarkUnreadable() {
  // A forced 2 would take a 7 back to 2 and strip the file's protection;
  // a protected clip stays protected while its file cannot be read.
  if (status == kx::kStatusProtectedUnreadable) return;
  SetStatus(kx::kStatusUnreadable, true);
}

// ---- path composition ---------------------------------------------------------------

void EventItem2::ComposeFullFileName() {
  // An empty host and "local" both mean this computer.
  const bool remote = !host.empty() && host != "local";
  if (!fullFileName.empty()) {
    // A path composed earlier is final for a local item that is no backup. A backup item's path is
    // composed anew once its file is gone, and a remote item's path is kept but looked up again
    // below.
    if (!backupItem) {
      if (!remote) return;
    } else if (!Exists(fullFileName)) {
      fullFileName.clear();
    }
  }
  if (fullFileName.empty()) {
    const char* prefix = kx::EventKindPrefix(eventKind);
    const char* ext = kx::FileTypeExtension(fileType);
    // In a backslash folder the kind prefix is added just to a name of this full length. In a
    // forward-slash folder it is added whatever the length, and the whole path is lower-cased.
    const bool full = fileName.size() == kx::kMaxFileNameLength;
    std::string r;
    // Names of this type already carry their extension, as BuildFromMediaFile stores them, so
    // nothing is added.
    if (kx::NormalizeListIndex(fileType) == 4) {
      r = folder + fileName;
    } else if (!folder.empty()) {
      const char last = folder.back();
      if (last == '\\') {
        r = folder + (full ? prefix : "") + fileName + ext;
      } else if (last == '/') {
        r = Lower(folder + prefix + fileName + ext);
      } else if (folder.find('\\') != std::string::npos) {
        r = folder + "\\" + (full ? prefix : "") + fileName + ext;
      } else if (folder.find('/') != std::string::npos) {
        r = Lower(folder + "/" + prefix + fileName + ext);
      }
    }
    // For the other types an empty folder, or one without a separator, gives an empty path here,
    // which callers treat as no file.
    fullFileName = r;
  }
  if (fullFileName.empty() || !(backupItem || remote)) return;

  std::string found;
  if (ResolveMediaPath(host, fullFileName, &found)) {
    // The folder moves along with the path, so a later composition starts from the place found. It
    // is stored without its last separator, which the composition above puts back.
    size_t cut = found.rfind('\\');
    if (cut != std::string::npos) {
      folder = found.substr(0, cut);
      fullFileName = found;
    }
  }
}

bool EventItem2::ResolveMediaPath(const std::string& host, const std::string& path, std::string* result) {
  if (!result) return false;
  *result = path;
  // False with *result equal to path also covers a file that is already where it should be.
  if (path.empty() || Exists(path)) return false;

  if (!host.empty() && host != "local") {
    if (Lower(path).find(Lower(host)) != std::string::npos) return false;  // already on that host
    std::string rest;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
      // Replaces the computer name: with host "new", \\old\share\a.avi becomes \\new\share\a.avi.
      // A drive path loses its two-character drive part instead, so D:\clips\a.avi becomes
      // \\new\clips\a.avi.
      size_t cut = path.find('\\', 2);
      rest = cut == std::string::npos ? std::string() : path.substr(cut);
    } else {
      rest = path.size() > 2 ? path.substr(2) : std::string();
    }
    *result = "\\\\" + host + rest;
    // On false *result still holds the network path that was tried, so callers must go by the
    // return value.
    return Exists(*result);
  }

  const std::string module = kx::ModuleFolder();
  if (module.size() >= 3 && module[0] != '\\' && module[1] != '\\' &&
      !EqualNoCase(module.substr(0, 3), path.substr(0, 3))) {
    // Tries the same path on the program's own drive: with the program on E:, D:\clips\a.avi is
    // looked for as E:\clips\a.avi.
    std::string moved = std::string(1, module[0]) + path.substr(1);
    if (Exists(moved)) {
      *result = moved;
      return true;
    }
  }
  const size_t fileCut = path.rfind('\\');
  const std::string file = fileCut == std::string::npos ? path : path.substr(fileCut + 1);
  // Next the last two folder names are looked for below the program's folder:
  // D:\rec\cam1\0131\a.avi becomes cam1\0131\a.avi there. The tests against 0 keep the position
  // minus one from wrapping round. These joins need module to end in a separator.
  if (fileCut != std::string::npos && fileCut > 0) {
    const size_t dayCut = path.rfind('\\', fileCut - 1);
    if (dayCut != std::string::npos && dayCut > 0) {
      const size_t camCut = path.rfind('\\', dayCut - 1);
      if (camCut != std::string::npos) {
        const std::string camera = path.substr(camCut + 1, dayCut - camCut - 1);
        const std::string day = path.substr(dayCut + 1, fileCut - dayCut - 1);
        std::string moved = module + camera + "\\" + day + "\\" + file;
        if (Exists(moved)) {
          *result = moved;
          return true;
        }
      }
    }
  }
  *result = module + file;
  // The last resort is not checked for existence, so true does not promise that the file is there.
  return true;
}

bool EventItem2::GetFullFileName(const uint8_t* record, std::string* result) {
  if (!result) return false;
  result->clear();
  if (!record) return false;
  kx::EventRecord r = kx::DecodeEventRecord(record);
  std::string folder = r.folder;
  // One forward slash anywhere in the folder makes the whole result lower case, while a backslash
  // has precedence in choosing the separator to add.
  const bool slash = folder.find('/') != std::string::npos;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
    if (folder.find('\\') != std::string::npos)
      folder += '\\';
    else if (slash)
      folder += '/';
    else
      folder.clear();
  }
  // Reached with an empty folder and also with one that has no separator at all, which was cleared
  // above.
  if (folder.empty()) {
    kx::Trace("$$$ [ 235-KxDBManDll ] EventItem2::GetFullFileName - Path !\n");
    return false;
  }
  std::string full = folder + kx::EventKindPrefix(r.eventKind) + r.fileName + kx::FileTypeExtension(r.fileType);
  *result = slash ? Lower(full) : full;
  return true;
}

// ---- a media file found on disk -------------------------------------------------------------

int EventItem2::BuildFromMediaFile(const char* path, bool keepProtection) {
  if (!path) return 0;
  // Copied before Reset, so path may point into this item's own strings.
  const std::string p = Lower(path);
  Reset();
  KX_FileStatus st;
  if (p.empty() || !kx::GetStatus(p.c_str(), st) || (st.attributes & kxp::kAttrDirectory)) return 0;
  fileSize = static_cast<uint32_t>(st.size);
  flags = 0;

  const size_t dot = p.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : p.substr(dot);
  // An extension that is not listed gets type 4, and its name is stored below with the extension.
  fileType = ext == ".avi" ? 0 : ext == ".wav" ? 1 : ext == ".m1v" ? 2 : 4;
  const bool media = fileType == 0 || fileType == 1;

  const size_t slash = p.rfind('\\');
  std::string name;
  if (slash == std::string::npos) {
    fileName = p;
    name = p;
  } else {
    folder = p.substr(0, slash + 1);
    name = p.substr(slash + 1);
    if (!media) fileName = name;
  }

  bool timesFromFile = false;
  bool dst = false;
  if (media) {
    const size_t nameDot = name.rfind('.');
    const std::string base = nameDot == std::string::npos ? name : name.substr(0, nameDot);
    // Five letters of prefix and 17 digits of time, 22 characters, as in event20240131120000000.
    const size_t stamped = 5 + kx::kTimeTextLength;
    if (StartsWith(base, "event") && base.size() == stamped) {
      fileName = base.substr(5);
      eventKind = 0;
    } else if (StartsWith(base, "kxdst") && base.size() == stamped) {
      fileName = base.substr(5);
      eventKind = 1;
      // The name gives the start, and the file has to supply the end.
      timesFromFile = dst = true;
    } else if (StartsWith(base, "levent") || StartsWith(base, "mevent") || StartsWith(base, "aevent")) {
      fileName = base;
      eventKind = 0;
    } else {
      fileName = base;
      // A foreign name says nothing about the time, so the file must, and the start found becomes
      // the item's name below.
      timesFromFile = true;
    }
  }
  // Set before the times are read, so the readers open this very file even where folder and name
  // would compose to another path.
  fullFileName = p;

  if (keepProtection && (st.attributes & kxp::kAttrSystem)) {
    status = kx::kStatusProtected;
  } else {
    status = kx::kStatusNormal;
    // Without keepProtection the attribute is removed from the file on disk, not just ignored.
    ChangeSystemAttribute(p, false);
  }

  if (timesFromFile) {
    if (dst) {
      if (!ReadMediaTimes(nullptr, true)) return 0;
    } else {
      if (!ReadMediaTimes(nullptr, false)) return 0;
      // Renames the item and not the file; fullFileName still leads to the clip.
      fileName = startTime;
    }
  }
  return 1;
}

// ---- media times ------------------------------------------------------------------------------

int EventItem2::ReadMediaTimes(kxp::AviFileHandle file, bool fromNameOnly) {
  if (fileType == 0) {
    AviFile own;
    // A file opened here closes on return, while one passed in stays the caller's.
    if (!file) {
      ComposeFullFileName();
      if (!own.Open(fullFileName)) return 0;
      file = own.get();
    }
    // The first source with usable times wins. The three tag readers open the clip again by its
    // path; the text stream is read through file and also fills the frame count and codec.
    if (!ReadTimeLineTag(file) && !ReadZoneTag(file) && !ReadTimeTag(file))
      ReadTextStreamTimes(file, fromNameOnly);
  } else if (fileType == 1) {
    ReadWaveTimes(fromNameOnly);
  } else {
    return 0;
  }
  // Success is judged by the texts left behind, whichever reader wrote them.
  if (!HasTimes()) return 0;
  flags |= kx::kFlagTimes;
  return 1;
}

int EventItem2::ReadTimeTag(kxp::AviFileHandle) {
  ComposeFullFileName();
  std::vector<uint8_t> tag;
  if (ReadAviTag(fullFileName, kTagTime, kx::kTimeTagSize, TagSize::kExactly, &tag)) {
    const kx::TimeTagFields t = kx::DecodeTimeTag(tag.data());
    startTime = t.start;
    endTime = t.end;
    if (IsTimeText(startTime) && IsTimeText(endTime)) {
      ComputeDuration();
      // ComputeDuration clears times that are no calendar time, so 17 digits alone are not enough.
      if (HasTimes()) return 1;
    }
  }
  ClearTimes();
  return 0;
}

bool EventItem2::ApplyZoneTag(const kx::ZoneTagFields& tag) {
  // Nothing has been changed yet when a malformed tag is refused.
  if (!IsTimeText(tag.start) || !IsTimeText(tag.end)) return false;
  startTime = tag.start;
  endTime = tag.end;
  // The zone values must be in place before ComputeDuration, which uses zoneValue2 when the end
  // lies before the start.
  zoneValue1 = tag.zoneValue1;
  zoneValue2 = tag.zoneValue2;
  flags |= kx::kFlagZone;
  if (tag.version >= 8400 && tag.daylight >= 1)
    flags |= kx::kFlagExtTag;
  else
    flags &= ~kx::kFlagExtTag;
  ComputeDuration();
  return HasTimes();
}

int EventItem2::ReadZoneTag(kxp::AviFileHandle) {
  ComposeFullFileName();
  std::vector<uint8_t> tag;
  if (ReadAviTag(fullFileName, kTagZone, kx::kZoneTagSize, TagSize::kExactly, &tag) &&
      ApplyZoneTag(kx::DecodeZoneTag(tag.data())))
    return 1;
  ClearTimes();
  zoneValue1 = zoneValue2 = 0;
  flags &= ~kx::kFlagZone;
  return 0;
}

int EventItem2::ReadTimeLineTag(kxp::AviFileHandle) {
  ComposeFullFileName();
  std::vector<uint8_t> tag;
  // A longer tag is accepted too, but just its first kTimeLineTagSize bytes are read.
  if (ReadAviTag(fullFileName, kTagTimeLine, kx::kTimeLineTagSize, TagSize::kAtLeast, &tag)) {
    const TimeTagRecord r(std::move(tag));
    const std::string start = r.StartText();
    const std::string end = r.EndText();
    if (IsTimeText(start) && IsTimeText(end)) {
      startTime = start;
      endTime = end;
      zoneValue1 = r.ZoneValue1();
      zoneValue2 = r.ZoneValue2();
      flags |= kx::kFlagZone;
      flags &= ~kx::kFlagExtTag;
      ComputeDuration();
      if (HasTimes()) return 1;
    }
  }
  ClearTimes();
  zoneValue1 = zoneValue2 = 0;
  flags &= ~kx::kFlagZone;
  return 0;
}

int EventItem2::ReadWaveTimes(bool fromNameOnly) {
  ComposeFullFileName();
  // Opened here: a clip that cannot be read fails quietly.
  Mmio m(fullFileName);
  KX_WaveTags t;
  if (!m.ok() || !t.Read(m.get())) return 0;
  if (t.hasZoneTag &&
      ApplyZoneTag({t.version, t.zoneValue1, t.zoneValue2, t.zoneStart, t.zoneEnd, t.daylight}))
    return 1;

  // Otherwise the start, and the end from the length of the samples.
  ClearTimes();
  KX_SystemTime start;
  if (fromNameOnly && AllDigits(fileName, 14)) {
    start.Parse(fileName.substr(0, 14) + "000");
  } else if (t.hasStart) {
    start = t.start;
    // The reader keeps a field of 1000; a clip time takes 0 to 999 only.
    if (start.milliseconds >= 1000) start.milliseconds = 0;
  } else {
    return 0;
  }
  // A byte rate of 0 is refused here, before the division below.
  if (!IsCalendarTime(start) || !t.hasData || !t.hasFormat || t.avgBytesPerSec == 0) return 0;
  KX_SystemTime end = start;
  // Whole seconds: 40,000 bytes at 16,000 a second give 2. A clip under one second gets an end
  // equal to its start, which ComputeDuration turns into one second.
  end.Add_Second(static_cast<int>(t.dataSize / t.avgBytesPerSec));
  if (!IsCalendarTime(end)) return 0;
  startTime = start.GetText();
  endTime = end.GetText();
  ComputeDuration();
  return HasTimes() ? 1 : 0;
}

bool EventItem2::ReadTextStreamTimesFromFile(bool fromNameOnly) {
  ComposeFullFileName();
  AviFile f;
  if (!f.Open(fullFileName)) {
    // Unlike ReadTextStreamTimes, which just returns false, a clip that cannot be opened is marked
    // here.
    MarkUnreadable();
    return false;
  }
  return ReadTextStreamTimes(f.get(), fromNameOnly);
}

bool EventItem2::ReadTextStreamTimes(kxp::AviFileHandle file, bool fromNameOnly) {
  AviFile own;
  if (!file) {
    ComposeFullFileName();
    if (!own.Open(fullFileName)) return false;
    file = own.get();
  }
  bool haveVideo = false;
  AviStream text;
  // Looks at the first three streams, in whatever order they come. Frame count and codec are set
  // even if no times are found afterwards.
  for (int i = 0; i < 3; ++i) {
    AviStream s;
    kxp::AviStreamInfo info;
    if (!s.Open(file, i) || kxp::AviStreamGetInfo(s.get(), &info) != kxp::kAviOk) continue;
    if (info.type == kVids && !haveVideo) {
      haveVideo = true;
      const int32_t length = kxp::AviStreamLength(s.get());
      frameCount = length > 0 ? length : 0;
      codec = kx::CodecNumberOfHandler(info.handler);
    } else if (info.type == kTxts && !text.get() &&
               (info.handler == kTextHandler || info.handler == kTextHandlerReversed)) {
      // Opened a second time under its own handle, because s is released at the end of each pass.
      text.Open(file, i);
    }
  }
  ClearTimes();
  if (!text.get()) return false;

  // Samples are visited only where the library's search finds them: wine's
  // library must not be asked to read between its last sample and the length.
  kxp::AviStreamHandle ts = text.get();
  const int32_t first = kxp::AviStreamStart(ts);
  const int32_t length = kxp::AviStreamLength(ts);
  const int32_t stop = first + (length > 0 ? length : 0);
  // Gives -1 for a position outside first to stop, which ends the search loops below.
  auto found = [&](int32_t at, unsigned direction) {
    int32_t f = kxp::AviStreamFindSample(ts, at, direction | kxp::kAviFindAny);
    return (f >= first && f < stop) ? f : -1;
  };
  std::string start;
  if (fromNameOnly && AllDigits(fileName, 14)) {
    start = fileName.substr(0, 14) + "000";
  } else {
    // (A name without its time cannot stand in for the first sample.)
    std::string sample;
    for (int32_t f = found(first, kxp::kAviFindNext); f >= 0 && start.empty(); f = found(f + 1, kxp::kAviFindNext))
      if (ReadTextSample(ts, f, &sample)) ParseTextSample(sample.c_str(), nullptr, &start);
  }
  std::string end;
  // A single sample cannot show an end, so the clip is taken to last one second.
  if (length == 1 && !start.empty()) {
    KX_SystemTime t(start);
    t.Add_Second(1);
    if (IsCalendarTime(t)) end = t.GetText();
  } else if (length > 1) {
    // The last sample is found by walking forward from the first, never by asking for a position
    // near the length.
    int32_t last = -1;
    for (int32_t f = found(first, kxp::kAviFindNext); f >= 0; f = found(f + 1, kxp::kAviFindNext)) last = f;
    // The day for samples that hold just a time of day; ParseTextSample refuses such a sample if
    // these are not 8 digits.
    const std::string date = (start.empty() ? fileName : start).substr(0, 8);
    std::string sample;
    for (int32_t f = last; f >= 0 && end.empty(); f = f > first ? found(f - 1, kxp::kAviFindPrev) : -1)
      if (ReadTextSample(ts, f, &sample)) ParseTextSample(sample.c_str(), date.c_str(), &end);
  }
  if (start.empty() || end.empty()) return false;
  // The last sample carries no date of its own: an end far before the start
  // means the clip ran past midnight (a clock set back by the end of daylight
  // saving stays within the hour and is left to ComputeDuration).
  const KX_SystemTime s(start);
  KX_SystemTime e(end);
  // Example: a start of 20240131235950000 and a last sample of 00:00:10 give an end 86,380,000 ms
  // before the start. That is over half a day, so the end becomes 20240201000010000 and the clip
  // lasts 20 seconds.
  if (IsCalendarTime(s) && IsCalendarTime(e) && s - e > kHalfDayMs) {
    e.Add_Day(1);
    if (IsCalendarTime(e)) end = e.GetText();
  }
  startTime = start;
  endTime = end;
  ComputeDuration();
  return HasTimes();
}

int EventItem2::ParseTextSample(const char* sample, const char* date, std::string* output) {
  // Reads two forms. "cam-12:30:05(2024/01/31)" holds its date and gives 20240131123005000;
  // "cam-12:30:45.250" needs date and with 20240131 gives 20240131123045250. On 0 *output is
  // unchanged.
  if (!sample || !output) return 0;
  const std::string s = sample;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  const size_t open = s.find('(');
  if (open == std::string::npos) {
    const std::string d = date ? date : "";
    if (!AllDigits(d, 8)) return 0;
    year = std::atoi(d.substr(0, 4).c_str());
    month = std::atoi(d.substr(4, 2).c_str());
    day = std::atoi(d.substr(6, 2).c_str());
  } else {
    const size_t s1 = s.find('/', open + 1);
    // A failed search is passed on as npos, so the one test of close covers a missing slash as
    // well.
    const size_t s2 = s1 == std::string::npos ? s1 : s.find('/', s1 + 1);
    const size_t close = s2 == std::string::npos ? s2 : s.find(')', s2 + 1);
    if (close == std::string::npos) return 0;
    Field(s, open + 1, s1, &year);
    Field(s, s1 + 1, s2, &month);
    Field(s, s2 + 1, close, &day);
  }
  const size_t dash = s.find('-');
  if (dash == std::string::npos) return 0;
  const size_t c1 = s.find(':', dash + 1);
  const size_t c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string::npos) return 0;
  Field(s, dash + 1, c1, &hour);
  Field(s, c1 + 1, c2, &minute);
  if (open == std::string::npos) {
    const size_t point = s.find('.', c2 + 1);
    if (point == std::string::npos) return 0;
    Field(s, c2 + 1, point, &second);
    Field(s, point + 1, s.size(), &ms);
  } else {
    // The date must stand behind the time, because its bracket ends the seconds.
    if (open < c2) return 0;
    Field(s, c2 + 1, open, &second);
  }
  // Only what fits the fixed-width text.
  if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99 || hour < 0 || hour > 99 ||
      minute < 0 || minute > 99 || second < 0 || second > 99 || ms < 0 || ms > 999)
    return 0;
  char text[32];
  // Always 17 characters after the range check. Month 13 still passes here and is turned down by
  // the calendar test in ComputeDuration.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", year, month, day, hour, minute, second, ms);
  *output = text;
  return 1;
}

// ---- duration and frames -----------------------------------------------------------------

void EventItem2::ComputeDuration() {
  if (!HasTimes()) return;
  const KX_SystemTime start(startTime);
  const KX_SystemTime end(endTime);
  if (!IsCalendarTime(start) || !IsCalendarTime(end)) {
    ClearTimes();
    durationMs = 0;
    return;
  }
  const int64_t d = end - start;
  if (d > 0) {
    // Held at the largest 32-bit value, a little under 25 days in milliseconds.
    durationMs = d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
    flags |= kx::kFlagTimes;
  } else if (d >= -1000) {
    // An end equal to the start or up to a second before it counts as a one-second clip, and the
    // stored end is moved to match.
    KX_SystemTime later = start;
    later.Add_Second(1);
    endTime = later.GetText();
    durationMs = 1000;
    flags |= kx::kFlagTimes;
  } else if (zoneValue2 != 0) {
    // The clock went back (end of daylight saving): the bias moves the end.
    KX_SystemTime moved = end;
    // With zoneValue2 at -60, a start of 02:50 and an end of 02:10 give a moved end of 03:10 and a
    // duration of 1,200,000 ms.
    moved.Sub_Minute(zoneValue2);
    if (!IsCalendarTime(moved)) return;
    const int64_t d2 = moved - start;
    // If the moved end is still before the start, the texts stay as read and the duration is not
    // written.
    if (d2 >= 0) {
      endTime = moved.GetText();
      durationMs = d2 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d2);
      flags |= kx::kFlagTimes;
    }
  } else {
    // With no bias to explain an end more than a second too early, the times are dropped.
    ClearTimes();
    durationMs = 0;
  }
}

bool EventItem2::EnsureDuration(kxp::AviFileHandle file) {
  if (durationMs != 0) return true;
  if (!HasTimes()) {
    // Times are read from the clip just when the caller has it open; true lets the name's digits
    // stand for the start.
    if (!file || !ReadMediaTimes(file, true)) return false;
  }
  ComputeDuration();
  // Times that give no duration still let the frames be counted.
  return true;
}

bool EventItem2::CountFrames() {
  if (frameCount != 0) return true;
  ComposeFullFileName();
  if (fullFileName.empty()) return false;
  AviFile f;
  // An unknown duration is settled first, which may read the text stream and fill the frame count
  // on the way; the second test then saves the walk below.
  if (durationMs == 0) {
    if (!f.Open(fullFileName)) {
      MarkUnreadable();
      return false;
    }
    if (!EnsureDuration(f.get())) return false;
    if (frameCount != 0) return true;
  }
  // The clip is still closed if the duration was known, and already open otherwise.
  if (!f.get() && !f.Open(fullFileName)) {
    MarkUnreadable();
    return false;
  }
  int videos = 0;
  for (int i = 0; videos < 4; ++i) {
    AviStream s;
    // Streams are numbered from 0 without gaps, so the first that does not open ends the walk.
    if (!s.Open(f.get(), i)) break;
    kxp::AviStreamInfo info;
    if (kxp::AviStreamGetInfo(s.get(), &info) != kxp::kAviOk || info.type != kVids) continue;
    ++videos;
    const int32_t length = kxp::AviStreamLength(s.get());
    // Written for each video stream met, so the last of at most four decides the count.
    frameCount = length > 0 ? length : 0;
  }
  return frameCount != 0;
}
