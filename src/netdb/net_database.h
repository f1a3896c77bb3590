// The network database: the interface that remote playback programs call
// (KX_EmptyNetDB, a table of __thiscall functions whose slot 0 destroys the
// object) and its one implementation over the LAN playback-server library.
// An object without a remote cache ("local") asks the library for
// everything; one with a cache ("remote") answers its reading operations
// from the dates and clips the cache holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KxDBMan.h"
#include "KxLRPServer.h"
#include "base/kx_mutex.h"
#include "base/system_time.h"
#include "db/event_item.h"

// Fixes a binary call table and declares the class that answers it, along with the cache it may
// hold and the decoders for what the library or a transport sends back. The InitDB forms meet in
// SendOpen, and library calls carry a target made from the object's own fields. Reads work on the
// internal EventItem2, found by a remote or a local scan, and are turned into KXNDB_EVENT_ITEM for
// the caller. Pointers to EventItem2 are borrowed from the object's own storage. The assertions at
// the end pin the record layouts that both sides of the table must share.
class KX_DataBase;

// Slots in the order callers built with the platform's compiler expect: no
// virtual destructor and no overloads, so that no compiler reorders them.
struct KX_EmptyNetDB {
  // flags bit 0: the memory goes too. Answers this.
  virtual void* Destroy(unsigned flags) = 0;
  // The position of each declaration is its slot, counted from Destroy at 0, so this one is slot 1
  // and FreeItemArray is slot 85. Inserting, removing or moving a line shifts all that follow it,
  // and a caller built earlier would then jump to the wrong function with the wrong arguments.
  virtual int Lock() = 0;
  virtual int Unlock() = 0;
  virtual int Reopen() = 0;
  virtual int Request1(int value) = 0;
  virtual int Prepare(int camera, int audio, int kind, int noCache) = 0;
  virtual int OpenLocalFile(const char* path, int reserved) = 0;
  // Parameters are plain integers, pointers and C records throughout the table. A std::string or
  // std::vector could not cross it, because its layout differs between compilers and runtimes. The
  // number of entries in paths travels separately as count, so the two have to agree.
  virtual int InitDBPaths(int camera, int audio, int count, const char* const* paths, const KXNDB_TIME* start, const KXNDB_TIME* end) = 0;
  virtual int InitDBFiles(int camera, int audio, int count, const char* const* files) = 0;
  virtual int OpenConnectionBlock(const void* block) = 0;
  virtual int InitDBRecord(const void* record, int pathCount, const char* const* paths, int fileCount, const char* const* files) = 0;
  virtual int InitDBPathsRange(int camera, int audio, int count, const char* const* paths, int loadNewest, const KXNDB_TIME* start, const KXNDB_TIME* end) = 0;
  virtual int InitDBPathsInstant(int camera, int audio, int count, const char* const* paths, int loadNewest, int ms1, int ms2) = 0;
  virtual int InitDBPathsNewest(int camera, int audio, int count, const char* const* paths, int loadNewest) = 0;
  virtual int InitDBRange(int camera, int audio, int kind, const KXNDB_TIME* start, const KXNDB_TIME* end) = 0;
  virtual int InitDBInstant(int camera, int audio, int kind, int ms1, int ms2) = 0;
  virtual int InitDB(int camera, int audio, int kind, int loadNewest) = 0;
  virtual void CloseDatabase() = 0;
  virtual void Close() = 0;
  virtual int GetDateCount() = 0;
  virtual int LoadDates(int from, int to, int force) = 0;
  virtual int LoadDate(int date, int force) = 0;
  virtual int LoadNewestDate() = 0;
  virtual int GetLoadedRange(int* first, int* last) = 0;
  virtual int GetFirstLoadedDate() = 0;
  virtual int GetDateList(int** dates) = 0;
  virtual int GetMonthDates(int month, int** dates) = 0;
  virtual int SetDataBaseName(const char* text) = 0;
  // The caller owns the buffer and gives its size first, the reverse of the usual C order. The
  // other name getters take their arguments the same way.
  virtual int GetDataBaseName(int size, char* buffer) = 0;
  virtual int SetHostName(const char* text) = 0;
  virtual int GetHostName(int size, char* buffer) = 0;
  virtual int SetDeviceName(const char* text) = 0;
  virtual int GetDeviceName(int size, char* buffer) = 0;
  virtual int SetComputerName(const char* text) = 0;
  virtual int GetComputerName(int size, char* buffer) = 0;
  virtual int SetItemsStatus(int count, KXNDB_EVENT_ITEM* items, int status, int value, int force) = 0;
  virtual int SetDateStatus(int date, int status, int value, int force, int dst) = 0;
  virtual int SetItemStatus(KXNDB_EVENT_ITEM* item, int status, int value, int force) = 0;
  virtual int Request6(int value, int dst) = 0;
  virtual int Request32(int value, int dst) = 0;
  virtual int DeleteItems(int count, KXNDB_EVENT_ITEM* items, int value) = 0;
  virtual int DeleteDateEvents(int date, int value, int dst) = 0;
  virtual int DeleteItem(KXNDB_EVENT_ITEM* item, int value) = 0;
  virtual int GetCountFromArray(int dst) = 0;
  virtual int CopyEventItem(int dst, int index, KXNDB_EVENT_ITEM* item) = 0;
  // The lookups come in pairs: the Copy form fills an item the caller supplies and returns an int,
  // while the Get form returns a pointer to an item. A change to how one of a pair searches
  // belongs in the other too, or the same arguments will find different clips.
  virtual KXNDB_EVENT_ITEM* GetEventItem(int dst, int index) = 0;
  // start is passed by address, unlike the plain index of CopyEventItem, so a scan can both read
  // the position to begin from and write one back.
  virtual int CopyDataFromArrayS2B(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) = 0;
  virtual KXNDB_EVENT_ITEM* GetDataFromArrayS2B(int dst, int* start, int date) = 0;
  virtual int CopyDataFromArrayB2S(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) = 0;
  virtual KXNDB_EVENT_ITEM* GetDataFromArrayB2S(int dst, int* start, int date) = 0;
  virtual int CopyPrevItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) = 0;
  virtual KXNDB_EVENT_ITEM* GetPrevItem(int dst, int value, const char* fileName) = 0;
  virtual int CopyNextItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) = 0;
  virtual KXNDB_EVENT_ITEM* GetNextItem(int dst, int value, const char* fileName) = 0;
  virtual int Request9(int value) = 0;
  virtual int HasDSTEvent(int date) = 0;
  // Holds its place in the table. The number in the name counts Destroy as 1, so this is slot 56
  // when counted from zero, or byte offset 224 with four-byte entries. Without it LinearSearchSpan
  // would slide from slot 57 to 56, and so on down the table.
  virtual int Reserved57() = 0;
  virtual int LinearSearchSpan(int dst, const char* from, const char* to, KXNDB_EVENT_ITEM** items, int startIndex) = 0;
  virtual int LinearSearchFromArray(int dst, const char* time, KXNDB_EVENT_ITEM** items) = 0;
  virtual int FindItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item, int reserved) = 0;
  virtual int CopyItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item) = 0;
  virtual KXNDB_EVENT_ITEM* GetItemByName(int dst, const char* fileName) = 0;
  virtual int AppendLocalEvent(const KXNDB_EVENT_ITEM* item) = 0;
  virtual int Reserved64() = 0;
  virtual int Reserved65() = 0;
  virtual int IsOpen() = 0;
  virtual int IsLocal() = 0;
  virtual int GetAudio() = 0;
  virtual int GetKind() = 0;
  virtual int HasSource() = 0;
  virtual int IsConnected() = 0;
  virtual int IsReadAll() = 0;
  virtual int GetDbType() = 0;
  virtual int GetCamera() = 0;
  virtual int GetHandle() = 0;
  virtual const char* GetRemoteName() = 0;
  virtual int DetachRemote(int force, const char* name) = 0;
  virtual int FileHasExist(KXNDB_EVENT_ITEM* item) = 0;
  virtual int FetchFullFileName(KXNDB_EVENT_ITEM* item) = 0;
  virtual int FetchVideoInfo(KXNDB_EVENT_ITEM* item) = 0;
  virtual int FetchAudioInfo(KXNDB_EVENT_ITEM* item) = 0;
  virtual int CheckNewestDateIsCreated() = 0;
  virtual int CheckNewestDBIsCreated(int dst, int value) = 0;
  // Takes the address of the caller's pointer, which lets the callee clear it as well as release
  // the memory. C++ does not convert an int** or other typed pointer address to void**, so the
  // caller has to cast. Memory allocated on this side of the table must also be released on this
  // side, since the caller may be using a different runtime heap.
  virtual void FreeBuffer(void** buffer) = 0;
  virtual void FreeItem(KXNDB_EVENT_ITEM** item) = 0;
  virtual void FreeItemArray(KXNDB_EVENT_ITEM** items) = 0;

 protected:
  // Protected and not virtual: deleting through an interface pointer does not compile, which
  // leaves Destroy as the way for a caller to end the object. Making it virtual would add entries
  // to the table and move the slots.
  ~KX_EmptyNetDB() = default;
};

