// The database session: one event database file together with an in-memory
// view of it, the month entries (which days hold recordings and where each
// day begins in the file) and two event arrays (ordinary clips, and
// daylight-saving clips of kind "KXDST"). A database of up to 1500 active
// records is held whole; a larger one one selected date or range at a time,
// found again by binary searches over the file, which holds its records in
// time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/event_item.h"
#include "db/log_db.h"

class KX_LiveClipProvider;  // names the clip being recorded (clip operations)
class KX_TimeLineInfo;      // per-second timeline of one array (timeline)

// One month with recordings, copied by value (144 bytes).
struct KX_DateInfo {
  int32_t complete;          // 1: dayOffset is filled for the whole month
  int32_t probeDay;          // day (1 to 31) of the record that proved the month
  uint32_t probeOffset;      // file offset of that record
  uint32_t dayOffset[31];    // [d - 1]: offset of the first record of day d, 0 for none
  char month[8];             // "YYYYMM", NUL-terminated

  KX_DateInfo() { Clear(); }
  void Clear();
  uint32_t DayOffset(int day) const { return day >= 1 && day <= 31 ? dayOffset[day - 1] : 0; }
  // Highest / lowest day with recordings, 0 when none.
  int LastDay() const;
  int FirstDay() const;
};

static_assert(sizeof(KX_DateInfo) == 144, "month entry is 144 bytes");
static_assert(offsetof(KX_DateInfo, probeOffset) == 8, "layout");
static_assert(offsetof(KX_DateInfo, dayOffset) == 12, "day d at 8 + 4 * d");
static_assert(offsetof(KX_DateInfo, month) == 136, "layout");

class KX_DataBase : public CLogDBM {
 public:
  // How the view was filled.
  enum Origin : int32_t { kOriginFile = 0, kOriginRecent = 1, kOriginAroundTime = 2, kOriginMediaFiles = 3 };
  // What the event arrays hold.
  enum ViewMode : int32_t { kViewNone = 0, kViewAll = 1, kViewDate = 2, kViewRange = 3 };

  // Up to this many active records the whole file is held; also the size at
  // which a whole view stops growing.
  static constexpr int32_t kWholeViewLimit = 1500;
  // Records per read when loading.
  static constexpr unsigned kLoadChunkRecords = 500;

  KX_DataBase();
  ~KX_DataBase() override;

  // ---- operations, in slot order (0 to 19 are CLogDBM's) -------------------
  // The session is handed out only as an opaque handle, so the order is the
  // house order, not an interface. The clip operations and the timeline add
  // their members between these.

  // Run when OpenLogDB saw the file replaced or truncated: rebuilds the view
  // and keeps the selected dates. All or nothing: when an open inside it is
  // refused the view stays as it was, and the next open reloads first.
  // 1 when the view was rebuilt.
  int Reload() override;
  // CLogDBM's open, after a reload still owed by an earlier one.
  int OpenForUse(int32_t lockTimeout, int create) override;

  // Picks up records appended since the view was built. 1 when the view
  // changed in a way that concerns date (YYYYMMDD, may be null).
  virtual int Check_Newest_DBFile_Is_Created(const char* date);

  // Attaches path and loads it: whole (1500 active records or fewer) or the
  // month entries (then, with loadLatestDate, the newest date). An open view
  // of the same path is reloaded instead. 1 on success; an open refused
  // during the load fails it whole (detached, nothing loaded).
  virtual int OpenDatabase(const char* dbPath, int loadLatestDate, KX_DriveLock* lock);
  // Detaches and empties the view.
  virtual void CloseDatabase();

  // 1 when the clips of the date (range) are in the event arrays. Without
  // reload a date already covered is taken as it is.
  virtual int Set_String_Of_Select_Date(const char* from, const char* to, int reload);
  virtual int Set_String_Of_Select_Date(const char* date, int reload);
  virtual int Set_String_Of_Select_Date(int from, int to, int reload);

  // Fills the day offsets of the month entry of text (YYYYMM...); answers
  // its index, -1 when there is none or the file cannot be opened.
  virtual int CompleteMonth(const char* month);
  // Appends YYYYMMDD of every day with recordings of entry `index`.
  virtual void ListDays(int index, std::vector<std::string>* list);
  virtual void ListDaysOfMonth(const char* month, std::vector<std::string>* list);

  // YYYYMMDD of the first / last recorded day of a complete entry into
  // *text; 1, or 0 with text empty.
  virtual int GetFirstDayOfMonth(int index, std::string* text);
  virtual int GetLastDayOfMonth(int index, std::string* text);

