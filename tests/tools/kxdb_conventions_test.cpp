// kxdb as a new user meets it: text that is not UTF-8, files that are not
// databases or may not be read, output that cannot be written, clip keys,
// and the conventions of the command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "kxdb.h"
#include "output.h"
#include "platform/path.h"
#include "platform/process.h"
#include "sample.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "kxdb_run.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;
using kxtest::DbType;

using Result = kxtest::KxdbResult;
Result Kxdb(const std::vector<std::string>& args) { return kxtest::RunKxdb(args); }
using kxtest::Contains;

// Takes the channel from the process id, so that test programs running side by side do not pick
// the same one. The factor 4 leaves offsets 0 to 3 to each process: id 20003 gives 1500 + 3 * 4 =
// 1512, and 1512 to 1515 are its own.
int OwnChannel(int offset = 0) { return 1500 + static_cast<int>(kxp::CurrentProcessId() % 20000) * 4 + offset; }

bool ValidJson(const std::string& text) { return nlohmann::json::accept(text); }

bool HasControlBytes(const std::string& text) {
  // The bytes have to be unsigned: as a signed char 0xE9 would be negative, hence below 0x20, and
  // would count as a control byte. The newline is let through because it ends the rows of a table.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

// Valid UTF-8 throughout.
bool Utf8(const std::string& text) { return kxdb::Json::ToUtf8(text) == text; }

TEST(KxdbText, BytesThatAreNotUtf8AreEscaped) {
  kxtest::TempDir dir;
  const int ch = OwnChannel();
  // Code-page text (0xE9 is e-acute in the recorder's code page) and control
  // bytes in the names, the folders and a backup's channel name.
  DbBuilder cam(DbType::kCamera, ch);
  // The first clip carries the bad bytes in its name and the second in its folder. The check case
  // below looks for the name, the clips case for the folder.
  cam.AddClip("20240301090000000", "20240301090500000", Clip().Name("Ent\xE9\x1B[2J").Folder("D:\\Rec\\0301\\"));
  cam.AddClip("20240301100000000", "20240301100500000", Clip().Folder("D:\\Caf\xE9\x01\\0301\\"));
  const std::string camPath = dir.Path(cam.FileName());
  ASSERT_TRUE(cam.WriteTo(camPath));
  DbBuilder backup(DbType::kBackup, ch + 1);
  backup.SetChannelName("Entr\xE9\x07 Nord");
  backup.AddClips(1, "20240301100000000", 60000, 30000);
  const std::string backupPath = dir.Path(backup.FileName());
  ASSERT_TRUE(backup.WriteTo(backupPath));

  struct Case {
    // The option --json has to stay the last argument of every case, because the loop cuts off the
    // last one to get the table form of the same command.
    std::vector<std::string> args;
    const char* holds;  // in the JSON form
  } cases[] = {
      {{"clips", camPath, "20240301", "--json"}, "Caf\\u00e9\\u0001"},
      {{"check", camPath, "--json"}, "Ent\\u00e9\\u001b[2J"},
      {{"info", backupPath, "--json"}, "Entr\\u00e9\\u0007 Nord"},
  };
  for (const Case& c : cases) {
    const Result r = Kxdb(c.args);
    // Validity is tested apart from the expected text: a raw control byte elsewhere in the output
    // would break the JSON even where the escaped name is found.
    EXPECT_TRUE(ValidJson(r.out)) << c.args[0] << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, c.holds)) << c.args[0] << "\n" << r.out;
    // The table form shows the same bytes escaped, never raw.
    std::vector<std::string> table(c.args.begin(), c.args.end() - 1);
    const Result t = Kxdb(table);
    EXPECT_FALSE(HasControlBytes(t.out)) << c.args[0] << "\n" << t.out;
    EXPECT_TRUE(Utf8(t.out)) << c.args[0];
  }
  EXPECT_TRUE(Contains(Kxdb({"info", backupPath}).out, "Entr\\xE9\\x07 Nord"));
  EXPECT_TRUE(Contains(Kxdb({"clips", camPath, "20240301", "--wide"}).out, "Caf\\xE9\\x01"));
}

