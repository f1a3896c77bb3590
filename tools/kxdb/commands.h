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
  bool both = false;     // timeline: ordinary and daylight-saving clips
  std::string svg, png;  // timeline: picture files
  bool dryRun = false;   // protect / unprotect / delete: only say what would change
  bool yes = false;      // ... without asking
  bool files = false;    // delete: the media files too
  std::string from, to;  // scan: day folders of this range only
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
// are the recorder's, any value).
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

// Everything before the library is asked: the file, its lock, its header.
Failure OpenChecked(Context& ctx, DatabaseFile* db, bool records);
// The library itself could not be had.
class QueryLibrary;
Failure LoadLibrary(QueryLibrary* lib);
// The library refused the database: why, as far as the tool can tell.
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

}  // namespace kxdb
