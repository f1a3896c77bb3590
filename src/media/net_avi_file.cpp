/*
 * Opens a clip behind one reader object and answers frame, time, position and format queries
 * through it. Open picks the reader: the editor library's for a clip still recording, else
 * KX_AviFile, with one repair and one more try when the file is damaged. Later calls fetch the
 * reader through Need, which traces and yields null while nothing is open. Calls that go to the
 * disk are wrapped in Locked, which holds the drive lock around them. Open must come first, and
 * Close drops the reader together with the lock and drive it used.
 */
#include "media/net_avi_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/kx_mutex.h"
#include "base/trace.h"
#include "media/avi_file.h"
#include "media/avi_repair.h"
#include "media/edit_avi_dll.h"
#include "platform/messages.h"

namespace {

// Set on a clip whose repair failed, so that Repair answers 0 for it without trying again.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrCompressed = 0x800;  // marks a clip repaired already
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;

// Stays 0 until RegisterRepairAviMessage runs; Repair broadcasts nothing while it is 0.
std::atomic<uint32_t> g_repairMessage{0};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every occurrence, as the framework's string replace does.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Copies at most size - 1 bytes and then terminates: "123456" with size 5 gives "1234". A null
// buffer or a size below 1 writes nothing.
void CopyBounded(const std::string& text, int size, char* buffer) {
  if (!buffer || size <= 0) return;
  const size_t n = std::min(text.size(), size_t(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The text of a chunk, up to its first NUL.
std::string ChunkText(const char* p, int length) {
  const void* nul = std::memchr(p, 0, size_t(length));
  return std::string(p, nul ? static_cast<const char*>(nul) - p : length);
}

}  // namespace

// ---- KX_NetAviDll --------------------------------------------------------------

KX_NetAviDll::KX_NetAviDll() : KX_StreamDataMan(2) {}

KX_NetAviDll::~KX_NetAviDll() { EditAviDll_ReadAviRelease(&handle); }

int KX_NetAviDll::Open(const char* name, bool allocate, const KX_TimeRange* range, unsigned /*flags*/) {
  Close(0);
  if (!name || !*name) {
    kx::Trace("$$$ [ 235-KX_NetAviDll ] Open - Empty !\n");
    return 0;
  }
  handle = EditAviDll_ReadAviCreate(name);
  if (!handle) {
    kx::Trace("$$$ [ 235-KX_NetAviDll ] Open - EditAviDll_ReadAviCreate ! ( File : %s )\n", name);
    return 0;
  }
  return KX_StreamDataMan::Open(name, allocate, range);
}

void KX_NetAviDll::Close(int flag) {
  EditAviDll_ReadAviRelease(&handle);
  KX_StreamDataMan::Close(flag);
}

int KX_NetAviDll::IsOpen() { return handle ? 1 : 0; }

// ---- Free functions ---------------------------------------------------------------

uint32_t RepairAviMessageId() { return g_repairMessage.load(); }

uint32_t RegisterRepairAviMessage() {
  const uint32_t id = kxp::RegisterMessage("KxLRSvrRepairAvi_Message");
  g_repairMessage = id;
  return id;
}

int AddWaterMark(const char* path, int /*argument*/) {
  if (!path || !*path) kx::Trace("$$$ [ 235-KxNetAviFile ] AddWaterMark - Empty !\n");
  return 0;
}

int RepairAvi(const char* path, int width, int height, uint32_t compression, bool halfHeight, bool watermark) {
  if (!path || !*path) {
    kx::Trace("$$$ [ 235-KxNetAviFile ] RepairAvi - Empty !\n");
    return 0;
  }
  // "D:\Clip.AVI" gets the working file "d:\clip.tmp" beside it. A path without ".avi" comes out
  // as the clip's own name, which RepairAviFile refuses with 0.
  const std::string working = ReplaceAll(Lower(path), ".avi", ".tmp");
  const int result = kx::RepairAviFile(path, width, height, compression, halfHeight, working);
  if (result && watermark) AddWaterMark(path, 0);
  return result;
}

// ---- KxNetAviFile -----------------------------------------------------------------

KxNetAviFile::KxNetAviFile() = default;

KxNetAviFile::~KxNetAviFile() { Close(); }

// The pointer is borrowed: the reader stays owned here and goes away with Close or the next Open.
KX_StreamDataMan* KxNetAviFile::Need(const char* op) {
  if (!reader) kx::Trace("$$$ [ 235-KxNetAviFile ] %s - UnOpen !\n", op);
  return reader.get();
}

template <typename Call>
auto KxNetAviFile::Locked(Call call) -> decltype(call()) {
  // Lock and drive are copied first, so the release goes to the same lock and drive as the
  // request, whatever the call does to the members. A null lock runs the call unguarded. The call
  // must return a value, since it is kept until after the release.
  KX_DriveLock* lock = driveLock;
  const std::string held = drive;
  if (lock) lock->LockForRead(held.c_str(), 1);
  auto result = call();
  if (lock) lock->LockForRead(held.c_str(), 0);
  return result;
}

int KxNetAviFile::Open(const char* path, int /*ignored*/, bool allocate, bool recording, KX_DriveLock* lock,
                       int repairArgument, const KX_TimeRange* range) {
  // Must precede the two assignments below, because Close clears the lock and the drive.
  Close();
  if (!path || !*path) {
    kx::Trace("$$$ [ 235-KxNetAviFile ] Open - Empty !\n");
    return 0;
  }
  driveLock = lock;
  drive = std::string(1, path[0]);
  // The drive stays locked through a repair too, since that runs inside this call. The result is
  // not needed: success shows in whether a reader was left behind, and a clip whose frame index
  // cannot be read is closed again.
  Locked([&] { return OpenReader(path, allocate, recording, repairArgument, range); });
  if (!reader || !reader->ReadAllFrames()) {
    Close();
    return 0;
  }
  if (allocate) reader->SetRange(range);
  // This result does not decide whether Open succeeds; it only lets the trace for a recording clip
  // through.
  if (reader->GetRangeFromTextStream() && recording)
    kx::Trace("$$$ [ 235-KxNetAviFile ] Open - Recording ! ( File : '%s', Range : '%s' ~ '%s' )\n", path,
              reader->start.FormatPattern("O oa").c_str(), reader->end.FormatPattern("O oa").c_str());
  return 1;
}

int KxNetAviFile::OpenReader(const char* path, bool allocate, bool recording, int repairArgument,
                             const KX_TimeRange* range) {
  return OpenReaderAt(path, allocate, recording, repairArgument, range, false);
}

// Answers 1 with the reader set, or 0 with none. The repaired flag is true only in the call made
// after a repair, which limits the recursion to one level.
int KxNetAviFile::OpenReaderAt(const char* path, bool allocate, bool recording, int repairArgument,
                               const KX_TimeRange* range, bool repaired) {
  reader.reset();
  // An editor reader that does not open is no failure of the whole: control falls through to
  // KX_AviFile.
  if (recording) {
    std::unique_ptr<KX_NetAviDll> editor(new (std::nothrow) KX_NetAviDll());
    if (!editor) {
      kx::Trace("$$$ [ 235-KxNetAviFile ] Open - Alloc !\n");
      return 0;
    }
    if (editor->Open(path, allocate, range, KX_AviFile::kReaderFlags) == 1) {
      reader = std::move(editor);
      return 1;
    }
  }
  std::unique_ptr<KX_AviFile> own(new (std::nothrow) KX_AviFile());
  if (!own) {
    kx::Trace("$$$ [ 235-KxNetAviFile ] Open - Alloc !\n");
    return 0;
  }
  const int opened = own->Open(path, allocate, range, KX_AviFile::kReaderFlags);
  if (opened == 1) {
    reader = std::move(own);
    return 1;
  }
  // A file still damaged after its repair is not repaired again.
  if (opened != 2 || repaired) return 0;
  // Repair takes the picture format from the reader, so the damaged one is lent to it for that
  // call and dropped before the file is opened anew. The second try passes recording as false and
  // goes straight to KX_AviFile.
  reader = std::move(own);
  const int fixed = Repair(path, repairArgument);
  reader.reset();
  return fixed ? OpenReaderAt(path, allocate, false, repairArgument, range, true) : 0;
}

// Works with no reader as well, which Open and the destructor rely on. Mode 1 is closed through
// the file it exposes, mode 2 through the reader's own Close. The lock is only forgotten, not
// released or deleted.
void KxNetAviFile::Close() {
  if (reader) {
    switch (reader->GetMode()) {
      case 1:
        if (KX_File* f = reader->GetFile()) f->Close();
        break;
      case 2:
        reader->Close(0);
        break;
      default:
        kx::Trace("$$$ [ 235-KxNetAviFile ] Close - UnKnow !\n");
    }
  }
  reader.reset();
  driveLock = nullptr;
  drive.clear();
}

// Repairs of one drive run one at a time across processes; the clip's
// attributes say how the last repair went.
int KxNetAviFile::Repair(const char* path, int /*argument*/) {
  if (!reader) {
    kx::Trace("$$$ [ 235-KxNetAviFile ] Repair - UnOpen !\n");
    return 0;
  }
  // Listeners get 1 before the repair and 2 after it, whether it succeeded or not.
  const uint32_t message = RepairAviMessageId();
  if (message > 0) kxp::BroadcastMessage(message, 1, 0);
  const std::string lower = Lower(path ? path : "");
  char name[32];
  // "D:\clip.avi" gives "MRepair-d"; the lowered path makes both spellings of a drive letter share
  // one mutex.
  std::snprintf(name, sizeof name, "MRepair-%c", lower.empty() ? ' ' : lower[0]);
  KX_Mutex serial(false, name, nullptr, false);
  serial.Lock(-1);
  int result = 0;
  // Read only once the mutex is held, so a process that waited sees the mark left by the repair
  // before it and does not repeat the work.
  const uint32_t attributes = lower.empty() ? kNoAttributes : kx::GetFileAttributesA(lower.c_str());
  if (attributes != kNoAttributes) {
    // Checked before the read-only bit, so a clip carrying both counts as repaired. The caller
    // then simply opens it again.
    if (attributes & kAttrCompressed) {
      result = 1;
    } else if (!(attributes & kAttrReadOnly)) {
      const KX_BitmapInfo& f = reader->Block(0).format;
      // These sizes hold half the lines of the picture. For 720 x 240 the rebuilt header shows a
      // height of 480, while 720 x 480 is taken as it is.
      const bool half = (f.width == 640 && f.height == 240) ||
                        ((f.width == 704 || f.width == 720) && (f.height == 240 || f.height == 288));
      result = RepairAvi(lower.c_str(), f.width, f.height, f.compression, half, false);
      // Turns clip.avi into clip.tmp and then clip.___, the name of the rewritten file beside the
      // clip.
      if (result) kx::DeleteFile(ReplaceAll(ReplaceAll(lower, ".avi", ".tmp"), ".tmp", ".___").c_str());
      // A successful repair puts a new file in the clip's place, so the attributes read earlier
      // are written back along with the mark for the outcome.
      kx::SetFileAttributesA(lower.c_str(), attributes | (result ? kAttrCompressed : kAttrReadOnly));
    }
  }
  serial.Unlock();
  if (message > 0) kxp::BroadcastMessage(message, 2, 0);
  return result;
}

// The key frame lookups run under the drive lock and answer -1 when nothing is open.
int KxNetAviFile::GetPrevKeyFrame(int frame, int block) {
  KX_StreamDataMan* r = Need("GetPrevKeyFrame");
  return r ? Locked([&] { return r->GetPrevKey(frame, block); }) : -1;
}

int KxNetAviFile::GetNextKeyFrame(int frame, int block) {
  KX_StreamDataMan* r = Need("GetNextKeyFrame");
  return r ? Locked([&] { return r->GetNextKey(frame, block); }) : -1;
}

int KxNetAviFile::GetNearestKeyFrame(int frame, int block) {
  KX_StreamDataMan* r = Need("GetNearestKeyFrame");
  return r ? Locked([&] { return r->GetNearestKey(frame, block); }) : -1;
}

int KxNetAviFile::GetLastKeyFrame(int block) {
  KX_StreamDataMan* r = Need("GetLastKeyFrame");
  return r ? Locked([&] { return r->GetLastKey(block); }) : -1;
}

// Size 0 with no buffer asks ReadData for the chunk's size alone, which tells a caller how much
// room ReadFrameData needs.
int KxNetAviFile::GetFrameSize(int frame, int block) {
  KX_StreamDataMan* r = Need("GetFrameSize");
  return r ? Locked([&] { return r->ReadData(kStreamVideo, frame, 0, nullptr, block); }) : -1;
}

int KxNetAviFile::ReadFrameData(int frame, int size, void* buffer, int block) {
  KX_StreamDataMan* r = Need("ReadFrameData");
  return r ? Locked([&] { return r->ReadData(kStreamVideo, frame, size, buffer, block); }) : -1;
}

// A time already held by the block is preferred and saves the read; only when it is absent or
// empty is the text chunk itself read and copied.
int KxNetAviFile::GetTimeInfo(int frame, int size, char* buffer, int block) {
  KX_StreamDataMan* r = Need("GetTimeInfo");
  if (!r || !r->HasStream(kStreamText, block) || !buffer || size <= 0) return 0;
  if (const KX_SystemTime* t = r->Block(block).TextTime(frame)) {
    if (!t->IsEmpty()) {
      char text[32];
      // Hour, minute, second and milliseconds without separators: 9:05:07.042 becomes "090507042".
      std::snprintf(text, sizeof text, "%02d%02d%02d%03d", t->hour, t->minute, t->second, t->milliseconds);
      CopyBounded(text, size, buffer);
      return 1;
    }
  }
  char raw[301];
  const int n = Locked([&] { return r->ReadData(kStreamText, frame, 300, raw, block); });
  if (n <= 0) return 0;
  CopyBounded(ChunkText(raw, n), size, buffer);
  return 1;
}

// Texts longer than 299 characters are cut, and the string is emptied on failure.
int KxNetAviFile::GetTimeInfo(int frame, std::string* out, int block) {
  char buffer[301] = {};
  const int r = GetTimeInfo(frame, 300, buffer, block);
  if (out) *out = r ? buffer : "";
  return r;
}

// Tries the block's stored text, then the frame's own chunk, and for frame 0 also the chunks of
// later frames.
int KxNetAviFile::GetGPSInfo(int frame, int size, char* buffer, int block) {
  KX_StreamDataMan* r = Need("GetGPSInfo");
  if (!r || !r->HasStream(kStreamGps, block) || !buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (const std::string* stored = r->Block(block).GpsText(frame)) {
    // A stored "NULL" is a known lack of position: it answers 1 with the buffer left empty, and no
    // chunk is read. An empty stored text goes on to the chunk instead.
    if (*stored == "NULL") return 1;
    if (!stored->empty()) {
      CopyBounded(*stored, size, buffer);
      return 1;
    }
  }
  auto read = [&](int f) {
    char raw[1025];
    const int n = Locked([&] { return r->ReadData(kStreamGps, f, 1024, raw, block); });
    if (n <= 0) return false;
    CopyBounded(ChunkText(raw, n), size, buffer);
    return true;
  };
  if (read(frame)) return 1;
  if (frame != 0) return 0;
  // The first frames of a clip may carry no position yet.
  const KX_SystemTime start = r->start;
  // Looks no further than frame 59 and stops at a frame more than 2999 after the start: 2999 is
  // still tried, 3000 is not. A frame whose time cannot be read, or a clip with an empty start, is
  // bound by the frame limit alone.
  for (int f = 1; f < 60 && f < r->GetCount(block); ++f) {
    KX_SystemTime t;
    if (GetTimeForServer(f, &t, block) && !start.IsEmpty() && t - start > 2999) break;
    if (read(f)) return 1;
  }
  return 0;
}

int KxNetAviFile::GetGPSInfo(int frame, std::string* out, int block) {
  char buffer[1025] = {};
  const int r = GetGPSInfo(frame, 1024, buffer, block);
  if (out) *out = r ? buffer : "";
  return r;
}

int KxNetAviFile::GetTime(std::string* start, std::string* end) {
  KX_StreamDataMan* r = Need("GetTime( string&, string& )");
  if (!r) return 0;
  if (start) *start = r->start.GetText();
  if (end) *end = r->end.GetText();
  return 1;
}

// Both values are cleared first, so a caller without an open clip gets empty times and not its old
// ones.
int KxNetAviFile::GetTime(KX_SystemTime* start, KX_SystemTime* end) {
  if (start) start->Clear();
  if (end) end->Clear();
  KX_StreamDataMan* r = Need("GetTime( data&, data& )");
  if (!r) return 0;
  if (start) *start = r->start;
  if (end) *end = r->end;
  return 1;
}

// Points into the reader itself, so it must not be used after Close or another Open.
const MediaSpan* KxNetAviFile::GetTime() {
  KX_StreamDataMan* r = Need("GetTime( void )");
  return r;
}

// With cached set the answer is 0 and the output stays untouched.
int KxNetAviFile::GetTime(bool cached, int frame, KX_SystemTime* out, int block) {
  return cached ? 0 : GetTimeForServer(frame, out, block);
}

int KxNetAviFile::GetTimeForServer(int frame, KX_SystemTime* out, int block) {
  KX_StreamDataMan* r = Need("GetTimeForServer");
  return r ? Locked([&] { return r->GetFrameTime(frame, out, block); }) : 0;
}

int KxNetAviFile::GetTimeFromTextStream(int frame, KX_SystemTime* out, int block) {
  KX_StreamDataMan* r = Need("GetTimeFromTextStream");
  return r ? Locked([&] { return r->GetTimeFromTextStream(frame, out, block); }) : 0;
}

// Counts frames in back-to-back windows, each starting at the first timed frame more than 999
// after the previous start. Times 0, 500, 999, 1000 and 1100 give windows of 3 and 2, so the
// answer is 3. Frames without a time are skipped.
int KxNetAviFile::GetMaxFramesPerSecond(int block) {
  KX_StreamDataMan* r = Need("GetMaxFramesPerSecond");
  if (!r) return 0;
  int best = 0, run = 0;
  KX_SystemTime first;
  const int n = r->GetCount(block);
  for (int f = 0; f < n; ++f) {
    KX_SystemTime t;
    if (!GetTimeForServer(f, &t, block) || t.IsEmpty()) continue;
    if (run == 0 || t - first > 999) {
      best = std::max(best, run);
      first = t;
      run = 0;
    }
    ++run;
  }
  // The last window has no successor to record it, so it is compared here.
  return std::max(best, run);
}

int KxNetAviFile::Reserved22() { return 0; }
int KxNetAviFile::Reserved24() { return 0; }
int KxNetAviFile::Reserved25() { return 0; }

// An unreadable time counts as the empty value, earlier than any moment.
KX_SystemTime KxNetAviFile::TextTime(int frame, int block) {
  KX_SystemTime t;
  if (!GetTimeFromTextStream(frame, &t, block)) t.Clear();
  return t;
}

// Gives a frame number, -1 when nothing is open, -2 when the time lies behind the searched frames
// and -3 when it lies before them. Text times must ascend with the frame number. A negative high
// means the last frame.
int KxNetAviFile::BinarySearchTime(const KX_SystemTime& t, bool nearest, int low, int high, int block) {
  if (!Need("BinarySearchTime")) return -1;
  const int n = GetTotalFrame(block);
  if (high < 0) high = n - 1;
  return BinarySearch(t, nearest, low, high, block, n);
}

// Each step compares the time with the middle frame and one neighbour. With times 1000, 2000,
// 3000, 4000 and a wanted 2600, mid is 1 and its successor is later, so the answer is 1, or 2 when
// nearest is set. The neighbour may lie just outside low and high, and so may the result.
int KxNetAviFile::BinarySearch(const KX_SystemTime& t, bool nearest, int low, int high, int block, int n) {
  for (;;) {
    const int mid = (low + high) >> 1;
    const KX_SystemTime at = TextTime(mid, block);
    if (at == t) return mid;
    if (at < t) {
      if (mid >= n - 1) return -2;
      const KX_SystemTime next = TextTime(mid + 1, block);
      if (next == t) return mid + 1;
      if (next < t) {
        // Nothing is left above mid, so the search ends here; otherwise low would pass high.
        if (high == mid) return -2;
        low = mid + 1;
        continue;
      }
      if (!nearest) return mid;
      const int64_t after = next - t, before = t - at;
      // Across a gap the earlier frame wins even if the later one is closer: between 0 and 10000,
      // a wanted 7000 is 3000 short of the later frame and yields the earlier. Ties also go to the
      // earlier frame.
      if (after > 2999) return mid;
      return after < before ? mid + 1 : mid;
    }
    if (mid <= 0) return -3;
    const KX_SystemTime prev = TextTime(mid - 1, block);
    if (prev == t) return mid - 1;
    if (prev > t) {
      // The mirror of the test above: the range has no frame before mid, so the time precedes it.
      if (low == mid) return -3;
      high = mid - 1;
      continue;
    }
    if (!nearest) return mid - 1;
    const int64_t after = at - t, before = t - prev;
    if (after > 2999) return mid - 1;
    return after < before ? mid : mid - 1;
  }
}

// The file still belongs to the reader; closing or deleting it is not the caller's task.
KX_File* KxNetAviFile::GetFileHandle() {
  KX_StreamDataMan* r = Need("GetFileHandle( void )");
  return r ? r->GetFile() : nullptr;
}

const TimeTagRecord* KxNetAviFile::GetTimeLineInfo() {
  KX_StreamDataMan* r = Need("GetTimeLineInfo( void )");
  return r ? r->GetTimeTag() : nullptr;
}

int KxNetAviFile::GetStreamCount() {
  KX_StreamDataMan* r = Need("GetStreamCount( void )");
  return r ? r->GetStreamCount() : 0;
}

int KxNetAviFile::HasGPSInfo(int block) {
  KX_StreamDataMan* r = Need("HasGPSInfo( int )");
  return r ? r->HasStream(kStreamGps, block) : 0;
}

// Answers -1 when nothing is open, unlike an empty stream's count, so callers that loop or compute
// a last frame should check for it.
int KxNetAviFile::GetTotalFrame(int block) {
  KX_StreamDataMan* r = Need("GetTotalFrame( int )");
  return r ? r->GetCount(block) : -1;
}

int KxNetAviFile::IsKeyFrame(int frame, int block) {
  KX_StreamDataMan* r = Need("IsKeyFrame( int, int )");
  return r ? r->IsKey(frame, block) : 0;
}

int KxNetAviFile::GetAllKeyFrame(int count, int32_t* keys, int block) {
  KX_StreamDataMan* r = Need("GetAllKeyFrame( int, int*, int )");
  return r ? r->GetAllKey(count, keys, block) : 0;
}

// Sixteen bits hold frame numbers up to 65535; longer clips need the 32-bit overload.
int KxNetAviFile::GetAllKeyFrame(int count, uint16_t* keys, int block) {
  KX_StreamDataMan* r = Need("GetAllKeyFrame( int, word*, int )");
  return r ? r->GetAllKey(count, keys, block) : 0;
}

// Without a reader the outputs are still set to zero or an empty format, and null pointers are
// skipped.
int KxNetAviFile::GetStreamInfo(int* frames, int32_t* zone1, int32_t* zone2, KX_BitmapInfo* format, int block) {
  KX_StreamDataMan* r = Need("GetStreamInfo( int&, long&, long&, data*, int )");
  if (r) return r->GetInfo(frames, zone1, zone2, format, block);
  if (frames) *frames = 0;
  if (zone1) *zone1 = 0;
  if (zone2) *zone2 = 0;
  if (format) *format = KX_BitmapInfo();
  return 0;
}

int KxNetAviFile::GetStreamInfo(int* frames, int* width, int* height, int* compression, int block) {
  KX_StreamDataMan* r = Need("GetStreamInfo( int&, int&, int&, int&, int )");
  if (r) return r->GetInfo(frames, width, height, compression, block);
  for (int* p : {frames, width, height, compression})
    if (p) *p = 0;
  return 0;
}

int KxNetAviFile::GetStreamInfo(bool* anySlot, int* frames, int* fps, KX_BitmapInfo* format, int block) {
  KX_StreamDataMan* r = Need("GetStreamInfo( bool&, int&, int&, data*, int )");
  if (r) return r->GetInfo(anySlot, frames, fps, format, block);
  if (anySlot) *anySlot = false;
  if (frames) *frames = 0;
  // The fallback rate is 30 and not 0, so a caller may divide by it even after a failed call.
  if (fps) *fps = 30;
  if (format) *format = KX_BitmapInfo();
  return 0;
}
