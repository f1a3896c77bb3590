// Paths between the user and the library. The library speaks Windows paths
// (the records store them); on Linux the user types and reads native ones,
// and drives of a recorder disk are mapped with KXDBMAN_DRIVE_<L>.
#pragma once

#include <string>

namespace kxdb {

// A path from the command line as the library needs it: absolute, Windows
// form. On Linux a native path is converted through the drive map, and a
// path already in Windows form ("D:\...", "\\host\...") is taken as it is.
std::string ToLibraryPath(const std::string& typed);

// A path the library answered, as the user should see it: the native path
// on Linux (the Windows form when its drive is not mapped), as it is on
// Windows.
std::string ToDisplayPath(const std::string& libraryPath);

// Whether the display form differs from the library form only because the
// drive is not mapped (Linux: "D:\..." with no KXDBMAN_DRIVE_D).
bool IsUnmapped(const std::string& libraryPath);

// "D=/mnt/rec": maps drive D for the library (Linux); false for a bad form.
// Mapped onto something that is not a folder, it maps and says so in *error.
bool MapDrive(const std::string& mapping, std::string* error);

}  // namespace kxdb