TEST(KxdbText, ValidUtf8StaysAsItIs) {
  EXPECT_EQ("\"Caf\\u00e9 \\u65e5\"", kxdb::Json::Quote("Caf\xC3\xA9 \xE6\x97\xA5"));
  EXPECT_EQ("\"Caf\\u00e9\"", kxdb::Json::Quote("Caf\xE9"));  // the code page's byte
  EXPECT_EQ("Caf\xC3\xA9", kxdb::Printable("Caf\xC3\xA9"));
  // A newline inside a value is escaped too, since it would split a table row in two. The expected
  // text reads as a, \x0A, b, \xFF.
  EXPECT_EQ("a\\x0Ab\\xFF", kxdb::Printable("a\nb\xFF"));
  // Of the nine columns three go to the dots. The other six are split unevenly, two for the front
  // and four for the end, so more of the end of a path stays readable.
  EXPECT_EQ("ab...wxyz", kxdb::ShortenMiddle("abcdefghijklmnopqrstuvwxyz", 9));
  std::string e8;  // eight two-byte characters: never cut inside one
  for (int i = 0; i < 8; ++i) e8 += "\xC3\xA9";
  // Seven columns less three dots leave four characters, one in front and three behind. Each of
  // them is two bytes long and has to come out whole.
  EXPECT_EQ("\xC3\xA9...\xC3\xA9\xC3\xA9\xC3\xA9", kxdb::ShortenMiddle(e8, 7));
  // The limit counts characters, not bytes: the text is 16 bytes long but 8 characters wide, so it
  // fits into 8 and stays uncut.
  EXPECT_EQ(e8, kxdb::ShortenMiddle(e8, 8));
  EXPECT_EQ("short", kxdb::ShortenMiddle("short", 9));
}

// ---- files that are not databases, or may not be read ----------------------------

#ifndef _WIN32
// Windows has no FIFOs in folders; the posix build refuses to open one.
TEST(KxdbFiles, AFifoIsRefusedWithoutWaiting) {
  kxtest::TempDir dir;
  const std::string path = dir.Path("Cam" + std::to_string(OwnChannel()) + ".db");
  std::string native;
  // The temporary folder hands out paths in the Windows form; mkfifo and chmod are system calls
  // and need the native one.
  ASSERT_TRUE(kxp::ToNativePath(path, &native));
  // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer
  // without end, so a command that opened it would hang the test instead of failing it.
  ASSERT_EQ(0, ::mkfifo(native.c_str(), 0600));
  for (const char* command : {"info", "dates", "check"}) {
    const Result r = Kxdb({command, native});
    EXPECT_EQ(kxdb::kExitNotDatabase, r.code) << command;
    EXPECT_TRUE(Contains(r.err, native + ": not a regular file")) << r.err;
  }
}

// args: command, path. Runs kxdb as an account that permissions bind (root
// drops to "nobody" first); 100 + the exit code when the JSON error names
// permission denied, the bare exit code otherwise.
KX_CHILD_MODE(kxdb_as_user) {
  // The codes 250 and 251 stand for a child that could not be set up, by wrong arguments or by a
  // failed change of account, and keep that apart from a result of kxdb.
  if (args.size() != 2) return 250;
  // Root is not held back by permission bits, so the test would prove nothing under that account.
  // The group has to go first: once the user id is given up, the process no longer has the right
  // to change its group.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 251;
  std::ostringstream out, err;
  const int code = kxdb::Run({args[0], args[1], "--json"}, out, err);
  // Both places must name the cause, the message on stderr and the error kind in the JSON on
  // stdout. If one of them is missing, the bare exit code comes back and the parent's comparison
  // with 100 + kExitDenied fails.
  const bool named = Contains(err.str(), args[1] + ": permission denied") &&
                     Contains(out.str(), "\"kind\": \"permission-denied\"");
  return named ? 100 + code : code;
}

