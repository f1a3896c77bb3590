// One clip in memory: the event record unpacked, plus what the clip's media
// file tells (exact start and end, duration, frame count, codec) and the
// composed path of that file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/avi.h"

namespace kx {
struct ZoneTagFields;
}

class EventItem2 {
 public:
  EventItem2() = default;
  // The item of a record as the session adds it: the record's fields, the
  // times when the record has both in full, and the duration from them. The
  // media file is never opened.
  explicit EventItem2(const uint8_t* record);
  EventItem2(const EventItem2&) = default;
  EventItem2& operator=(const EventItem2&) = default;

  // ---- operations, in slot order ------------------------------------------

  virtual ~EventItem2() = default;
  // All integers 0, all texts empty.
  virtual void Reset();
  // Writes the item into a 352-byte record: full, or merging what the record
  // lacks (see kx::StoreToRecord).
  virtual void StoreToRecord(uint8_t* record, bool full) const;
  // Fills the item from a record; with countFrames an AVI item also learns
  // its frame count (which may open the media file).
  virtual void LoadFromRecord(const uint8_t* record, bool countFrames);
  // startTime <= time <= endTime as texts; false without times.
  virtual bool Contains(const char* timeText) const;
  // Whether the media file carries the system attribute.
  virtual bool IsProtected();
  // An item for a media file found on disk. Folder, name, file type and kind
  // come from the path; size and protection from the file; the times of
  // "kxdst" clips and of clips without a standard name from the file's tags.
  virtual int BuildFromMediaFile(const char* path, bool keepProtection);
  // The status-change rules of an event (kx::DecideStatusChange), with the
  // system attribute of the media file set or removed as they say.
  virtual int SetStatus(int value, bool force);
  // Status 4; with applyToFile the system attribute goes onto the media file.
  virtual int Protect(bool applyToFile);
  // Fills fullFileName from folder, kind, name and type, and finds the media
  // file of a backup or remote item that is not where its record says.
  virtual void ComposeFullFileName();
  // Times from the clip's time-text stream, through the platform AVI library.
  virtual bool ReadTextStreamTimes(kxp::AviFileHandle file, bool fromNameOnly);
  virtual bool ReadTextStreamTimesFromFile(bool fromNameOnly);
  // The single time tags behind the clip's index. The tags are read through
  // the RIFF services from the composed path; an open file may be passed as
  // callers have it, it is not needed for them.
  virtual int ReadTimeTag(kxp::AviFileHandle file);      // "TIME"
  virtual int ReadZoneTag(kxp::AviFileHandle file);      // "KXTZ"
  virtual int ReadTimeLineTag(kxp::AviFileHandle file);  // "KXTL"
  // The "KXTZ" and "KES " tags of a WAV clip, its end from the data size.
  virtual int ReadWaveTimes(bool fromNameOnly);
  // Whether frameCount is known (reading the media file when needed).
  virtual bool CountFrames();
  // Computes durationMs from the times (read from the file when one is given
  // and the item has none); true once there were times, even when they give
  // no duration, so that the frames can still be counted.
  virtual bool EnsureDuration(kxp::AviFileHandle file);
  // One time-text sample ("Cam01-12:34:56.789" with date YYYYMMDD, or
  // "Cam01-12:34:56 (2007/01/01)") as YYYYMMDDHHMMSSmmm into *output.
  virtual int ParseTextSample(const char* sample, const char* date, std::string* output);
  // Both times from the media file: tags "KXTL", "KXTZ", "TIME", then the
  // time-text stream for AVI; the WAV tags for WAV.
  virtual int ReadMediaTimes(kxp::AviFileHandle file, bool fromNameOnly);
  // durationMs from the times, mending an end at or before the start.
  virtual void ComputeDuration();

  // ---- path composition of a raw record ------------------------------------

  // folder + kind prefix + fileName + extension of a 352-byte record, always
  // with the prefix; lower-cased for a folder with '/'. False (result empty,
  // traced) for a record without a usable folder.
  static bool GetFullFileName(const uint8_t* record, std::string* result);

  // Finds a media file that is not at path: on the shares of a remote host,
  // or, for local items, relative to the module folder. True when a result
  // was found (the last module-folder form counts as found unchecked).
  static bool ResolveMediaPath(const std::string& host, const std::string& path, std::string* result);

  // ---- ordering by file name (start time) -----------------------------------

  bool operator<(const EventItem2& o) const { return fileName < o.fileName; }
  bool operator<=(const EventItem2& o) const { return fileName <= o.fileName; }
  bool operator==(const EventItem2& o) const { return fileName == o.fileName; }

  // Both times set in full.
  bool HasTimes() const;

  // ---- members, in order -----------------------------------------------------

  int32_t backupItem = 0;  // 1: belongs to a backup database
  int32_t status = 0;      // record status
  int32_t fileType = 0;    // 0 AVI, 1 WAV, 2 MPEG-1, 3 other video, 4 unknown
  int32_t eventKind = 0;   // 0..4
  int32_t codec = 0;       // codec number of the video stream; 0 unknown
  int32_t flags = 0;       // bit 0 times, bit 1 zone values, bit 2 extended time tag
  uint32_t fileSize = 0;
  int32_t durationMs = 0;  // 0: not known
  int32_t frameCount = 0;  // 0: not known
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;  // daylight-saving bias in minutes
  int32_t reserved = 0;
  std::string startTime;   // YYYYMMDDHHMMSSmmm or empty
  std::string endTime;
  std::string fileName;
  std::string folder;
  std::string host;        // "local" or a server name
  std::string fullFileName;

 private:
  // A media file that cannot be opened: status 2 (7 when protected).
  void MarkUnreadable();
  void ClearTimes();
  // Applies a "KXTZ" tag: times, zone values, bit 2.
  bool ApplyZoneTag(const kx::ZoneTagFields& tag);
};
