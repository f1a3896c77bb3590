/*
 * Exercises files that live in memory under an ordinary path: bytes go in with PutMemoryFile, and
 * the tests then open that path with kxp::File or KX_File and expect the results and error codes
 * of a disk file. The bytes belong to the name and not to one File, so several opens see each
 * other's writes, and the contents outlast a Close. The fixture therefore removes both names after
 * a test. The last test sets a real disk file beside a memory file to show that other paths are
 * not diverted.
 */
#include "platform/memory_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kx_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace {

using kxp::File;
using kxp::FileError;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The string is cut to the count the read delivered, so a short read shows as shorter text and the
// end of the file as an empty string. Both still count as successful reads.
std::string Read(File& f, uint32_t size) {
  std::string out(size, '\0');
  uint32_t done = 0;
  FileError e;
  EXPECT_TRUE(f.Read(&out[0], size, &done, &e));
  out.resize(done);
  return out;
}

class MemoryFileTest : public ::testing::Test {
 protected:
  // Removing a name that was not put only returns false, so both names can be removed whichever of
  // them the test used.
  void TearDown() override {
    kxp::RemoveMemoryFile(name_);
    kxp::RemoveMemoryFile(other_);
  }
  const std::string name_ = "Y:\\Memory\\Cam7.db";
  const std::string other_ = "Y:\\Memory\\Other.avi";
};

TEST_F(MemoryFileTest, OpensReadsSeeksAndWritesWithoutTheDisk) {
  kxp::PutMemoryFile(name_, "0123456789", 10);
  File f;
  FileError e;
  // Any case, either separator; the drive is mapped nowhere.
  ASSERT_TRUE(f.Open("y:/MEMORY/cam7.DB", kxp::kModeReadWrite | kxp::kShareExclusive, &e));
  EXPECT_TRUE(f.IsOpen());
  uint64_t at = 0;
  EXPECT_EQ("0123", Read(f, 4));
  // Origin 2 counts from the end: 10 - 2 = 8, which leaves "89" to read.
  ASSERT_TRUE(f.Seek(-2, 2, &at, &e));
  EXPECT_EQ(8u, at);
  EXPECT_EQ("89", Read(f, 10));  // short at the end
  EXPECT_EQ("", Read(f, 4));
  // A write behind the end fills the gap with zeros.
  ASSERT_TRUE(f.Seek(12, 0, &at, &e));
  ASSERT_TRUE(f.Write("ab", 2, &e));
  uint64_t length = 0;
  ASSERT_TRUE(f.GetLength(&length, &e));
  EXPECT_EQ(14u, length);
  ASSERT_TRUE(f.GetPosition(&at, &e));
  EXPECT_EQ(14u, at);
  // Origin 1 counts from the current position, so 14 - 15 = -1 lies before the start and is
  // refused.
  EXPECT_FALSE(f.Seek(-15, 1, &at, &e));
  EXPECT_EQ(kxp::kErrNegativeSeek, e.osError);
  ASSERT_TRUE(f.SetLength(5, &e));
  ASSERT_TRUE(f.Close(&e));
  EXPECT_FALSE(f.IsOpen());

  std::vector<uint8_t> now;
  ASSERT_TRUE(kxp::GetMemoryFile(name_, &now));
  EXPECT_EQ(Bytes("01234"), now);
  // Nothing reached the file system.
  EXPECT_EQ(kxp::kInvalidAttributes, kxp::GetAttributes(name_, nullptr));
}

// The database reads records at offsets and asks for the file's identity.
TEST_F(MemoryFileTest, ReadsAtAnOffsetKeepThePositionAndThereIsNoIdentity) {
  kxp::PutMemoryFile(name_, "0123456789", 10);
  File f;
  FileError e;
  ASSERT_TRUE(f.Open(name_, kxp::kModeRead | kxp::kShareDenyNone, &e));
  EXPECT_EQ("01", Read(f, 2));
  char buffer[8] = {};
  uint32_t done = 0;
  // Only 4 of the 10 bytes lie behind offset 6, so 8 asked for gives 4; an offset past the end
  // succeeds with 0.
  ASSERT_TRUE(f.ReadAt(6, buffer, 8, &done, &e));
  EXPECT_EQ("6789", std::string(buffer, done));
  ASSERT_TRUE(f.ReadAt(20, buffer, 4, &done, &e));
  EXPECT_EQ(0u, done);
  EXPECT_EQ("23", Read(f, 2));  // the position is where the plain reads left it
  kxp::FileIdentity identity;
  EXPECT_FALSE(f.GetIdentity(&identity, &e));
  EXPECT_EQ(kxp::kErrNotSupported, e.osError);
}

