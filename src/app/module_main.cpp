// The library's load and unload: the module object is built and started when
// the library is attached to a process, stopped and destroyed when it is
// detached (win32: DllMain; native: the shared object's constructor and
// destructor). Nothing here starts a thread or waits for one to end.
#include <atomic>

#include "app/kxdbman_app.h"
#include "app/module_app.h"
#include "app/pack_repair_service.h"
#include "base/kx_mutex.h"
#include "media/net_avi_file.h"
#include "platform/folders.h"

namespace {

struct Module {
  // The storage manager's application mutex: opened or created at load and
  // held open, never locked, so that the suite sees a library in use.
  KX_Mutex appMutex{false, "KxDepotkeepExe-AppMutex", nullptr, true};
  KXDBManApp app{kxp::LibraryPath()};
};

std::atomic<Module*> g_module{nullptr};

void Attach() {
  // Module-wide before the module object: a clip repaired by any caller is
  // announced under this id.
  RegisterRepairAviMessage();
  Module* module = new Module;
  module->app.packAndRepair = kx::MakePackAndRepairService(&module->app);
  module->app.InitInstance();
  g_module.store(module);
}

void Detach(bool processEnding) {
  Module* module = g_module.exchange(nullptr);
  if (!module) return;
  module->app.processEnding = processEnding;
  module->app.ExitInstance();
  delete module;
}

}  // namespace

namespace kx {
KXDBManApp* App() {
  Module* module = g_module.load();
  return module ? &module->app : nullptr;
}
}  // namespace kx

#ifdef _WIN32
// The loader's entry point, declared as the loader calls it.
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
  constexpr unsigned long kProcessDetach = 0, kProcessAttach = 1;
  try {
    if (reason == kProcessAttach) Attach();
    // reserved is set when the process is ending: its other threads are gone.
    if (reason == kProcessDetach) Detach(reserved != nullptr);
  } catch (...) {
  }
  return 1;
}
#else
__attribute__((constructor)) static void KxDBManLoad() {
  try {
    Attach();
  } catch (...) {
  }
}
__attribute__((destructor)) static void KxDBManUnload() {
  try {
    Detach(false);
  } catch (...) {
  }
}
#endif
