/*
 * Exercises the file layer on real files in a temporary folder: attributes, status, searches,
 * deletes, copies, moves, folder trees, drive types and injected faults. Most tests share a
 * fixture that builds paths under its own folder and clears the fault state around each test.
 * Failures are read from a FileError, by general cause or by system error number, often together
 * with a check that the files involved are unchanged. Tests that alter process-wide state, such as
 * the current folder or a drive variable, reset it themselves.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace {

using kxp::FileError;

// GoogleTest builds a new fixture object for each test, so each has its own dir_ and names such as
// a.db can be used again without meeting.
class FsTest : public ::testing::Test {
 protected:
  // Armed faults live outside the fixture object. Without a reset on both sides, one left unspent
  // by a test could fail a call in the next.
  void SetUp() override { kxp::ResetFaults(); }
  void TearDown() override { kxp::ResetFaults(); }
  // A failed write is only recorded, since an ASSERT cannot be used in a function that returns a
  // value; the path is returned either way. The default content is one byte, which the search test
  // counts on when it checks the entry size.
  std::string Make(const std::string& name, const std::string& bytes = "x") {
    std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFile(path, bytes)) << name;
    return path;
  }
  // Returns names in their stored spelling. The set drops the order of the search, which has its
  // own check, and leaving out the two dot entries lets an empty folder give an empty set.
  std::set<std::string> Names(const std::string& pattern) {
    std::set<std::string> names;
    for (const kxp::FindEntry& e : kxp::FindFiles(dir_.Path(pattern)))
      if (e.name != "." && e.name != "..") names.insert(e.name);
    return names;
  }
  kxtest::TempDir dir_;
};

// The bits that mean the same on every build: wine keeps archive set on
// every file, and then never reports normal.
uint32_t Visible(uint32_t a) { return a & ~(kxp::kAttrArchive | kxp::kAttrNormal); }

// Minutes since the year 2000 of a local calendar time, for "close to now".
long Minutes(const kxp::SysTime& t) {
  // Days before each month in a common year; month must be 1 to 12, as it indexes this table. For
  // 14 July 2021, 9:30, the days are 21 * 366 + 181 + 14 = 7881, and the result is (7881 * 24 + 9)
  // * 60 + 30 = 11349210. Only the difference of two nearby times is of use.
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  long days = (t.year - 2000) * 366L + before[t.month - 1] + t.day;
  return (days * 24 + t.hour) * 60 + t.minute;
}

TEST_F(FsTest, AttributesOfNewFilesAndFolders) {
  std::string file = Make("new.db");
  // Compared exactly, without Visible: a new file has the archive bit and nothing else, while a
  // new folder has only the directory bit.
  EXPECT_EQ(kxp::GetAttributes(file, nullptr), kxp::kAttrArchive);
  std::string folder = dir_.MakeFolder("sub");
  EXPECT_EQ(kxp::GetAttributes(folder, nullptr), kxp::kAttrDirectory);
  FileError err;
  EXPECT_EQ(kxp::GetAttributes(dir_.Path("none.db"), &err), kxp::kInvalidAttributes);
  EXPECT_EQ(err.cause, kxp::kCauseFileNotFound);
  EXPECT_EQ(err.osError, kxp::kErrFileNotFound);
}

// Names reached in another case, names missing in any case, and missing
// folders on the way, each with the error the caller is given.
TEST_F(FsTest, AttributesThroughTheCaseOfNames) {
  Make("Cam01.db");
  dir_.MakeFolder("Sub");
  Make("Sub\\Clip.avi");
  // The error tells where the path broke off: a missing last name in an existing folder is
  // file-not-found, but a missing folder on the way is path-not-found. The 0 in the found rows is
  // never compared.
  struct Case {
    const char* name;
    bool found;
    int32_t osError;
  } const cases[] = {
      {"Cam01.db", true, 0},
      {"CAM01.DB", true, 0},
      {"cam01.bk", false, kxp::kErrFileNotFound},
      {"SUB\\CLIP.AVI", true, 0},
      {"sub\\clip.bk", false, kxp::kErrFileNotFound},
      {"Sub\\CLIP.AVI", true, 0},
      {"Sub\\Clip.avi", true, 0},
      {"Sub\\clip.bk", false, kxp::kErrFileNotFound},
      {"none\\clip.avi", false, kxp::kErrPathNotFound},
  };
  for (const Case& c : cases) {
    FileError err;
    const uint32_t a = kxp::GetAttributes(dir_.Path(c.name), &err);
    EXPECT_EQ(a != kxp::kInvalidAttributes, c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(err.osError, c.osError) << c.name;
    }
    // The same answer when no error is asked for.
    EXPECT_EQ(kxp::GetAttributes(dir_.Path(c.name), nullptr) != kxp::kInvalidAttributes, c.found) << c.name;
  }
}

TEST_F(FsTest, AttributesRoundTrip) {
  std::string file = Make("a.avi");
  // Each case from the one before: read-only set, kept while the system bit
  // comes, then cleared.
  const uint32_t cases[] = {kxp::kAttrReadOnly,
                            kxp::kAttrReadOnly | kxp::kAttrSystem,
                            kxp::kAttrHidden,
                            kxp::kAttrSystem | kxp::kAttrArchive,
                            kxp::kAttrReadOnly | kxp::kAttrHidden | kxp::kAttrSystem | kxp::kAttrArchive,
                            kxp::kAttrArchive};
  for (uint32_t a : cases) {
    // Setting replaces the whole set instead of adding to it. Going from read-only plus system to
    // hidden alone must drop both old bits, and it must work although the file is read-only at
    // that moment.
    ASSERT_TRUE(kxp::SetAttributes(file, a, nullptr)) << a;
    EXPECT_EQ(Visible(kxp::GetAttributes(file, nullptr)), Visible(a));
  }
  // Normal and zero both ask for no attributes. Hidden and read-only are set again in each round,
  // or the second round would have nothing left to clear.
  for (uint32_t none : {static_cast<uint32_t>(kxp::kAttrNormal), 0u}) {
    ASSERT_TRUE(kxp::SetAttributes(file, kxp::kAttrHidden | kxp::kAttrReadOnly, nullptr));
    ASSERT_TRUE(kxp::SetAttributes(file, none, nullptr));
    EXPECT_EQ(Visible(kxp::GetAttributes(file, nullptr)), 0u);
  }

  std::string folder = dir_.MakeFolder("f");
  ASSERT_TRUE(kxp::SetAttributes(folder, kxp::kAttrHidden, nullptr));
  EXPECT_EQ(kxp::GetAttributes(folder, nullptr), kxp::kAttrDirectory | kxp::kAttrHidden);
}

TEST_F(FsTest, StatusGivesSizeAttributesAndLocalTimes) {
  std::string file = Make("s.db", std::string(1234, 'q'));
  kxp::FileStatus st;
  ASSERT_TRUE(kxp::GetFileStatus(file, &st, nullptr));
  EXPECT_EQ(st.size, 1234u);
  EXPECT_EQ(st.attributes, kxp::kAttrArchive);
  kxp::SysTime now;
  kxp::GetLocalTimeNow(&now);
  // The slack allows for the minute turning between the write and the clock reading. Both sides
  // must be local time: a file time given in UTC would miss by the zone's whole offset.
  EXPECT_LE(std::labs(Minutes(st.modificationTime) - Minutes(now)), 2);
  EXPECT_LE(std::labs(Minutes(st.creationTime) - Minutes(now)), 2);

  // The creation time stays all zero, and setting the status must succeed even so.
  kxp::FileStatus set = {};
  // The third number is the day of the week, passed as 0. The read below expects 3, so the day
  // must be worked out from the date and the 0 not handed back.
  set.modificationTime = {2021, 7, 0, 14, 9, 30, 15, 0};
  set.accessTime = {2021, 7, 0, 15, 10, 0, 0, 0};
  set.attributes = kxp::kAttrReadOnly | kxp::kAttrArchive;
  ASSERT_TRUE(kxp::SetFileStatus(file, set, nullptr));
  ASSERT_TRUE(kxp::GetFileStatus(file, &st, nullptr));
  EXPECT_EQ(st.modificationTime.year, 2021);
  EXPECT_EQ(st.modificationTime.month, 7);
  EXPECT_EQ(st.modificationTime.day, 14);
  EXPECT_EQ(st.modificationTime.dayOfWeek, 3);  // a Wednesday
  EXPECT_EQ(st.modificationTime.hour, 9);
  EXPECT_EQ(st.modificationTime.minute, 30);
  EXPECT_EQ(st.modificationTime.second, 15);
  EXPECT_EQ(st.attributes, kxp::kAttrReadOnly | kxp::kAttrArchive);

  FileError err;
  EXPECT_FALSE(kxp::GetFileStatus(dir_.Path("gone\\x.db"), &st, &err));
  EXPECT_EQ(err.osError, kxp::kErrPathNotFound);
  // Month 13 is the only change to a status that was accepted above.
  set.modificationTime.month = 13;
  EXPECT_FALSE(kxp::SetFileStatus(file, set, &err));
}

TEST_F(FsTest, NamesResolveWithoutRegardToCase) {
  dir_.MakeFolder("Rec\\Cam01");
  std::string stored = Make("Rec\\Cam01\\Clip.AVI", "frames");
  // Folder and file names all differ in case from the stored ones, so each level of the path has
  // to be looked up without regard to case.
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("REC\\cam01\\clip.avi")), "frames");
  EXPECT_EQ(kxp::GetAttributes(dir_.Path("rec\\CAM01"), nullptr), kxp::kAttrDirectory);
  // A new name keeps its own spelling inside the existing folder.
  ASSERT_TRUE(kxtest::WriteFile(dir_.Path("REC\\CAM01\\New.db"), "n"));
  // Finding both files here shows that REC\CAM01 led to the existing folder. A file system that
  // tells case apart could otherwise have gained a second folder beside it.
  EXPECT_EQ(Names("Rec\\Cam01\\*"), (std::set<std::string>{"Clip.AVI", "New.db"}));
}

TEST_F(FsTest, FindMatchesWildcardsWithoutRegardToCase) {
  for (const char* n : {"CAM1.DB", "cam12.db", "Aud3.DB", "notes.txt", "README", "a.b.c", "Cam1.pk"}) Make(n);
  dir_.MakeFolder("Cam2");
  // A question mark takes one character, so cam?.db finds CAM1.DB but not cam12.db. The pattern
  // *.* also takes README, which has no dot, and the closing dot of cam1.db. is ignored. Folders
  // match like files, as Cam2 does under CAM*.
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"*.db", {"CAM1.DB", "cam12.db", "Aud3.DB"}},
      {"cam?.db", {"CAM1.DB"}},
      {"CAM*", {"CAM1.DB", "cam12.db", "Cam1.pk", "Cam2"}},
      {"*.*", {"CAM1.DB", "cam12.db", "Aud3.DB", "notes.txt", "README", "a.b.c", "Cam1.pk", "Cam2"}},
      {"README.*", {"README"}},
      {"cam1.db.", {"CAM1.DB"}},
      {"a.*.c", {"a.b.c"}},
      {"*1.*", {"CAM1.DB", "Cam1.pk"}},
      {"notes.TXT", {"notes.txt"}},
      {"x*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;

  std::vector<kxp::FindEntry> all = kxp::FindFiles(dir_.Path("*"));
  // Guards the two indexed entries and the begin() + 2 below.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].name, ".");  // a folder that is not a drive root lists itself and its parent
  EXPECT_EQ(all[1].name, "..");
  auto cam2 = std::find_if(all.begin(), all.end(), [](const kxp::FindEntry& e) { return e.name == "Cam2"; });
  ASSERT_NE(cam2, all.end());
  EXPECT_EQ(cam2->attributes & kxp::kAttrDirectory, kxp::kAttrDirectory);
  std::vector<std::string> order;
  for (const kxp::FindEntry& e : all) order.push_back(e.name);
  // The order is that of the upper-case forms, starting after the two dot entries. Folding to
  // lower case would differ for characters between Z and a in ASCII: an underscore sorts after the
  // letters in upper case and before them in lower case.
  EXPECT_TRUE(std::is_sorted(order.begin() + 2, order.end(), [](const std::string& a, const std::string& b) {
    std::string x = a, y = b;
    for (char& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : y) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return x < y;
  }));

  FileError err;
  int seen = 0;
  // With a callback, finding nothing is a failure with an error, whereas the form that returns a
  // list simply gives an empty one, as the x* row shows. The counter proves that the callback was
  // not run.
  EXPECT_FALSE(kxp::FindFiles(dir_.Path("zz*"), [&](const kxp::FindEntry&) { return ++seen > 0; }, &err));
  EXPECT_EQ(err.osError, kxp::kErrFileNotFound);
  EXPECT_FALSE(kxp::FindFiles(dir_.Path("nofolder\\*"), [&](const kxp::FindEntry&) { return true; }, &err));
  EXPECT_EQ(err.osError, kxp::kErrPathNotFound);
  EXPECT_EQ(seen, 0);
  // The callback stops the search.
  EXPECT_TRUE(kxp::FindFiles(dir_.Path("*.db"), [&](const kxp::FindEntry& e) {
    ++seen;
    EXPECT_EQ(e.size, 1u);
    return false;
  }, nullptr));
  // Three files match *.db, so a count of one shows that returning false ended the search. The
  // call still returned true: stopping early is not an error.
  EXPECT_EQ(seen, 1);
}

TEST(WildcardMatchTest, Rules) {
  // A question mark needs a character, so it does not match an empty name. The pattern *ab on abab
  // needs a second try: taking the first ab leaves two characters over, so the star must grow to
  // swallow them. An ending of .* or a lone dot also matches names without any dot.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},   {"*.*", "noext", true},        {"*.db", "x.DB", true},
      {"*.db", "x.dbx", false},  {"?", "", false},              {"??", "ab", true},
      {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbY", false},      {"*ab", "abab", true},
      {"name.*", "name", true},  {"name.*", "name.x", true},    {"*.", "a.b", true},
      {"*.", "ab", true},        {"CAM?.DB", "cam10.db", false}, {"x.db.", "X.DB", true},
  };
  for (const Case& c : cases) EXPECT_EQ(kxp::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FsTest, PlainDeleteRefusesFoldersAndReadOnlyFiles) {
  std::string file = Make("d.db");
  std::string folder = dir_.MakeFolder("fold");
  std::string ro = Make("ro.db");
  ASSERT_TRUE(kxp::SetAttributes(ro, kxp::kAttrReadOnly, nullptr));
  // One err serves all three refusals, and the last expects another cause than the two before it,
  // so each failing call must write its own.
  FileError err;
  EXPECT_FALSE(kxp::PlainDelete(folder, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_FALSE(kxp::PlainDelete(ro, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_FALSE(kxp::PlainDelete(dir_.Path("missing.db"), &err));
  EXPECT_EQ(err.cause, kxp::kCauseFileNotFound);
  EXPECT_TRUE(kxp::PlainDelete(file, nullptr));
  EXPECT_FALSE(kxtest::FileExists(file));
  std::string wide = Make("w.db");
  // The wide form of a name must reach the same file as the narrow one.
  EXPECT_TRUE(kxp::PlainDelete(kxp::SystemToWide(wide), nullptr));
  EXPECT_FALSE(kxtest::FileExists(wide));
}

TEST_F(FsTest, ShellDeleteTakesFoldersWithContentsAndWildcards) {
  dir_.MakeFolder("tree\\a\\b");
  Make("tree\\a\\b\\1.avi");
  Make("tree\\top.wav");
  Make("k1.pk");
  Make("k2.pk");
  Make("keep.db");
  // One call takes the folder with its subfolders and files, which PlainDelete refuses to do.
  EXPECT_TRUE(kxp::ShellDelete(dir_.Path("tree"), nullptr));
  EXPECT_FALSE(kxtest::FileExists(dir_.Path("tree")));
  EXPECT_TRUE(kxp::ShellDelete(dir_.Path("*.pk"), nullptr));
  // Names lists folders too, so this also confirms that tree is gone.
  EXPECT_EQ(Names("*"), (std::set<std::string>{"keep.db"}));
  // Neither read-only nor open files go.
  std::string ro = Make("ro.db");
  ASSERT_TRUE(kxp::SetAttributes(ro, kxp::kAttrReadOnly, nullptr));
  FileError err;
  EXPECT_FALSE(kxp::ShellDelete(ro, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  // Read-only is cleared first, so that the next refusal can come only from the open handle.
  ASSERT_TRUE(kxp::SetAttributes(ro, kxp::kAttrNormal, nullptr));
  {
    // Sharing reads and writes does not extend to deletion. The block ends the life of the handle,
    // since the same file must be deletable right after it.
    kxp::File open;
    ASSERT_TRUE(open.Open(ro, kxp::kModeRead | kxp::kShareDenyNone, nullptr));
    EXPECT_FALSE(kxp::ShellDelete(ro, &err));
    EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  }
  EXPECT_TRUE(kxp::ShellDelete(ro, nullptr));
  EXPECT_TRUE(kxp::ShellDelete(kxp::SystemToWide(dir_.Path("keep.db")), nullptr));
  // The file went with the call above, so deleting a missing name is reported as a failure.
  EXPECT_FALSE(kxp::ShellDelete(dir_.Path("keep.db"), nullptr));
  EXPECT_TRUE(Names("*").empty());
}

TEST_F(FsTest, OverlongNamesTouchNothing) {
  // Names no build can hold: a last component too long for any file system
  // follows 259 characters that, cut there, would name the kept file and a
  // new file in the folder.
  const std::string tooLong(300, 'x');
  // The path is first used at 259 characters to create the kept file and only then lengthened to
  // 559. Code that cut the long name at 259 would therefore hit a real file holding "records".
  std::string source = kxtest::PaddedName(dir_.path(), "keep.db", 259);
  std::string keepName = kxtest::LastComponent(source);
  std::string keep = Make(keepName, "records");
  source += tooLong;
  std::string folder = dir_.MakeFolder("sub");
  std::string target = kxtest::PaddedName(folder, "made.db", 259) + tooLong;
  struct Case {
    const char* what;
    std::function<bool(FileError*)> run;
  };
  // Each row has one overlong name and, where a second is needed, a valid one, so the failure can
  // be tied to the long name. Appending "made.db" directly works because the path from MakeFolder
  // ends in a backslash.
  const Case cases[] = {
      {"copy from", [&](FileError* e) { return kxp::CopyFileTo(source, folder + "made.db", false, e); }},
      {"copy to", [&](FileError* e) { return kxp::CopyFileTo(keep, target, false, e); }},
      {"move from", [&](FileError* e) { return kxp::MoveFileTo(source, folder + "made.db", true, e); }},
      {"move to", [&](FileError* e) { return kxp::MoveFileTo(keep, target, true, e); }},
      {"shell move from", [&](FileError* e) { return kxp::ShellMove(source, folder + "made.db", e); }},
      {"shell move to", [&](FileError* e) { return kxp::ShellMove(keep, target, e); }},
      {"plain delete", [&](FileError* e) { return kxp::PlainDelete(source, e); }},
      {"plain delete, wide", [&](FileError* e) { return kxp::PlainDelete(kxp::SystemToWide(source), e); }},
      {"shell delete", [&](FileError* e) { return kxp::ShellDelete(source, e); }},
      {"shell delete, wide", [&](FileError* e) { return kxp::ShellDelete(kxp::SystemToWide(source), e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileError err;
    EXPECT_FALSE(c.run(&err));
    // Returning false is not enough: the caller must also be given a cause.
    EXPECT_NE(err.cause, kxp::kCauseNone);
    EXPECT_EQ(kxtest::ReadFile(keep), "records");
    // Checked after each row, so the trace names the call that did the damage. The top folder must
    // hold just the kept file and sub, and sub must be empty, which rules out a target made under
    // a shortened name.
    EXPECT_EQ(Names("*"), (std::set<std::string>{keepName, "sub"}));
    EXPECT_TRUE(Names("sub\\*").empty());
  }
}

TEST_F(FsTest, CopyKeepsContentsTimeAndAttributes) {
  std::string src = Make("src.db", "payload");
  kxp::FileStatus st = {};
  // As above, the third number is the day of the week, so this is 29 February 2020. The even
  // second also survives a file system that keeps times in steps of two seconds.
  st.modificationTime = {2020, 2, 0, 29, 23, 59, 58, 0};
  st.attributes = kxp::kAttrArchive | kxp::kAttrHidden;
  ASSERT_TRUE(kxp::SetFileStatus(src, st, nullptr));
  std::string dst = dir_.Path("dst.db");
  ASSERT_TRUE(kxp::CopyFileTo(src, dst, true, nullptr));
  EXPECT_EQ(kxtest::ReadFile(dst), "payload");
  kxp::FileStatus got;
  ASSERT_TRUE(kxp::GetFileStatus(dst, &got, nullptr));
  EXPECT_EQ(got.attributes, kxp::kAttrArchive | kxp::kAttrHidden);
  EXPECT_EQ(got.modificationTime.day, 29);
  EXPECT_EQ(got.modificationTime.second, 58);

  std::string other = Make("other.db", "old contents");
  FileError err;
  // The flag of CopyFileTo means "fail if the target exists": true leaves the old contents alone
  // and false overwrites them. MoveFileTo takes its flag the other way round, with true allowing
  // the replacement, so the two are easily mixed up.
  EXPECT_FALSE(kxp::CopyFileTo(src, other, true, &err));
  EXPECT_EQ(err.osError, kxp::kErrFileExists);
  EXPECT_EQ(kxtest::ReadFile(other), "old contents");
  EXPECT_TRUE(kxp::CopyFileTo(src, other, false, nullptr));
  EXPECT_EQ(kxtest::ReadFile(other), "payload");
  EXPECT_FALSE(kxp::CopyFileTo(dir_.Path("none.db"), other, false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseFileNotFound);
}

TEST_F(FsTest, CopyAndMoveRefuseProtectedOrDeniedTargets) {
  std::string src = Make("src.db", "new");
  std::string ro = Make("ro.db", "old");
  std::string hidden = Make("hidden.db", "old");
  std::string system = Make("system.db", "old");
  ASSERT_TRUE(kxp::SetAttributes(ro, kxp::kAttrReadOnly, nullptr));
  ASSERT_TRUE(kxp::SetAttributes(hidden, kxp::kAttrHidden, nullptr));
  // The system bit is the odd one out: unlike read-only and hidden, it does not stop a copy from
  // replacing the file, as the later copy shows.
  ASSERT_TRUE(kxp::SetAttributes(system, kxp::kAttrSystem, nullptr));
  FileError err;
  EXPECT_FALSE(kxp::CopyFileTo(src, ro, false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_FALSE(kxp::CopyFileTo(src, hidden, false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  // Permission to replace does not override read-only. The refused move must also leave src in
  // place, because the copies below still read it.
  EXPECT_FALSE(kxp::MoveFileTo(src, ro, true, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_EQ(kxtest::ReadFile(ro), "old");
  EXPECT_EQ(kxtest::ReadFile(hidden), "old");
  EXPECT_TRUE(kxp::CopyFileTo(src, system, false, nullptr));
  EXPECT_EQ(kxtest::ReadFile(system), "new");

  // A target open by someone who shares writing takes the copy; one whose
  // opener denies writing does not.
  std::string target = Make("target.db", "old");
  {
    // This handle has to be gone before the next one opens the same file and denies writing.
    kxp::File holder;
    ASSERT_TRUE(holder.Open(target, kxp::kModeRead | kxp::kShareDenyNone, nullptr));
    EXPECT_TRUE(kxp::CopyFileTo(src, target, false, nullptr));
  }
  EXPECT_EQ(kxtest::ReadFile(target), "new");
  kxp::File holder;
  // The opener only reads, but it denies writing to others, and a copy must write to its target.
  ASSERT_TRUE(holder.Open(target, kxp::kModeRead | kxp::kShareDenyWrite, nullptr));
  EXPECT_FALSE(kxp::CopyFileTo(src, target, false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  // An open source is copied while its opener writes to it.
  kxp::File writer;
  ASSERT_TRUE(writer.Open(src, kxp::kModeReadWrite | kxp::kShareDenyNone, nullptr));
  EXPECT_TRUE(kxp::CopyFileTo(src, dir_.Path("copy.db"), true, nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("copy.db")), "new");
}

TEST_F(FsTest, MoveRenamesAndReplacesOnlyWhenAsked) {
  std::string a = Make("a.db", "A");
  std::string b = Make("b.db", "B");
  FileError err;
  // Both files must come through the refusal, as the next call moves the same pair with
  // replacement allowed.
  EXPECT_FALSE(kxp::MoveFileTo(a, b, false, &err));
  EXPECT_EQ(err.osError, kxp::kErrAlreadyExists);
  EXPECT_TRUE(kxp::MoveFileTo(a, b, true, nullptr));
  EXPECT_EQ(kxtest::ReadFile(b), "A");
  EXPECT_FALSE(kxtest::FileExists(a));
  dir_.MakeFolder("into");
  EXPECT_TRUE(kxp::MoveFileTo(dir_.Path("b.db"), dir_.Path("into\\c.db"), false, nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("into\\c.db")), "A");
  // Folders move by the same call, and what they contain goes with them.
  EXPECT_TRUE(kxp::MoveFileTo(dir_.Path("into"), dir_.Path("moved"), false, nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("moved\\c.db")), "A");
  EXPECT_FALSE(kxp::MoveFileTo(dir_.Path("none"), dir_.Path("x"), false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseFileNotFound);
}

TEST_F(FsTest, ShellMoveIntoFolderOrOverAFile) {
  std::string a = Make("a.db", "A");
  dir_.MakeFolder("Temp");
  EXPECT_TRUE(kxp::ShellMove(a, dir_.Path("Temp\\a.db"), nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("Temp\\a.db")), "A");
  Make("b.db", "B");
  // ShellMove has no replace flag: an existing target file is overwritten without being asked for.
  EXPECT_TRUE(kxp::ShellMove(dir_.Path("b.db"), dir_.Path("Temp\\a.db"), nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("Temp\\a.db")), "B");
  Make("c.db", "C");
  // A target that names an existing folder means "into it", so the file keeps its own name there
  // and arrives as Temp\c.db.
  EXPECT_TRUE(kxp::ShellMove(dir_.Path("c.db"), dir_.Path("Temp"), nullptr));
  EXPECT_EQ(kxtest::ReadFile(dir_.Path("Temp\\c.db")), "C");
}

TEST_F(FsTest, FoldersAreCreatedAsTreesAndRemovedOnlyEmpty) {
  std::string deep = dir_.Path("x\\y\\z");
  FileError err;
  ASSERT_TRUE(kxp::CreateFolderTree(deep, nullptr));
  EXPECT_EQ(kxp::GetAttributes(deep, nullptr), kxp::kAttrDirectory);
  // An existing tree counts as success, and the closing backslash does no harm. An existing plain
  // file of that name, tried next, is a failure.
  EXPECT_TRUE(kxp::CreateFolderTree(deep + "\\", nullptr));  // already there
  std::string file = Make("plain");
  EXPECT_FALSE(kxp::CreateFolderTree(file, &err));
  // The folder x still holds y, so it is refused. The removal of deep then takes only z and leaves
  // its parents.
  EXPECT_FALSE(kxp::RemoveFolder(dir_.Path("x"), &err));
  EXPECT_EQ(err.osError, kxp::kErrDirNotEmpty);
  EXPECT_TRUE(kxp::RemoveFolder(deep, nullptr));
  EXPECT_FALSE(kxtest::FileExists(deep));
  EXPECT_FALSE(kxp::RemoveFolder(file, &err));
  // The current folder is held by the process.
  std::string before = kxp::GetCurrentFolder();
  std::string cwd = dir_.MakeFolder("cwd");
  ASSERT_TRUE(kxp::SetCurrentFolder(cwd, nullptr));
  EXPECT_FALSE(kxp::RemoveFolder(cwd, &err));
  EXPECT_EQ(err.cause, kxp::kCauseSharingViolation);
  // The process has to leave the folder before it can be removed, and later tests need the old
  // current folder back.
  ASSERT_TRUE(kxp::SetCurrentFolder(before, nullptr));
  EXPECT_TRUE(kxp::RemoveFolder(cwd, nullptr));
}

TEST_F(FsTest, CurrentFolderAndFullPaths) {
  std::string before = kxp::GetCurrentFolder();
  ASSERT_FALSE(before.empty());
  std::string folder = dir_.MakeFolder("cwd");
  ASSERT_TRUE(kxp::SetCurrentFolder(folder, nullptr));
  std::string now = kxp::GetCurrentFolder();
  // The path from MakeFolder ends in a backslash, so one is added to the current folder before the
  // comparison.
  EXPECT_EQ(kxp::FullPath(now + "\\"), folder);
  // No folder a exists in the new cwd, so the two dots are resolved on the text alone.
  EXPECT_EQ(kxp::FullPath("a\\..\\b.db"), folder + "b.db");
  // The single dot is dropped, x is cancelled by the two dots after it, and the forward slash
  // becomes a backslash.
  EXPECT_EQ(kxp::FullPath("Z:\\tmp\\.\\x\\..\\y/z.db"), "Z:\\tmp\\y\\z.db");
  // Written by relative name and read by full name, which shows that file access follows the
  // current folder and not just the path functions.
  ASSERT_TRUE(kxtest::WriteFile("rel.db", "r"));
  EXPECT_EQ(kxtest::ReadFile(folder + "rel.db"), "r");
  FileError err;
  EXPECT_FALSE(kxp::SetCurrentFolder(folder + "none", &err));
  ASSERT_TRUE(kxp::SetCurrentFolder(before, nullptr));
  EXPECT_EQ(kxp::GetCurrentFolder(), before);
}

TEST_F(FsTest, DriveTypes) {
  EXPECT_EQ(kxp::DriveType("Z:\\"), kxp::kDriveFixed);
  // The variable overrides the drive's type and takes effect on the next call, so the answer is
  // not kept from the call before.
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_DRIVE_Z_TYPE", "cdrom"));
  EXPECT_EQ(kxp::DriveType("Z:\\"), kxp::kDriveCdRom);
  // Only the drive letter counts, in either case; the rest of the path is ignored. The value is
  // also read without regard to case, as "Remote" shows.
  EXPECT_EQ(kxp::DriveType("z:\\tmp\\x.db"), kxp::kDriveCdRom);
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_DRIVE_Z_TYPE", "Remote"));
  EXPECT_EQ(kxp::DriveType("Z:"), kxp::kDriveRemote);
  // An empty value brings back the default type, which also undoes the override for later tests.
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_DRIVE_Z_TYPE", ""));
  EXPECT_EQ(kxp::DriveType("Z:\\"), kxp::kDriveFixed);
  EXPECT_EQ(kxp::DriveType("Q:\\"), kxp::kDriveNoRootDir);
}

TEST_F(FsTest, FaultsHitTheirOperationOnce) {
  std::string a = Make("a.db", "A");
  FileError err;
  // Counting starts when the fault is armed, so 1 means the very next copy. It is spent by that
  // failure, and the same copy then succeeds.
  kxp::FailNth(kxp::FaultOp::kCopy, 1);
  EXPECT_FALSE(kxp::CopyFileTo(a, dir_.Path("b.db"), false, &err));
  EXPECT_EQ(err.cause, kxp::kCauseAccessDenied);
  EXPECT_FALSE(kxtest::FileExists(dir_.Path("b.db")));
  EXPECT_TRUE(kxp::CopyFileTo(a, dir_.Path("b.db"), false, nullptr));

  // With 2, the first move passes and the second fails. MoveFileTo and ShellMove must share one
  // count for the fault to land on the second call.
  kxp::FailNth(kxp::FaultOp::kMove, 2);
  EXPECT_TRUE(kxp::MoveFileTo(dir_.Path("b.db"), dir_.Path("c.db"), false, nullptr));
  EXPECT_FALSE(kxp::ShellMove(dir_.Path("c.db"), dir_.Path("d.db"), &err));
  EXPECT_TRUE(kxtest::FileExists(dir_.Path("c.db")));

  // A recursive delete counts as one delete.
  dir_.MakeFolder("t\\u");
  Make("t\\u\\1");
  Make("t\\2");
  uint64_t before = kxp::FaultCallCount(kxp::FaultOp::kDelete);
  // The tree holds two folders and two files. If each were counted, the fault would strike inside
  // the tree; as the whole tree is one delete, it waits for the PlainDelete below.
  kxp::FailNth(kxp::FaultOp::kDelete, 2);
  EXPECT_TRUE(kxp::ShellDelete(dir_.Path("t"), nullptr));
  // The total is compared with the earlier one, so arming a fault must not set the counter back.
  EXPECT_EQ(kxp::FaultCallCount(kxp::FaultOp::kDelete), before + 1);
  EXPECT_FALSE(kxp::PlainDelete(a, &err));
  EXPECT_TRUE(kxtest::FileExists(a));
  EXPECT_TRUE(kxp::PlainDelete(a, nullptr));
}

}  // namespace
