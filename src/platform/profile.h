// Private-profile (ini) files with the Windows semantics: case-insensitive
// sections and keys, defaults, copies bounded by the buffer size, double-NUL
// lists, struct checksums, creation on write. A file name without a folder
// lives in the Windows folder.
#pragma once

#include <cstdint>

namespace kxp {

uint32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* file);
uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* file);
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file);
bool ProfileGetStruct(const char* section, const char* key, void* buffer, uint32_t size, const char* file);
bool ProfileWriteStruct(const char* section, const char* key, const void* buffer, uint32_t size,
                        const char* file);
uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* file);
bool ProfileWriteSection(const char* section, const char* text, const char* file);
uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* file);

}  // namespace kxp
