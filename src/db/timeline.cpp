#include "db/timeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/private_profile_man.h"
#include "base/system_time.h"
#include "base/trace.h"
#include "db/clip_time.h"
#include "db/data_base.h"
#include "db/event_record.h"

namespace {

constexpr int kSeconds = int(KX_TimeLineInfo::kSeconds);
constexpr int64_t kLastMsOfDay = 86400 * int64_t(1000) - 1;

// The longest clip in minutes, as the recording station is set up.
int MaxClipMinutes() {
  KX_PrivateProfileMan profile(KX_PrivateProfileMan::kWindows);
  return int(profile.GetInt("General", "MaxClip", 5, "KesMulti.ini"));
}

// A clip in progress ends at most MaxClip minutes after its start; any other
// clip without times learns them from its media file's name and tags.
void GiveTimes(EventItem2* clip, int maxClipMinutes) {
  if (clip->HasTimes()) return;
  if (clip->status == kx::kStatusInProgress) {
    if (clip->fileName.size() != kx::kTimeTextLength) return;
    KX_SystemTime end(clip->fileName);
    end.Add_Minute(maxClipMinutes);
    clip->startTime = clip->fileName;
    clip->endTime = end.GetText();
    clip->flags |= kx::kFlagTimes;
    clip->ComputeDuration();
    return;
  }
  clip->ReadMediaTimes(nullptr, true);
}

std::string DateText8(int date) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", date);
  return text;
}

void PutWord(uint8_t* at, uint32_t w) { std::memcpy(at, &w, 4); }
uint32_t GetWord(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

}  // namespace

// ---- KX_TimeLineInfo -------------------------------------------------------------

int KX_TimeLineInfo::GetTimeLine(size_t size, void* buffer) const {
  if (!buffer) {
    kx::Trace("$$$ [ 235-KX_TimeLineInfo ] GetTimeLine - Error !\n");
    return 0;
  }
  if (size >= kWordFormBytes) {
    std::memcpy(buffer, marks, kWordFormBytes);
    return 1;
  }
  if (size < kByteFormBytes) {
    kx::Trace("$$$ [ 235-KX_TimeLineInfo ] GetTimeLine - UnKNow !\n");
    return 0;
  }
  // Through a local block: the compiler cannot take the caller's bytes for
  // the marks, so the loop runs wide.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint8_t block[1024];
  for (size_t at = 0; at < kSeconds; at += sizeof block) {
    const size_t n = std::min(sizeof block, kSeconds - at);
    for (size_t i = 0; i < n; ++i) block[i] = uint8_t(marks[at + i] & kRecorded);
    std::memcpy(out + at, block, n);
  }
  return 1;
}

// ---- marks -------------------------------------------------------------------------

namespace {

struct Span {
  int first, last;  // seconds of the day, both included
};

// The union of spans, as few spans as cover it, in order.
void Merge(std::vector<Span>* spans) {
  if (spans->empty()) return;
  if (!std::is_sorted(spans->begin(), spans->end(), [](const Span& a, const Span& b) { return a.first < b.first; }))
    std::sort(spans->begin(), spans->end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 1; i < spans->size(); ++i) {
    Span& cur = (*spans)[out];
    const Span& next = (*spans)[i];
    if (next.first <= cur.last + 1)
      cur.last = std::max(cur.last, next.last);
    else
      (*spans)[++out] = next;
  }
  spans->resize(out + 1);
}

// ORs bit into the words of the spans, two words at a time.
void OrWords(uint8_t* out, const std::vector<Span>& spans, uint32_t bit) {
  const uint64_t pair = uint64_t(bit) << 32 | bit;
  for (const Span& span : spans) {
    uint8_t* p = out + 4 * size_t(span.first);
    size_t n = size_t(span.last - span.first + 1);
    for (; n >= 2; n -= 2, p += 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      v |= pair;
      std::memcpy(p, &v, 8);
    }
    if (n) PutWord(p, GetWord(p) | bit);
  }
}

}  // namespace

