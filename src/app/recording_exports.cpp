// Exported entry points of the recording paths, the work entries, the
// database folder and the recycle report: thin, and nothing escapes them.
#include <cstdint>

#include "KxDBMan.h"
#include "app/kxdbman_app.h"
#include "app/module_app.h"
#include "base/trace.h"
#include "storage/recording_path.h"

namespace {

// Traces just the export's name: Guarded catches with an ellipsis, so it has no exception object
// to describe.
void TraceException(const char* function) { kx::Trace("$$$ [ 235-KxDBManDll ] %s - Exception !\n", function); }

// Runs body and returns its result, or failure when anything is thrown, so no exception unwinds
// through an extern "C" function into a caller that may not be C++. R is deduced from failure
// alone: passing 0 makes the result int, and body's value is converted to it.
template <typename F, typename R>
R Guarded(const char* function, R failure, F body) {
  try {
    return body();
  } catch (...) {
    TraceException(function);
    return failure;
  }
}

// Null while there is no app object, so each user tests it first. The pointer aims into the app
// object: it is not owned here and must not outlive it.
KX_RecordingPath* Paths() {
  KXDBManApp* app = kx::App();
  return app ? &app->recordingPath : nullptr;
}

KX_PrivateProfileMan* Settings() {
  KXDBManApp* app = kx::App();
  return app ? &app->settings : nullptr;
}

// One work-entry object per call, over the module's settings.
template <typename F>
int WithEntry(const char* function, F body) {
  // Missing settings and a thrown exception both give 0, the same as a 0 from body. The lambda's
  // two plain returns must deduce one type, so body has to return exactly int; that is why the
  // writing exports end their bodies with return 1.
  return Guarded(function, 0, [&] {
    KX_PrivateProfileMan* settings = Settings();
    if (!settings) return 0;
    KX_RecordingEntry entry(settings);
    return body(entry);
  });
}

}  // namespace

extern "C" {

// The mutex stays held after this returns, as no scoped object releases it, so a caller that got
// it must call KesRecordingPath_Unlock. A result of 0 also covers a missing app or an exception.
KXEXPORT int KXAPI KesRecordingPath_Lock(int timeoutMs) {
  return Guarded("KesRecordingPath_Lock", 0, [&] {
    KX_RecordingPath* p = Paths();
    return p ? p->pathMutex.Lock(timeoutMs) : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_Unlock(void) {
  return Guarded("KesRecordingPath_Unlock", 0, [&] {
    KX_RecordingPath* p = Paths();
    return p ? p->pathMutex.Unlock() : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_Read(char*** list, int source) {
  return Guarded("KesRecordingPath_Read", 0, [&] {
    KX_RecordingPath* p = Paths();
    return p ? p->Read(list, source) : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_ReadGroup(char*** list, int source, int group) {
  return Guarded("KesRecordingPath_ReadGroup", 0, [&] {
    KX_RecordingPath* p = Paths();
    return p ? p->ReadGroup(list, source, group) : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_Write(const char* const* values, int count, int source) {
  return Guarded("KesRecordingPath_Write", 0, [&] {
    KX_RecordingPath* p = Paths();
    // Any outcome of Write itself is not passed on: 1 says that the app was there and Write came
    // back without throwing.
    if (p) p->Write(values, count, source);
    return p ? 1 : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_WriteGroup(const char* const* values, int count, int source, int group) {
  return Guarded("KesRecordingPath_WriteGroup", 0, [&] {
    KX_RecordingPath* p = Paths();
    if (p) p->WriteGroup(values, count, source, group);
    return p ? 1 : 0;
  });
}

KXEXPORT int KXAPI KesRecordingPath_Changed(int source) {
  return Guarded("KesRecordingPath_Changed", 0, [&] {
    KX_RecordingPath* p = Paths();
    if (p) p->Changed(source);
    return p ? 1 : 0;
  });
}

KXEXPORT int KXAPI KesRecording_Mutex(int take, int timeoutMs) {
  return Guarded("KesRecording_Mutex", 0, [&] {
    KX_RecordingPath* p = Paths();
    return p ? p->RecordingMutex(take, timeoutMs) : 0;
  });
}

KXEXPORT int KXAPI KesRecordingWorkEntry_Read(void) {
  return WithEntry("KesRecordingWorkEntry_Read", [](KX_RecordingEntry& e) { return e.Read(); });
}

KXEXPORT int KXAPI KesRecordingWorkEntry_ReadGroup(int group) {
  return WithEntry("KesRecordingWorkEntry_ReadGroup", [&](KX_RecordingEntry& e) { return e.ReadGroup(group); });
}

// The caller gets no result. With no settings the value is dropped silently, while an exception
// leaves a trace line.
KXEXPORT void KXAPI KesRecordingWorkEntry_Write(int value) {
  WithEntry("KesRecordingWorkEntry_Write", [&](KX_RecordingEntry& e) {
    e.Write(value);
    return 1;
  });
}

KXEXPORT void KXAPI KesRecordingWorkEntry_WriteGroup(int value, int group) {
  WithEntry("KesRecordingWorkEntry_WriteGroup", [&](KX_RecordingEntry& e) {
    e.WriteGroup(value, group);
    return 1;
  });
}

KXEXPORT int KXAPI KesRecordingWorkEntry_CameraRead(int camera) {
  return WithEntry("KesRecordingWorkEntry_CameraRead", [&](KX_RecordingEntry& e) { return e.CameraRead(camera); });
}

KXEXPORT void KXAPI KesRecordingWorkEntry_CameraWrite(int camera, int value) {
  WithEntry("KesRecordingWorkEntry_CameraWrite", [&](KX_RecordingEntry& e) {
    e.CameraWrite(camera, value);
    return 1;
  });
}

KXEXPORT void KXAPI KesDiskOnModule_ReadDBPath(char* buffer, int size, int unused) {
  Guarded("KesDiskOnModule_ReadDBPath", 0, [&] {
    // With no app the buffer is not touched, so a caller that reads it afterwards must have set it
    // beforehand.
    if (KXDBManApp* app = kx::App()) app->diskOnModule.Read(buffer, size);
    return 1;
  });
}

KXEXPORT void KXAPI KesDiskOnModule_WritingDBPath(const char* path, int notify, int unused) {
  Guarded("KesDiskOnModule_WritingDBPath", 0, [&] {
    if (KXDBManApp* app = kx::App()) app->diskOnModule.Write(path, notify);
    return 1;
  });
}

KXEXPORT void KXAPI KesDiskOnModule_ChangedDBPath(void) {
  Guarded("KesDiskOnModule_ChangedDBPath", 0, [&] {
    if (KXDBManApp* app = kx::App()) app->diskOnModule.Changed();
    return 1;
  });
}

KXEXPORT void KXAPI KesRecycleEvent(int channel, int kind, const char* fileName) {
  Guarded("KesRecycleEvent", 0, [&] {
    // With no app the event is dropped without a trace.
    if (KXDBManApp* app = kx::App()) app->RecycleEvent(channel, kind, fileName);
    return 1;
  });
}

}  // extern "C"
