/*
 * Tests KX_File and the kx:: file helpers on real files in a temporary folder, with injected
 * faults standing in for system failures. The fixture writes a 2000-byte pattern file, and the
 * tests then compare return values, the stored error, the captured trace lines and the drive-lock
 * calls. Fault counters show whether an operation reached the system at all, which a return value
 * cannot. They are process-wide state, so they are reset around each test and again wherever a
 * count must start from zero. Further tests pin the path lengths at which names are refused and
 * the table layout through which a drive lock is called.
 */
#include "base/kx_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <typeinfo>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/case_names.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// Records every drive-lock call as "R1:Z" / "W0:Z".
class RecordingLock : public KX_DriveLock {
 public:
  int LockForRead(const char* drive, int on) override {
    calls.push_back(std::string("R") + (on ? "1" : "0") + ":" + drive);
    return 1;
  }
  int LockForWrite(const char* drive, int on) override {
    calls.push_back(std::string("W") + (on ? "1" : "0") + ":" + drive);
    return 1;
  }
  // Kept in call order and cleared by the tests before each access, so comparing the whole list
  // catches a missing release, a doubled lock and a wrong side alike.
  std::vector<std::string> calls;
};

// The letter at offset i is 'a' + i % 26, so the content tells where a read began: offsets 0 and
// 26 both start "abcdefgh".
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class KxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are not tied to a test object, so one left armed by an earlier test would otherwise
    // hit the file written here.
    kxp::ResetFaults();
    path_ = dir_.Path("data.bin");
    ASSERT_TRUE(kxtest::WriteFile(path_, Pattern(2000)));
  }
  void TearDown() override { kxp::ResetFaults(); }

  kxtest::TempDir dir_;
  std::string path_;
  // Declared last and therefore destroyed first, before the temporary folder goes.
  kxtest::TraceCapture traces_;
};

TEST_F(KxFileTest, ConstructionAndFailedOpen) {
  KX_File f;
  EXPECT_EQ(f.lastError, 0);
  EXPECT_EQ(f.driveLock, nullptr);
  EXPECT_TRUE(f.drive.empty());
  EXPECT_EQ(f.openError.cause, 0);
  // Before any failure the system error is -1 while the cause is 0, so the two fields have
  // different "nothing yet" values.
  EXPECT_EQ(f.openError.osError, -1);

  // The cast picks the narrow overload; a bare nullptr would fit both Open forms.
  EXPECT_EQ(f.Open(static_cast<const char*>(nullptr), KX_File::modeRead), 0);
  EXPECT_EQ(f.Open(static_cast<const wchar_t*>(nullptr), KX_File::modeRead, nullptr), 0);
  EXPECT_EQ(f.Open(dir_.Path("missing.db").c_str(), KX_File::modeRead | KX_File::typeBinary), 0);
  EXPECT_EQ(f.openError.cause, kxp::kCauseFileNotFound);
  EXPECT_EQ(f.openError.osError, kxp::kErrFileNotFound);
  EXPECT_FALSE(f.IsOpen());
  // A failed open is reported by result; the caller traces it.
  EXPECT_TRUE(traces_.Lines().empty());

  // Closed: everything answers 0 or empty, and no drive lock is called.
  char buf[4];
  // Starts at 7 so that the 0 below proves ReadBuf writes the count even when the file is closed.
  unsigned got = 7;
  EXPECT_EQ(f.ReadBuf(buf, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.WriteBuf("x", 1), 0);
  EXPECT_EQ(f.Seek(10, KX_File::fromBegin), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetPosition(), 0u);
  EXPECT_EQ(f.SeekToEnd(), 0u);
  EXPECT_EQ(f.GetFileName(), "");
  EXPECT_EQ(f.GetFilePath(), "");
  f.Close();
  EXPECT_TRUE(traces_.Lines().empty());
}

TEST_F(KxFileTest, OpenFormsNamesAndDrive) {
  // Declared outside the block because KX_File keeps only the pointer: the lock has to outlive
  // each file that uses it.
  RecordingLock lock;
  {
    KX_File f;
    ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone, &lock), 1);
    EXPECT_EQ(f.driveLock, &lock);
    EXPECT_EQ(f.drive, "Z");
    EXPECT_EQ(f.GetFileName(), "data.bin");
    EXPECT_EQ(f.GetFileTitle(), "data");
    EXPECT_EQ(f.GetFilePath(), path_);
    EXPECT_TRUE(lock.calls.empty());  // the open is not bracketed
  }
  // Widens byte by byte, which is right only while the temporary path is plain ASCII.
  std::wstring wide(path_.begin(), path_.end());
  KX_File w;
  ASSERT_EQ(w.Open(wide.c_str(), KX_File::modeRead | KX_File::shareDenyNone, &lock), 1);
  EXPECT_EQ(w.drive, "Z");
  EXPECT_EQ(w.GetLength(), 2000u);
  w.Close();
  EXPECT_FALSE(w.IsOpen());
  KX_File plain(&lock);
  // Opening without a lock argument keeps the one given to the constructor instead of clearing it.
  ASSERT_EQ(plain.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone), 1);
  EXPECT_EQ(plain.driveLock, &lock);  // from the constructor
}

