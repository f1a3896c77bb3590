// Exported entry points of the pack and repair service: thin, and nothing
// escapes them.
#include <cstdio>
#include <cstring>
#include <string>

#include "KxDBMan.h"
#include "app/pack_repair_service.h"
#include "base/trace.h"

namespace {

// Runs the body of an export and turns an exception into a trace under the export's name and the
// answer 0. The body's return type is deduced, so all its return statements must agree on one
// type.
template <typename F>
int Guarded(const char* function, F body) {
  try {
    return body();
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] %s - Exception !\n", function);
    return 0;
  }
}

// The service with its buffers ready, or null (traced with an empty line
// where the export does so).
KX_PackAndRepairDB* Ready(bool traceFailure) {
  // InitProcesses is called for each request and its failure counts as having no service, so
  // callers need no setup call beforehand.
  KX_PackAndRepairDB* service = kx::PackAndRepair();
  if (service && service->InitProcesses(-1)) return service;
  if (traceFailure) kx::Trace("\n");
  return nullptr;
}

// The format must hold exactly one %s, which receives what; a line longer than 599 characters is
// cut.
void Report(KX_PackAndRepairDB* service, kx::ReportKind kind, const char* format, const std::string& what) {
  char line[600];
  std::snprintf(line, sizeof line, format, what.c_str());
  service->Report(kind, line);
}

// "%sCam%d.db" or "%s\Cam%d.db"; "" for a missing folder.
std::string ChannelDatabase(const char* folder, int channel, int audio) {
  // Without this test an empty folder would give "\Cam7.db", a file in the root of the current
  // drive. The callers turn the empty answer into 0.
  if (!folder || !*folder) return "";
  char path[600];
  // Channel 7 with audio 0 gives "D:\Db\Cam7.db" for both "D:\Db" and "D:\Db\". The number is
  // written without padding or a range check.
  const bool slashed = folder[std::strlen(folder) - 1] == '\\';
  std::snprintf(path, sizeof path, "%s%s%s%d.db", folder, slashed ? "" : "\\", audio ? "Aud" : "Cam", channel);
  return path;
}

// The folder of an "all" call: the one given, or the database folder; ""
// when that is empty or does not fit the 260-byte buffer.
std::string AllFolder(KX_PackAndRepairDB* service, const char* folder) {
  // Only null selects the database folder; an empty string stays empty and makes the call fail. A
  // folder of 259 characters passes and one of 260 comes back empty.
  std::string chosen = folder ? std::string(folder) : service->DatabaseFolder();
  return chosen.size() < 260 ? chosen : std::string();
}

}  // namespace

