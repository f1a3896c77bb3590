// The platform RIFF services, read side: the same checks run against winmm
// (under wine) and against the posix layer, on files and on memory files.
#include "platform/mmio.h"

#include <gtest/gtest.h>

#include <string>

#include "support/clip_writer.h"
#include "support/temp_dir.h"

namespace {

using kxp::MmioChunk;
using kxp::MmioFourCC;
using kxtest::Bytes;

// The bool parameter picks the source: true reads the clip from memory, false from a temp file
// holding the same bytes. Each TEST_P runs once for each.
class MmioTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    kxtest::WavClip w = kxtest::RecorderWav(kxtest::ClipTime::Parse("20240228235959000"), 2);
    // Three bytes are an odd length, which forces a pad byte inside the list. EXTR is written
    // behind the data chunk.
    w.listChunks.push_back({"ODD1", Bytes(3, 7), {}});
    w.extraChunks.push_back({"EXTR", Bytes(6, 1), {}});
    bytes_ = kxtest::BuildWav(w);
    if (GetParam()) {
      h_ = kxp::MmioOpenMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    } else {
      const std::string path = dir_.Path("clip.wav");
      ASSERT_TRUE(kxtest::WriteFileBytes(path, bytes_));
      h_ = kxp::MmioOpenRead(path);
    }
    ASSERT_NE(nullptr, h_);
  }
  void TearDown() override { kxp::MmioClose(h_); }

  // Moving by 0 from the current position reports it without changing it.
  int32_t Pos() { return kxp::MmioSeek(h_, 0, 1); }

  kxtest::TempDir dir_;
  // A member, so the buffer given to MmioOpenMemory stays alive until after MmioClose in TearDown.
  Bytes bytes_;
  kxp::MmioHandle h_ = nullptr;
};

TEST_P(MmioTest, FindsChunksInsideTheForm) {
  MmioChunk riff;
  riff.formType = MmioFourCC('W', 'A', 'V', 'E');
  ASSERT_TRUE(kxp::MmioDescend(h_, &riff, nullptr, kxp::kMmioFindRiff));
  EXPECT_EQ(MmioFourCC('R', 'I', 'F', 'F'), riff.id);
  // A chunk's size leaves out its own 8 header bytes, the id and the size field, hence the file
  // size less 8.
  EXPECT_EQ(bytes_.size() - 8, riff.size);
  EXPECT_EQ(8u, riff.dataOffset);
  EXPECT_EQ(12, Pos());  // after the form type

  MmioChunk fmt;
  fmt.id = MmioFourCC('f', 'm', 't', ' ');
  ASSERT_TRUE(kxp::MmioDescend(h_, &fmt, &riff, kxp::kMmioFindChunk));
  EXPECT_EQ(16u, fmt.size);
  // The fmt header takes bytes 12 to 19, behind the form type, so its data begins at 20. A plain
  // chunk has no form type, and the field is 0.
  EXPECT_EQ(20u, fmt.dataOffset);
  EXPECT_EQ(0u, fmt.formType);
  uint8_t format[16];
  ASSERT_EQ(16, kxp::MmioRead(h_, format, 16));
  EXPECT_EQ(16000u, kxtest::GetU32(Bytes(format, format + 16), 8));
  ASSERT_TRUE(kxp::MmioAscend(h_, &fmt));

  MmioChunk data;
  data.id = MmioFourCC('d', 'a', 't', 'a');
  ASSERT_TRUE(kxp::MmioDescend(h_, &data, &riff, kxp::kMmioFindChunk));
  // Two seconds at the 16000 bytes per second just read from the format.
  EXPECT_EQ(32000u, data.size);
  EXPECT_EQ(static_cast<int32_t>(data.dataOffset), Pos());
  ASSERT_TRUE(kxp::MmioAscend(h_, &data));
  EXPECT_EQ(static_cast<int32_t>(data.dataOffset + data.size), Pos());
}