// Each public access has to produce one "on" and one "off" call on the right side. Calls built on
// other calls, such as a read that demands the full length, must not lock a second time, and seeks
// that need no system call still take the lock.
TEST_F(KxFileTest, EveryAccessTakesTheDriveLockExactlyOnce) {
  RecordingLock lock;
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeReadWrite | KX_File::shareDenyNone, &lock), 1);
  char buf[16];
  unsigned got = 0;
  struct Step {
    const char* what;
    std::function<void()> run;
    // "R" expands to the expected pair R1:Z, R0:Z and "W" to W1:Z, W0:Z. Seeks and length queries
    // count as reads even on a file opened for writing.
    const char* side;
  } steps[] = {
      {"ReadBuf", [&] { f.ReadBuf(buf, 16, &got); }, "R"},
      {"Read", [&] { f.Read(buf, 16); }, "R"},
      {"ReadExact", [&] { f.ReadExact(buf, 16); }, "R"},
      {"Seek begin", [&] { f.Seek(100, KX_File::fromBegin); }, "R"},
      {"Seek to here", [&] { f.Seek(100, KX_File::fromBegin); }, "R"},
      {"Seek current 0", [&] { f.Seek(0, KX_File::fromCurrent); }, "R"},
      {"Seek end", [&] { f.Seek(-5, KX_File::fromEnd); }, "R"},
      {"SeekToBegin", [&] { f.SeekToBegin(); }, "R"},
      {"SeekToEnd", [&] { f.SeekToEnd(); }, "R"},
      {"GetLength", [&] { f.GetLength(); }, "R"},
      {"GetPosition", [&] { f.GetPosition(); }, "R"},
      {"WriteBuf", [&] { f.WriteBuf("zz", 2); }, "W"},
      {"Write", [&] { f.Write("zz", 2); }, "W"},
  };
  for (const Step& s : steps) {
    lock.calls.clear();
    s.run();
    EXPECT_EQ(lock.calls, (std::vector<std::string>{std::string(s.side) + "1:Z", std::string(s.side) + "0:Z"}))
        << s.what;
  }
  // Released also when the access fails.
  kxp::FailNth(kxp::FaultOp::kRead, 1);
  lock.calls.clear();
  EXPECT_EQ(f.ReadBuf(buf, 16, &got), 0);
  EXPECT_EQ(lock.calls, (std::vector<std::string>{"R1:Z", "R0:Z"}));
  // The fault hits the next write only, so the access fails after the lock was taken and the
  // release must still follow.
  kxp::FailNth(kxp::FaultOp::kWrite, 1);
  lock.calls.clear();
  EXPECT_EQ(f.WriteBuf("q", 1), 0);
  EXPECT_EQ(lock.calls, (std::vector<std::string>{"W1:Z", "W0:Z"}));
  kxp::FailNth(kxp::FaultOp::kSeek, 1);
  lock.calls.clear();
  EXPECT_EQ(f.Seek(3, KX_File::fromEnd), 0u);
  EXPECT_EQ(lock.calls, (std::vector<std::string>{"R1:Z", "R0:Z"}));
  // Nothing to read or write: no access, no lock.
  lock.calls.clear();
  EXPECT_EQ(f.ReadBuf(nullptr, 16, &got), 0);
  EXPECT_EQ(f.WriteBuf(buf, 0), 0);
  EXPECT_TRUE(lock.calls.empty());
}

