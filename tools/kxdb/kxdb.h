// kxdb: inspect event databases and their recordings from the command line.
//
//   kxdb info DB            what the header says, and whether the file agrees
//   kxdb dates DB           the dates with recordings
//   kxdb clips DB DATE      the clips of a date (--dst: the daylight-saving ones)
//   kxdb path DB KEY        the media file of one clip
//   kxdb check DB           a read-only health report
//   kxdb timeline DB DATE   the day as a picture (terminal, SVG, PNG, JSON runs)
//   kxdb next|prev DB KEY   the neighbouring clip, across dates
//   kxdb protect|unprotect|delete DB KEY...   status changes, --dry-run / --yes
//   kxdb scan FOLDER        the clips of a disk's media files, without a database
//   kxdb pack DB            drops the deleted records now (the library's pack)
//   kxdb repair DB          rebuilds the database from its media files now
//   kxdb fix-header DB      the library's header correction alone
//   kxdb sample DIR         writes a sample recording to try all of the above on
//
// sample, protect, unprotect, delete, pack, repair and fix-header write (all
// but sample only what they list first); every other command only reads and
// never changes a disk:
// databases and media files are opened read-only.
//
// Run is the whole program; main only hands it the arguments and streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kxdb {

// Distinct exit codes, so that scripts can tell the failures apart.
enum ExitCode : int {
  kExitOk = 0,
  kExitProblems = 1,     // check found something wrong
  kExitUsage = 2,        // unknown command or option, missing argument
  kExitNoFile = 3,       // the database (or folder) does not exist
  kExitNotDatabase = 4,  // the file is not an event database
  kExitBadDate = 5,      // a date or clip key that is not a valid time
  kExitLocked = 6,       // another process held the database's lock too long
  kExitNoClip = 7,       // no clip with that key
  kExitFailure = 8,      // the library could not be used, or I/O failed
  kExitDenied = 9,       // the system refused access to the file or a folder on its path
};

// args excludes the program name.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kxdb