// The dates and clips received for a remote recording.
struct KX_RemoteCache {
  int32_t serverId = 0;
  // A plain pointer that the cache neither copies nor frees, so whoever sets it must keep the text
  // alive for as long as the cache may be asked for it.
  const char* remoteName = nullptr;  // borrowed
  // In this form text order is calendar order, because the fields have fixed width and run from
  // year to day: "20240131" sorts before "20240201". A date without its leading zeros, such as
  // "2024131", would break comparisons against the span.
  std::string firstDate, lastDate;   // YYYYMMDD span of the loaded clips
  std::string host, device, databaseName, computerName;
  int32_t owned = 0;
  // With this order the newest date is at the back, and a date added later has to go in at its
  // sorted place.
  std::vector<int32_t> dates;        // oldest first
  // Two separate lists, the shape DecodeLoadReply fills. A reply with count0 = 2 and count1 = 1 is
  // 8 bytes of counts followed by three records: two for the first list and one for the second.
  // Each clip is allocated on its own, so a pointer to one stays valid when its vector grows, but
  // not once the clip is erased.
  std::vector<std::unique_ptr<EventItem2>> events[2];
  // Destroys every cached clip, so any EventItem2 pointer taken from the lists is dead afterwards.
  // Only the dates and the two lists are emptied; the span texts, the names, serverId and owned
  // keep their values.
  void ReleaseArrays() {
    dates.clear();
    events[0].clear();
    events[1].clear();
  }
};

