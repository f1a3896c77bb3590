// The AVI editor library's reader, which this build does not have: every
// request for one yields none.
#pragma once

// A reader over the file, or null. Never throws.
void* EditAviDll_ReadAviCreate(const char* path);
// Releases a reader and clears the handle. Never throws.
void EditAviDll_ReadAviRelease(void** handle);