void KX_DataBase::MarkDate(int kind, int date, void* buffer, size_t size, uint32_t value, bool clear) {
  if (!buffer) return;
  if (clear) std::memset(buffer, 0, size);
  const bool words = size == KX_TimeLineInfo::kWordFormBytes;
  if (!words && size != KX_TimeLineInfo::kByteFormBytes) return;

  // One walk of the array gives each clip's span of seconds; the spans of a
  // mark bit are merged and each covered second is written once. A day of
  // long overlapping clips then costs no more than a day of short ones.
  std::vector<Span> recorded, protect;
  recorded.reserve(eventArray[ArrayOf(kind)].size());
  for (const auto& element : eventArray[ArrayOf(kind)]) {
    const EventItem2& clip = *element;
    kx::ClipClock start, end;
    if (clip.HasTimes()) {
      if (!kx::ClipClock::Parse(clip.startTime, &start) || !kx::ClipClock::Parse(clip.endTime, &end)) continue;
      if (date < start.date || date > end.date) continue;
      if (start.date < date) start.msOfDay = 0;
      if (end.date > date) end.msOfDay = kLastMsOfDay;
    } else {
      // Without times a clip is the second its name starts at.
      if (!kx::ClipClock::Parse(clip.fileName.substr(0, 14), &start) || start.date != date) continue;
      end = start;
    }
    const int64_t first = start.msOfDay / 1000;
    const int64_t span = (end.msOfDay - start.msOfDay) / 1000;
    if (span < 0) continue;
    const Span marked{int(first), int(std::min<int64_t>(first + span, kSeconds - 1))};
    const uint32_t v = (value == KX_TimeLineInfo::kRecorded && clip.status == kx::kStatusProtected)
                           ? (KX_TimeLineInfo::kRecorded | KX_TimeLineInfo::kProtected)
                           : value;
    if (v & KX_TimeLineInfo::kRecorded) recorded.push_back(marked);
    if (v & KX_TimeLineInfo::kProtected) protect.push_back(marked);
  }
  Merge(&recorded);
  Merge(&protect);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (words) {
    OrWords(out, recorded, KX_TimeLineInfo::kRecorded);
    OrWords(out, protect, KX_TimeLineInfo::kProtected);
    return;
  }
  // Bytes hold bit 0: a second only protected (never with value 1) is 0.
  for (const Span& span : protect) std::memset(out + span.first, 0, size_t(span.last - span.first + 1));
  for (const Span& span : recorded) std::memset(out + span.first, 1, size_t(span.last - span.first + 1));
}

void KX_DataBase::ClearTimeLines() {
  for (KX_TimeLineInfo* t : timeLine) {
    if (!t) continue;
    t->date = 0;
    std::memset(t->marks, 0, sizeof t->marks);
  }
}

void KX_DataBase::FreeTimeLines() {
  for (KX_TimeLineInfo*& t : timeLine) {
    delete t;
    t = nullptr;
  }
}

int KX_DataBase::GetTimeLineBuffer(int kind, int date) {
  if (isAudio) return 0;
  const int k = ArrayOf(kind);
  if (!timeLine[k]) timeLine[k] = new (std::nothrow) KX_TimeLineInfo();
  if (!timeLine[k]) return 0;
  timeLine[k]->arrayKind = k;
  timeLine[k]->date = date;
  MarkDate(k, date, timeLine[k]->marks, KX_TimeLineInfo::kWordFormBytes, KX_TimeLineInfo::kRecorded, true);
  return 1;
}

int KX_DataBase::Get_TimeLine(int type, int date, size_t size, void* buffer, int rebuild) {
  const std::string text = DateText8(date);
  if (text < fromDate || text > toDate) {
    if (!Set_String_Of_Select_Date(text.c_str(), 0)) {
      kx::Trace("$$$ [ 235-KX_DataBase ] Get_TimeLine - Fail ! ( Date : %d )\n", date);
      return 0;
    }
  }
  auto built = [&](int kind) {
    const KX_TimeLineInfo* t = timeLine[kind];
    if (rebuild || !t || t->arrayKind != kind || t->date != date) return GetTimeLineBuffer(kind, date) != 0;
    return true;
  };
  switch (type) {
    case 0:
      if (isAudio) {
        // No timeline of its own: the clips go straight into the caller's
        // buffer, in the form the buffer fits (nothing for a smaller one).
        if (!buffer || size < KX_TimeLineInfo::kByteFormBytes) return 0;
        const size_t form =
            size >= KX_TimeLineInfo::kWordFormBytes ? KX_TimeLineInfo::kWordFormBytes : KX_TimeLineInfo::kByteFormBytes;
        MarkDate(0, date, buffer, form, KX_TimeLineInfo::kRecorded, true);
        return 1;
      }
      if (!built(0)) return 0;
      return buffer ? timeLine[0]->GetTimeLine(size, buffer) : 0;
    case 1:
      if (isAudio || !built(1)) return 0;
      return buffer ? timeLine[1]->GetTimeLine(size, buffer) : 0;
    case 2: {
      if (size < KX_TimeLineInfo::kWordFormBytes) return 0;
      const int result = Get_TimeLine(0, date, size, buffer, rebuild);
      Get_TimeLine(1, date, size, nullptr, rebuild);
      if (buffer) {
        // Daylight-saving marks in the upper half, ordinary ones below.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        const KX_TimeLineInfo* dst = isAudio ? nullptr : timeLine[1];
        for (size_t s = 0; s < KX_TimeLineInfo::kSeconds; ++s) {
          const uint32_t upper = dst ? dst->marks[s] << 16 : 0;
          PutWord(out + 4 * s, upper | (GetWord(out + 4 * s) & 0xFFFFu));
        }
      }
      return result;
    }
    default:
      kx::Trace("$$$ [ 235-KX_DataBase ] Get_TimeLine - UnKnow ! ( Date : %d, Type : %d )\n", date, type);
      return 0;
  }
}