// One seek and its expected effect: the file is first placed at start, then Seek(offset, origin)
// must return answer. sysOffset and sysOrigin describe the call that should reach the system, and
// they are compared only when reachesSystem is true.
struct SeekCase {
  uint64_t start;
  int64_t offset;
  unsigned origin;
  uint64_t answer;
  bool reachesSystem;
  int64_t sysOffset;
  int sysOrigin;
};

class KxFileSeekTest : public KxFileTest, public ::testing::WithParamInterface<SeekCase> {};

// An absolute target becomes a relative move when it lies ahead, or when the way back is no longer
// than the target itself. From 1000, target 600 is 400 back and is sent as -400 from the current
// position; target 500 is a tie and is still relative; target 400 would be 600 back, so it stays
// absolute. A target equal to the current position makes no call.
TEST_P(KxFileSeekTest, SeekFromTheBeginningIsRewritten) {
  const SeekCase& c = GetParam();
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone), 1);
  ASSERT_EQ(f.Seek(static_cast<int64_t>(c.start), KX_File::fromBegin), c.start);
  // Forgets the seek that set the starting position; without this the count and the last recorded
  // seek would include it.
  kxp::ResetFaults();
  EXPECT_EQ(f.Seek(c.offset, c.origin), c.answer);
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kSeek), c.reachesSystem ? 1u : 0u);
  int64_t offset = 0;
  int origin = -1;
  // Answers false when no seek has reached the system since the reset, so it has to agree with the
  // call count.
  EXPECT_EQ(kxp::LastSeek(&offset, &origin), c.reachesSystem);
  if (c.reachesSystem) {
    EXPECT_EQ(offset, c.sysOffset);
    EXPECT_EQ(origin, c.sysOrigin);
  }
  EXPECT_EQ(f.GetPosition(), c.answer);
}

// Test names may not contain a minus sign, so a negative offset is written as "Back" and its size:
// start 1000, offset -10, origin 2 becomes At1000_FromEndBack10. The names must also be unique
// within the suite.
std::string SeekCaseName(const ::testing::TestParamInfo<SeekCase>& info) {
  const SeekCase& c = info.param;
  const char* const kOrigins[] = {"FromStart", "FromHere", "FromEnd"};
  std::string offset = c.offset < 0 ? "Back" + std::to_string(-c.offset) : std::to_string(c.offset);
  return "At" + std::to_string(c.start) + "_" + kOrigins[c.origin % 3] + offset;
}

INSTANTIATE_TEST_SUITE_P(Cases, KxFileSeekTest,
                         ::testing::Values(SeekCase{1000, 1000, 0, 1000, false, 0, 0},   // to here: no call
                                           SeekCase{1000, 600, 0, 600, true, -400, 1},   // back by less
                                           SeekCase{1000, 500, 0, 500, true, -500, 1},   // back by exactly
                                           SeekCase{1000, 400, 0, 400, true, 400, 0},    // stays absolute
                                           SeekCase{1000, 1500, 0, 1500, true, 500, 1},  // ahead
                                           SeekCase{0, 0, 0, 0, false, 0, 0},
                                           SeekCase{1000, 0, 1, 1000, false, 0, 0},  // relative 0
                                           SeekCase{1000, -10, 1, 990, true, -10, 1},
                                           SeekCase{1000, -10, 2, 1990, true, -10, 2}),
                         SeekCaseName);