  // Copies element `index` of array `kind` into *item; 0 when there is none.
  virtual int CopyItem(int kind, int index, EventItem2* item);
  // direction 0: the element at index (null beyond the end); 1 / 2: the
  // first element at or after / at or before index whose status is counted.
  virtual EventItem2* GetItem(int kind, int index, int direction);
  // *item := the element, or an empty item when there is none.
  virtual void GetItemCopy(EventItem2* item, int kind, int index);

  // Where loading date (YYYYMMDD, or a month YYYYMM) must start: the first
  // record of the latest earlier recorded day of its month, else the last
  // recorded day of the previous entry, else the first record. -1 when the
  // date has no recordings; *entry (when given) gets the month entry, zeroed
  // when there is none.
  virtual int64_t FindLoadStart(const char* date, KX_DateInfo* entry);
  // Reads every record into the view; the date number of the last one, -1
  // when none.
  virtual int LoadAll();
  // Builds the month entries by binary searches; the date number of the
  // last record, -1 when none.
  virtual int LoadMonths();
  // Builds an item from a 352-byte record and adds it (AddItem).
  virtual int AddRecord(const uint8_t* record, int index);
  // Adds a copy of item (kinds 0 and 1 only): appended (index < 0) in order,
  // overwriting a last element of the same name, or inserted at index.
  // Answers the copy's index, -1 when refused.
  virtual int AddItem(const EventItem2& item, int index);
  // Enters a recorded day; answers the date number, -1 for no valid date.
  virtual int AddDate(const char* date, uint32_t offset);
  // Whether a live clip is held; without a provider there is none.
  virtual int TakeLiveClip();
  // The clip being recorded, from the live provider, into *item; 0 without
  // a provider or when it names none.
  virtual int FindLiveClip(EventItem2* item);

  // ---- timeline --------------------------------------------------------------

  // type 0 / 1: the marks of array 0 / 1 for date (YYYYMMDD) in the form
  // the buffer fits; type 2 both, array 1 in the upper and array 0 in the
  // lower half of each word (a word-form buffer only). Built once per date
  // and kind, again with rebuild. 1 / 0.
  virtual int Get_TimeLine(int type, int date, size_t size, void* buffer, int rebuild);
  // Builds the timeline of array kind for date, creating it on first use.
  // An audio database has none (0).
  virtual int GetTimeLineBuffer(int kind, int date);
  // Marks the clips of array kind that touch date into buffer: words OR-ed
  // for 345 600 bytes, bytes set to bit 0 for 86 400, nothing for any other
  // size (the buffer is only cleared). value 1 marks protected clips 3.
  void MarkDate(int kind, int date, void* buffer, size_t size, uint32_t value, bool clear);
  // The clips of array kind touching the moment fromDate + timeOfDay
  // (HHMMSSmmm): the one running then and every later one.
  virtual void ListClipsAt(int kind, const char* timeOfDay, std::vector<EventItem2*>* list);
  // The clips of array kind touching [from, to] (YYYYMMDDHHMMSSmmm), from
  // element startIndex on, with the clip running into from.
  virtual void ListClipsInRange(int kind, const char* from, const char* to, std::vector<EventItem2*>* list,
                                int startIndex);
  // ListClipsInRange of fromDate + fromTime to toDate + toTime.
  virtual void ListClipsInDayRange(int kind, const char* fromTime, const char* toTime,
                                   std::vector<EventItem2*>* list, int startIndex);
  // From element startIndex on, the clip showing the moment fromDate +
  // timeOfDay (or the next one after a clip without times) into *item;
  // 1, or 0 with *item empty.
  virtual int FindClipFrom(EventItem2* item, int kind, const char* timeOfDay, int startIndex);
  // Marks of both timelines forgotten (the arrays changed under them).
  void ClearTimeLines();
  void FreeTimeLines();

  // ---- clip operations ---------------------------------------------------------

  // The last usable clip before time (YYYYMMDDHHMMSSmmm), crossing to
  // earlier recorded days; with exact a clip starting at time counts.
  virtual EventItem2* GetPreviousItem(int kind, const char* time, int exact);
  // The clip after time, crossing to later recorded days.
  virtual EventItem2* Get_Next_Item_By_File(int kind, const char* time, int exact);
  // The next clip of date at or after *cursor, moving the cursor past it.
  virtual EventItem2* GetNextItemOfDate(int kind, int* cursor, const char* date);
  // The previous clip of date before *cursor (-1: from the last clip).
  virtual EventItem2* GetPreviousItemOfDate(int kind, int* cursor, const char* date);
  // The newest clip of the newest recorded day; null when none.
  virtual EventItem2* GetNewestItem();
  // The first record with status 1 or 3 (4 too with includeProtected).
  virtual int FindFirstUsable(EventItem2* item, int includeProtected);
  // Whether array 1 holds a clip whose name begins with prefix (any: null).
  virtual int HasDaylightClips(const char* prefix);