extern "C" {

KXEXPORT int KXAPI KesPackAllDB(const char* folder, int packMinimum) {
  return Guarded("KesPackAllDB", [&] {
    KX_PackAndRepairDB* service = Ready(false);
    if (!service) return 0;
    const std::string chosen = AllFolder(service, folder);
    // The report below is written only once the service has accepted the request, so a refused
    // call leaves no "start" line.
    if (chosen.empty() || !service->PackAll(chosen.c_str(), packMinimum, 1, 0)) return 0;
    Report(service, kx::ReportKind::kPack, "App start pack all db ( %s )", chosen);
    return 1;
  });
}

KXEXPORT int KXAPI KesPackDBbyFileNameEx(const char* path, int packMinimum, int runNow) {
  return Guarded("KesPackDBbyFileNameEx", [&] {
    KX_PackAndRepairDB* service = Ready(true);
    if (!service) return 0;
    // The null test comes first because Report takes a std::string, which can't be built from a
    // null pointer.
    if (path && service->PackByFileName(path, packMinimum, 1, runNow)) {
      Report(service, kx::ReportKind::kPack, "App start pack a db ( %s )", path);
      return 1;
    }
    kx::Trace("\n");
    return 0;
  });
}

// Needs no guard of its own, since the Ex form catches everything.
KXEXPORT int KXAPI KesPackDBbyFileName(const char* path, int packMinimum) {
  return KesPackDBbyFileNameEx(path, packMinimum, 0);
}

KXEXPORT int KXAPI KesPackDBbyCameraNumberEx(const char* folder, int channel, int audio, int packMinimum,
                                             int runNow) {
  return Guarded("KesPackDBbyCameraNumberEx", [&] {
    const std::string path = ChannelDatabase(folder, channel, audio);
    // An exception inside the called export is caught and traced there under that export's name;
    // the guard here covers the building of the path.
    return path.empty() ? 0 : KesPackDBbyFileNameEx(path.c_str(), packMinimum, runNow);
  });
}

KXEXPORT int KXAPI KesPackDBbyCameraNumber(const char* folder, int channel, int audio, int packMinimum) {
  return KesPackDBbyCameraNumberEx(folder, channel, audio, packMinimum, 0);
}

KXEXPORT int KXAPI KesPackDBIgnorePartition(const char* path) {
  return Guarded("KesPackDBIgnorePartition", [&] {
    KX_PackAndRepairDB* service = Ready(true);
    if (!service) return 0;
    if (service->AddCheckPartition(path)) return 1;
    kx::Trace("\n");
    return 0;
  });
}

// Reaches the same AutoCheck as KesRepairDBAutoCheck. The differences are the empty trace line
// when the service isn't ready and the result, which is dropped here.
KXEXPORT void KXAPI KesPackDBAutoCheck(int enable, int defaultInterval) {
  Guarded("KesPackDBAutoCheck", [&] {
    KX_PackAndRepairDB* service = Ready(true);
    return service ? service->AutoCheck(enable, defaultInterval) : 0;
  });
}

KXEXPORT int KXAPI KesRepairDBAutoCheck(int enable, int defaultInterval) {
  return Guarded("KesRepairDBAutoCheck", [&] {
    KX_PackAndRepairDB* service = Ready(false);
    return service ? service->AutoCheck(enable, defaultInterval) : 0;
  });
}

KXEXPORT int KXAPI KesRepairAllDB(const char* folder) {
  return Guarded("KesRepairAllDB", [&] {
    KX_PackAndRepairDB* service = Ready(false);
    if (!service) return 0;
    const std::string chosen = AllFolder(service, folder);
    if (chosen.empty()) return 0;
    // The service's own result goes back to the caller, unlike KesPackAllDB, which reduces it to 1
    // or 0.
    const int result = service->RepairAll(chosen.c_str(), 1, 0);
    if (result) Report(service, kx::ReportKind::kRepair, "App start repair all db ( %s )", chosen);
    return result;
  });
}

KXEXPORT int KXAPI KesRepairDBbyFileNameEx(const char* path, int runNow) {
  return Guarded("KesRepairDBbyFileNameEx", [&] {
    KX_PackAndRepairDB* service = Ready(false);
    // The service is readied before the path is looked at, so even a call with a null path runs
    // InitProcesses.
    if (!service || !path) return 0;
    const int result = service->RepairByFileName(path, 1, runNow);
    if (result) Report(service, kx::ReportKind::kRepair, "App start repair a db ( %s )", path);
    return result;
  });
}

KXEXPORT int KXAPI KesRepairDBbyFileName(const char* path) { return KesRepairDBbyFileNameEx(path, 0); }

KXEXPORT int KXAPI KesRepairDBbyCameraNumberEx(const char* folder, int channel, int audio, int runNow) {
  return Guarded("KesRepairDBbyCameraNumberEx", [&] {
    // A channel number and an audio flag become the file path, so both repair forms end in one
    // by-name request.
    const std::string path = ChannelDatabase(folder, channel, audio);
    return path.empty() ? 0 : KesRepairDBbyFileNameEx(path.c_str(), runNow);
  });
}

KXEXPORT int KXAPI KesRepairDBbyCameraNumber(const char* folder, int channel, int audio) {
  return KesRepairDBbyCameraNumberEx(folder, channel, audio, 0);
}

KXEXPORT int KXAPI KesPackFree(void) {
  return Guarded("KesPackFree", [&] {
    // Fetches the service directly instead of through Ready, which would run InitProcesses just
    // before the release.
    KX_PackAndRepairDB* service = kx::PackAndRepair();
    return service ? service->FreeProcesses() : 0;
  });
}

#ifndef _WIN32
// The same function under its second name (the .def aliases it on win32).
KXEXPORT int KXAPI KesRepairFree(void) __attribute__((alias("KesPackFree")));
#endif

}  // extern "C"
