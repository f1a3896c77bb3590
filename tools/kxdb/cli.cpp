// Command line: the commands and the options each takes, their help, the
// manual page and the bash completion made from the same table, dispatch.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "commands.h"
#include "kxdb.h"
#include "output.h"
#include "paths.h"
#include "platform/env.h"

#ifndef KXDB_VERSION
// Must be a string literal, since ManualPage and Run join it to neighbouring literals at compile
// time. A build that defines the macro has to include the quotes.
#define KXDB_VERSION "unknown"
#endif

namespace kxdb {

namespace {

// Upper bound for --wait. In milliseconds it is 86,400,000, which fits an int, so ParseSeconds can
// convert without overflow. The help texts and the error message in Run spell the number out and
// must change with it.
constexpr int kMaxWaitSeconds = 86400;

// One option as the help, the manual page, the completion and the parser see it. Run recognises an
// option by the address of its object, not by its text, so two entries may share a flag name and
// still behave differently.
struct OptionInfo {
  // Passed to CLI11 unchanged. LongName expects at most one comma, with the long name after it.
  const char* flags;  // as CLI11 names it
  // Serves the printed texts alone. Whether the parser expects a value is decided by the add_flag
  // or add_option call in Run, and the two must agree.
  const char* value;  // "" for a flag
  const char* help;
};

const OptionInfo kJson{"--json", "", "JSON for scripts instead of tables"};
// The default in this text is not set here: without --wait, Run leaves opt.waitMs as Options
// initialises it.
const OptionInfo kWait{"--wait", "SECONDS",
                       "how long to wait for a database that another process has locked, 0 to 86400 "
                       "(default 10)"};
const OptionInfo kDrive{"--drive", "L=DIR",
                        "Linux: drive L: of the recorder's paths is the folder DIR (repeatable; the same as "
                        "KXDBMAN_DRIVE_L=DIR)"};
const OptionInfo kTrace{"--trace", "", "Linux: the library's trace lines on stderr"};
const OptionInfo kWide{"--wide", "", "tables as wide as their cells (by default they fit 100 columns, long "
                                     "paths shortened in the middle)"};
const OptionInfo kDst{"--dst", "", "the daylight-saving clips (the repeated hour when the clocks go back)"};
const OptionInfo kSeed{"--seed", "N", "varies times, lengths and sizes (default 1)"};
const OptionInfo kBoth{"--both", "", "both kinds, the daylight-saving clips in their own colour (not with --dst)"};
const OptionInfo kSvg{"--svg", "FILE", "write the picture as SVG to FILE"};
const OptionInfo kPng{"--png", "FILE", "write the picture as PNG to FILE"};
const OptionInfo kDryRun{"--dry-run", "", "only say what would change; change nothing"};
const OptionInfo kYes{"--yes", "", "change without asking first"};
const OptionInfo kFiles{"--files", "", "delete the clips' media files too"};
const OptionInfo kFrom{"--from", "DATE", "only the day folders from DATE on (with --to)"};
const OptionInfo kTo{"--to", "DATE", "only the day folders up to DATE (with --from)"};
// Same flag as kWait but a separate object. Its presence in a command's list makes Run start from
// a wait of 0. A command lists one of the two, not both, because CLI11 refuses to register a name
// twice.
const OptionInfo kWaitHeld{"--wait", "SECONDS",
                           "wait up to SECONDS (0 to 86400) for a database that another process holds; without "
                           "it such a database is refused at once"};
const OptionInfo kMin{"--min", "N", "pack only when at least N records are deleted (default 0: always)"};
const OptionInfo kFolders{"--folders", "F1,F2...",
                          "the recording folders whose channel folders (Cam01, Aud01, ...) hold the media files"};
// The one entry with two names. OptionColumn and BashCompletion treat it specially for that
// reason.
const OptionInfo kHelp{"-h,--help", "", "this help"};

// One row of the command table. Parsing, argument counting, dispatch and the generated texts all
// work from it, so a new command needs its row here and its options known to Run.
struct CommandInfo {
  const char* name;
  // Its return value becomes the process result unless the output stream has failed by then.
  int (*run)(Context&);
  // The length is also the argument count Run enforces: exact normally, a minimum when the last
  // name ends in "...".
  std::vector<const char*> args;  // positional arguments it takes
  const char* summary;
  const char* description;
  // Listed in the order in which help, manual page and completion show them. The pointers refer to
  // the constants above, and Run compares those same addresses.
  std::vector<const OptionInfo*> options;
  // Feeds the sentence built by WritingCommands. Run does not consult it, so a wrong value here
  // makes the documentation wrong without changing what the command does.
  bool reads;  // only reads: never changes a disk
};

// The table is built on the first call and then stays in place, so the pointers FindCommand hands
// out remain valid until the program ends. Row order is the order of the help, the manual page and
// the completion.
const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = {
      {"info", CmdInfo, {"DB"}, "what the database's header says, and whether the file agrees",
       "What the database file says about itself: kind and channel (from its name), host, role (from its "
       "extension), the header's record counts, last date and data offset, and whether the file's length "
       "agrees with the header.",
       {&kJson, &kWait, &kDrive, &kTrace, &kHelp}, true},
      {"dates", CmdDates, {"DB"}, "the dates with recordings",
       "The dates with recordings, each with its number of clips and of daylight-saving clips (the repeated "
       "hour when the clocks go back), as the suite's programs see them.",
       {&kJson, &kWait, &kDrive, &kTrace, &kWide, &kHelp}, true},
      {"clips", CmdClips, {"DB", "DATE"}, "the clips of a date",
       "The clips of DATE (YYYYMMDD or YYYY-MM-DD) with start, end, duration, status, size and the media "
       "file. KEY is the clip's name, the value 'kxdb path' takes. Start and end are each on the clock of "
       "their own moment, with the offset from UTC where the record tells the zone (the repeated hour, a "
       "clip across the change, a summer clip of the newer time tag): a clip that began at 02:50+02:00 "
       "and ended at 02:10+01:00 lasted 20 minutes.",
       {&kDst, &kJson, &kWait, &kDrive, &kTrace, &kWide, &kHelp}, true},
      {"path", CmdPath, {"DB", "KEY"}, "the media file of one clip",
       "The media file of the clip KEY, one line. KEY is the clip's name as 'kxdb clips' lists it: 17 "
       "digits, the date and time to the second (YYYYMMDDHHMMSS) and three digits the recorder adds (the "
       "channel number, not milliseconds). A start time with its milliseconds (YYYYMMDDHHMMSSmmm, the "
       "Start column) finds the clip that starts in that second when there is only one. Exit 7 when the "
       "database has no such clip.",
       {&kDst, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, true},
      {"check", CmdCheck, {"DB"}, "a health report; exit 1 when something is wrong",
       "A health report: a header that disagrees with the file, records out of order or with bad statuses, "
       "media files that are missing or damaged, protection lost from a protected clip's file, clips on a "
       "drive that is not mapped. Notes (sizes that differ, clips marked unreadable that read fine) do not "
       "count as problems. Exit 0 when nothing is wrong, 1 when a problem was found.",
       {&kJson, &kWait, &kDrive, &kTrace, &kWide, &kHelp}, true},
      {"sample", CmdSample, {"DIR"}, "write a sample recording to try the commands on",
       "Writes a sample recording into DIR (new or empty): the folder Recording with a folder per channel "
       "(Cam01..Cam03, Aud01) and a day folder MMDD per day, AVI clips with their time-text streams and time "
       "tags, WAV clips for the audio channel, and the event databases in the folder Database. One week "
       "(2023-10-26 to 2023-11-01, the clocks go back on 2023-10-29), with protected, deleted, damaged, "
       "missing and daylight-saving clips among them. The same seed gives the same files.",
       {&kSeed, &kJson, &kWide, &kHelp}, false},
      {"timeline", CmdTimeline, {"DB", "DATE"}, "the day as a picture: terminal, SVG, PNG",
       "The seconds of DATE that hold recordings, as the library's timeline gives them to a playback client: "
       "one line per hour and a character per minute on the terminal (full block: the whole minute, half "
       "block: part of it, dark shade: protected). --svg and --png write the picture: a bar per hour, "
       "recorded and protected seconds in their colours, ticks every ten minutes, a mark at every clip's "
       "start and end, and a legend. --json gives the runs of seconds [from, to, marks] (bit 0 recorded, "
       "bit 1 protected; with --both bits 16 and 17 for the daylight-saving clips).",
       {&kDst, &kBoth, &kSvg, &kPng, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, true},
      {"next", CmdNext, {"DB", "KEY"}, "the clip after KEY, across dates",
       "The clip that follows the clip KEY, on its date or the next date with recordings. Exit 7 when the "
       "database has no clip KEY; none after it is not a failure.",
       {&kDst, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, true},
      {"prev", CmdPrev, {"DB", "KEY"}, "the clip before KEY, across dates",
       "The clip before the clip KEY, on its date or an earlier date with recordings. Exit 7 when the "
       "database has no clip KEY; none before it is not a failure.",
       {&kDst, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, true},
      {"protect", CmdProtect, {"DB", "KEY..."}, "protect clips (writes)",
       "Protects the clips: status protected in the database and the system attribute on the media file. "
       "Lists each change first and asks unless --yes; --dry-run only lists them. A clip still being "
       "recorded, or one whose files cannot be changed, is refused. Changes nothing else: a database whose "
       "header the library would correct on open is refused.",
       {&kDst, &kDryRun, &kYes, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, false},
      {"unprotect", CmdUnprotect, {"DB", "KEY..."}, "take the protection off clips (writes)",
       "Takes the protection off the clips, in the database and on the media file. Lists each change first "
       "and asks unless --yes; --dry-run only lists them.",
       {&kDst, &kDryRun, &kYes, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, false},
      {"delete", CmdDelete, {"DB", "KEY..."}, "delete clips from the database (writes)",
       "Marks the clips deleted in the database; with --files their media files are deleted too (only files "
       "named as the recorder names its clips). Lists each change first and asks unless --yes; --dry-run "
       "only lists them.",
       {&kDst, &kFiles, &kDryRun, &kYes, &kJson, &kWait, &kDrive, &kTrace, &kHelp}, false},
      {"scan", CmdScan, {"FOLDER"}, "the dates and clips of the media files below FOLDER",
       "For a disk whose database is lost: the dates and clips of the AVI files found below FOLDER, from the "
       "files alone. With --from and --to only the day folders (MMDD) of that range are read. Opens the "
       "files read-only and changes nothing on the disk.",
       {&kFrom, &kTo, &kJson, &kDrive, &kTrace, &kWide, &kHelp}, true},
      {"pack", CmdPack, {"DB"}, "drop the deleted records from a database now (writes)",
       "Packs the database now, as the library's pack service does: the records of deleted, excluded and "
       "still-recording clips are dropped, the others kept in order, and what a recorder appends meanwhile "
       "is carried over; the packed file is swapped in so that a crash leaves the old or the new database. "
       "Says what it will keep and drop first and asks unless --yes; --dry-run only says it. Shows the "
       "records done on a terminal (plain lines otherwise). A database another process holds is refused "
       "unless --wait; one whose header disagrees with its length is refused (kxdb fix-header).",
       {&kMin, &kDryRun, &kYes, &kJson, &kWaitHeld, &kDrive, &kTrace, &kHelp}, false},
      {"repair", CmdRepair, {"DB"}, "rebuild a database from its media files now (writes)",
       "Rebuilds the database now from the channel's media files in the recording folders, as the library's "
       "repair service does: a record for every finished clip found, records without a media file dropped, "
       "the records of a folder that cannot be read (a disk removed) carried over as they are, and what a "
       "recorder appends meanwhile kept; swapped in crash-safe. Says what it found first and asks unless "
       "--yes; --dry-run only says it. Shows the files done on a terminal (plain lines otherwise). A "
       "database another process holds is refused unless --wait.",
       {&kFolders, &kDryRun, &kYes, &kJson, &kWaitHeld, &kDrive, &kTrace, &kHelp}, false},
      {"fix-header", CmdFixHeader, {"DB"}, "correct a header that disagrees with the file (writes)",
       "Corrects the header's record counts and data offset to the file's length, as the library does when "
       "a program opens the database for writing, and nothing else. Lists the fields it will change first "
       "and asks unless --yes; --dry-run only lists them. A header that agrees is left alone.",
       {&kDryRun, &kYes, &kJson, &kWaitHeld, &kDrive, &kTrace, &kHelp}, false},
  };
  return commands;
}

// A last argument "KEY..." takes one or more.
bool Variadic(const CommandInfo& c) {
  // The emptiness test has to come first, because back() on an empty vector is undefined. For
  // protect the last name is "KEY...", giving true; for clips it is "DATE", giving false.
  return !c.args.empty() && std::string(c.args.back()).find("...") != std::string::npos;
}

// "protect, unprotect and delete" of the commands that write.
std::string WritingCommands() {
  // Derived from the table so that the promise about which commands write follows the rows. The
  // present table gives "sample, protect, unprotect, delete, pack, repair and fix-header".
  std::vector<std::string> names;
  for (const CommandInfo& c : Commands())
    if (!c.reads) names.push_back(c.name);
  std::string text;
  // The test for the first name precedes the test for the last, so a single name gets no " and "
  // in front of it.
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// Matches the whole name, case included, and returns null when there is no such row. "help" has no
// row, which is why Run handles it before calling this.
const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

// "--wait" of "-h,--help" style names: the long one.
std::string LongName(const OptionInfo& o) {
  // For "-h,--help" the comma is at index 2, so the text from index 3 on is returned. A name
  // without a comma comes back whole.
  const std::string flags = o.flags;
  const size_t comma = flags.find(',');
  return comma == std::string::npos ? flags : flags.substr(comma + 1);
}

// Left column of an option list, such as "--wait SECONDS". A comma in the flags selects the fixed
// help text, so a second option with two names would need its own case here.
std::string OptionColumn(const OptionInfo& o) {
  std::string text = std::string(o.flags).find(',') != std::string::npos ? "-h, --help" : o.flags;
  if (*o.value) text += std::string(" ") + o.value;
  return text;
}

// Text wrapped to width columns, every line after `indent` spaces.
std::string Wrap(const std::string& text, size_t indent, size_t width, size_t first = 0) {
  // Reading word by word collapses runs of blanks and line breaks in the input. `first` is the
  // column the caller has already filled on the first line; the returned text does not include
  // that part.
  std::istringstream words(text);
  std::string word, out;
  size_t column = first;
  // True while nothing has been written on the current line. It prevents a break before the first
  // word, so a word wider than the line stands alone and overruns it instead of producing an empty
  // line.
  bool lineStart = true;
  while (words >> word) {
    // The 1 is the blank before the word. With width 78 and column 70, a word of 7 letters ends
    // exactly at 78 and stays; one of 8 moves to the next line.
    if (!lineStart && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
  }
  return out;
}

// Gives for example "Usage: kxdb clips DB DATE [OPTIONS]".
std::string UsageLine(const CommandInfo& c) {
  std::string line = std::string("Usage: kxdb ") + c.name;
  for (const char* a : c.args) line += std::string(" ") + a;
  return line + " [OPTIONS]";
}

// Shown by help COMMAND and by --help, and also appended to the message when the argument count is
// wrong.
std::string CommandHelp(const CommandInfo& c) {
  std::string text = UsageLine(c) + "\n\n" + Wrap(c.description, 0, 78) + "\n\nOptions:\n";
  for (const OptionInfo* o : c.options) {
    std::string column = "  " + OptionColumn(*o);
    // Pads to 20 columns but keeps at least two blanks before the help text. "  --json" is padded
    // from 8 to 20; "  --folders F1,F2..." is already 20 long and becomes 22.
    column.resize(std::max<size_t>(column.size() + 2, 20), ' ');
    // The real column width is passed as `first`, so the first line breaks correctly even where
    // the left column is wider than 20. Continuation lines start at 20 in either case.
    text += column + Wrap(o->help, 20, 78, column.size()) + "\n";
  }
  return text;
}

// Goes to the output when help is asked for, and to the error stream when kxdb is started without
// arguments. The command list and the names of the writing commands come from the table; the rest
// is written by hand.
std::string MainHelp() {
  std::string text =
      "kxdb: look into the event databases of a recorder and the clips they list\n"
      "\n"
      "Usage: kxdb COMMAND ARGS... [OPTIONS]\n"
      "       kxdb help [COMMAND]\n"
      "       kxdb --version\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& c : Commands()) {
    std::string column = std::string("  ") + c.name;
    for (const char* a : c.args) column += std::string(" ") + a;
    // As in CommandHelp, with 23 columns. "  unprotect DB KEY..." has 22 characters, so its
    // summary begins at 24. Summaries are not wrapped and have to be short enough for the rest of
    // the line.
    column.resize(std::max<size_t>(column.size() + 2, 23), ' ');
    text += column + c.summary + "\n";
  }
  // The exit codes are spelled out here and once more in ManualPage; a change to them has to be
  // made in both texts.
  text +=
      "\n"
      "Options go after the command; 'kxdb help COMMAND' lists those it takes.\n"
      "Options take their value as '--wait 30' or '--wait=30'.\n"
      "\n" +
      Wrap(WritingCommands() + " write. Every other command only reads: it opens databases and media files "
           "read-only and changes no byte and no time stamp, also of a damaged database (what the library would "
           "correct is corrected in memory). The writing commands list what they will change and change only "
           "that.",
           0, 78) +
      "\n\n"
      "DB is a database file (Cam1.db, Aud1.db, Backup1.db, ...). On Linux paths are\n"
      "native paths; the tool converts them for the library and back.\n"
      "\n"
      "Exit codes: 0 ok, 1 check found problems, 2 usage, 3 no such file,\n"
      "4 not an event database, 5 bad date or clip key, 6 locked by another\n"
      "process, 7 no such clip, 8 library or I/O failure (also a failed write of\n"
      "the output), 9 permission denied.\n";
  return text;
}

// roff: backslashes and hyphens escaped, no line starting with a control character.
std::string Roff(const std::string& text) {
  // Turns "--wait" into "\-\-wait", so that it is set with plain minus signs. Apply it to plain
  // text alone: markup passed through it would have its backslashes escaped and lose its meaning.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // The zero-width \& keeps roff from reading the first character as a request. It is added after
  // the loop, which would otherwise escape its backslash. Only the very start is guarded, so later
  // lines of a multi-line text must begin with ordinary characters, as those of the examples do.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Assembles roff source. Requests and font changes are written directly, while prose and option
// texts go through Roff first. A request must start its line, so each piece has to end with a
// newline before the next begins.
std::string ManualPage() {
  std::string m =
      ".TH KXDB 1 \"\" \"kxdb " KXDB_VERSION "\" \"User Commands\"\n"
      ".SH NAME\n"
      "kxdb \\- look into the event databases of a recorder and the clips they list\n"
      ".SH SYNOPSIS\n";
  for (const CommandInfo& c : Commands()) {
    // One synopsis entry per command: bold name, each argument in italics on its own source line,
    // and .br to stop roff from running the commands together in one paragraph.
    m += ".B kxdb " + std::string(c.name) + "\n";
    for (const char* a : c.args) m += ".I " + std::string(a) + "\n";
    m += "[\\fIOPTIONS\\fR]\n.br\n";
  }
  m += ".B kxdb help\n[\\fICOMMAND\\fR]\n.br\n.B kxdb \\-\\-version\n";
  m += ".SH DESCRIPTION\n" +
       Roff("kxdb reads the event databases (CamN.db, AudN.db, BackupN.db, BackupAN.db) that a recorder keeps "
            "for each camera and audio channel, and the clips they list. " + WritingCommands() +
            " write; every other command only reads: it opens databases and media files read-only and "
            "changes no byte and no time stamp, also of a damaged database; what the library would correct "
            "is corrected in memory, so the answers are those of the suite's programs. The writing commands "
            "list what they will change (and ask, unless --yes) and change only that.") +
       "\n.PP\n" +
       Roff("Options go after the command and take their value as --wait 30 or --wait=30. Options a command "
            "does not take are refused. With --json, failures and usage errors are written as a JSON object "
            "with an error member too.") +
       "\n.SH COMMANDS\n";
  for (const CommandInfo& c : Commands()) {
    m += ".SS " + std::string(c.name);
    for (const char* a : c.args) m += " " + std::string(a);
    m += "\n" + Roff(c.description) + "\n";
    // .TP takes the next line as the tag and what follows as the indented text, so the option and
    // its help must stay on separate lines.
    for (const OptionInfo* o : c.options) m += ".TP\n.B " + Roff(OptionColumn(*o)) + "\n" + Roff(o->help) + "\n";
  }
  m += ".SH EXIT STATUS\n" +
       Roff("0 ok, 1 check found problems, 2 usage, 3 no such file, 4 not an event database, 5 bad date or "
            "clip key, 6 locked by another process, 7 no such clip, 8 library or I/O failure (also a failed "
            "write of the output), 9 permission denied.") +
       "\n.SH ENVIRONMENT\n"
       ".TP\n.B KXDBMAN_DRIVE_\\fIL\\fP\n" +
       Roff("The folder that is drive L: of the paths the records hold (Linux), as --drive L=DIR.") +
       "\n.TP\n.B KXDBMAN_NAMESPACE\n" +
       Roff("The namespace of the named locks (Linux; default one per user). A database's lock is its "
            "channel's: every database of the same channel in one namespace shares it, copies in other "
            "folders too, so a copy read while the recorder appends to the original waits for it. Another "
            "namespace reads a copy apart: KXDBMAN_NAMESPACE=copy kxdb dates /tmp/copy/Cam1.db.") +
       "\n.TP\n.B KXDBMAN_TRACE\n" + Roff("stderr or a file: where the library's trace lines go (Linux).") +
       "\n.SH EXAMPLES\n.nf\n" +
       Roff("kxdb dates /mnt/rec/Database/Cam1.db --drive D=/mnt/rec\n"
            "kxdb clips /mnt/rec/Database/Cam1.db 2023-10-29 --drive=D=/mnt/rec\n"
            "kxdb check /mnt/rec/Database/Cam1.db --drive D=/mnt/rec --json\n") +
       ".fi\n";
  return m;
}

// Returns a shell script whose word lists come from the command table. The first word completes to
// a command; later words complete to that command's options when they start with a hyphen and to
// file names otherwise.
std::string BashCompletion() {
  // "help" must stay first: the completion of "kxdb help" uses commands.substr(5), which cuts off
  // exactly "help " and leaves the real commands.
  std::string commands = "help";
  for (const CommandInfo& c : Commands()) commands += std::string(" ") + c.name;
  // The case on $prev is a hand-kept list of options whose value cannot be completed; it offers
  // nothing after them. --svg and --png are absent from it so that their values complete as file
  // names. A new option with a value belongs in the list unless it takes a file.
  std::string s =
      "# bash completion for kxdb\n"
      "_kxdb() {\n"
      "  local cur prev cmd i\n"
      "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      "  prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  cmd=\"${COMP_WORDS[1]}\"\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W \"" + commands + " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case \"$prev\" in\n"
      "    --wait|--seed|--drive|--from|--to|--min|--folders) return ;;\n"
      "  esac\n"
      "  local opts=\"\"\n"
      "  case \"$cmd\" in\n"
      "    help) COMPREPLY=($(compgen -W \"" + commands.substr(5) + "\" -- \"$cur\")); return ;;\n";
  for (const CommandInfo& c : Commands()) {
    std::string opts;
    for (const OptionInfo* o : c.options) {
      if (!opts.empty()) opts += ' ';
      // Compares the text of the flags. Help is offered under both its names, the others under
      // their long name.
      opts += std::string(o->flags) == kHelp.flags ? "-h --help" : LongName(*o);
    }
    s += std::string("    ") + c.name + ") opts=\"" + opts + "\" ;;\n";
  }
  // An unknown command gets no suggestions. The error output of compopt is dropped so that a shell
  // without it still completes file names, without a message in the middle of the prompt.
  s +=
      "    *) return ;;\n"
      "  esac\n"
      "  if [[ \"$cur\" == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      "  else\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -F _kxdb kxdb\n";
  return s;
}

// Accepts fractions: "0.5" gives 500. The result is rounded to the nearest millisecond. On failure
// *ms keeps its value.
bool ParseSeconds(const std::string& text, int* ms) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, since strtod gives 0 and leaves *end at the terminator. *end
  // catches trailing text such as "10s". Writing !(v >= 0) instead of v < 0 also rejects NaN, and
  // the upper bound rejects infinity before the conversion to int.
  if (text.empty() || *end != 0 || !(v >= 0) || v > kMaxWaitSeconds) return false;
  *ms = static_cast<int>(v * 1000 + 0.5);
  return true;
}

// Digits alone, so signs, blanks and hexadecimal are refused. *seed is written on success only.
bool ParseSeed(const std::string& text, uint64_t* seed) {
  // The largest number of 19 digits, 9999999999999999999, is below 2^64, so the loop cannot
  // overflow. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *seed = v;
  return true;
}

// Uses ParseSeed for the digits and then limits the range, so the cast keeps the value:
// "2147483647" passes and "2147483648" is refused.
bool ParseCount(const std::string& text, int32_t* n) {
  uint64_t v = 0;
  if (!ParseSeed(text, &v) || v > 0x7FFFFFFF) return false;
  *n = static_cast<int32_t>(v);
  return true;
}

// Looks at the raw arguments, because a usage error has to be reported in the right form even when
// parsing fails before opt.json is set. Whatever follows "--" is positional and is not considered.
bool WantsJson(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--json") return true;
  }
  return false;
}

// Writes the message to the error stream in every case and adds the JSON object on the output when
// asked, so a script can parse one and a person read the other. It returns the exit code, which
// lets callers write "return Usage(...)".
int Usage(std::ostream& out, std::ostream& err, bool json, const std::string& message,
          const std::string& help = "(kxdb --help lists the commands)\n") {
  err << "kxdb: " << message << "\n" << help;
  if (json) {
    Json error = Json::Object();
    error.Set("code", Json::Number(kExitUsage)).Set("kind", Json::String("usage")).Set("message",
                                                                                        Json::String(message));
    Json doc = Json::Object();
    doc.Set("error", std::move(error));
    doc.Write(out);
    out << "\n";
  }
  return kExitUsage;
}

// For info this gives "--json, --wait, --drive, --trace, --help", used in the message about an
// unknown option.
std::string TakesText(const CommandInfo& c) {
  std::string text;
  for (const OptionInfo* o : c.options) text += (text.empty() ? "" : ", ") + LongName(*o);
  return text;
}

// The help command: help, help COMMAND, and the generated manual page and
// completion script.
int Help(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
  // `rest` is what follows the word help; it is not passed through CLI11, so options are
  // recognised here by exact comparison.
  if (rest.empty()) {
    out << MainHelp();
    return kExitOk;
  }
  if (rest.size() == 1 && rest[0] == "--man") {
    out << ManualPage();
    return kExitOk;
  }
  if (rest.size() == 1 && rest[0] == "--bash-completion") {
    out << BashCompletion();
    return kExitOk;
  }
  // Null covers both an unknown name and more than one argument; the two share a message, which
  // quotes the first argument.
  const CommandInfo* c = rest.size() == 1 ? FindCommand(rest[0]) : nullptr;
  if (!c) return Usage(out, err, false, "help takes one command: " + std::string(rest.empty() ? "" : rest[0]));
  out << CommandHelp(*c);
  return kExitOk;
}

}  // namespace

// `args` begins with the command, without the program name. The command is looked up first, then
// its options are parsed and checked, then the environment is prepared, and last the command runs.
// Usage errors return before the command has done anything.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const bool json = WantsJson(args);
  // Starting without arguments counts as a usage error, so the help goes to the error stream with
  // that code. An explicit --help writes the same text to the output and succeeds.
  if (args.empty()) {
    err << MainHelp();
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") {
    out << MainHelp();
    return kExitOk;
  }
  if (first == "--version") {
    out << "kxdb " KXDB_VERSION "\n";
    return kExitOk;
  }
  if (first == "help") return Help(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  const CommandInfo* command = FindCommand(first);
  if (!command) {
    // "kxdb --json info Cam1.db" ends here with a hint about the order instead of an unknown
    // command. The emptiness test protects first[0].
    if (!first.empty() && first[0] == '-')
      return Usage(out, err, json, "options go after the command: kxdb COMMAND ARGS... " + first);
    return Usage(out, err, json, "unknown command '" + first + "'");
  }

  Options opt;
  opt.command = command->name;
  std::vector<std::string> drives;
  // These values are collected as text and converted after parsing, so that range errors carry
  // this tool's own wording. An empty string means the option was not given.
  std::string wait, seed, minimum;
  bool help = false;
  // The parser is built for the chosen command alone. An option that exists for another command is
  // therefore unknown to it and is refused.
  CLI::App app(command->description, std::string("kxdb ") + command->name);
  // Removes the help option CLI11 adds by itself. It would clash with the "-h,--help" registered
  // below, which only sets `help` so that CommandHelp can write the text.
  app.set_help_flag();
  app.allow_extras(false);
  // A name without hyphens makes it positional. It gathers all positional arguments without a
  // limit; their number is checked after parsing.
  app.add_option("args", opt.args);
  // Each OptionInfo needs a line in this loop that ties it to a variable. Without one, the help
  // would list the option while the parser refused it.
  for (const OptionInfo* o : command->options) {
    if (o == &kJson) app.add_flag(o->flags, opt.json);
    if (o == &kWait || o == &kWaitHeld) app.add_option(o->flags, wait);
    if (o == &kMin) app.add_option(o->flags, minimum);
    if (o == &kFolders) app.add_option(o->flags, opt.folders);
    // take_all keeps every repetition, while the other two calls limit each --drive to one value.
    // Otherwise "kxdb dates --drive D=/mnt/rec Cam1.db" would take Cam1.db as a second drive and
    // leave no database.
    if (o == &kDrive) app.add_option(o->flags, drives)->take_all()->expected(1)->allow_extra_args(false);
    if (o == &kTrace) app.add_flag(o->flags, opt.trace);
    if (o == &kWide) app.add_flag(o->flags, opt.wide);
    if (o == &kDst) app.add_flag(o->flags, opt.dst);
    if (o == &kSeed) app.add_option(o->flags, seed);
    if (o == &kHelp) app.add_flag(o->flags, help);
    if (o == &kBoth) app.add_flag(o->flags, opt.both);
    if (o == &kSvg) app.add_option(o->flags, opt.svg);
    if (o == &kPng) app.add_option(o->flags, opt.png);
    if (o == &kDryRun) app.add_flag(o->flags, opt.dryRun);
    if (o == &kYes) app.add_flag(o->flags, opt.yes);
    if (o == &kFiles) app.add_flag(o->flags, opt.files);
    if (o == &kFrom) app.add_option(o->flags, opt.from);
    if (o == &kTo) app.add_option(o->flags, opt.to);
  }
  // Stopping at rend() - 1 leaves out args[0], the command. {"clips", "Cam1.db", "2023-10-29"}
  // becomes {"2023-10-29", "Cam1.db"}.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them last first
  try {
    app.parse(rest);
  } catch (const CLI::ExtrasError&) {
    // ExtrasError derives from ParseError, so this handler has to stand before the general one. It
    // names the first leftover that looks like an option and falls back to naming the command.
    std::string unknown;
    for (const std::string& a : app.remaining())
      if (!a.empty() && a[0] == '-') {
        unknown = a;
        break;
      }
    return Usage(out, err, json,
                 "unknown option " + (unknown.empty() ? std::string("in ") + first : unknown) + " (" + first +
                     " takes " + TakesText(*command) + ")");
  } catch (const CLI::ParseError& e) {
    return Usage(out, err, json, e.what());
  }
  // Tested before the values and the argument count, so "kxdb clips --help" works without a
  // database or date.
  if (help) {
    out << CommandHelp(*command);
    return kExitOk;
  }
  // A maintenance run refuses a held database unless told to wait.
  if (std::find(command->options.begin(), command->options.end(), &kWaitHeld) != command->options.end())
    opt.waitMs = 0;
  // An absent option skips its parser and leaves the default in opt. The same pattern serves
  // --wait and --seed.
  if (!minimum.empty() && !ParseCount(minimum, &opt.minimum))
    return Usage(out, err, json, "--min wants a whole number from 0 to 2147483647, not '" + minimum + "'");
  // Has to follow the assignment of 0 above so that an explicit value wins: "pack" alone has
  // waitMs 0, and "pack --wait 30" has 30000.
  if (!wait.empty() && !ParseSeconds(wait, &opt.waitMs))
    return Usage(out, err, json, "--wait wants a number of seconds from 0 to 86400, not '" + wait + "'");
  if (!seed.empty() && !ParseSeed(seed, &opt.seed))
    return Usage(out, err, json, "--seed wants a whole number, not '" + seed + "'");
  if (opt.both && opt.dst) return Usage(out, err, json, "--both already shows the daylight-saving clips: leave out --dst");
  // "--svg --json" would otherwise write a file named --json.
  for (const std::string* picture : {&opt.svg, &opt.png})
    if (!picture->empty() && (*picture)[0] == '-')
      return Usage(out, err, json, std::string(picture == &opt.svg ? "--svg" : "--png") +
                                       " wants a file name, not '" + *picture + "'");
  // The two emptiness tests differ exactly when one date is given without the other.
  if (opt.from.empty() != opt.to.empty()) return Usage(out, err, json, "--from and --to go together");
  const bool variadic = Variadic(*command);
  // protect lists DB and KEY..., so two or more arguments are accepted; clips lists DB and DATE
  // and accepts exactly two.
  if (variadic ? opt.args.size() < command->args.size() : opt.args.size() != command->args.size()) {
    const size_t n = command->args.size();
    return Usage(out, err, json,
                 opt.command + " takes " + (variadic ? "at least " : "") + std::to_string(n) + " argument" +
                     (n > 1 ? "s" : ""),
                 "\n" + CommandHelp(*command));
  }

  // The library reads its drive map and trace sink from the environment.
  for (const std::string& d : drives) {
    // MapDrive uses `error` for two things: with false it is the reason for refusing, with true a
    // non-empty text is a warning and the run goes on. It is declared inside the loop so that no
    // text carries over to the next drive.
    std::string error;
    if (!MapDrive(d, &error)) return Usage(out, err, json, error);
    if (!error.empty()) err << "kxdb: warning: " << error << "\n";
  }
  if (opt.trace) {
#ifdef _WIN32
    // Goes to the error stream, so JSON on the output stays parseable.
    err << "kxdb: note: on Windows the library's trace lines go to the debugger output\n";
#else
    kxp::SetEnv("KXDBMAN_TRACE", "stderr");
#endif
  }

  Context ctx{opt, out, err};
  const int code = command->run(ctx);
  // A result that did not reach its reader is a failure, not a success.
  out.flush();
  if (!out) {
    err << "kxdb: cannot write the output (disk full, or the reader went away)\n";
    return kExitFailure;
  }
  return code;
}

// The counterpart of Usage for failures that carry their own code and kind. The JSON has the same
// shape, so scripts need one way of reading errors. It returns the failure's code for the command
// to pass on.
int Report(Context& ctx, const Failure& failure) {
  ctx.err << "kxdb: " << failure.message << "\n";
  // Uses the parsed option, which is set by the time a command runs; Usage is given the result of
  // WantsJson instead.
  if (ctx.opt.json) {
    Json error = Json::Object();
    error.Set("code", Json::Number(failure.code))
        .Set("kind", Json::String(failure.kind))
        .Set("message", Json::String(failure.message));
    Json doc = Json::Object();
    doc.Set("error", std::move(error));
    doc.Write(ctx.out);
    ctx.out << "\n";
  }
  return failure.code;
}

}  // namespace kxdb