// The interface has to stay the first base. Its table is then the one at the start of the object,
// and the virtual functions added by this class are appended to that table rather than to another
// base's.
class KX_NetDatabase : public KX_EmptyNetDB, public KX_Mutex {
 public:
  // Defined out of line because localDb_ points to a type that is only forward declared here. A
  // constructor can have to destroy members already built when a later step throws, and that needs
  // the complete KX_DataBase.
  KX_NetDatabase();

  // Destroy(1) ends the object and releases its memory, while Destroy(0) ends it and leaves the
  // memory to the caller. The address that comes back is therefore just a value after Destroy(1)
  // and must not be used as an object.
  void* Destroy(unsigned flags) override;
  // The override on these declarations makes the compiler compare each signature with the
  // interface. Without it, a changed parameter would quietly declare a new function in a slot past
  // the interface's, leaving the inherited one pure and the class abstract.
  virtual int Lock() override;
  virtual int Unlock() override;
  virtual int Reopen() override;
  virtual int Request1(int value) override;
  virtual int Prepare(int camera, int audio, int kind, int noCache) override;
  virtual int OpenLocalFile(const char* path, int reserved) override;
  virtual int InitDBPaths(int camera, int audio, int count, const char* const* paths, const KXNDB_TIME* start, const KXNDB_TIME* end) override;
  virtual int InitDBFiles(int camera, int audio, int count, const char* const* files) override;
  virtual int OpenConnectionBlock(const void* block) override;
  virtual int InitDBRecord(const void* record, int pathCount, const char* const* paths, int fileCount, const char* const* files) override;
  virtual int InitDBPathsRange(int camera, int audio, int count, const char* const* paths, int loadNewest, const KXNDB_TIME* start, const KXNDB_TIME* end) override;
  virtual int InitDBPathsInstant(int camera, int audio, int count, const char* const* paths, int loadNewest, int ms1, int ms2) override;
  virtual int InitDBPathsNewest(int camera, int audio, int count, const char* const* paths, int loadNewest) override;
  virtual int InitDBRange(int camera, int audio, int kind, const KXNDB_TIME* start, const KXNDB_TIME* end) override;
  virtual int InitDBInstant(int camera, int audio, int kind, int ms1, int ms2) override;
  virtual int InitDB(int camera, int audio, int kind, int loadNewest) override;
  virtual void CloseDatabase() override;
  virtual void Close() override;
  virtual int GetDateCount() override;
  virtual int LoadDates(int from, int to, int force) override;
  virtual int LoadDate(int date, int force) override;
  virtual int LoadNewestDate() override;
  virtual int GetLoadedRange(int* first, int* last) override;
  virtual int GetFirstLoadedDate() override;
  virtual int GetDateList(int** dates) override;
  virtual int GetMonthDates(int month, int** dates) override;
  virtual int SetDataBaseName(const char* text) override;
  virtual int GetDataBaseName(int size, char* buffer) override;
  virtual int SetHostName(const char* text) override;
  virtual int GetHostName(int size, char* buffer) override;
  virtual int SetDeviceName(const char* text) override;
  virtual int GetDeviceName(int size, char* buffer) override;
  virtual int SetComputerName(const char* text) override;
  virtual int GetComputerName(int size, char* buffer) override;
  virtual int SetItemsStatus(int count, KXNDB_EVENT_ITEM* items, int status, int value, int force) override;
  virtual int SetDateStatus(int date, int status, int value, int force, int dst) override;
  virtual int SetItemStatus(KXNDB_EVENT_ITEM* item, int status, int value, int force) override;
  virtual int Request6(int value, int dst) override;
  virtual int Request32(int value, int dst) override;
  virtual int DeleteItems(int count, KXNDB_EVENT_ITEM* items, int value) override;
  virtual int DeleteDateEvents(int date, int value, int dst) override;
  virtual int DeleteItem(KXNDB_EVENT_ITEM* item, int value) override;
  virtual int GetCountFromArray(int dst) override;
  virtual int CopyEventItem(int dst, int index, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetEventItem(int dst, int index) override;
  virtual int CopyDataFromArrayS2B(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetDataFromArrayS2B(int dst, int* start, int date) override;
  virtual int CopyDataFromArrayB2S(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetDataFromArrayB2S(int dst, int* start, int date) override;
  virtual int CopyPrevItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetPrevItem(int dst, int value, const char* fileName) override;
  virtual int CopyNextItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetNextItem(int dst, int value, const char* fileName) override;
  virtual int Request9(int value) override;
  virtual int HasDSTEvent(int date) override;
  virtual int Reserved57() override;
  virtual int LinearSearchSpan(int dst, const char* from, const char* to, KXNDB_EVENT_ITEM** items, int startIndex) override;
  virtual int LinearSearchFromArray(int dst, const char* time, KXNDB_EVENT_ITEM** items) override;
  virtual int FindItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item, int reserved) override;
  virtual int CopyItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item) override;
  virtual KXNDB_EVENT_ITEM* GetItemByName(int dst, const char* fileName) override;
  virtual int AppendLocalEvent(const KXNDB_EVENT_ITEM* item) override;
  virtual int Reserved64() override;
  virtual int Reserved65() override;
  virtual int IsOpen() override;
  virtual int IsLocal() override;
  virtual int GetAudio() override;
  virtual int GetKind() override;
  virtual int HasSource() override;
  virtual int IsConnected() override;
  virtual int IsReadAll() override;
  virtual int GetDbType() override;
  virtual int GetCamera() override;
  virtual int GetHandle() override;
  virtual const char* GetRemoteName() override;
  virtual int DetachRemote(int force, const char* name) override;
  virtual int FileHasExist(KXNDB_EVENT_ITEM* item) override;
  virtual int FetchFullFileName(KXNDB_EVENT_ITEM* item) override;
  virtual int FetchVideoInfo(KXNDB_EVENT_ITEM* item) override;
  virtual int FetchAudioInfo(KXNDB_EVENT_ITEM* item) override;
  virtual int CheckNewestDateIsCreated() override;
  virtual int CheckNewestDBIsCreated(int dst, int value) override;
  virtual void FreeBuffer(void** buffer) override;
  virtual void FreeItem(KXNDB_EVENT_ITEM** item) override;
  virtual void FreeItemArray(KXNDB_EVENT_ITEM** items) override;

  // ---- its own operations, in slot order ------------------------------------
  virtual int OpenConnection(const void* record);
  // This group continues the table where the interface stops: OpenConnection takes slot 86, this
  // one 87, and OnCmd_Command10 ends the group at 111. The rule against reordering and overloading
  // holds here as well.
  virtual int OpenConnectionRecord(const void* record);
  virtual int ComposeItemPath(EventItem2* item);
  virtual int ReadMediaInfo(EventItem2* item);
  virtual int ReadAudioInfo(EventItem2* item);
  virtual int Command(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int PrepareDBPath(int explicitType);
  // The _Src forms return the internal item, which the caller must not free. Copy out what is
  // needed before the next lookup, because a library answer is kept in a single held item that the
  // next scan or index request replaces.
  virtual EventItem2* GetEventItem_Src(int dst, int index);
  virtual EventItem2* GetDataFromArrayS2B_Src(int dst, int* start, int date);
  virtual EventItem2* GetDataFromArrayB2S_Src(int dst, int* start, int date);
  virtual int FindDate(int date, int* before, int* after);
  // Turns an internal item into the caller's record; ItemToEventItem goes the other way. Only that
  // one returns a result, so a caller of this one has no failure to test for.
  virtual void GetItem(EventItem2* source, KXNDB_EVENT_ITEM* item);
  virtual int ItemToEventItem(const KXNDB_EVENT_ITEM* item, EventItem2* out);
  virtual int LoadDateRange(int from, int to);
  virtual int LoadOneDate(int date);
  virtual int ReadTimeTags(EventItem2* item);
  virtual int ReadVideoInfo(EventItem2* item);
  // The handlers share one signature and receive only a pointer to the common header. One that
  // needs the fields behind it, such as buffer at offset 20 of KXNDB_CMD_TIMELINE, has to treat
  // the pointer as its own record type, so a command number must be paired with the handler for
  // its layout.
  virtual int OnCmd_TimeLine(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_DelEvents(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_UpdateEvt(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_Open(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_Nothing4(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_Nothing5(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_BookMarkTime(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_SetEdgeFocus(const KXNDB_COMMAND_HEADER_DATA* command);
  virtual int OnCmd_Command10(const KXNDB_COMMAND_HEADER_DATA* command);

  // Declared after every slot: its entries come after them.
  virtual ~KX_NetDatabase();

  // ---- fields, in order --------------------------------------------------------
  int32_t audio = 0;
  // The initialisers here give the integers zero and the strings and arrays start empty, so the
  // constructor need only set what should differ.
  int32_t kind = 0;
  int32_t localFile = 0;
  int32_t dbType = 0;
  int32_t camera = 0;
  int32_t typeFlag = 0;
  int32_t instantMs1 = 0;
  int32_t instantMs2 = 0;
  int32_t handle = 0;
  // Owned here, so replacing or resetting it frees the cached clips and ends every EventItem2
  // pointer into them. It is null until a cache is put in.
  std::unique_ptr<KX_RemoteCache> remoteCache;
  KX_TimeRange instantRange;
  std::string openText;
  std::string serverName;
  // These hold their own text, so a path copied in from a caller's const char* array no longer
  // depends on that array.
  std::vector<std::string> pathArray, fileArray;
  using Handler = int (KX_NetDatabase::*)(const KXNDB_COMMAND_HEADER_DATA*);
  // The keys are command numbers. A pointer to a virtual member still dispatches through the
  // table, so a class that overrides an OnCmd_ function gets its own version called without
  // changing the map.
  std::unordered_map<uint32_t, Handler> commandMap;

 private:
  // Const and returned by value: making a target changes nothing in the object, and the caller
  // gets a copy that later field changes do not touch.
  KXLRP_DB_TARGET Target(bool withName) const;
  // The payload is untyped, so the compiler cannot check that it is the record the request number
  // calls for. Each caller has to pair the two correctly.
  int32_t Request(int32_t request, void* payload, bool withName = false);
  // The open request of every InitDB form, its answer stored.
  int SendOpen(KXLRP_OPEN* open, int32_t targetType);
  // Remote clips of loaded dates: [first, last] contains date text.
  bool Loaded(const std::string& date) const;
  // ScanRemote and ScanLocal take the arguments of the two GetDataFromArray _Src functions plus
  // upward, which gives the direction. One pair of scans thus covers both directions, over the
  // cache or through the library.
  EventItem2* ScanRemote(int dst, int* start, int date, bool upward);
  EventItem2* ScanLocal(int dst, int* start, int date, bool upward);
  // The answer of a scan or index request, held until the next one.
  EventItem2* HoldReply(const KXLRP_EVENT_ITEM* reply);
  KXNDB_EVENT_ITEM* NewItem(EventItem2* source);
  int CopyDates(const int32_t* dates, int32_t count, int** out);
  // There is just one, held by value, so two library answers cannot be kept at once. Comparing two
  // clips means copying the first before asking for the second.
  EventItem2 reply_;  // the library's last item, decoded
  // Declared last, so it is destroyed first, while the other members still exist. Its deleter
  // needs the complete KX_DataBase, which is one reason the destructor's body cannot be written in
  // this header.
  std::unique_ptr<KX_DataBase> localDb_;  // the file of OpenLocalFile
};

namespace kx {
// Command 10: library request 43 on the Edge recorder's database type.
int NetCommand10(const KXNDB_COMMAND_HEADER_DATA* command);
// A reply item into an event item: every text cut at its field, nothing
// read outside the record.
void DecodeReplyItem(const KXLRP_EVENT_ITEM& reply, EventItem2* item);
// Copies a reply's clip array (count entries) into events; false, traced,
// for a count that disagrees with the array.
bool DecodeReplyItems(const KXLRP_EVENT_ITEM* items, int32_t count, std::vector<std::unique_ptr<EventItem2>>* events,
                      const char* where);
// The byte form of a load reply as a transport carries it: int32 count0,
// int32 count1, then count0 + count1 records of KXLRP_EVENT_ITEM. A short
// or oversized reply, or counts that disagree with its length, give false
// with a trace and nothing decoded.
bool DecodeLoadReply(const uint8_t* bytes, size_t size, std::vector<std::unique_ptr<EventItem2>> events[2]);
}  // namespace kx

#if defined(_WIN32) && !defined(_WIN64)
// Checked on 32-bit Windows alone, since records that hold pointers get other offsets and sizes
// where a pointer takes eight bytes. A failure here means a field or the packing changed, and
// programs already built against the old layout would misread the record.
static_assert(sizeof(KXNDB_COMMAND_HEADER_DATA) == 8, "command header");
static_assert(offsetof(KXNDB_COMMAND_HEADER_DATA, size) == 4, "command header");
static_assert(sizeof(KXNDB_EVENT_ITEM) == 480, "network item");
static_assert(offsetof(KXNDB_EVENT_ITEM, dbType) == 12 && offsetof(KXNDB_EVENT_ITEM, pathBufferSize) == 36,
              "network item");
// pathBuffer has the four bytes from 44 up to startTime at 48, which is the room of a 32-bit
// pointer.
static_assert(offsetof(KXNDB_EVENT_ITEM, owner) == 40 && offsetof(KXNDB_EVENT_ITEM, pathBuffer) == 44,
              "network item");
// The gap is the size of one time value: 48 + 20 = 68, and 68 + 20 = 88, where fileName begins.
static_assert(offsetof(KXNDB_EVENT_ITEM, startTime) == 48 && offsetof(KXNDB_EVENT_ITEM, endTime) == 68,
              "network item");
// fileName has at most 218 - 88 = 130 bytes, terminator included, and 480 - 218 = 262 bytes are
// left from fullFileName to the end of the record. Longer text has to be cut to fit before it is
// stored.
static_assert(offsetof(KXNDB_EVENT_ITEM, fileName) == 88 && offsetof(KXNDB_EVENT_ITEM, fullFileName) == 218,
              "network item");
// In this record and the bookmark one, a four-byte field at 20 is followed directly by the next at
// 24, and the eight-byte header leaves 12 bytes for what lies before offset 20.
static_assert(offsetof(KXNDB_CMD_TIMELINE, buffer) == 20 && offsetof(KXNDB_CMD_TIMELINE, value) == 24, "timeline");
static_assert(offsetof(KXNDB_CMD_BOOKMARK, text) == 20 && offsetof(KXNDB_CMD_BOOKMARK, time) == 24, "bookmark");
// From texts at 52 to connection at 1368 there are 1316 bytes, and 20 bytes remain from hostText
// at 1372 to the end. Growing any text in between moves connection and hostText, which the next
// assertion catches.
static_assert(sizeof(KXNDB_OPEN_RECORD) == 1392, "open record");
static_assert(offsetof(KXNDB_OPEN_RECORD, texts) == 52 && offsetof(KXNDB_OPEN_RECORD, connection) == 1368 &&
                  offsetof(KXNDB_OPEN_RECORD, hostText) == 1372,
              "open record");
static_assert(offsetof(KXNDB_CONNECTION_TEXTS, user) == 264 && offsetof(KXNDB_CONNECTION_TEXTS, name) == 784,
              "connection texts");
#endif
