// The one object through which the library reads a recorded AVI clip: it
// picks a reader, repairs a damaged file and opens it again, and answers
// frame, key-frame, time and position queries, each bracketed by the
// caller's drive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/kx_file.h"
#include "media/stream_data_man.h"

// The editor-library reader (mode 2). Its library is not part of this build,
// so it never opens.
class KX_NetAviDll : public KX_StreamDataMan {
 public:
  KX_NetAviDll();
  ~KX_NetAviDll() override;

  using KX_StreamDataMan::Open;
  // 1 when the editor library gave a reader.
  virtual int Open(const char* name, bool allocate, const KX_TimeRange* range, unsigned flags);
  void Close(int flag) override;
  int IsOpen() override;

  void* handle = nullptr;  // owned editor reader
};

// The id of "KxLRSvrRepairAvi_Message"; 0 until it is registered.
uint32_t RepairAviMessageId();
// Registers the message (module start-up); the id, 0 on failure.
uint32_t RegisterRepairAviMessage();

// Rebuilds a damaged clip in place; 1 / 0.
int RepairAvi(const char* path, int width, int height, uint32_t compression, bool halfHeight, bool watermark);
// Changes nothing; 0.
int AddWaterMark(const char* path, int argument);

class KxNetAviFile {
 public:
  KxNetAviFile();
  virtual ~KxNetAviFile();
  // Chooses, opens and, when damaged, repairs; 1 when a reader is open.
  virtual int OpenReader(const char* path, bool allocate, bool recording, int repairArgument,
                         const KX_TimeRange* range);
  virtual int Open(const char* path, int ignored, bool allocate, bool recording, KX_DriveLock* lock,
                   int repairArgument, const KX_TimeRange* range);
  virtual void Close();
  virtual int GetPrevKeyFrame(int frame, int block);
  virtual int GetNextKeyFrame(int frame, int block);
  virtual int GetNearestKeyFrame(int frame, int block);
  virtual int GetLastKeyFrame(int block);
  virtual int GetFrameSize(int frame, int block);
  virtual int ReadFrameData(int frame, int size, void* buffer, int block);
  virtual int GetTimeInfo(int frame, int size, char* buffer, int block);
  virtual int GetTimeInfo(int frame, std::string* out, int block);
  virtual int GetGPSInfo(int frame, int size, char* buffer, int block);
  virtual int GetGPSInfo(int frame, std::string* out, int block);
  virtual int GetTime(std::string* start, std::string* end);
  virtual int GetTime(KX_SystemTime* start, KX_SystemTime* end);
  virtual const MediaSpan* GetTime();
  virtual int GetTime(bool cached, int frame, KX_SystemTime* out, int block);
  virtual int GetTimeForServer(int frame, KX_SystemTime* out, int block);
  virtual int GetTimeFromTextStream(int frame, KX_SystemTime* out, int block);
  virtual int Repair(const char* path, int argument);
  virtual int GetMaxFramesPerSecond(int block);
  virtual int Reserved22();
  // The frame showing t, or -2 (after the last frame) / -3 (before the first).
  virtual int BinarySearchTime(const KX_SystemTime& t, bool nearest, int low, int high, int block);
  virtual int Reserved24();
  virtual int Reserved25();
  virtual KX_File* GetFileHandle();
  virtual const TimeTagRecord* GetTimeLineInfo();
  virtual int GetStreamCount();
  virtual int HasGPSInfo(int block);
  virtual int GetTotalFrame(int block);
  virtual int IsKeyFrame(int frame, int block);
  virtual int GetAllKeyFrame(int count, int32_t* keys, int block);
  virtual int GetAllKeyFrame(int count, uint16_t* keys, int block);
  virtual int GetStreamInfo(int* frames, int32_t* zone1, int32_t* zone2, KX_BitmapInfo* format, int block);
  virtual int GetStreamInfo(int* frames, int* width, int* height, int* compression, int block);
  virtual int GetStreamInfo(bool* anySlot, int* frames, int* fps, KX_BitmapInfo* format, int block);

  KxNetAviFile(const KxNetAviFile&) = delete;
  KxNetAviFile& operator=(const KxNetAviFile&) = delete;

  KX_DriveLock* driveLock = nullptr;  // borrowed
  std::unique_ptr<KX_StreamDataMan> reader;
  std::string drive;

 private:
  // OpenReader with the depth of repairs already run.
  int OpenReaderAt(const char* path, bool allocate, bool recording, int repairArgument, const KX_TimeRange* range,
                   bool repaired);
  // The reader, or null with the operation's "UnOpen" trace.
  KX_StreamDataMan* Need(const char* op);
  // Runs a reader call between the drive lock's 1 and 0.
  template <typename Call>
  auto Locked(Call call) -> decltype(call());
  int BinarySearch(const KX_SystemTime& t, bool nearest, int low, int high, int block, int n);
  KX_SystemTime TextTime(int frame, int block);
};
