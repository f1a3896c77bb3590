/*
 * Checks what opening, reading, writing, sharing and locking a file do, and which cause and system
 * code a failure reports. Files live in a temporary folder of each test, and injected faults,
 * which are not tied to one File, are cleared before and after it. Sharing is tested between
 * handles of this process and against a child, which is this same program started in hold_file
 * mode. The two processes talk through marker files: the child writes a ready file with the
 * outcome of its open, then holds the file until a release file appears. A holder must therefore
 * be ended before the next one is started.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace {

using kxp::File;
using kxp::FileError;

constexpr uint32_t kRead = kxp::kModeRead;
constexpr uint32_t kWrite = kxp::kModeWrite;
constexpr uint32_t kReadWrite = kxp::kModeReadWrite;
// Flag words that name no share mode, such as kWrite | kCreate, open in compat mode, which
// SharingModes shows to deny as much as exclusive.
constexpr uint32_t kExclusive = kxp::kShareExclusive;
constexpr uint32_t kDenyWrite = kxp::kShareDenyWrite;
constexpr uint32_t kDenyRead = kxp::kShareDenyRead;
constexpr uint32_t kDenyNone = kxp::kShareDenyNone;
constexpr uint32_t kCreate = kxp::kModeCreate;
constexpr uint32_t kNoTruncate = kxp::kModeNoTruncate;

class FileTest : public ::testing::Test {
 protected:
  // A fault still armed from an earlier test would fail a call in this one, so the state is
  // cleared on both sides.
  void SetUp() override { kxp::ResetFaults(); }
  void TearDown() override { kxp::ResetFaults(); }
  // A failed write is recorded but does not end the test, since the path has to be returned either
  // way.
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFile(path, bytes));
    return path;
  }
  kxtest::TempDir dir_;
};

TEST_F(FileTest, OpenFailuresGiveCauseAndSystemCode) {
  struct Case {
    const char* name;
    uint32_t flags;
    int cause;
    int32_t osError;
  } cases[] = {
      {"missing.db", kRead, kxp::kCauseFileNotFound, kxp::kErrFileNotFound},
      {"nofolder\\missing.db", kRead, kxp::kCauseBadPath, kxp::kErrPathNotFound},
      {"nofolder\\new.db", kWrite | kCreate, kxp::kCauseBadPath, kxp::kErrPathNotFound},
      {"", kRead | kDenyNone, kxp::kCauseAccessDenied, kxp::kErrAccessDenied},  // the folder itself
      {"a.db\\", kRead | kDenyNone, kxp::kCauseBadPath, kxp::kErrInvalidName},
  };
  // The last row needs this file to exist: only the backslash behind its name may be what makes
  // the open fail.
  Make("a.db", "x");
  for (const Case& c : cases) {
    File f;
    FileError err;
    EXPECT_FALSE(f.Open(dir_.Path(c.name), c.flags, &err)) << c.name;
    EXPECT_EQ(err.cause, c.cause) << c.name;
    EXPECT_EQ(err.osError, c.osError) << c.name;
    EXPECT_FALSE(f.IsOpen());
  }
}

TEST_F(FileTest, CreateTruncatesUnlessNoTruncate) {
  std::string path = Make("a.db", "0123456789");
  // Starts at a value neither check expects, so a length that was never stored cannot pass.
  uint64_t length = 99;
  {
    File f;
    ASSERT_TRUE(f.Open(path, kReadWrite | kCreate | kNoTruncate, nullptr));
    ASSERT_TRUE(f.GetLength(&length, nullptr));
    EXPECT_EQ(length, 10u);
  }
  {
    File f;
    ASSERT_TRUE(f.Open(path, kWrite | kCreate, nullptr));
    ASSERT_TRUE(f.GetLength(&length, nullptr));
    EXPECT_EQ(length, 0u);
  }
  File f;
  // kNoTruncate only protects what is there; a missing file is still created.
  ASSERT_TRUE(f.Open(dir_.Path("fresh.db"), kWrite | kCreate | kNoTruncate, nullptr));
  EXPECT_EQ(f.Path(), dir_.Path("fresh.db"));
}

TEST_F(FileTest, CreateRefusesToOverwriteHiddenOrSystemFiles) {
  for (uint32_t attribute : {static_cast<uint32_t>(kxp::kAttrHidden), static_cast<uint32_t>(kxp::kAttrSystem)}) {
    std::string path = Make("p.avi", "clip");
    ASSERT_TRUE(kxp::SetAttributes(path, attribute, nullptr));
    File f;
    FileError err;
    EXPECT_FALSE(f.Open(path, kWrite | kCreate, &err)) << attribute;
    EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
    // Only the create that would empty the file is refused. With kNoTruncate the same hidden or
    // system file opens, and its text shows that the refused call had not touched it.
    ASSERT_TRUE(f.Open(path, kReadWrite | kCreate | kNoTruncate, nullptr));
    f.Close(nullptr);
    EXPECT_EQ(kxtest::ReadFile(path), "clip");
    // The second round writes the same path again, so the attribute has to go first.
    ASSERT_TRUE(kxp::SetAttributes(path, kxp::kAttrNormal, nullptr));
  }
}

TEST_F(FileTest, ReadWriteSeekLengthAndPosition) {
  std::string path = dir_.Path("rw.db");
  File f;
  ASSERT_TRUE(f.Open(path, kReadWrite | kCreate | kDenyWrite, nullptr));
  ASSERT_TRUE(f.Write("abcdefghij", 10, nullptr));
  uint64_t pos = 0;
  ASSERT_TRUE(f.GetPosition(&pos, nullptr));
  EXPECT_EQ(pos, 10u);

  // Origin 0 counts from the start, 1 from the current position, 2 from the end. The rows build on
  // each other over 10 bytes: 3, 3 + 2 = 5, 10 - 1 = 9, 9 - 4 = 5, then 20. The last row still
  // finds the end at 10, so seeking past it does not lengthen the file.
  struct Seek {
    int64_t offset;
    int origin;
    uint64_t expect;
  } seeks[] = {{3, 0, 3}, {2, 1, 5}, {-1, 2, 9}, {-4, 1, 5}, {20, 0, 20}, {0, 2, 10}};
  for (const Seek& s : seeks) {
    ASSERT_TRUE(f.Seek(s.offset, s.origin, &pos, nullptr)) << s.offset << "/" << s.origin;
    EXPECT_EQ(pos, s.expect) << s.offset << "/" << s.origin;
  }
  FileError err;
  // 10 - 11 would land at -1, before the start of the file.
  EXPECT_FALSE(f.Seek(-11, 2, &pos, &err));
  EXPECT_EQ(err.cause, kxp::kCauseBadSeek);
  EXPECT_FALSE(f.Seek(-1, 0, &pos, &err));
  EXPECT_EQ(err.cause, kxp::kCauseBadSeek);
  EXPECT_FALSE(f.Seek(0, 3, &pos, nullptr));

  char buf[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(f.Seek(6, 0, &pos, nullptr));
  // 16 bytes are asked for and 4 are left: a short read succeeds, and so does the next one at the
  // end, with 0 bytes. Callers must look at got, not only at the result.
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "ghij");
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);

  // Writing past the end fills the gap with zeros.
  ASSERT_TRUE(f.Seek(12, 0, &pos, nullptr));
  // The position is 12 and the file ends at 10, so bytes 10 and 11 are the gap and the length
  // becomes 13.
  ASSERT_TRUE(f.Write("Z", 1, nullptr));
  uint64_t length = 0;
  ASSERT_TRUE(f.GetLength(&length, nullptr));
  EXPECT_EQ(length, 13u);
  ASSERT_TRUE(f.SetLength(4, nullptr));
  ASSERT_TRUE(f.GetLength(&length, nullptr));
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(f.Flush(nullptr));
  ASSERT_TRUE(f.Close(nullptr));
  // Closing a file that is already closed succeeds, whereas the read below reports an invalid
  // file.
  EXPECT_TRUE(f.Close(nullptr));
  EXPECT_EQ(kxtest::ReadFile(path), "abcd");

  EXPECT_FALSE(f.Read(buf, 1, &got, &err));
  EXPECT_EQ(err.cause, kxp::kCauseInvalidFile);
}

TEST_F(FileTest, AccessModesAreEnforced) {
  std::string path = Make("m.db", "xyz");
  char buf[4];
  uint32_t got = 0;
  FileError err;
  File reader;
  // Both handles deny nothing, so a refusal here can only come from the access mode.
  ASSERT_TRUE(reader.Open(path, kRead | kDenyNone, nullptr));
  EXPECT_FALSE(reader.Write("q", 1, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_FALSE(reader.SetLength(0, nullptr));
  File writer;
  ASSERT_TRUE(writer.Open(path, kWrite | kDenyNone, nullptr));
  EXPECT_FALSE(writer.Read(buf, 1, &got, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_TRUE(writer.Write("Q", 1, nullptr));
  // The refused write did not move the reader, which still starts at 0. It sees the other handle's
  // byte without a flush or close in between.
  ASSERT_TRUE(reader.Read(buf, 3, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "Qyz");
}

TEST_F(FileTest, ReadOnlyAttributeRefusesWriteOpens) {
  std::string path = Make("ro.db", "data");
  ASSERT_TRUE(kxp::SetAttributes(path, kxp::kAttrReadOnly, nullptr));
  // The list includes a create that would truncate; the text read at the end shows that it was
  // refused before it emptied the file.
  for (uint32_t flags : {kWrite | kDenyNone, kReadWrite | kDenyNone, kWrite | kCreate, kReadWrite | kCreate | kNoTruncate}) {
    File f;
    FileError err;
    EXPECT_FALSE(f.Open(path, flags, &err)) << flags;
    EXPECT_EQ(err.cause, kxp::kCauseAccessDenied) << flags;
  }
  File f;
  EXPECT_TRUE(f.Open(path, kRead | kDenyNone, nullptr));
  f.Close(nullptr);
  EXPECT_EQ(kxtest::ReadFile(path), "data");
}

// Second open while the first is held, in one process: the same rules
// bind handles of one process as of several.
TEST_F(FileTest, SharingModes) {
  std::string path = Make("s.db", "0123");
  // The second open succeeds only when neither side denies an access the other has. Reading with
  // kDenyWrite goes with a plain reader but not with a writer, whichever of the two comes first.
  struct Case {
    uint32_t first, second;
    bool opens;
  } cases[] = {
      {kRead | kDenyNone, kReadWrite | kDenyNone, true},
      {kReadWrite | kDenyNone, kRead | kDenyNone, true},
      {kReadWrite | kDenyNone, kReadWrite | kDenyNone, true},
      {kRead | kDenyWrite, kRead | kDenyWrite, true},
      {kRead | kDenyWrite, kRead | kDenyNone, true},
      {kRead | kDenyWrite, kWrite | kDenyNone, false},
      {kRead | kDenyWrite, kReadWrite | kDenyNone, false},
      {kReadWrite | kDenyNone, kRead | kDenyWrite, false},  // would deny what the first has
      {kWrite | kDenyRead, kRead | kDenyNone, false},
      {kWrite | kDenyRead, kWrite | kDenyNone, true},
      {kRead | kDenyNone, kWrite | kDenyRead, false},
      {kRead | kExclusive, kRead | kDenyNone, false},
      {kRead | kDenyNone, kRead | kExclusive, false},
      {kReadWrite, kRead | kDenyNone, false},  // compat denies like exclusive
      {kReadWrite | kDenyWrite, kRead | kDenyNone, true},
      {kReadWrite | kDenyWrite, kWrite | kDenyNone, false},
      {kRead | kDenyNone, kReadWrite | kCreate, false},  // refused before it truncates
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that both handles are closed before the next row opens the same
    // path.
    File a, b;
    ASSERT_TRUE(a.Open(path, c.first, nullptr)) << std::hex << c.first;
    FileError err;
    EXPECT_EQ(b.Open(path, c.second, &err), c.opens) << std::hex << c.first << " then " << c.second;
    if (!c.opens) {
      EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
      EXPECT_EQ(err.osError, kxp::kErrSharingViolation);
    }
  }
  EXPECT_EQ(kxtest::ReadFile(path), "0123");
  File again;
  EXPECT_TRUE(again.Open(path, kReadWrite | kExclusive, nullptr));  // nothing left behind
}

TEST_F(FileTest, OpenFilesCannotBeDeletedOrRenamed) {
  std::string path = Make("open.db", "x");
  File f;
  ASSERT_TRUE(f.Open(path, kRead | kDenyNone, nullptr));
  FileError err;
  // The open handle denies nothing and only reads, yet it is enough to block a delete or a rename.
  EXPECT_FALSE(kxp::PlainDelete(path, &err));
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  EXPECT_FALSE(kxp::MoveFileTo(path, dir_.Path("other.db"), false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  f.Close(nullptr);
  EXPECT_TRUE(kxp::MoveFileTo(path, dir_.Path("other.db"), false, nullptr));
  EXPECT_TRUE(kxp::PlainDelete(dir_.Path("other.db"), nullptr));
}

TEST_F(FileTest, RangeLocksExcludeOtherHandlesLocks) {
  std::string path = Make("l.db", std::string(100, 'a'));
  File owner, other;
  ASSERT_TRUE(owner.Open(path, kReadWrite | kDenyNone, nullptr));
  ASSERT_TRUE(other.Open(path, kReadWrite | kDenyNone, nullptr));
  // Covers bytes 10 to 29.
  ASSERT_TRUE(owner.LockRange(10, 20, nullptr));
  FileError err;
  EXPECT_FALSE(owner.LockRange(25, 10, &err));  // overlaps its own lock
  EXPECT_EQ(err.cause, kxp::kCauseLockViolation);

  // Bytes 0 to 10 share byte 10 with the owner's lock, while the next range starts at 30, right
  // behind it, and is granted.
  EXPECT_FALSE(other.LockRange(0, 11, &err));
  EXPECT_EQ(err.cause, kxp::kCauseLockViolation);
  EXPECT_TRUE(other.LockRange(30, 5, nullptr));

  // An unlock must name the same start and length as the lock; part of a range cannot be given
  // back.
  EXPECT_FALSE(owner.UnlockRange(10, 5, &err));  // not the range it locked
  EXPECT_FALSE(other.UnlockRange(10, 20, &err));  // not its lock
  EXPECT_TRUE(owner.UnlockRange(10, 20, nullptr));
  EXPECT_TRUE(other.LockRange(0, 11, nullptr));
  EXPECT_TRUE(other.UnlockRange(0, 11, nullptr));
  EXPECT_TRUE(owner.LockRange(50, 0, nullptr));  // an empty range conflicts with nothing
  EXPECT_TRUE(other.LockRange(50, 0, nullptr));
  EXPECT_TRUE(owner.UnlockRange(50, 0, nullptr));
  ASSERT_TRUE(owner.LockRange(0, 10, nullptr));
  owner.Close(nullptr);  // closing drops its locks
  EXPECT_TRUE(other.LockRange(0, 10, nullptr));
}

TEST_F(FileTest, FaultInjectionFailsTheNthCallOfItsKind) {
  std::string path = dir_.Path("f.db");
  File f;
  ASSERT_TRUE(f.Open(path, kReadWrite | kCreate, nullptr));
  // Arms the second write from here on. The third one succeeds again, so the fault strikes once,
  // and the count of 3 includes the failed call.
  kxp::FailNth(kxp::FaultOp::kWrite, 2);
  FileError err;
  EXPECT_TRUE(f.Write("1", 1, nullptr));
  EXPECT_FALSE(f.Write("2", 1, &err));
  EXPECT_EQ(err.cause, kxp::kCauseDiskFull);
  EXPECT_EQ(err.osError, kxp::kErrDiskFull);
  EXPECT_TRUE(f.Write("3", 1, nullptr));
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kWrite), 3u);

  // With true as the third argument the fault stays, so both seeks fail. The last argument chooses
  // the system code in place of the default for that kind of call.
  kxp::FailNth(kxp::FaultOp::kSeek, 1, true, kxp::kErrSeek);
  uint64_t pos;
  EXPECT_FALSE(f.Seek(0, 0, &pos, &err));
  EXPECT_FALSE(f.Seek(0, 0, &pos, &err));
  EXPECT_EQ(err.cause, kxp::kCauseBadSeek);
  f.Close(nullptr);

  kxp::FailNth(kxp::FaultOp::kOpen, 1);
  File g;
  EXPECT_FALSE(g.Open(path, kRead | kDenyNone, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_TRUE(g.Open(path, kRead | kDenyNone, nullptr));
  g.Close(nullptr);
  // The failed write left neither a byte nor a gap between "1" and "3".
  EXPECT_EQ(kxtest::ReadFile(path), "13");

  kxp::ResetFaults();
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kWrite), 0u);
}

// --- Across processes --------------------------------------------------------

// Opens args[0] with flags args[1] (hex), reports through the file args[2]
// and holds the file until args[3] exists (at most 30 s).
KX_CHILD_MODE(hold_file) {
  // The exit code tells the parent what happened: 100 for missing arguments, 101 when the ready
  // file could not be written, 2 when the open was refused, 0 after a normal hold.
  if (args.size() < 4) return 100;
  File f;
  uint32_t flags = static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 16));
  bool opened = f.Open(args[0], flags, nullptr);
  // Written for a refused open as well, so the parent stops waiting at once instead of after its
  // full 30 seconds.
  if (!kxtest::WriteFile(args[2], opened ? "open" : "fail")) return 101;
  if (!opened) return 2;
  for (int i = 0; i < 3000 && !kxtest::FileExists(args[3]); ++i) kxp::SleepMs(10);
  return 0;
}

// Looks after one child at a time. After StartHolder, even when it returned false, a test ends the
// child through Release or reaps it itself and clears child_; TearDown deals with whatever an
// early failure left running.
class CrossProcessSharing : public FileTest {
 protected:
  // Starts a child holding the file; true when it holds it.
  bool StartHolder(const std::string& path, uint32_t flags) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    // New names for each child: a marker left by the one before would make this one look ready, or
    // released, too early.
    ready_ = dir_.Path("ready" + std::to_string(++n_));
    release_ = dir_.Path("release" + std::to_string(n_));
    child_ = kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=hold_file", path, hex, ready_, release_});
    if (!child_) return false;
    for (int i = 0; i < 3000 && !kxtest::FileExists(ready_); ++i) kxp::SleepMs(10);
    // The ready file can exist a moment before its text is in it, and reading it too early would
    // look like a refused open.
    kxp::SleepMs(20);
    return kxtest::ReadFile(ready_) == "open";
  }
  int Release() {
    // The file's existence is the signal; its content does not matter. The returned code stays -1
    // when the child does not end in time.
    kxtest::WriteFile(release_, "");
    int code = -1;
    EXPECT_TRUE(kxp::WaitProcess(child_, 30000, &code));
    kxp::CloseProcess(child_);
    child_ = nullptr;
    return code;
  }
  void TearDown() override {
    if (child_) {
      kxp::KillProcess(child_);
      kxp::WaitProcess(child_, 30000, nullptr);
      kxp::CloseProcess(child_);
    }
    FileTest::TearDown();
  }
  kxp::ProcessHandle child_ = nullptr;
  std::string ready_, release_;
  int n_ = 0;
};

TEST_F(CrossProcessSharing, DenyWriteInAnotherProcess) {
  std::string path = Make("x.db", "data");
  ASSERT_TRUE(StartHolder(path, kRead | kDenyWrite));
  File f;
  FileError err;
  EXPECT_FALSE(f.Open(path, kReadWrite | kDenyNone, &err));
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  EXPECT_TRUE(f.Open(path, kRead | kDenyWrite, nullptr));
  f.Close(nullptr);
  EXPECT_EQ(Release(), 0);
  // The exit of the child has been waited for, so its share mode can no longer stand in the way.
  EXPECT_TRUE(f.Open(path, kReadWrite | kDenyNone, nullptr));
}

TEST_F(CrossProcessSharing, ExclusiveDeniesEveryOpenAndTheReverseCheckHolds) {
  std::string path = Make("x.db", "data");
  ASSERT_TRUE(StartHolder(path, kReadWrite | kExclusive));
  for (uint32_t flags : {kRead | kDenyNone, kWrite | kDenyNone, kReadWrite | kDenyNone}) {
    File f;
    FileError err;
    EXPECT_FALSE(f.Open(path, flags, &err)) << flags;
    EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  }
  EXPECT_EQ(Release(), 0);

  ASSERT_TRUE(StartHolder(path, kReadWrite | kDenyNone));
  File f;
  FileError err;
  // Denying write would contradict the access the child already holds, so the newcomer is refused
  // although the child itself denies nothing.
  EXPECT_FALSE(f.Open(path, kRead | kDenyWrite, &err));  // it already writes
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  EXPECT_TRUE(f.Open(path, kReadWrite | kDenyNone, nullptr));
  f.Close(nullptr);
  EXPECT_EQ(Release(), 0);
}

TEST_F(CrossProcessSharing, ChildRefusedWhileParentHolds) {
  std::string path = Make("x.db", "data");
  File f;
  ASSERT_TRUE(f.Open(path, kRead | kDenyWrite, nullptr));
  EXPECT_FALSE(StartHolder(path, kReadWrite | kDenyNone));
  // The child ran and ended with 2, its code for a refused open, and still has to be collected
  // before another one is started.
  EXPECT_EQ(Release(), 2);
  f.Close(nullptr);
  EXPECT_TRUE(StartHolder(path, kReadWrite | kDenyNone));
  EXPECT_EQ(Release(), 0);
}

TEST_F(CrossProcessSharing, AKilledHolderLeavesNoSharingBehind) {
  std::string path = Make("x.db", "data");
  ASSERT_TRUE(StartHolder(path, kReadWrite | kExclusive));
  // A killed child never reaches its own close, so the share mode has to disappear with the
  // process.
  ASSERT_TRUE(kxp::KillProcess(child_));
  ASSERT_TRUE(kxp::WaitProcess(child_, 30000, nullptr));
  kxp::CloseProcess(child_);
  // Cleared so that TearDown does not kill and close the same handle again.
  child_ = nullptr;
  File f;
  EXPECT_TRUE(f.Open(path, kReadWrite | kExclusive, nullptr));
}

}  // namespace