TEST_F(MemoryFileTest, AccessCreateAndErrors) {
  kxp::PutMemoryFile(name_, "data", 4);
  FileError e;
  {
    File r;
    ASSERT_TRUE(r.Open(name_, kxp::kModeRead, &e));
    EXPECT_FALSE(r.Write("x", 1, &e));
    EXPECT_EQ(kxp::kErrAccessDenied, e.osError);
    EXPECT_FALSE(r.SetLength(0, &e));
    EXPECT_FALSE(r.Flush(&e));
    // A second open on the same object fails as it does on disk.
    EXPECT_FALSE(r.Open(name_, kxp::kModeRead, &e));
    EXPECT_EQ(kxp::kErrInvalidHandle, e.osError);
  }
  {
    File w;
    ASSERT_TRUE(w.Open(name_, kxp::kModeWrite, &e));
    char c;
    // Starts at 7 so that the 0 below proves the failed read set the count.
    uint32_t done = 7;
    EXPECT_FALSE(w.Read(&c, 1, &done, &e));
    EXPECT_EQ(0u, done);
    EXPECT_TRUE(w.Flush(&e));
  }
  {
    File keep;
    ASSERT_TRUE(keep.Open(name_, kxp::kModeReadWrite | kxp::kModeCreate | kxp::kModeNoTruncate, &e));
    EXPECT_EQ("data", Read(keep, 10));
  }
  {
    File cut;
    ASSERT_TRUE(cut.Open(name_, kxp::kModeReadWrite | kxp::kModeCreate, &e));
    uint64_t length = 9;
    ASSERT_TRUE(cut.GetLength(&length, &e));
    EXPECT_EQ(0u, length);
    // Beyond the size a memory file may hold: a full disk.
    EXPECT_FALSE(cut.SetLength(kxp::kMemoryFileLimit + 1, &e));
    EXPECT_EQ(kxp::kErrDiskFull, e.osError);
    // Seeking to the limit itself is allowed, since it stores nothing; the one byte written there
    // would make the file too long.
    ASSERT_TRUE(cut.Seek(int64_t(kxp::kMemoryFileLimit), 0, nullptr, &e));
    EXPECT_FALSE(cut.Write("x", 1, &e));
    EXPECT_EQ(kxp::kErrDiskFull, e.osError);
  }
  File bad;
  EXPECT_FALSE(bad.Open(name_, 0x3, &e));
  EXPECT_EQ(kxp::kErrInvalidParameter, e.osError);
  // A removed name goes to the disk again.
  EXPECT_TRUE(kxp::RemoveMemoryFile(name_));
  EXPECT_FALSE(kxp::RemoveMemoryFile(name_));
  EXPECT_FALSE(kxp::GetMemoryFile(name_, nullptr));
  EXPECT_FALSE(bad.Open(name_, kxp::kModeRead, &e));
  // The flags are valid this time, so the failure has to come from the path. The exact code is
  // left open.
  EXPECT_NE(kxp::kErrInvalidParameter, e.osError);
}

TEST_F(MemoryFileTest, OpensShareTheBytesAndLocksExcludeEachOther) {
  kxp::PutMemoryFile(name_, "abcdef", 6);
  FileError e;
  File a, b;
  ASSERT_TRUE(a.Open(name_, kxp::kModeReadWrite, &e));
  ASSERT_TRUE(b.Open(name_, kxp::kModeRead, &e));
  ASSERT_TRUE(a.Write("XY", 2, &e));
  EXPECT_EQ("XYcdef", Read(b, 10));  // each open keeps its own position

  ASSERT_TRUE(a.LockRange(0, 4, &e));
  // Bytes 3 and 4 overlap the locked bytes 0 to 3 in one byte, which is enough to refuse. Even the
  // holder cannot lock its own range twice, while 4 and 5 merely adjoin it and are free.
  EXPECT_FALSE(b.LockRange(3, 2, &e));
  EXPECT_EQ(kxp::kErrLockViolation, e.osError);
  EXPECT_FALSE(a.LockRange(0, 4, &e));
  EXPECT_TRUE(b.LockRange(4, 2, &e));
  // A range is unlocked by the open that locked it; b holds only bytes 4 and 5 here.
  EXPECT_FALSE(b.UnlockRange(0, 4, &e));
  EXPECT_EQ(kxp::kErrNotLocked, e.osError);
  ASSERT_TRUE(a.UnlockRange(0, 4, &e));
  EXPECT_TRUE(b.LockRange(0, 2, &e));
  // Closing gives up the locks.
  ASSERT_TRUE(b.Close(&e));
  // This covers both ranges b held, 0 to 1 and 4 to 5, so it succeeds only if Close released them
  // both.
  EXPECT_TRUE(a.LockRange(0, 6, &e));

  // Replacing the bytes leaves a file already open on the old ones.
  kxp::PutMemoryFile(name_, "new", 3);
  uint64_t length = 0;
  ASSERT_TRUE(a.GetLength(&length, &e));
  EXPECT_EQ(6u, length);
  File c;
  ASSERT_TRUE(c.Open(name_, kxp::kModeRead, &e));
  EXPECT_EQ("new", Read(c, 10));
}

TEST_F(MemoryFileTest, TheFileWrapperReadsAMemoryFileAndOtherPathsStayOnDisk) {
  kxtest::TempDir dir;
  const std::string disk = dir.Path("plain.bin");
  ASSERT_TRUE(kxtest::WriteFile(disk, "on disk"));
  kxp::PutMemoryFile(other_, "in memory", 9);

  KX_File m;
  ASSERT_EQ(1, m.Open(other_.c_str(), KX_FileBase::modeRead | KX_FileBase::shareDenyWrite));
  char buffer[16] = {};
  EXPECT_EQ(9u, m.Read(buffer, sizeof buffer));
  // The buffer was zeroed and is longer than the 9 bytes read, which gives the comparison its
  // closing NUL.
  EXPECT_STREQ("in memory", buffer);
  EXPECT_EQ(9u, m.GetLength());

  KX_File d;
  ASSERT_EQ(1, d.Open(disk.c_str(), KX_FileBase::modeRead));
  char text[16] = {};
  EXPECT_EQ(7u, d.Read(text, sizeof text));
  EXPECT_STREQ("on disk", text);
}

}  // namespace