TEST_F(KxFileTest, SeekAndReadOnlyWhereExpected) {
  RecordingLock lock;
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone, &lock), 1);
  char buf[8];
  // The filler shows whether the buffer was touched: it has to survive a call that stops before
  // the read.
  std::memset(buf, '#', sizeof buf);
  // From the end of a 2000-byte file, -10 lands at 1990, not at the 2990
  // a longer file would give.
  EXPECT_EQ(f.SeekAndRead(-10, 2990, KX_File::fromEnd, 8, buf), 0);
  EXPECT_EQ(std::string(buf, 8), "########");
  EXPECT_EQ(lock.calls, (std::vector<std::string>{"R1:Z", "R0:Z"}));  // the seek only
  // Offset 26 is where the alphabet starts over in the pattern, so the read returns "abcdefgh".
  EXPECT_EQ(f.SeekAndRead(26, 26, KX_File::fromBegin, 8, buf), 1);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  // A failed seek never reads, even where 0 was expected.
  kxp::FailNth(kxp::FaultOp::kSeek, 1);
  std::memset(buf, '#', sizeof buf);
  // Seek answers 0 on failure, which is also a valid position. With 0 as the expected position,
  // comparing the answer alone would take the failure for a match and read.
  EXPECT_EQ(f.SeekAndRead(0, 0, KX_File::fromEnd, 8, buf), 0);
  EXPECT_EQ(std::string(buf, 8), "########");
  EXPECT_TRUE(traces_.Contains("$$$ [ 235-KX_File ] Seek - Fail !\n"));
}

TEST_F(KxFileTest, SeekAndWriteOnlyWhereExpected) {
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeReadWrite | KX_File::shareDenyNone), 1);
  // One byte before the end is 1999, not 5000, so nothing is written.
  EXPECT_EQ(f.SeekAndWrite(-1, 5000, KX_File::fromEnd, 3, "XYZ"), 0);
  // Bytes 4 to 6, "efg", become "XYZ", and the "h" at 7 stays. The size check below shows that the
  // refused write did not extend the file.
  EXPECT_EQ(f.SeekAndWrite(4, 4, KX_File::fromBegin, 3, "XYZ"), 1);
  f.Close();
  EXPECT_EQ(kxtest::ReadFile(path_).substr(0, 8), "abcdXYZh");
  EXPECT_EQ(kxtest::ReadFile(path_).size(), 2000u);
}

TEST_F(KxFileTest, ReadExactNearTheEnd) {
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone), 1);
  char buf[20];
  ASSERT_EQ(f.Seek(1990, KX_File::fromBegin), 1990u);
  // Only 10 bytes are left from 1990, so asking for exactly 20 fails, while ReadBuf below succeeds
  // and reports 10.
  EXPECT_EQ(f.ReadExact(buf, 20), 0);
  // The position is set again because the short read above may have moved it.
  ASSERT_EQ(f.Seek(1990, KX_File::fromBegin), 1990u);
  unsigned got = 0;
  EXPECT_EQ(f.ReadBuf(buf, 20, &got), 1);
  EXPECT_EQ(got, 10u);
  // At the end of the file ReadBuf answers 0 as it does for an error. What tells them apart is the
  // trace, which stays empty here.
  EXPECT_EQ(f.ReadBuf(buf, 20, &got), 0);  // at the end
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.Read(buf, 20), 0u);
  ASSERT_EQ(f.Seek(1980, KX_File::fromBegin), 1980u);
  // From 1980 the 20 bytes end exactly at 2000, the longest request that still succeeds there.
  EXPECT_EQ(f.ReadExact(buf, 20), 1);
  EXPECT_TRUE(traces_.Lines().empty());  // a short read is no failure
}

TEST_F(KxFileTest, FailuresTraceTheirLines) {
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeRead | KX_File::shareDenyNone), 1);
  EXPECT_EQ(f.WriteBuf("x", 1), 0);  // opened for reading
  EXPECT_EQ(f.lastError, kxp::kCauseAccessDenied);
  char buf[4];
  kxp::FailNth(kxp::FaultOp::kRead, 1);
  EXPECT_EQ(f.Read(buf, 4), 0u);
  // The third argument keeps the fault on, so all three seeks below fail, not just the first.
  kxp::FailNth(kxp::FaultOp::kSeek, 1, true);
  f.SeekToBegin();
  EXPECT_EQ(f.SeekToEnd(), 0u);
  // The offset must not be 0: a relative move of 0 never reaches the system and so could not fail.
  EXPECT_EQ(f.Seek(7, KX_File::fromCurrent), 0u);
  // A failed Read is reported under ReadBuf's name, and only the write line carries an error
  // number.
  EXPECT_EQ(traces_.Lines(), (std::vector<std::string>{
                                 "$$$ [ 235-KX_File ] WriteBuf - Fail ! ( Err : 5 )\n",
                                 "$$$ [ 235-KX_File ] ReadBuf - Fail !\n",
                                 "$$$ [ 235-KX_File ] SeekToBegin - Fail !\n",
                                 "$$$ [ 235-KX_File ] SeekToEnd - Fail !\n",
                                 "$$$ [ 235-KX_File ] Seek - Fail !\n",
                             }));
  kxp::ResetFaults();

  KX_File w;
  ASSERT_EQ(w.Open(dir_.Path("w.db").c_str(), KX_File::modeWrite | KX_File::modeCreate), 1);
  kxp::FailNth(kxp::FaultOp::kWrite, 1);
  traces_.Clear();
  EXPECT_EQ(w.WriteBuf("abc", 3), 0);
  // An injected write failure is reported as a full disk, the 13 in the trace line, unlike the 5
  // that a file opened for reading gives.
  EXPECT_EQ(w.lastError, kxp::kCauseDiskFull);
  EXPECT_EQ(w.WriteBuf("abc", 3), 1);
  EXPECT_EQ(w.lastError, kxp::kCauseDiskFull);  // kept until the next failure
  EXPECT_EQ(traces_.Lines(), (std::vector<std::string>{"$$$ [ 235-KX_File ] WriteBuf - Fail ! ( Err : 13 )\n"}));
}

