// Special folders and the files of the running program, as Windows paths.
// On posix each folder can be set by an environment variable (see README).
#pragma once

#include <string>

namespace kxp {

std::string WindowsFolder();        // with a trailing "\"; "" when it cannot be had
std::string TempFolder();           // with a trailing "\"
std::string CommonAppDataFolder();  // all users' application data, no trailing "\"
std::string UserAppDataFolder();    // this user's application data, no trailing "\"
std::string MainProgramPath();      // full path of the process's main program file
std::string LibraryPath();          // full path of the module that holds this code

}  // namespace kxp
