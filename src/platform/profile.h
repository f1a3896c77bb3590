// Private-profile (ini) files with the Windows semantics: case-insensitive
// sections and keys, defaults, copies bounded by the buffer size, double-NUL
// lists, struct checksums, creation on write. A file name without a folder
// lives in the Windows folder. Writes replace the file whole and are
// serialised across processes.
#pragma once

#include <cstdint>

namespace kxp {

// The value as Windows converts it (sign, 0x/0o/0b prefixes, modulo 2^32);
// the default when the key is missing or empty.
uint32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* file);

// Characters copied, without the NUL; size - 1 when cut. A null key lists the
// section's keys and a null section the file's sections (double-NUL lists,
// size - 2 when cut). A missing key gives the default without trailing blanks.
uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* file);

// A null value deletes the key, a null key the section.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file);

// size bytes as hex digits and a checksum byte (sum of the bytes modulo 256);
// reading fails on another length or checksum.
bool ProfileGetStruct(const char* section, const char* key, void* buffer, uint32_t size, const char* file);
bool ProfileWriteStruct(const char* section, const char* key, const void* buffer, uint32_t size,
                        const char* file);

// "key=value" lines as a double-NUL list; writing replaces the section's lines
// (a null text deletes the section).
uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* file);
bool ProfileWriteSection(const char* section, const char* text, const char* file);

uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* file);

}  // namespace kxp
