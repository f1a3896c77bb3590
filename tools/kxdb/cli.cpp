// Command line: options, help texts, dispatch.
#include <cstdlib>
#include <map>
#include <sstream>

#include "commands.h"
#include "kxdb.h"
#include "output.h"
#include "paths.h"
#include "platform/env.h"

namespace kxdb {

namespace {

const char kUsage[] =
    "kxdb: look into the event databases of a recorder and the clips they list\n"
    "\n"
    "Usage: kxdb COMMAND ARGS... [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info DB         what the database's header says, and whether the file agrees\n"
    "  dates DB        the dates with recordings\n"
    "  clips DB DATE   the clips of a date (--dst: the daylight-saving clips)\n"
    "  path DB KEY     the media file of one clip\n"
    "  check DB        a read-only health report; exit 1 when something is wrong\n"
    "  sample DIR      write a sample recording to try the commands on\n"
    "  timeline DB DATE  the day as a picture: terminal, --svg FILE, --png FILE\n"
    "  next DB KEY     the clip after KEY, across dates\n"
    "  prev DB KEY     the clip before KEY, across dates\n"
    "  protect DB KEY...    protect clips (--dry-run, --yes)\n"
    "  unprotect DB KEY...  take the protection off clips\n"
    "  delete DB KEY...     delete clips from the database (--files: their media too)\n"
    "  scan FOLDER     the dates and clips of the media files below FOLDER\n"
    "\n"
    "Options of every command:\n"
    "  --json          JSON for scripts instead of tables\n"
    "  --wait SECONDS  how long to wait for a database that another process has\n"
    "                  locked (default 10)\n"
    "  --drive L=DIR   Linux: drive L: of the recorder's paths is the folder DIR\n"
    "                  (repeatable; the same as KXDBMAN_DRIVE_L=DIR)\n"
    "  --trace         Linux: the library's trace lines on stderr\n"
    "  -h, --help      this help; 'kxdb COMMAND --help' for one command\n"
    "\n"
    "DB is a database file (Cam1.db, Aud1.db, Backup1.db, ...). On Linux paths are\n"
    "native paths; the tool converts them for the library and back.\n"
    "\n"
    "Exit codes: 0 ok, 1 check found problems, 2 usage, 3 no such file,\n"
    "4 not an event database, 5 bad date or clip key, 6 locked by another\n"
    "process, 7 no such clip, 8 library or I/O failure.\n";

struct CommandInfo {
  int (*run)(Context&);
  size_t args;  // positional arguments it takes (at least, for the KEY... commands)
  const char* help;
};

const std::map<std::string, CommandInfo>& Commands() {
  static const std::map<std::string, CommandInfo> commands = {
      {"info",
       {CmdInfo, 1,
        "Usage: kxdb info DB [--json] [--wait SECONDS]\n"
        "\n"
        "What the database file says about itself: kind and channel (from its name),\n"
        "host, role (from its extension), the header's record counts, last date and\n"
        "data offset, and whether the file's length agrees with the header. Only reads.\n"}},
      {"dates",
       {CmdDates, 1,
        "Usage: kxdb dates DB [--json] [--wait SECONDS]\n"
        "\n"
        "The dates with recordings, each with its number of clips and of\n"
        "daylight-saving clips (the repeated hour when the clocks go back).\n"}},
      {"clips",
       {CmdClips, 2,
        "Usage: kxdb clips DB DATE [--dst] [--json] [--wait SECONDS]\n"
        "\n"
        "The clips of DATE (YYYYMMDD or YYYY-MM-DD) with start, end, duration,\n"
        "status, size and the full path of the media file. KEY is the clip's name,\n"
        "the value 'kxdb path' takes.\n"
        "\n"
        "  --dst   the daylight-saving clips of the date instead of the ordinary ones\n"}},
      {"path",
       {CmdPath, 2,
        "Usage: kxdb path DB KEY [--dst] [--json] [--wait SECONDS]\n"
        "\n"
        "The media file of the clip KEY (17 digits YYYYMMDDHHMMSSmmm, as 'kxdb clips'\n"
        "lists it), one line. Exit 7 when the database has no such clip.\n"
        "\n"
        "  --dst   look among the daylight-saving clips\n"}},
      {"check",
       {CmdCheck, 1,
        "Usage: kxdb check DB [--json] [--wait SECONDS]\n"
        "\n"
        "A read-only health report: a header that disagrees with the file, records\n"
        "out of order or with bad statuses, media files that are missing or damaged,\n"
        "protection lost from a protected clip's file. Notes (sizes that differ, clips\n"
        "marked unreadable that read fine) do not count as problems.\n"
        "Exit 0 when nothing is wrong, 1 when a problem was found.\n"}},
      {"sample",
       {CmdSample, 1,
        "Usage: kxdb sample DIR [--seed N] [--json]\n"
        "\n"
        "Writes a sample recording into DIR (new or empty): the folder Recording with\n"
        "a folder per channel (Cam01..Cam03, Aud01) and a day folder MMDD per day,\n"
        "AVI clips with their time-text streams and time tags, WAV clips for the\n"
        "audio channel, and the event databases in the folder Database. One week\n"
        "(2023-10-26 to 2023-11-01, the clocks go back on 2023-10-29), with\n"
        "protected, deleted, damaged, missing and daylight-saving clips among them.\n"
        "The same seed gives the same files.\n"
        "\n"
        "  --seed N   varies times, lengths and sizes (default 1)\n"}},
      {"timeline",
       {CmdTimeline, 2,
        "Usage: kxdb timeline DB DATE [--dst|--both] [--svg FILE] [--png FILE] [--json]\n"
        "\n"
        "The seconds of DATE that hold recordings, as the library's timeline gives them\n"
        "to a playback client: one line per hour and a character per minute on the\n"
        "terminal (full block: the whole minute, half block: part of it, dark shade:\n"
        "protected). --svg and --png write the picture: a bar per hour, recorded and\n"
        "protected seconds in their colours, ticks every ten minutes, a mark at every\n"
        "clip's start and end, and a legend. --json gives the runs of seconds\n"
        "[from, to, marks] (bit 0 recorded, bit 1 protected; with --both bits 16 and\n"
        "17 for the daylight-saving clips).\n"
        "\n"
        "  --dst    the daylight-saving clips instead of the ordinary ones\n"
        "  --both   both kinds, daylight-saving in its own colour\n"}},
      {"next",
       {CmdNext, 2,
        "Usage: kxdb next DB KEY [--dst] [--json]\n"
        "\n"
        "The clip that follows the clip KEY, on its date or the next date with\n"
        "recordings.\n"}},
      {"prev",
       {CmdPrev, 2,
        "Usage: kxdb prev DB KEY [--dst] [--json]\n"
        "\n"
        "The clip before the clip KEY, on its date or an earlier date with recordings.\n"}},
      {"protect",
       {CmdProtect, 2,
        "Usage: kxdb protect DB KEY... [--dst] [--dry-run] [--yes] [--json]\n"
        "\n"
        "Protects the clips: status protected in the database and the system attribute\n"
        "on the media file. Asks first unless --yes; --dry-run only says what would\n"
        "change. A clip still being recorded, or one whose files cannot be changed,\n"
        "is refused.\n"}},
      {"unprotect",
       {CmdUnprotect, 2,
        "Usage: kxdb unprotect DB KEY... [--dst] [--dry-run] [--yes] [--json]\n"
        "\n"
        "Takes the protection off the clips (database and media file).\n"}},
      {"delete",
       {CmdDelete, 2,
        "Usage: kxdb delete DB KEY... [--dst] [--files] [--dry-run] [--yes] [--json]\n"
        "\n"
        "Marks the clips deleted in the database; with --files their media files are\n"
        "deleted too (only files named as the recorder names its clips).\n"}},
      {"scan",
       {CmdScan, 1,
        "Usage: kxdb scan FOLDER [--from DATE --to DATE] [--json]\n"
        "\n"
        "For a disk whose database is lost: the dates and clips of the AVI files found\n"
        "below FOLDER, from the files alone. With --from and --to only the day folders\n"
        "(MMDD) of that range are read. Changes nothing on the disk.\n"}},
  };
  return commands;
}

bool ParseSeconds(const std::string& text, int* ms) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != 0 || !(v >= 0) || v > 86400) return false;
  *ms = static_cast<int>(v * 1000 + 0.5);
  return true;
}

