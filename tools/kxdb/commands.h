// The commands of kxdb and what they share: the parsed options, the output
// streams, failure reports, date and key arguments.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "database_file.h"

namespace kxdb {

struct Options {
  std::string command;
  std::vector<std::string> args;  // positional, after the command
  bool json = false;
  bool help = false;
  bool dst = false;
  bool trace = false;
  bool wide = false;     // tables as wide as their cells
  bool both = false;     // timeline: ordinary and daylight-saving clips
  std::string svg, png;  // timeline: picture files
  bool dryRun = false;   // protect / unprotect / delete: only say what would change
  bool yes = false;      // ... without asking
  bool files = false;    // delete: the media files too
  std::string from, to;  // scan: day folders of this range only
  std::string folders;   // repair: the recording folders, comma-separated
  int32_t minimum = 0;   // pack: only with at least this many deleted records
  int waitMs = 10000;
  uint64_t seed = 1;
};

struct Context {
  const Options& opt;
  std::ostream& out;
  std::ostream& err;
};

// Writes the failure (stderr; with --json also as an "error" object on
// stdout) and answers its exit code.
int Report(Context& ctx, const Failure& failure);

// "YYYYMMDD", "YYYY-MM-DD" or "YYYY/MM/DD" of a real calendar date, as
// YYYYMMDD; false otherwise.
bool ParseDate(const std::string& text, std::string* date);
// A clip key: 17 digits, a real date and time of day (the last three digits
// are the recorder's, the channel number in its names; any value).
bool ParseKey(const std::string& text);
// "2023-10-29" of "20231029".
std::string FormatDate(const std::string& yyyymmdd);
// "Sun" for a valid YYYYMMDD, else "".
std::string WeekdayOf(const std::string& yyyymmdd);
// "HH:MM:SS.mmm" of a 17-character time text.
std::string FormatTimeOfDay(const std::string& time17);
// "HH:MM:SS" of milliseconds.
std::string FormatDuration(int64_t ms);
// Name of an event status value.
std::string StatusName(int status);

// Opens the database named by the first argument, takes its lock and reads
// its header (and with records every whole record), never writing.
Failure OpenChecked(Context& ctx, DatabaseFile* db, bool records);
// The usage failure of text that is not a clip key.
Failure BadKey(const std::string& text);
// The library's read-only session refused the database.
Failure OpenFailed(const DatabaseFile& db);

int CmdInfo(Context& ctx);
int CmdDates(Context& ctx);
int CmdClips(Context& ctx);
int CmdPath(Context& ctx);
int CmdCheck(Context& ctx);
int CmdSample(Context& ctx);
int CmdTimeline(Context& ctx);
int CmdNext(Context& ctx);
int CmdPrev(Context& ctx);
int CmdProtect(Context& ctx);
int CmdUnprotect(Context& ctx);
int CmdDelete(Context& ctx);
int CmdScan(Context& ctx);
int CmdPack(Context& ctx);
int CmdRepair(Context& ctx);
int CmdFixHeader(Context& ctx);

}  // namespace kxdb