  // Element index of item's kind becomes a copy of item (same name only);
  // with write the record is rewritten too.
  virtual int UpdateItem(int index, const EventItem2& item, int write, int64_t option);
  // Merges status, size and times of each listed item into the arrays.
  virtual int UpdateItems(const std::vector<EventItem2>& list, int write, int64_t option);
  // Finds item's record (from offset, or where its date loads) and merges
  // item into it; *outOffset gets where it is. 1 when the record was found.
  virtual int UpdateRecord(EventItem2* item, int force, int64_t offset, int64_t* outOffset);
  // The chunk scan of UpdateRecord over records read from fileOffset: index
  // of item's record in chunk, -1 when absent, -2 when a later date ends it.
  int UpdateRecordInBuffer(const EventItem2& item, const uint8_t* chunk, size_t records);
  // Deletes item's media file (a missing one counts as deleted). Refused
  // for a path that is not one of the recorder's media files.
  virtual int DeleteMediaFile(EventItem2* item);

  virtual int SetStatusOfItems(std::vector<EventItem2>* list, int status, int write);
  virtual int SetStatusOfNames(const std::vector<std::string>& names, int status, int write);
  virtual int SetStatusOfItem(const EventItem2& item, int status, int write, int kind);
  virtual int SetStatusByPrefix(const char* prefix, int status, int write, int kind);
  // Deletes, in the file, every record whose name begins with prefix, and
  // their media files. Answers how many.
  virtual int RemoveOnDisk(const char* prefix);
  // RemoveItemAt of each listed clip in the view; found ones leave the list.
  virtual int RemoveItems(std::vector<EventItem2>* list, int deleteFiles);
  // The clip named by the key's date and its last 9 characters.
  virtual int RemoveItemByKey(const char* key, int deleteFiles, int kind);
  virtual int RemoveItemAt(int index, int deleteFiles, int kind);
  // Every clip of a date (or month) out of the view, or out of the file when
  // it is not loaded. Answers how many.
  virtual int RemoveDate(const char* prefix, int deleteFiles, int kind);

  // Views without a database file (origin 3), from media files.
  virtual int OpenFromFiles(int channelNumber, int audio, int count, const char* const* paths, int keepProtection);
  virtual int OpenFromFolders(int channelNumber, int audio, int count, const char* const* folders,
                              const char* fromDate, const char* toDate);
  // Media files below folder (".avi", with withAudio ".wav"); day folders
  // MMDD outside [fromDate, toDate] (YYYYMMDD, may be null) are skipped.
  virtual void CollectMediaFiles(const char* folder, int channelNumber, int withAudio, std::vector<std::string>* list,
                                 const char* fromDate, const char* toDate);
  // The newest clips: those that began at most windowMs before the newest.
  virtual int OpenRecent(const char* dbPath, int64_t windowMs, KX_DriveLock* lock);
  // The clips overlapping [from, to] (YYYYMMDDHHMMSSmmm).
  virtual int OpenAroundTime(const char* dbPath, const char* from, const char* to, KX_DriveLock* lock);

  // Loads the records dated from..to from offset on (view mode 3).
  virtual int ReCreate_DB_Array_From_Disk(int64_t offset, const char* to, const char* from);
  virtual int LoadRange(const char* from, const char* to);
  // Loads the records of date from offset on, with the clips that began in
  // the last five minutes of the day before (view mode 2).
  virtual int ReCreate_DB_Array_From_Disk(int64_t offset, const char* date);
  virtual int LoadDate(const char* date);

  // From index on, the first entry of the month of text (first 6 characters).
  virtual int FindMonthFrom(const char* text, int index);
  // From index on, the first element of array kind whose name begins with prefix.
  virtual int FindItemFrom(const char* prefix, int index, int kind);
  // Offset of the first record of date (status not 0) between the byte
  // offsets low and high (exclusive); -1 when there is none.
  virtual int64_t SearchDay(const char* date, uint64_t low, uint64_t high);
  // Fills *entry (not complete) from the first record of month (status not
  // 0) among record indexes low..high (inclusive); 1 when found.
  virtual int SearchMonth(const char* month, KX_DateInfo* entry, int64_t low, int64_t high);
  // Entry of the month of text among entries low..high (high -1: the last);
  // for a whole date also the day must have recordings. -1 when missing.
  virtual int FindMonth(const char* text, int low, int high);
  // Index of the first element of array kind (within low..high, high -1:
  // the last) whose name begins with prefix; -1 when none.
  virtual int FindItem(int kind, const char* prefix, int low, int high);
  // Both event arrays emptied; the live clip forgotten.
  virtual void ClearEvents();
  // The month entries and both event arrays emptied.
  virtual void ClearView();
  virtual int HasLiveProvider() { return liveProvider != nullptr; }
  // Not a backup, not read-only, on this machine: records may be written.
  bool IsWritable() const;