// ---- clip listings -----------------------------------------------------------------

void KX_DataBase::ListClipsInRange(int kind, const char* from, const char* to, std::vector<EventItem2*>* list,
                                   int startIndex) {
  auto& array = eventArray[ArrayOf(kind)];
  if (!from || !to || !list || array.empty()) return;
  const std::string f(from), t(to);
  const int maxClip = MaxClipMinutes();
  GiveTimes(array.back().get(), maxClip);
  size_t i = size_t(std::max(startIndex, 0));
  EventItem2* previous = i > 0 && i <= array.size() ? array[i - 1].get() : nullptr;
  bool runningInChecked = false;
  for (; i < array.size(); ++i) {
    EventItem2* clip = array[i].get();
    // Once: the clip before the range that may run into it.
    if (!runningInChecked && previous && previous->fileName < f && clip->fileName > f) {
      runningInChecked = true;
      GiveTimes(previous, maxClip);
      if (previous->HasTimes() && previous->endTime >= f) list->push_back(previous);
    }
    const bool timed = clip->HasTimes();
    if (timed ? clip->startTime >= t : clip->fileName > t) break;
    bool listed;
    if (timed) {
      const std::string& s = clip->startTime;
      const std::string& e = clip->endTime;
      listed = (s >= f && s <= t) || (e >= f && e <= t) || (s <= f && e >= t);
    } else {
      listed = clip->fileName >= f && clip->fileName <= t;
    }
    if (listed) list->push_back(clip);
    previous = listed ? nullptr : clip;
  }
}

void KX_DataBase::ListClipsAt(int kind, const char* timeOfDay, std::vector<EventItem2*>* list) {
  auto& array = eventArray[ArrayOf(kind)];
  if (!timeOfDay || !list || array.empty()) return;
  const std::string m = fromDate + timeOfDay;
  const int maxClip = MaxClipMinutes();
  GiveTimes(array.back().get(), maxClip);
  EventItem2* previous = nullptr;
  bool runningChecked = false;
  for (auto& element : array) {
    EventItem2* clip = element.get();
    if (!runningChecked && previous && previous->fileName < m && clip->fileName > m) {
      runningChecked = true;
      GiveTimes(previous, maxClip);
      if (previous->HasTimes() && previous->endTime >= m) list->push_back(previous);
    }
    const bool listed = clip->HasTimes() ? (clip->startTime >= m || clip->endTime >= m) : clip->fileName >= m;
    if (listed) list->push_back(clip);
    previous = listed ? nullptr : clip;
  }
}

void KX_DataBase::ListClipsInDayRange(int kind, const char* fromTime, const char* toTime,
                                      std::vector<EventItem2*>* list, int startIndex) {
  if (!fromTime || !toTime) return;
  const std::string f = fromDate + fromTime, t = toDate + toTime;
  ListClipsInRange(kind, f.c_str(), t.c_str(), list, startIndex);
}

int KX_DataBase::FindClipFrom(EventItem2* item, int kind, const char* timeOfDay, int startIndex) {
  if (!item) return 0;
  item->Reset();
  auto& array = eventArray[ArrayOf(kind)];
  if (!timeOfDay) return 0;
  const std::string m = fromDate + timeOfDay;
  // Only clips that began by the moment can show it; the array is in start
  // order, so the first later one ends the search.
  for (size_t i = size_t(std::max(startIndex, 0)); i < array.size(); ++i) {
    const EventItem2& clip = *array[i];
    if (clip.fileName > m) break;
    if (clip.HasTimes()) {
      if (clip.Contains(m.c_str())) {
        *item = clip;
        return 1;
      }
    } else if (i + 1 < array.size() && m < array[i + 1]->fileName) {
      // Without times the clip cannot say whether it still runs: the next
      // one is what playback shows.
      *item = *array[i + 1];
      return 1;
    }
  }
  return 0;
}
