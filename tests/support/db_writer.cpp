/*
 * Builds database images for tests and reads or writes whole files under Windows paths. DbBuilder
 * keeps the records as one block of raw bytes, plus a tail and optional header overrides; the
 * header is computed only when Bytes or WriteTo asks for the image. Setters may therefore be
 * called before or after records are added. AddClips relies on AddClip, which fills a DbRecord and
 * passes it to AddRecord for the byte layout. Times travel as 17-digit text and are converted to
 * milliseconds for arithmetic.
 */
#include "support/db_writer.h"

#include <cstdio>
#include <cstring>

#include "platform/path.h"
#include "support/bytes.h"
#include "support/civil_days.h"

namespace kxtest {

namespace {

// Copies at most `width` bytes; the rest of the field stays zero.
void PutText(uint8_t* p, size_t width, const std::string& text) {
  std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}

// Reads up to n digits from position at. Another character counts as 0 and the end of the text
// stops the loop, so a date without a time, such as "20240228", yields 0 for the hour and the
// fields after it.
int64_t Digits(const std::string& s, size_t at, size_t n) {
  int64_t v = 0;
  for (size_t i = at; i < at + n && i < s.size(); ++i) v = v * 10 + (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0);
  return v;
}

int64_t TimeToMs(const std::string& t) {
  int64_t days = DaysFromCivil(Digits(t, 0, 4), Digits(t, 4, 2), Digits(t, 6, 2));
  return ((days * 24 + Digits(t, 8, 2)) * 60 + Digits(t, 10, 2)) * 60000 + Digits(t, 12, 2) * 1000 +
         Digits(t, 14, 3);
}

// Fills the field from the right, with leading zeros: 7 in three places is "007". Digits that do
// not fit are dropped from the left.
void PutDigits(char* out, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

std::string MsToTime(int64_t ms) {
  // Rounds down for negative values too, so that rest stays within one day. For -1 this gives day
  // -1 and rest 86399999, or 23:59:59.999, where plain division would give day 0 and a negative
  // rest.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  char t[17];
  PutDigits(t, y, 4);
  PutDigits(t + 4, m, 2);
  PutDigits(t + 6, d, 2);
  PutDigits(t + 8, rest / 3600000, 2);
  PutDigits(t + 10, rest / 60000 % 60, 2);
  PutDigits(t + 12, rest / 1000 % 60, 2);
  PutDigits(t + 14, rest % 1000, 3);
  return std::string(t, 17);
}

}  // namespace

std::string ShiftTime(const std::string& time17, int64_t ms) { return MsToTime(TimeToMs(time17) + ms); }

DbBuilder::DbBuilder(DbType type, int channel) : type_(type), channel_(channel) {}

std::string DbBuilder::FileName() const {
  // Indexed by the numeric value of DbType, so the order here must follow the enum.
  static const char* const prefixes[4] = {"Cam", "Aud", "Backup", "BackupA"};
  return prefixes[static_cast<int>(type_)] + std::to_string(channel_) + ".db";
}

DbBuilder& DbBuilder::SetMediaRoot(const std::string& root) {
  mediaRoot_ = root;
  return *this;
}

DbBuilder& DbBuilder::SetChannelName(const std::string& name) {
  channelName_ = name;
  return *this;
}

size_t DbBuilder::AddRecord(const DbRecord& r) {
  size_t index = RecordCount();
  // Grow first and take the pointer afterwards: resizing may move the block and would leave an
  // earlier pointer dangling. The new bytes are zero, so short texts end in zeros.
  records_.resize(records_.size() + kRecordSize, 0);
  uint8_t* p = RecordBytes(index);
  p[0] = r.status;
  PutText(p + 1, 18, r.fileName);
  PutText(p + 19, 260, r.folder);
  p[279] = r.fileType;
  p[280] = r.flags;
  p[281] = r.eventKind;
  p[282] = r.reserved282;
  p[283] = r.reserved283;
  PutLe32(p + 284, r.fileSize);
  PutText(p + 288, 3, r.startMillis);
  PutText(p + 291, 17, r.endTime);
  PutLe32(p + 308, static_cast<uint32_t>(r.zoneValue1));
  PutLe32(p + 312, static_cast<uint32_t>(r.zoneValue2));
  if (r.reservedTail) std::memset(p + 316, r.reservedTail, 36);
  return index;
}

size_t DbBuilder::AddClip(const std::string& start, const std::string& end, const Clip& clip) {
  DbRecord r;
  r.status = static_cast<uint8_t>(clip.status);
  // Without a name of its own, the record is named after the clip's start time.
  r.fileName = clip.fileName.empty() ? start : clip.fileName;
  if (clip.folder.empty()) {
    char channelFolder[32];
    std::snprintf(channelFolder, sizeof channelFolder, "%s%02d\\", IsAudio() ? "AUD" : "CAM", channel_);
    // The day folder is made of month and day, characters 4 to 7 of the start time. For camera 3
    // and a start of 20240228235959000 the path is the media root, then CAM03, then 0228. A start
    // too short for that uses 0000.
    r.folder = mediaRoot_ + channelFolder + (start.size() >= 8 ? start.substr(4, 4) : std::string("0000")) + "\\";
  } else {
    r.folder = clip.folder;
  }
  // A negative fileType asks for the default that goes with the database type.
  r.fileType = static_cast<uint8_t>(clip.fileType >= 0 ? clip.fileType : (IsAudio() ? 1 : 0));
  r.eventKind = static_cast<uint8_t>(clip.eventKind);
  r.fileSize = clip.size;
  if (clip.times) {
    r.flags |= 0x01;
    // The record has room for the milliseconds of the start only, which are the last three of its
    // 17 digits; the end time is stored in full.
    r.startMillis = start.size() >= 17 ? start.substr(14, 3) : std::string();
    r.endTime = end;
  }
  if (clip.zone) {
    r.flags |= 0x02;
    r.zoneValue1 = clip.zoneValue1;
    r.zoneValue2 = clip.zoneValue2;
  }
  // Only the flag is set here; no field of the record goes with it.
  if (clip.extendedTag) r.flags |= 0x04;
  return AddRecord(r);
}

void DbBuilder::AddClips(size_t count, const std::string& start, int64_t stepMs, int64_t durationMs,
                         const Clip& clip) {
  records_.reserve(records_.size() + count * kRecordSize);
  const int64_t first = TimeToMs(start);
  Clip c = clip;
  // A fixed name would be repeated in every record; cleared, it lets AddClip name each one after
  // its own start.
  c.fileName.clear();
  for (size_t i = 0; i < count; ++i) {
    // Computed from the first time and the index. Starting at 20240228235959000 with a step of
    // 1000, the second clip starts at 20240229000000000.
    int64_t t = first + static_cast<int64_t>(i) * stepMs;
    AddClip(MsToTime(t), MsToTime(t + durationMs), c);
  }
}

int32_t DbBuilder::ActiveRecords() const {
  int32_t n = 0;
  for (size_t i = 0; i < RecordCount(); ++i) n += RecordBytes(i)[0] != 0;
  return n;
}

DbBuilder& DbBuilder::SetRecordCount(int32_t v) {
  // The separate flag lets a test store any number, 0 and negative ones included, in place of the
  // real count.
  hasRecordCount_ = true;
  recordCount_ = v;
  return *this;
}

DbBuilder& DbBuilder::SetActiveCount(int32_t v) {
  hasActiveCount_ = true;
  activeCount_ = v;
  return *this;
}

DbBuilder& DbBuilder::SetLastDate(const std::string& v) {
  hasLastDate_ = true;
  lastDate_ = v;
  return *this;
}

DbBuilder& DbBuilder::SetHeaderMark(uint8_t v) {
  headerMark_ = v;
  return *this;
}

DbBuilder& DbBuilder::SetDataOffset(uint32_t v) {
  // Changes the number in the header only; the records still begin at LayoutOffset().
  hasDataOffset_ = true;
  dataOffset_ = v;
  return *this;
}

DbBuilder& DbBuilder::SetHeaderReserved(uint8_t v) {
  headerReserved_ = v;
  return *this;
}

// Adds raw bytes behind the records, for example part of a record. The header counts do not
// include them.
DbBuilder& DbBuilder::AppendTail(const std::vector<uint8_t>& bytes) {
  tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  return *this;
}

DbBuilder& DbBuilder::TruncateTo(size_t length) {
  // Only noted here and applied when the image is made, so records added later are cut as well. A
  // length beyond the full image has no effect.
  truncated_ = true;
  truncateLength_ = length;
  return *this;
}

std::vector<uint8_t> DbBuilder::HeaderBytes() const {
  std::vector<uint8_t> h(LayoutOffset(), 0);
  PutLe32(&h[0], static_cast<uint32_t>(hasRecordCount_ ? recordCount_ : static_cast<int32_t>(RecordCount())));
  PutLe32(&h[4], static_cast<uint32_t>(hasActiveCount_ ? activeCount_ : ActiveRecords()));
  std::string date = lastDate_;
  if (!hasLastDate_ && RecordCount() > 0) {
    // The default last date is the start of the last record's file name, whatever that record's
    // status. The name begins after the status byte, and at most 8 characters are taken:
    // 20240228235959000 gives 20240228.
    const uint8_t* last = RecordBytes(RecordCount() - 1);
    size_t n = 0;
    while (n < 8 && last[1 + n] != 0) ++n;
    date.assign(reinterpret_cast<const char*>(last + 1), n);
  }
  PutText(&h[8], 18, date);
  h[26] = headerMark_;
  h[27] = headerReserved_;
  PutLe32(&h[28], hasDataOffset_ ? dataOffset_ : LayoutOffset());
  // Backup databases have a name block from byte 32 on, which LayoutOffset() must leave room for.
  if (IsBackup()) {
    std::string name = channelName_;
    if (name.empty()) name = std::string(IsAudio() ? "Audio " : "Camera ") + std::to_string(channel_);
    PutText(&h[32], kNameBlockSize, name);
  }
  return h;
}

size_t DbBuilder::ByteLength() const {
  size_t full = LayoutOffset() + records_.size() + tail_.size();
  return truncated_ && truncateLength_ < full ? truncateLength_ : full;
}

std::vector<uint8_t> DbBuilder::Bytes() const {
  std::vector<uint8_t> out = HeaderBytes();
  out.reserve(LayoutOffset() + records_.size() + tail_.size());
  out.insert(out.end(), records_.begin(), records_.end());
  out.insert(out.end(), tail_.begin(), tail_.end());
  out.resize(ByteLength());
  return out;
}

bool DbBuilder::WriteTo(const std::string& windowsPath) const {
  std::string native;
  if (!kxp::ToNativePath(windowsPath, &native)) return false;
  std::FILE* f = std::fopen(native.c_str(), "wb");
  if (!f) return false;
  // Written in pieces so a large image is never copied whole.
  size_t left = ByteLength();
  bool ok = true;
  auto put = [&](const uint8_t* p, size_t n) {
    // Each piece is cut to what is left of the total length. With a 32-byte header and a limit of
    // 100, 68 bytes of records follow and the tail adds nothing.
    size_t k = n < left ? n : left;
    if (k && std::fwrite(p, 1, k, f) != k) ok = false;
    left -= k;
  };
  std::vector<uint8_t> header = HeaderBytes();
  put(header.data(), header.size());
  put(records_.data(), records_.size());
  put(tail_.data(), tail_.size());
  // Buffered data may reach the disk only now, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool WriteFileBytes(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
  std::string native;
  if (!kxp::ToNativePath(windowsPath, &native)) return false;
  std::FILE* f = std::fopen(native.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition so that the file is closed after a failed write too.
  return std::fclose(f) == 0 && ok;
}

bool ReadFileBytes(const std::string& windowsPath, std::vector<uint8_t>* bytes) {
  bytes->clear();
  std::string native;
  if (!kxp::ToNativePath(windowsPath, &native)) return false;
  std::FILE* f = std::fopen(native.c_str(), "rb");
  if (!f) return false;
  // Read straight into the vector, growing it a chunk at a time.
  const size_t chunk = 1 << 20;
  size_t used = 0, n;
  // A full chunk means there may be more. A file of exactly 1 MiB needs a second read, which
  // returns 0 and ends the loop.
  do {
    bytes->resize(used + chunk);
    n = std::fread(bytes->data() + used, 1, chunk, f);
    used += n;
  } while (n == chunk);
  bytes->resize(used);
  // A short read can be the end of the file or an error; the stream must be asked before it is
  // closed.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace kxtest