TEST(KxdbFiles, PermissionDeniedIsNotAMissingFile) {
  kxtest::TempDir dir;
  DbBuilder db(DbType::kCamera, OwnChannel());
  db.AddClips(2, "20240301100000000", 60000, 30000);
  const std::string closedFolder = dir.MakeFolder("closed"), unreadable = dir.Path(db.FileName());
  // The database is written twice to cover two ways of being denied: once inside a folder that
  // will be closed, where the path cannot be followed, and once in an open folder as a file that
  // cannot be read itself.
  ASSERT_TRUE(db.WriteTo(closedFolder + db.FileName()));
  ASSERT_TRUE(db.WriteTo(unreadable));
  std::string nativeDir, nativeFolder, nativeInside, nativeFile;
  ASSERT_TRUE(kxp::ToNativePath(dir.path(), &nativeDir));
  ASSERT_TRUE(kxp::ToNativePath(closedFolder, &nativeFolder));
  ASSERT_TRUE(kxp::ToNativePath(closedFolder + db.FileName(), &nativeInside));
  ASSERT_TRUE(kxp::ToNativePath(unreadable, &nativeFile));
  ASSERT_EQ(0, ::chmod(nativeDir.c_str(), 0755));  // the way in stays open to the other account
  ASSERT_EQ(0, ::chmod(nativeFolder.c_str(), 0));
  ASSERT_EQ(0, ::chmod(nativeFile.c_str(), 0));
  for (const std::string& path : {nativeInside, nativeFile})
    for (const char* command : {"info", "dates", "check"}) {
      // The account is given up for good, so this has to happen in a process of its own; in the
      // test program it would bind all the tests that come after.
      kxp::ProcessHandle child = kxtest::StartChild("kxdb_as_user", {command, path});
      ASSERT_TRUE(child);
      EXPECT_EQ(100 + kxdb::kExitDenied, kxtest::FinishChild(child)) << command << " " << path;
    }
  ::chmod(nativeFolder.c_str(), 0700);
  ::chmod(nativeFile.c_str(), 0600);
  // The folder is open again at this point and holds no Cam1.db, as the channels used here start
  // at 1500. The same lookup now has to report a missing file and not a denied one.
  EXPECT_EQ(kxdb::kExitNoFile, Kxdb({"info", nativeFolder + "/Cam1.db"}).code);
}
#endif

TEST(KxdbFiles, MessagesNameThePathAsTyped) {
  kxtest::TempDir dir;
  std::string typed = dir.Path("nowhere\\Cam1.db");
#ifndef _WIN32
  ASSERT_TRUE(kxp::ToNativePath(dir.path(), &typed));
  // The detour through \"..\" would vanish if the path were normalized before it is printed, so
  // the exact comparison below shows that the message repeats what was typed.
  typed += "/nowhere/../nowhere/Cam1.db";
#endif
  const Result r = Kxdb({"info", typed});
  EXPECT_EQ(kxdb::kExitNoFile, r.code);
  EXPECT_EQ("kxdb: " + typed + ": no such file\n", r.err);
}

// ---- output that cannot be written ----------------------------------------------