TEST_F(KxFileTest, StatusHelpers) {
  KX_FileStatus st;
  ASSERT_EQ(kx::GetStatus(path_.c_str(), st), 1);
  EXPECT_EQ(st.size, 2000u);
  EXPECT_EQ(st.fullName, path_);
  EXPECT_NE(st.creationTime.year, 0);
  EXPECT_EQ(kx::GetStatus(dir_.Path("none").c_str(), st), 0);
  EXPECT_EQ(kx::GetStatus(nullptr, st), 0);
  EXPECT_TRUE(traces_.Lines().empty());

  KX_FileStatus set;
  // Filled by position: the first value is the year and the fifth the hour, which are the two
  // fields read back below.
  set.modificationTime = {2019, 12, 0, 31, 23, 0, 0, 0};
  set.attributes = kxp::kAttrArchive | kxp::kAttrSystem;
  EXPECT_EQ(kx::SetStatus(path_.c_str(), set), 1);
  ASSERT_EQ(kx::GetStatus(path_.c_str(), st), 1);
  EXPECT_EQ(st.modificationTime.year, 2019);
  EXPECT_EQ(st.modificationTime.hour, 23);
  EXPECT_EQ(st.attributes, kxp::kAttrArchive | kxp::kAttrSystem);
  EXPECT_EQ(kx::SetStatus(dir_.Path("none").c_str(), set), 0);
  EXPECT_EQ(kx::SetStatus(nullptr, set), 0);
  // The missing file leaves a line, but the null name is turned down silently. GetStatus stays
  // silent for both.
  EXPECT_EQ(traces_.Lines(), (std::vector<std::string>{"$$$ [ 235-KX_File ] SetStatus - Fail ! ( Err : 2 )\n"}));

  // 0xFFFFFFFF is the Windows answer for "no attributes", so it must not be tested as a set of
  // flags, where each bit would appear set.
  EXPECT_EQ(kx::GetFileAttributesA(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(kx::GetFileAttributesA(dir_.Path("none").c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(kx::SetFileAttributesA(path_.c_str(), kxp::kAttrReadOnly | kxp::kAttrArchive), 1);
  EXPECT_EQ(kx::GetFileAttributesA(path_.c_str()), kxp::kAttrReadOnly | kxp::kAttrArchive);
  EXPECT_EQ(kx::SetFileAttributesA(dir_.Path("none").c_str(), kxp::kAttrNormal), 0);
  kx::FileAttributeData data;
  ASSERT_EQ(kx::GetFileAttributesExA(path_.c_str(), &data), 1);
  EXPECT_EQ(data.size, 2000u);
  EXPECT_EQ(data.attributes, kxp::kAttrReadOnly | kxp::kAttrArchive);
  // Still the year written through SetStatus: changing the attributes leaves the modification time
  // alone.
  EXPECT_EQ(data.lastWriteTime.year, 2019);
  EXPECT_EQ(kx::GetFileAttributesExA(dir_.Path("none").c_str(), &data), 0);
}

TEST_F(KxFileTest, DeleteFileFallsBackToThePlainDelete) {
  // The shell refuses (first delete call); the plain delete then succeeds.
  kxp::FailNth(kxp::FaultOp::kDelete, 1);
  EXPECT_EQ(kx::DeleteFile(path_.c_str()), 1);
  EXPECT_FALSE(kxtest::FileExists(path_));
  // The refused shell attempt and the plain delete each count as one delete operation, hence 2.
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kDelete), 2u);

  std::string kept = dir_.Path("kept.db");
  ASSERT_TRUE(kxtest::WriteFile(kept, "k"));
  // With the fault kept on, the shell and the plain delete both fail, so the answer is 0 and the
  // file has to remain.
  kxp::FailNth(kxp::FaultOp::kDelete, 1, true);
  std::wstring wide(kept.begin(), kept.end());
  EXPECT_EQ(kx::DeleteFile(wide.c_str()), 0);
  EXPECT_TRUE(kxtest::FileExists(kept));
  // Also sets the count back to zero, which the check for a single delete further down relies on.
  kxp::ResetFaults();

  // Without faults the shell takes the file at once, and whole folders.
  EXPECT_EQ(kx::DeleteFile(kept.c_str()), 1);
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kDelete), 1u);
  std::string folder = dir_.MakeFolder("old\\deep");
  ASSERT_TRUE(kxtest::WriteFile(folder + "x.avi", "x"));
  // The folder still holds a subfolder with a file in it, so success here means the whole tree was
  // removed.
  EXPECT_EQ(kx::DeleteFile(dir_.Path("old").c_str()), 1);
  EXPECT_FALSE(kxtest::FileExists(dir_.Path("old")));
  EXPECT_EQ(kx::DeleteFile(dir_.Path("never.db").c_str()), 0);
  EXPECT_EQ(kx::DeleteFile(static_cast<const char*>(nullptr)), 0);
  // Even the delete refused at both stages leaves no line here; names too long for the buffer are
  // the ones that trace, as the next tests show.
  EXPECT_TRUE(traces_.Lines().empty());
}