TEST_P(MmioTest, WalksChunksInOrderWithPadding) {
  MmioChunk riff;
  ASSERT_TRUE(kxp::MmioDescend(h_, &riff, nullptr, 0));
  std::vector<std::string> ids;
  MmioChunk list;
  // Each round starts with a fresh MmioChunk, so nothing of the previous chunk is carried over.
  // Descend fails at the end of the parent, which ends the walk.
  for (MmioChunk c; kxp::MmioDescend(h_, &c, &riff, 0); c = MmioChunk()) {
    ids.push_back(std::string(reinterpret_cast<const char*>(&c.id), 4));
    if (c.id == MmioFourCC('L', 'I', 'S', 'T')) {
      list = c;
      EXPECT_EQ(MmioFourCC('I', 'N', 'F', 'O'), c.formType);
      EXPECT_EQ(static_cast<int32_t>(c.dataOffset + 4), Pos());
    }
    ASSERT_TRUE(kxp::MmioAscend(h_, &c));
  }
  EXPECT_EQ((std::vector<std::string>{"fmt ", "LIST", "data", "EXTR"}), ids);

  // Inside the list: the odd-sized chunk is padded to an even end.
  ASSERT_EQ(static_cast<int32_t>(list.dataOffset + 4), kxp::MmioSeek(h_, list.dataOffset + 4, 0));
  std::vector<uint32_t> sizes;
  // The position is tested first, so that no descend is tried once the list is used up.
  for (MmioChunk c; Pos() < static_cast<int32_t>(list.dataOffset + list.size) &&
                    kxp::MmioDescend(h_, &c, &list, 0);
       c = MmioChunk()) {
    sizes.push_back(c.size);
    ASSERT_TRUE(kxp::MmioAscend(h_, &c));
  }
  EXPECT_EQ((std::vector<uint32_t>{112, 16, 3}), sizes);
  // The 3-byte chunk ends one byte before this; Ascend has to step over the pad byte to arrive
  // here.
  EXPECT_EQ(static_cast<int32_t>(list.dataOffset + list.size), Pos());
}

TEST_P(MmioTest, MissingChunkAndSeeks) {
  MmioChunk riff;
  ASSERT_TRUE(kxp::MmioDescend(h_, &riff, nullptr, 0));
  MmioChunk none;
  none.id = MmioFourCC('Z', 'Z', 'Z', 'Z');
  EXPECT_FALSE(kxp::MmioDescend(h_, &none, &riff, kxp::kMmioFindChunk));

  const int32_t size = static_cast<int32_t>(bytes_.size());
  EXPECT_EQ(size, kxp::MmioSeek(h_, 0, 2));
  uint8_t buf[8];
  EXPECT_EQ(0, kxp::MmioRead(h_, buf, 8));
  // A target before the start gives -1; the next seek is absolute and does not depend on where
  // this one left the position.
  EXPECT_EQ(-1, kxp::MmioSeek(h_, -1, 0));
  EXPECT_EQ(4, kxp::MmioSeek(h_, 4, 0));
  EXPECT_EQ(10, kxp::MmioSeek(h_, 6, 1));
  ASSERT_EQ(4, kxp::MmioRead(h_, buf, 4));
  // Offset 4 + 6 = 10 is two bytes into the form type WAVE, which begins at 8, so the read starts
  // with its last two letters.
  EXPECT_EQ(0, std::string(reinterpret_cast<char*>(buf), 2).compare("VE"));
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, MmioTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Memory" : "File"; });

TEST(MmioOpenTest, MissingFileEmptyMemoryAndIdentifiers) {
  kxtest::TempDir dir;
  EXPECT_EQ(nullptr, kxp::MmioOpenRead(dir.Path("missing.wav")));
  uint8_t one = 0;
  EXPECT_EQ(nullptr, kxp::MmioOpenMemory(&one, 0));
  // A text shorter than four characters is filled up with blanks.
  EXPECT_EQ(MmioFourCC('K', 'E', 'S', ' '), kxp::MmioStringToFourCC("KES"));
  EXPECT_EQ(MmioFourCC('K', 'X', 'T', 'Z'), kxp::MmioStringToFourCC("KXTZ"));
}

}  // namespace