// A stream whose every write fails, as stdout on a full disk.
class FullDisk : public std::streambuf {
 protected:
  // No buffer is ever set up, so single characters come here as well. Returning eof makes the
  // ostream set its badbit; nothing is thrown, and the command has to look at the stream's state
  // to notice.
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Reporting 0 characters written is a short write, which the ostream also turns into its badbit.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(KxdbOutput, AnOutputThatFailsFailsTheCommand) {
  kxtest::TempDir dir;
  kxdb::SampleReport report;
  ASSERT_FALSE(kxdb::WriteSample(dir.Path("s"), 1, &report).failed());
  // The list's element type is deduced from the first entry, which is why that one spells out its
  // vector type while the others can be plain braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dates", report.databaseFolder + "Cam1.db", "--wait", "60"},
        {"clips", report.databaseFolder + "Cam1.db", "20231029", "--json", "--wait", "60"},
        {"info", report.databaseFolder + "Aud1.db"}, {"--help"}}) {
    FullDisk full;
    std::ostream out(&full);
    std::ostringstream err;
    // The helper Kxdb returns the output as text, so the failing stream has to be handed to Run
    // directly.
    const int code = kxdb::Run(args, out, err);
    if (args[0] == "--help") continue;  // help has no command result to lose
    EXPECT_EQ(kxdb::kExitFailure, code) << args[0];
    EXPECT_TRUE(Contains(err.str(), "cannot write the output")) << err.str();
  }
}

// ---- clip keys ------------------------------------------------------------------

TEST(KxdbKeys, AStartTimeWithItsMillisecondsFindsItsClip) {
  kxtest::TempDir dir;
  DbBuilder db(DbType::kCamera, OwnChannel());
  // Names end in the channel's digits ("007"); the starts have milliseconds.
  db.AddClip("20240301100000007", "20240301100500000", Clip().Name("20240301100000007"));
  // This clip and the next start one millisecond apart in the same second, 11:00:00, which makes a
  // key for that second ambiguous. The clip at 10:00:00 is alone in its second.
  db.AddClip("20240301110000007", "20240301110500000", Clip().Name("20240301110000007"));
  db.AddClip("20240301110000008", "20240301110500000", Clip().Name("20240301110000008"));
  const std::string path = dir.Path(db.FileName());
  ASSERT_TRUE(db.WriteTo(path));
  // This key is the exact name of a clip, so it is found without being read as a time.
  Result r = Kxdb({"path", path, "20240301100000007"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "Event20240301100000007.Avi")) << r.out;
  // No clip has this name. Read as a time it lies in the second 20240301100000, in which exactly
  // one clip starts, so that clip is taken.
  r = Kxdb({"path", path, "20240301100000250"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "Event20240301100000007.Avi")) << r.out;
  // The reinterpretation is announced on stderr, while the path itself goes to stdout, where a
  // script would pick it up.
  EXPECT_TRUE(Contains(r.err, "taken as a start time: the clip 20240301100000007")) << r.err;
  r = Kxdb({"path", path, "20240301110000250"});  // two clips start in that second
  // With two candidates the command gives up and says how many there are, rather than choosing one
  // for the user.
  EXPECT_EQ(kxdb::kExitNoClip, r.code);
  EXPECT_TRUE(Contains(r.err, "2 clips start in that second")) << r.err;
  EXPECT_TRUE(Contains(Kxdb({"path", "--help"}).out, "the channel number, not milliseconds"));
}

// ---- the command line -------------------------------------------------------------

