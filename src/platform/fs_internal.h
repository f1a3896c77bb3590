// Pieces shared by the file backends; not for use above the layer.
#pragma once

#include <cstdint>
#include <string>

namespace kxp {

// KXDBMAN_DRIVE_<L>_TYPE as a drive type; kDriveUnknown when unset or unknown.
uint32_t DriveTypeOverride(char letter);

// Name order of NTFS directories: upper-cased bytes.
bool FoldedNameLess(const std::string& a, const std::string& b);

}  // namespace kxp