// The folder must end in a backslash because "*" is appended directly. A set makes the comparison
// independent of the order in which the search returns names.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const kxp::FindEntry& e : kxp::FindFiles(folder + "*"))
    if (e.name != "." && e.name != "..") names.insert(e.name);
  return names;
}

TEST_F(KxFileTest, DeleteFileRefusesANameCutByItsBuffer) {
  // A 258-character path of a folder that holds a database.
  std::string folder = kxtest::PaddedName(dir_.path(), "victim", 258);
  // Created under its short path, while `folder` spells the same place in 258 characters.
  std::string victim = dir_.MakeFolder(kxtest::LastComponent(folder));
  std::string keep = victim + "keep.db";
  ASSERT_TRUE(kxtest::WriteFile(keep, "records"));
  // The clip name names a file inside that folder; cut to the first 258
  // characters it names the folder, which the shell would take whole.
  std::string clip = folder + "\\" + std::string(60, 'x') + ".avi";
  std::wstring wideClip(clip.begin(), clip.end());
  // The name is now 258 + 1 + 60 + 4 = 323 characters. Resetting here makes the delete count at
  // the end cover just the two calls below.
  kxp::ResetFaults();
  EXPECT_EQ(kx::DeleteFile(clip.c_str()), 0);
  EXPECT_EQ(kx::DeleteFile(wideClip.c_str()), 0);
  EXPECT_EQ(kxtest::ReadFile(keep), "records");
  // The folder must still hold exactly its one file; a cut name handed to the shell would have
  // taken the folder and the database with it.
  EXPECT_EQ(Entries(victim), (std::set<std::string>{"keep.db"}));
  // Two calls fail but one line is expected: the narrow form reports the overlong name, the wide
  // form fails without a trace.
  EXPECT_EQ(traces_.Count("$$$ [ 235-KX_File ] SHFileOperationW or DeleteFileW - Fail !\n"), 1);
  // The narrow name never reached a deletion; the wide one was tried as
  // given and found nothing.
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kDelete), 2u);
}

