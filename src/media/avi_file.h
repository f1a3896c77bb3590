// The library's own AVI reader: reads the recorder's fixed layout (header
// area padded to 2048 bytes, frame list at 2036, "idx1" behind it, time tags
// behind the index) straight through the file wrapper.
#pragma once

#include <cstdint>
#include <memory>

#include "base/kx_file.h"
#include "media/stream_data_man.h"

class KX_AviFile : public KX_StreamDataMan, public KX_File {
 public:
  // The file sits at fixed offsets in the recorder's layout.
  static constexpr int64_t kMainHeaderSizeAt = 28;
  static constexpr int64_t kFrameListSizeAt = 2040;
  static constexpr int64_t kFrameListAt = 2044;  // the "movi" identifier
  static constexpr int64_t kChunkDataBase = 2052;
  static constexpr unsigned kReaderFlags = 0x8020;  // read, deny write, untranslated

  explicit KX_AviFile(KX_DriveLock* lock = nullptr);
  ~KX_AviFile() override;

  using KX_File::Close;
  using KX_StreamDataMan::Close;
  using KX_StreamDataMan::GetTimeFromTimeTag;

  int GetTimeFromTimeTag(uint8_t* record) override;
  std::unique_ptr<TimeTagRecord> GetTimeFromTimeTag() override;
  int IsOpen() override;
  KX_File* GetFile() override;
  int GetTimeFromTimeZoneTag(uint8_t* record) override;
  std::unique_ptr<TimeTagRecord> GetTimeFromTimeLineTag() override;
  // 1 when the frame index was read.
  int ReadAllFrames() override;
  // The size of the frame's chunk of that kind, reading it into the buffer
  // when one is given; -1 on failure.
  int ReadData(int kind, int frame, int size, void* buffer, int block) override;
  // 1 opened, 2 damaged (closed; it can be repaired), 0 failed.
  virtual int Open(const char* name, bool allocate, const KX_TimeRange* argument,
                   unsigned flags = kReaderFlags);
  // The kind the stream was taken as and the block that took it, or 3.
  virtual int SetStreamIndex(int number, const KX_AviStreamHeader& header, int* block);

  uint32_t frameListSize = 0;  // M
  uint32_t indexSize = 0;      // N
  uint8_t mainHeader[56];

 private:
  // Walks the tag chunks behind the index. visit(id, size, &consumed) reads
  // what it wants of the chunk and answers true to stop the walk.
  template <typename Visit>
  void WalkTags(const char* op, bool reportMissing, Visit visit);
  int64_t TagsAt() const { return kChunkDataBase + int64_t(frameListSize) + indexSize; }
  // Reads an exact count at the current position; size 0 reads nothing.
  bool ReadHere(void* buffer, uint32_t size);
};
