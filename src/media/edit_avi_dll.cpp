/*
 * Stands in for the editor library: creation yields null, so KX_NetAviDll::Open ends in 0, and
 * release only clears the caller's handle.
 */
#include "media/edit_avi_dll.h"

#include "base/trace.h"

void* EditAviDll_ReadAviCreate(const char* /*path*/) {
  try {
    return nullptr;  // no editor library is bound
  } catch (...) {
    kx::Trace("$$$ [ 235-EditAviDll ] EditAviDll_ReadAviCreate - Exception !\n");
    return nullptr;
  }
}

void EditAviDll_ReadAviRelease(void** handle) {
  try {
    if (handle) *handle = nullptr;
  } catch (...) {
    kx::Trace("$$$ [ 235-EditAviDll ] EditAviDll_ReadAviRelease - Exception !\n");
  }
}