TEST_F(KxFileTest, DeleteFileTakesNamesUpToTheBufferWhole) {
  // The narrow name goes through a 260-character buffer that keeps a second
  // terminator: 258 characters fit, 259 do not.
  struct Case {
    size_t length;
    bool fits;
  };
  // The limit sits between 258 and 259: 258 characters plus two terminators fill the 260-character
  // buffer, and one more no longer fits. The lengths beyond show that refusal continues past the
  // edge.
  const Case cases[] = {{200, true}, {258, true}, {259, false}, {260, false}, {400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name = kxtest::PaddedName(dir_.path(), "clip.avi", c.length);
    // The short path of the same file, used to create and check it without depending on the long
    // spelling.
    std::string real = dir_.Path(kxtest::LastComponent(name));
    ASSERT_TRUE(kxtest::WriteFile(real, "clip"));
    traces_.Clear();
    EXPECT_EQ(kx::DeleteFile(name.c_str()), c.fits ? 1 : 0);
    EXPECT_EQ(kxtest::FileExists(real), !c.fits);
    EXPECT_EQ(traces_.Lines(),
              c.fits ? std::vector<std::string>{}
                     : std::vector<std::string>{"$$$ [ 235-KX_File ] SHFileOperationW or DeleteFileW - Fail !\n"});
    // Removes the file a refused name left behind, so the next case can start anew. Where the name
    // fitted the file is already gone, so the result is ignored.
    kxp::PlainDelete(real, nullptr);
  }
}

TEST_F(KxFileTest, WideOpenRefusesANameCutByItsBuffer) {
  // The wide name is converted into 260 bytes: 259 characters fit.
  struct Case {
    size_t length;
    std::string file;
    bool fits;
  };
  // Cut to 259 bytes, each overlong name still names a file to create.
  const Case cases[] = {{259, "new.db", true}, {260, "new.db", false}, {330, std::string(100, 'x') + ".db", false}};
  std::string folder = dir_.MakeFolder("made");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name = kxtest::PaddedName(folder, c.file, c.length);
    std::wstring wide(name.begin(), name.end());
    traces_.Clear();
    {
      // The inner block closes the file before the folder is listed and the file is deleted.
      KX_File f;
      EXPECT_EQ(f.Open(wide.c_str(), KX_File::modeReadWrite | KX_File::modeCreate | KX_File::typeBinary, nullptr),
                c.fits ? 1 : 0);
      EXPECT_EQ(f.IsOpen(), c.fits);
      if (!c.fits) {
        // A refused name is reported as if the system had rejected it, so callers get a cause and
        // an error code although no open was tried with the cut name.
        EXPECT_EQ(f.openError.cause, kxp::kCauseBadPath);
        EXPECT_EQ(f.openError.osError, kxp::kErrFilenameTooLong);
      }
    }
    std::string made = kxtest::LastComponent(name);
    // Comparing the whole listing, not just the intended name, would reveal a file created under a
    // shortened one.
    EXPECT_EQ(Entries(folder), c.fits ? std::set<std::string>{made} : std::set<std::string>{});
    EXPECT_EQ(traces_.Lines(), c.fits ? std::vector<std::string>{}
                                      : std::vector<std::string>{"$$$ [ 235-KX_File ] Open - Fail !\n"});
    if (c.fits) kxp::PlainDelete(folder + made, nullptr);
  }
}

TEST_F(KxFileTest, FileIsExistSearches) {
  EXPECT_EQ(kx::FileIsExist(path_.c_str()), 1);
  // The pattern is upper case and the file is data.bin, so matching ignores case as Windows
  // searches do.
  EXPECT_EQ(kx::FileIsExist(dir_.Path("*.BIN").c_str()), 1);
  EXPECT_EQ(kx::FileIsExist(dir_.Path("d?ta.*").c_str()), 1);
  EXPECT_EQ(kx::FileIsExist(dir_.Path("*.db").c_str()), 0);
  // A pattern in a folder that does not exist counts as no match, not as a separate error.
  EXPECT_EQ(kx::FileIsExist(dir_.Path("nofolder\\*").c_str()), 0);
  EXPECT_EQ(kx::FileIsExist(nullptr), 0);
}

