// Exported messaging entry points: the endpoint is made and destroyed here,
// inside the library, and nothing escapes.
#include <new>

#include "KxDBMan.h"
#include "base/trace.h"
#include "ipc/dmipc.h"

extern "C" {

KXEXPORT KxDBMan_DMIPC* KXAPI KesDBMan_CreateDMIPC(unsigned int code) {
  bool supported = false;
  KxDBMan_DMIPC* endpoint = nullptr;
  try {
    endpoint = kx::NewDMIPC(code, &supported);
  } catch (const std::bad_alloc&) {
    endpoint = nullptr;
    supported = true;
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CreateDMIPC - Exception !\n");
    return nullptr;
  }
  if (!endpoint && supported) kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CreateDMIPC - Alloc Fail !\n");
  return endpoint;
}

KXEXPORT void KXAPI KesDBMan_ReleaseDMIPC(KxDBMan_DMIPC** endpoint) {
  try {
    if (!endpoint || !*endpoint) return;
    (*endpoint)->Destroy(1);
    *endpoint = nullptr;
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ReleaseDMIPC - Exception !\n");
  }
}

}  // extern "C"