  // ---- accessors ----------------------------------------------------------

  size_t ItemCount(int kind) const { return eventArray[ArrayOf(kind)].size(); }
  size_t MonthCount() const { return dateArray.size(); }
  const KX_DateInfo& Month(size_t index) const { return dateArray[index]; }
  // Selector 0: ordinary clips; any other: daylight-saving clips.
  static int ArrayOf(int kind) { return kind == 0 ? 0 : 1; }

  // ---- members, in order -----------------------------------------------------

  int32_t newestKind = 0;      // event kind of the newest record seen
  int32_t origin = kOriginFile;
  int32_t viewMode = kViewNone;
  uint32_t firstOffset = 0;    // offset of the first valid record
  int64_t newestOffset = -1;   // offset of the newest record seen, -1 none
  EventItem2* liveItem = nullptr;                // in an event array, or null
  KX_LiveClipProvider* liveProvider = nullptr;   // borrowed; null: none
  KX_TimeLineInfo* timeLine[2] = {nullptr, nullptr};  // built by the timeline
  std::string newestName;      // largest file name seen
  std::string firstDate;       // YYYYMMDD of the first valid record
  std::vector<KX_DateInfo> dateArray;  // ascending by month
  std::vector<std::unique_ptr<EventItem2>> eventArray[2];  // ascending by file name

 private:
  // Record marked deleted, then the media file (with deleteFile); the record
  // is put back when the file cannot go. 1 when done.
  int DeleteClipEverywhere(EventItem2* clip, bool deleteFile);
  // Writes the record at offset back with item's status (after a refused delete).
  void RestoreRecord(const EventItem2& item, int64_t offset);
  // Status change of element index, written first when asked; status 0
  // drops the clip (and its media file with deleteFile). 1 when done.
  int ChangeClipStatus(int kind, int index, int status, bool force, bool write, bool deleteFile);
  void RemoveFromArray(int kind, int index);
  // Element of array kind named name (and in folder, when given); -1 none.
  int IndexOf(int kind, const std::string& name, const std::string* folder);
  void CollectMediaFilesBelow(const char* folder, int channelNumber, int withAudio, std::vector<std::string>* list,
                              const char* from, const char* to, int depth);
  int AddOwned(std::unique_ptr<EventItem2> item, int index, bool recompute);
  // Keeps newestName / newestKind / newestOffset on the largest name seen.
  void NoteNewest(const uint8_t* record, uint64_t offset);
  // Records in the file as now open: whole ones, within 32-bit offsets.
  uint64_t RecordsInFile() const;
  uint64_t DataOffset() const;
  // The chunked load shared by the date and range forms; with clearFirst the
  // event arrays are emptied once the file is open, so that a refused open
  // keeps them. 1; 0 when a reload inside the open left nothing to load;
  // -1 / -2 / -3 when the open / seek / buffer failed.
  int LoadFromDisk(int64_t offset, const std::string& from, const std::string& to, bool leadIn, bool clearFirst);
  // The same, its failures traced in the date or the range form; 1 or 0.
  int LoadFromDiskTraced(int64_t offset, const std::string& from, const std::string& to, bool leadIn,
                         bool clearFirst);
  // Sets fromDate and toDate as a reload leaves them.
  void SelectAfterLoadAll(int lastDate, const std::string& from, const std::string& to);

  // What Reload rebuilds, put aside until the rebuild is whole.
  struct View {
    int32_t newestKind = 0;
    int32_t viewMode = kViewNone;
    uint32_t firstOffset = 0;
    int64_t newestOffset = -1;
    EventItem2* liveItem = nullptr;
    std::string newestName, firstDate, fromDate, toDate;
    std::vector<KX_DateInfo> dateArray;
    std::vector<std::unique_ptr<EventItem2>> eventArray[2];
  };
  void SetViewAside(View* view);
  void PutViewBack(View* view);

  uint32_t reloads_ = 0;  // counts Reloads, to notice one inside an open
  int reloadDepth_ = 0;
  uint32_t openFailures_ = 0;   // refused OpenForUse calls
  bool reloadPending_ = false;  // the file changed and the view was not rebuilt yet
};