// With a second argument of 1 the current folder is put back after the probe; with 0 the process
// stays in the probed folder. In both cases the buffer receives the folder that was current
// before.
TEST_F(KxFileTest, ProbeFolder) {
  std::string start = kxp::GetCurrentFolder();
  std::string target = dir_.MakeFolder("probe");
  char previous[512];
  EXPECT_EQ(kx::ProbeFolder(target.c_str(), 1, sizeof previous, previous), 1);
  EXPECT_EQ(std::string(previous), start);
  EXPECT_EQ(kxp::GetCurrentFolder(), start);

  // Four bytes hold three characters and the terminator. The earlier folder is cut to fit, and it
  // is delivered even though the probed folder is missing.
  char small[4];
  EXPECT_EQ(kx::ProbeFolder(dir_.Path("none").c_str(), 1, sizeof small, small), 0);
  EXPECT_EQ(std::string(small), start.substr(0, 3));
  EXPECT_EQ(kx::ProbeFolder("", 1, sizeof previous, previous), 0);

  EXPECT_EQ(kx::ProbeFolder(target.c_str(), 0, sizeof previous, previous), 1);
  // GetCurrentFolder gives no trailing backslash while target has one, so one is added before the
  // two are compared.
  EXPECT_EQ(kxp::FullPath(kxp::GetCurrentFolder() + "\\"), target);
  // The current folder belongs to the whole process. Later tests would run from the temporary
  // folder, and Windows does not remove a folder that is still current.
  ASSERT_TRUE(kxp::SetCurrentFolder(start, nullptr));
}

// The drive lock as a caller built with another compiler hands it over: an
// object whose first word points at a table of plain functions.
#if defined(__i386__)
#define KX_THISCALL __attribute__((thiscall))
#else
#define KX_THISCALL
#endif

struct RawLock {
  // Must remain the first member: a virtual call reads the table address from the object's first
  // word.
  void* const* vtable;
  int readOn, readOff, writeOn, writeOff;
  char lastDrive;
};

// Fills the slots that the tested accesses must not use; a call landing here would leave the
// counters unchanged.
int KX_THISCALL RawOther(RawLock*) { return 0; }
// self takes the place of the implicit this. On 32-bit x86 the thiscall convention passes it in a
// register, so a plain function needs the attribute to receive it correctly.
int KX_THISCALL RawRead(RawLock* self, const char* drive, int on) {
  (on ? self->readOn : self->readOff)++;
  self->lastDrive = drive[0];
  return 1;
}
int KX_THISCALL RawWrite(RawLock* self, const char* drive, int on) {
  (on ? self->writeOn : self->writeOff)++;
  self->lastDrive = drive[0];
  return 1;
}

// Pins the order of the virtual functions in KX_DriveLock. Adding one ahead of the two lock
// functions, or swapping them, would send calls to the wrong entry for callers that were built
// separately.
TEST_F(KxFileTest, DriveLockIsCalledThroughTheFifthAndSixthSlots) {
  // Offset to top and type information precede the slots, as in any table
  // of this ABI; the sanitizers' type checks read them.
  static void* const table[] = {nullptr,
                                const_cast<std::type_info*>(&typeid(RecordingLock)),
                                reinterpret_cast<void*>(&RawOther),
                                reinterpret_cast<void*>(&RawOther),
                                reinterpret_cast<void*>(&RawOther),
                                reinterpret_cast<void*>(&RawOther),
                                reinterpret_cast<void*>(&RawRead),
                                reinterpret_cast<void*>(&RawWrite)};
  // The object points past the two leading entries, so slot 0 is table[2]. The fifth and sixth
  // slots are then table[6] and table[7], RawRead and RawWrite.
  RawLock raw = {table + 2, 0, 0, 0, 0, 0};
  KX_File f;
  ASSERT_EQ(f.Open(path_.c_str(), KX_File::modeReadWrite | KX_File::shareDenyNone,
                   reinterpret_cast<KX_DriveLock*>(&raw)),
            1);
  char buf[4];
  f.ReadExact(buf, 4);
  f.GetLength();
  f.WriteBuf("abc", 3);
  // ReadExact and GetLength take the read side once each, and WriteBuf takes the write side once.
  // Equal on and off counts show that each lock was released.
  EXPECT_EQ(raw.readOn, 2);
  EXPECT_EQ(raw.readOff, 2);
  EXPECT_EQ(raw.writeOn, 1);
  EXPECT_EQ(raw.writeOff, 1);
  EXPECT_EQ(raw.lastDrive, 'Z');
}

}  // namespace
