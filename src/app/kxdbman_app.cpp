/*
 * Runs the module from load to unload and passes recycled clips on to the maintenance service.
 * InitInstance sets the module folder, binds the helper library, registers the pack and repair
 * messages, hands them to the service and opens the named events; ExitInstance stops the service
 * before it takes the rest down. RecycleEvent works between the two, turning a file name into a
 * start time and signalling the channel's event. The service pointer may be null and is tested
 * before each use.
 */
#include "app/kxdbman_app.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/named_objects.h"
#include "base/performance_counter.h"
#include "base/settings_folders.h"
#include "base/trace.h"
#include "netdb/lrp_server.h"
#include "platform/messages.h"

KX_ApplicationBase::~KX_ApplicationBase() = default;
int KX_ApplicationBase::InitInstance() { return 1; }
int KX_ApplicationBase::ExitInstance() { return 0; }

KX_MaintenanceService::~KX_MaintenanceService() = default;

// The first two members keep the settings object's address only; it is built
// right after them.
KXDBManApp::KXDBManApp(std::string moduleFile)
    : diskOnModule(&settings),
      recordingPath(&settings),
      settings(KX_PrivateProfileMan::kAsGiven, nullptr),
      moduleFile_(std::move(moduleFile)) {}

// After ExitInstance this finds only null handles; it does the closing when the object is
// destroyed without that call.
KXDBManApp::~KXDBManApp() { CloseChannelEvents(); }

int KXDBManApp::InitInstance() {
  kx::Trace("$$$ [ 235-DBManDll ] InitInstance - Into.\n");
  kx::PerformanceCounterFrequency();
  const int started = KX_ApplicationBase::InitInstance();
  if (started) {
    StartHelpers();
    packMessage = kxp::RegisterMessage("KxPackDB_Message");
    repairMessage = kxp::RegisterMessage("KxRepairDB_Message");
    if (packAndRepair) packAndRepair->SetMessages(packMessage, repairMessage);
    OpenChannelEvents();
    // The service thread starts on its first check or request, not here.
  }
  kx::Trace("$$$ [ 235-DBManDll ] InitInstance - Quit.\n");
  return started;
}

int KXDBManApp::ExitInstance() {
  kx::Trace("$$$ [ 235-DBManDll ] ExitInstance - Into.\n");
  // Stopped first because the service is handed the pack and repair events through FinishedEvent
  // and must not meet a closed handle.
  if (packAndRepair) packAndRepair->Stop(processEnding);
  CloseChannelEvents();
  StopHelpers();
  const int code = KX_ApplicationBase::ExitInstance();
  kx::Trace("$$$ [ 235-DBManDll ] ExitInstance - Quit.\n");
  return code;
}

void KXDBManApp::StartHelpers() {
  kx::SetModuleFolder(kx::FolderOfFile(moduleFile_));
  kx::ReleaseLibraryBinding(kx::kProfileManagerLibraryName);
  kx::LoadLrpServer();
}

void KXDBManApp::StopHelpers() {
  kx::FreeLrpServer();
  // The profile manager is never bound here; release whatever might be.
  kx::ProfileManagerBinding& profile = kx::ProfileManagerLibrary();
  if (profile.library) kx::TimedFreeLibrary(profile.library, nullptr);
  // The library pointer and its entries are cleared together, so nothing can call into the freed
  // library through them.
  profile.library = nullptr;
  for (void*& entry : profile.entries) entry = nullptr;
}

void KXDBManApp::OpenChannelEvents() {
  static const char* const kPrefix[kKinds] = {"Cam", "Aud"};
  for (int channel = 1; channel <= kChannels; ++channel) {
    for (int kind = 0; kind < kKinds; ++kind) {
      // Names count channels from 1 and slots from 0: channel 5 of kind 0 opens
      // "KestrelonPackDBFromBrandeckCam05" into packEvents[0][4].
      struct {
        kxp::Handle* slot;
        const char* format;
      } const events[] = {
          {&packEvents[kind][channel - 1], "KestrelonPackDBFromBrandeck%s%02d"},
          {&repairEvents[kind][channel - 1], "KestrelonRepairDBFromBrandeck%s%02d"},
          {&recycleEvents[kind][channel - 1], "KestrelonRecycleDBFromBrandeck%s%02d"},
      };
      for (const auto& e : events) {
        // An open handle is kept, so running this again fills only the gaps and leaks none.
        if (*e.slot) continue;
        char name[64];
        std::snprintf(name, sizeof name, e.format, kPrefix[kind], channel);
        *e.slot = kx::CreateNamedEvent(nullptr, false, false, name, false, nullptr);
      }
    }
  }
}

void KXDBManApp::CloseChannelEvents() {
  for (auto* table : {&packEvents, &repairEvents, &recycleEvents})
    for (auto& row : *table)
      for (kxp::Handle& h : row) {
        if (h) kxp::CloseObject(h);
        h = nullptr;
      }
}

void KXDBManApp::RecycleEvent(int slot, int kind, const char* fileName) {
  if (slot < 0 || slot >= kChannels || kind < 0 || kind >= kKinds) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesRecycleEvent - Invalid channel ! ( Channel : %d, Kind : %d )\n", slot, kind);
    return;
  }
  // The clip's start time: the 17 characters before the last ".".
  const char* dot = fileName ? std::strrchr(fileName, '.') : nullptr;
  // The distance is tested first so that dot[i - 17] can't reach before the name.
  // "20240131120000123.avi" has its dot at 17 and passes; a folder or prefix in front is ignored.
  bool timed = dot && dot - fileName >= 17;
  for (int i = 0; timed && i < 17; ++i) timed = std::isdigit(static_cast<unsigned char>(dot[i - 17])) != 0;
  if (timed) {
    const std::string startTime(dot - 17, 17);
    if (packAndRepair) packAndRepair->NoteRecycled(kind, slot, startTime.c_str());
  } else {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesRecycleEvent - No start time ! ( File : %s )\n", fileName ? fileName : "");
  }
  // The event is signalled even when the name gave no start time; only a slot or kind out of range
  // prevents it.
  if (kxp::Handle event = recycleEvents[kind][slot]) kxp::SetEventObject(event);
}
