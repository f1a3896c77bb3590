/*
 * Joins the module object and the pack and repair service in both directions. Calls made through
 * the module's service interface pass straight to the service, which in turn asks here for the
 * database folder, the recording paths and the finished events. The adapter is registered in one
 * atomic pointer while it lives, and the exports and the repair-all hook reach the service through
 * it.
 */
#include "app/pack_repair_service.h"

#include <atomic>

#include "app/disk_on_module.h"
#include "maintenance/service_files.h"

namespace {

class ModuleService;
// The one service of the module; the exports and the recording paths' hook
// find it here.
std::atomic<ModuleService*> g_service{nullptr};

class ModuleService : public KX_MaintenanceService, public KX_ServiceEnvironment {
 public:
  explicit ModuleService(KXDBManApp* app) : app_(app), service(this) {
    g_service.store(this);
    kx::SetRepairAllHandler(&RepairAllOnChange);
  }
  ~ModuleService() override {
    ModuleService* self = this;
    // Withdraws only its own registration: if a newer adapter has taken the place, the pointer and
    // the hook stay. A failed exchange overwrites its first argument, hence the local copy of
    // this.
    if (g_service.compare_exchange_strong(self, nullptr)) kx::SetRepairAllHandler(nullptr);
  }

  void SetMessages(uint32_t pack, uint32_t repair) override { service.SetMessages(pack, repair); }
  void Stop(bool processEnding) override { service.Stop(processEnding); }
  void NoteRecycled(int kind, int slot, const char* startTime) override {
    service.RecycleEvent(kind, slot, startTime);
  }

  std::string DatabaseFolder() override {
    // Zeroed, so a Read that can't get its lock yields "". The 261 bytes hold the longest folder,
    // 259 characters, and its terminator.
    char buffer[KX_DiskOnModule::kMaxFolderLength + 2] = {};
    app_->diskOnModule.Read(buffer, sizeof buffer);
    return buffer;
  }
  KX_RecordingPath* RecordingPaths() override { return &app_->recordingPath; }
  kxp::Handle FinishedEvent(int type, int kind, int channel) override {
    // Channels are numbered from 1 here, so channel 1 uses slot 0; a type other than pack gets the
    // repair event.
    if (kind < 0 || kind >= KXDBManApp::kKinds || channel < 1 || channel > KXDBManApp::kChannels) return nullptr;
    return type == KX_PandRRequest::kTypePack ? app_->packEvents[kind][channel - 1]
                                              : app_->repairEvents[kind][channel - 1];
  }

  // A change of the recording paths with "RepairWhenRemoveDisk" set: what
  // KesRepairAllDB with a null folder does.
  static void RepairAllOnChange() {
    KX_PackAndRepairDB* s = kx::PackAndRepair();
    if (!s || !s->InitProcesses(-1)) return;
    const std::string folder = s->DatabaseFolder();
    if (folder.empty() || !s->RepairAll(folder.c_str(), 1, 0)) return;
    const std::string line = "App start repair all db ( " + folder + " )";
    s->Report(kx::ReportKind::kRepair, line.c_str());
  }

 private:
  // Declared before service because members are built in order and destroyed in reverse: a call
  // back from service finds this set at both ends.
  KXDBManApp* app_;

 public:
  KX_PackAndRepairDB service;
};

}  // namespace

namespace kx {

std::unique_ptr<KX_MaintenanceService> MakePackAndRepairService(KXDBManApp* app) {
  return std::make_unique<ModuleService>(app);
}

KX_PackAndRepairDB* PackAndRepair() {
  ModuleService* module = g_service.load();
  return module ? &module->service : nullptr;
}

}  // namespace kx