bool ParseSeed(const std::string& text, uint64_t* seed) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *seed = v;
  return true;
}

int Usage(std::ostream& err, const std::string& message) {
  err << "kxdb: " << message << "\n(kxdb --help lists the commands)\n";
  return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options opt;
  std::vector<std::string> drives;
  bool endOfOptions = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      if (opt.command.empty())
        opt.command = a;
      else
        opt.args.push_back(a);
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "-h" || a == "--help") {
      opt.help = true;
    } else if (a == "--json") {
      opt.json = true;
    } else if (a == "--dst") {
      opt.dst = true;
    } else if (a == "--both") {
      opt.both = true;
    } else if (a == "--dry-run") {
      opt.dryRun = true;
    } else if (a == "--yes") {
      opt.yes = true;
    } else if (a == "--files") {
      opt.files = true;
    } else if (a == "--svg" || a == "--png") {
      if (!value(&v)) return Usage(err, a + " wants a file name");
      (a == "--svg" ? opt.svg : opt.png) = v;
    } else if (a == "--from" || a == "--to") {
      if (!value(&v)) return Usage(err, a + " wants a date");
      (a == "--from" ? opt.from : opt.to) = v;
    } else if (a == "--trace") {
      opt.trace = true;
    } else if (a == "--wait") {
      if (!value(&v) || !ParseSeconds(v, &opt.waitMs)) return Usage(err, "--wait wants a number of seconds");
    } else if (a == "--drive") {
      if (!value(&v)) return Usage(err, "--drive wants LETTER=FOLDER");
      drives.push_back(v);
    } else if (a == "--seed") {
      if (!value(&v) || !ParseSeed(v, &opt.seed)) return Usage(err, "--seed wants a whole number");
    } else {
      return Usage(err, "unknown option " + a);
    }
  }

  if (opt.command.empty()) {
    if (opt.help) {
      out << kUsage;
      return kExitOk;
    }
    err << kUsage;
    return kExitUsage;
  }
  const auto found = Commands().find(opt.command);
  if (found == Commands().end()) return Usage(err, "unknown command '" + opt.command + "'");
  const CommandInfo& command = found->second;
  if (opt.help) {
    out << command.help;
    return kExitOk;
  }
  const bool keys = opt.command == "protect" || opt.command == "unprotect" || opt.command == "delete";
  const bool clipCommand = keys || opt.command == "next" || opt.command == "prev" || opt.command == "timeline";
  if (opt.dst && opt.command != "clips" && opt.command != "path" && !clipCommand)
    return Usage(err, "--dst belongs to clips, path, timeline, next, prev and the status commands");
  if (opt.both && opt.command != "timeline") return Usage(err, "--both belongs to timeline");
  if (opt.both && opt.dst) return Usage(err, "--both already shows the daylight-saving clips");
  if ((!opt.svg.empty() || !opt.png.empty()) && opt.command != "timeline")
    return Usage(err, "--svg and --png belong to timeline");
  if ((opt.dryRun || opt.yes) && !keys) return Usage(err, "--dry-run and --yes belong to protect, unprotect and delete");
  if (opt.files && opt.command != "delete") return Usage(err, "--files belongs to delete");
  if ((!opt.from.empty() || !opt.to.empty()) && opt.command != "scan") return Usage(err, "--from and --to belong to scan");
  if (keys ? opt.args.size() < command.args : opt.args.size() != command.args) {
    err << "kxdb: " << opt.command << " takes " << (keys ? "at least " : "") << command.args << " argument"
        << (command.args > 1 ? "s" : "")
        << "\n\n"
        << command.help;
    return kExitUsage;
  }

  // The library reads its drive map and trace sink from the environment.
  for (const std::string& d : drives) {
    std::string error;
    if (!MapDrive(d, &error)) return Usage(err, error);
  }
  if (opt.trace) {
#ifdef _WIN32
    err << "kxdb: note: on Windows the library's trace lines go to the debugger output\n";
#else
    kxp::SetEnv("KXDBMAN_TRACE", "stderr");
#endif
  }

  Context ctx{opt, out, err};
  return command.run(ctx);
}

int Report(Context& ctx, const Failure& failure) {
  ctx.err << "kxdb: " << failure.message << "\n";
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