TEST(KxdbCommandLine, Conventions) {
  kxtest::TempDir dir;
  kxdb::SampleReport report;
  ASSERT_FALSE(kxdb::WriteSample(dir.Path("s"), 1, &report).failed());
  const std::string cam1 = report.databaseFolder + "Cam1.db";

  Result r = Kxdb({"--version"});
  EXPECT_EQ(0, r.code);
  // Position 0 means that the output begins with the text; a text that is not found gives npos,
  // which fails the comparison as well.
  EXPECT_EQ(0u, r.out.find("kxdb ")) << r.out;

  // --opt=value as well as --opt value.
  r = Kxdb({"dates", cam1, "--wait=60", "--json"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(ValidJson(r.out)) << r.out;
  const std::string cam01 = report.recordingFolder + "Cam01";
  // Dates are accepted with dashes and come out in the JSON without them: 2023-10-30 is reported
  // as 20231030.
  r = Kxdb({"scan", cam01, "--from=2023-10-30", "--to=2023-10-30", "--json"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(ValidJson(r.out)) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"date\": \"20231030\"")) << r.out;

  // help [COMMAND].
  EXPECT_EQ(Kxdb({"--help"}).out, Kxdb({"help"}).out);
  for (const char* command : {"info", "dates", "clips", "path", "check", "sample", "timeline", "next", "prev",
                              "protect", "unprotect", "delete", "scan", "pack", "repair", "fix-header"}) {
    r = Kxdb({"help", command});
    EXPECT_EQ(0, r.code);
    // Both spellings have to give the same text, and the next check makes sure that it is the help
    // of this command and not the general one.
    EXPECT_EQ(Kxdb({command, "--help"}).out, r.out);
    EXPECT_EQ(0u, r.out.find(std::string("Usage: kxdb ") + command)) << r.out;
  }
  EXPECT_EQ(kxdb::kExitUsage, Kxdb({"help", "bogus"}).code);

  // Options a command does not take are refused, as JSON too under --json.
  struct Refused {
    std::vector<std::string> args;
    // Looked for in stderr, which carries the message in words even when --json puts an error
    // object on stdout.
    const char* says;
  } refused[] = {
      {{"info", cam1, "--dst", "--json"}, "unknown option --dst"},
      {{"sample", dir.Path("x"), "--wait", "3", "--json"}, "unknown option --wait"},
      {{"dates", cam1, "--seed", "3", "--json"}, "unknown option --seed"},
      {{"dates", cam1, "--wait", "90000", "--json"}, "from 0 to 86400"},
      {{"dates", cam1, "--wait=-1", "--json"}, "from 0 to 86400"},
      {{"dates", "--json"}, "dates takes 1 argument"},
      {{"--json", "dates", cam1}, "options go after the command"},
      {{"next", cam1, "20231029025000001", "--both", "--json"}, "unknown option --both"},
      {{"scan", cam01, "--wait", "3", "--json"}, "unknown option --wait"},
      {{"clips", cam1, "20231029", "--yes", "--json"}, "unknown option --yes"},
      {{"timeline", cam1, "20231029", "--dst", "--both", "--json"}, "--both already shows"},
      {{"scan", cam01, "--from", "2023-10-30", "--json"}, "--from and --to go together"},
      {{"protect", cam1, "--json"}, "protect takes at least 2 arguments"},
      {{"timeline", cam1, "20231029", "--svg", "--json"}, "--svg wants a file name"},
  };
  // Each entry ends as a usage error. The waits of 90000 and -1 lie on either side of the range 0
  // to 86400, and the entry that starts with --json shows that the option takes effect on errors
  // even when it stands in the wrong place.
  for (const Refused& c : refused) {
    r = Kxdb(c.args);
    EXPECT_EQ(kxdb::kExitUsage, r.code) << c.says;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(ValidJson(r.out)) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"kind\": \"usage\"")) << r.out;
  }

  // Tables fit 100 columns; --wide shows every cell whole.
  r = Kxdb({"clips", cam1, "20231029", "--wait", "60"});
  ASSERT_EQ(0, r.code) << r.err;
  std::istringstream lines(r.out);
  bool shortened = false;
  for (std::string line; std::getline(lines, line);) {
    // The width is measured in display columns and not in bytes, because a character can take
    // several bytes.
    EXPECT_LE(kxdb::DisplayWidth(line), kxdb::kTableWidth) << line;
    shortened |= Contains(line, "...");
  }
  EXPECT_TRUE(shortened) << r.out;  // the sample's paths are long
  r = Kxdb({"clips", cam1, "20231029", "--wait", "60", "--wide"});
  // The run above did shorten cells of this same table, so the absence of dots here is the effect
  // of --wide and not of short data.
  EXPECT_FALSE(Contains(r.out, "...")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Event20231029025000001.Avi")) << r.out;
  r = Kxdb({"scan", cam01, "--from", "2023-10-29", "--to", "2023-10-29"});
  ASSERT_EQ(0, r.code) << r.err;
  std::istringstream scanned(r.out);
  for (std::string line; std::getline(scanned, line);) EXPECT_LE(kxdb::DisplayWidth(line), kxdb::kTableWidth) << line;
  EXPECT_FALSE(Contains(Kxdb({"scan", cam01, "--from", "2023-10-29", "--to", "2023-10-29", "--wide"}).out, "..."));
}

TEST(KxdbCommandLine, ManualPageAndCompletionComeFromTheHelp) {
  const Result man = Kxdb({"help", "--man"});
  EXPECT_EQ(0, man.code);
  EXPECT_EQ(0u, man.out.find(".TH KXDB 1")) << man.out;
  const Result completion = Kxdb({"help", "--bash-completion"});
  EXPECT_TRUE(Contains(completion.out, "complete -F _kxdb kxdb")) << completion.out;
  for (const char* command : {"info", "dates", "clips", "path", "check", "sample", "timeline", "next", "prev",
                              "protect", "unprotect", "delete", "scan", "pack", "repair", "fix-header"}) {
    EXPECT_TRUE(Contains(man.out, std::string(".SS ") + command)) << command;
    // The completion script has one branch for each command, in the form of a name, a parenthesis
    // and the list of options. The exact indentation is part of what is searched for here and
    // again below.
    EXPECT_TRUE(Contains(completion.out, std::string("    ") + command + ") opts=\"")) << command;
    // Every option a command's help names is in the page and in the completion.
    const std::string help = Kxdb({"help", command}).out;
    // This is the list of options to look for, not what every command takes; those that a
    // command's help does not show are skipped. A new option is covered only after it is added
    // here.
    for (const char* option : {"--json", "--wait", "--drive", "--dst", "--seed", "--wide", "--trace", "--both",
                               "--svg", "--png", "--dry-run", "--yes", "--files", "--from", "--to", "--min",
                               "--folders"}) {
      // The two spaces in front match an option in the help's list, so that a mention in running
      // text after a single space does not count.
      if (!Contains(help, std::string("  ") + option)) continue;
      std::string roff;
      // In roff a minus sign is written \\-, so --dry-run has to be searched for as
      // \\-\\-dry\\-run.
      for (char c : std::string(option)) roff += c == '-' ? "\\-" : std::string(1, c);
      EXPECT_TRUE(Contains(man.out, ".B " + roff)) << option;
      // Cuts out the command's own line, from its branch to the next newline. Searching the whole
      // script would let an option pass that belongs only to another command.
      const size_t at = completion.out.find(std::string("    ") + command + ") opts=\"");
      const std::string line = completion.out.substr(at, completion.out.find('\n', at) - at);
      EXPECT_TRUE(Contains(line, option)) << command << " " << option;
    }
  }
  EXPECT_TRUE(Contains(man.out, "KXDBMAN_NAMESPACE"));

  // The copies kept in the tree for installing are what the tool writes.
  std::string folder = KXDB_SOURCE_DIR;
#ifdef _WIN32
  for (char& c : folder) c = c == '/' ? '\\' : c;
  // Wine shows the root of the host's file system as drive Z:, so a source folder /src/kxdb is
  // reached as Z:\\src\\kxdb.
  folder = "Z:" + folder;
#else
  folder = kxp::ToWindowsPath(folder);
#endif
  // The comparison is exact, so any change to a command's help text fails here until the kept
  // copies are written again.
  EXPECT_EQ(man.out, kxtest::ReadFile(folder + "\\kxdb.1")) << "run the target kxdb_docs_update";
  EXPECT_EQ(completion.out, kxtest::ReadFile(folder + "\\kxdb.bash-completion")) << "run the target kxdb_docs_update";
}

}  // namespace
