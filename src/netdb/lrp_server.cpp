/*
 * Loads a shared library at run time, looks up its entry points by name and offers wrappers that
 * work whether or not it is bound. LoadLrpServer fills a process-wide table of atomic pointers and
 * FreeLrpServer empties it; both hold the writer lock. The wrappers take no lock: they read one
 * pointer and call it, or fall back to a fixed result when it is null. Nothing waits for calls in
 * progress, so they must have ended before the library is freed or loaded again.
 */
#include "netdb/lrp_server.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "base/performance_counter.h"
#include "base/settings_folders.h"
#include "base/trace.h"
#include "platform/fs.h"

namespace kx {

#ifdef _WIN32
const char kLrpServerFileName[] = "KXLRPServer.dll";
#else
const char kLrpServerFileName[] = "KXLRPServer.so";
#endif

// The position is the LrpEntry value: the loader stores the address of name i in slot i, so a new
// name must go at the place its enum value has.
const char* const kLrpEntryNames[kLrpEntryCount] = {
    "KesLRSvr_Initial",
    "KesLRSvr_UnInit",
    "KesLRSvr_PreTranslateMessage",
    "KesLRSvr_SetWaittingMsgWnd",
    "KesNetDB_Command",
    "KesNetDB_Command2",
    "KesNetMDB_Command1",
    "KesNetMDB_Command2",
    "KesNetAvi_Command",
    "KesNetAvi_Command2",
    "KesNetWave_Command",
    "KesNetWave_Command2",
    "KesNetFile_Command",
    "KesNetFile_Command2",
    "KesNetFindFile_Command",
    "KesNetFindFile_Command2",
    "KesNetClient_Command",
    "KesNetClient_Command2",
    "KesLanReplayerClient_GetIPAndPort",
    "KesLanReplayerClient_GetIDAndPWD",
    "KesLanReplayerClient_GetComputerName",
    "KesNetOther_Command",
    "KesNetOther_Command2",
    "KesNetLog_Command",
    "KesNetLog_Command2",
    "KesNetEdge_Connect",
    "KesNetEdge_Disconnect",
    "KesNetEdge_DisconnectOne",
    "KesFreeArray",
    "KesNet_Version",
    "KesNet_DatabaseType",
};

namespace {

// Written only while the module starts or exits, or while a network database
// binds a missing library; read from any thread.
struct Binding {
  std::mutex writer;
  std::atomic<kxp::Library> library{nullptr};
  std::atomic<void*> entries[kLrpEntryCount] = {};
};

Binding& Table() {
  static Binding* binding = new Binding;  // used by static destructors of other objects
  return *binding;
}

// Null while unbound. The acquire load pairs with the release stores of loading and freeing.
template <typename F>
F Entry(LrpEntry entry) {
  return reinterpret_cast<F>(Table().entries[entry].load(std::memory_order_acquire));
}

// The caller holds the writer lock. Slots are cleared before the library is unloaded, so a wrapper
// starting afterwards finds null instead of an address in unloaded code.
void FreeLocked(Binding& b) {
  kxp::Library library = b.library.load();
  for (auto& entry : b.entries) entry.store(nullptr, std::memory_order_release);
  b.library.store(nullptr);
  if (library) TimedFreeLibrary(library, kLrpServerFileName);
}

}  // namespace

void TimedFreeLibrary(kxp::Library library, const char* name) {
  KX_PerformanceCounter start;
  kxp::FreeDynamicLibrary(library);
  KX_PerformanceCounter end;
  const int spend = static_cast<int>(end.MillisecondsSince(start));
  if (name)
    Trace("$$$ [ 235-*** ] KesFreeLibrary - Done ! ( Spend : %d, Name : '%s' )\n", spend, name);
  else
    Trace("$$$ [ 235-*** ] KesFreeLibrary - Done ! ( Spend : %d, Handle : %x )\n", spend,
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(library)));
}

bool LoadLrpServer() {
  Binding& b = Table();
  std::lock_guard<std::mutex> hold(b.writer);
  // An earlier binding goes first, so a failed load leaves the table empty rather than on the old
  // library.
  FreeLocked(b);

  const std::string folder = ModuleFolder();
  const std::string path = folder + kLrpServerFileName;
  // The library finds its own dependencies and files from its folder.
  const std::string previous = kxp::GetCurrentFolder();
  // The current folder belongs to the whole process, so it is changed just for the load and put
  // back before the result is checked.
  const bool switched = !folder.empty() && kxp::SetCurrentFolder(folder, nullptr);
  uint32_t error = 0;
  KX_PerformanceCounter start;
  kxp::Library library = kxp::LoadDynamicLibraryEx(path, true, &error);
  KX_PerformanceCounter end;
  if (switched && !previous.empty()) kxp::SetCurrentFolder(previous, nullptr);
  const int spend = static_cast<int>(end.MillisecondsSince(start));
  if (!library) {
    Trace("$$$ [ 235-*** ] KesLoadLibraryEx - Fail ! ( Spend : %d, File : '%s', ErrCode : %d )\n", spend,
          path.c_str(), static_cast<int>(error));
    return false;
  }
  Trace("$$$ [ 235-*** ] KesLoadLibraryEx - Success. ( Spend : %d, File : '%s' )\n", spend, path.c_str());

  // A missing name does not fail the load: its slot stays null and a wrapper that uses it gives
  // its unbound answer.
  for (int i = 0; i < kLrpEntryCount; ++i) {
    void* address = kxp::FindSymbol(library, kLrpEntryNames[i]);
    if (!address) Trace("$$$ [ 235-LoadLibrary ] %s - %s !\n", kLrpServerFileName, kLrpEntryNames[i]);
    b.entries[i].store(address, std::memory_order_release);
  }
  // Stored after the slots, so LrpServerBound does not report true while they are still being
  // filled.
  b.library.store(library);
  // This runs with the writer lock held; the mutex is not recursive, so the library's start must
  // not come back to LoadLrpServer or FreeLrpServer.
  if (auto initial = Entry<LrpInitialFn>(kLrpInitial)) initial();
  return true;
}

void FreeLrpServer() {
  Binding& b = Table();
  std::lock_guard<std::mutex> hold(b.writer);
  FreeLocked(b);
}

bool LrpServerBound() { return Table().library.load() != nullptr; }

void* LrpServerEntry(LrpEntry entry) {
  if (entry < 0 || entry >= kLrpEntryCount) return nullptr;
  return Table().entries[entry].load(std::memory_order_acquire);
}

kxp::Library LrpServerLibrary() { return Table().library.load(); }

namespace {
// The entry point's answer, or the wrapper's own while it is unbound.
template <typename Fn, typename R, typename... Args>
R CallOr(LrpEntry entry, R unbound, Args... args) {
  // The pointer is read once, so the test and the call use the same value even if the slot is
  // cleared in between. R is deduced from the unbound argument, which therefore sets the return
  // type.
  Fn f = Entry<Fn>(entry);
  return f ? static_cast<R>(f(args...)) : unbound;
}
}  // namespace

int32_t LrpVersion() { return CallOr<LrpQueryFn>(kLrpNetVersion, int32_t(173), int32_t(0)); }

int32_t LrpDatabaseType() { return CallOr<LrpQueryFn>(kLrpNetDatabaseType, int32_t(0), int32_t(0)); }

int32_t LrpDatabaseCommand(int32_t request, void* target, void* payload) {
  return CallOr<LrpCommand2Fn>(kLrpNetDBCommand2, int32_t(0), request, target, payload);
}

int32_t LrpVideoCommand(int32_t request, void* target, void* payload) {
  return CallOr<LrpCommand2Fn>(kLrpNetAviCommand2, int32_t(0), request, target, payload);
}

int32_t LrpAudioCommand(int32_t request, void* target, void* payload) {
  return CallOr<LrpCommand2Fn>(kLrpNetWaveCommand2, int32_t(0), request, target, payload);
}

intptr_t LrpFileCommand(int32_t request, void* target, void* payload) {
  return CallOr<LrpPointerCommand2Fn>(kLrpNetFileCommand2, intptr_t(0), request, target, payload);
}

int32_t LrpClientCommand(int32_t request, void* target, void* payload) {
  // Unlike the other commands, this one answers 1 while unbound.
  return CallOr<LrpCommand2Fn>(kLrpNetClientCommand2, int32_t(1), request, target, payload);
}

intptr_t LrpOtherCommand(int32_t request, void* target, void* payload) {
  return CallOr<LrpPointerCommand2Fn>(kLrpNetOtherCommand2, intptr_t(0), request, target, payload);
}

void LrpComputerName(const char* connection, char* buffer, int32_t size) {
  auto f = Entry<LrpComputerNameFn>(kLrpGetComputerName);
  if (f && buffer && size > 0) {
    f(connection, buffer, size);
    // With a size of 16 this sets byte 15; while unbound, the buffer is left as it was.
    buffer[size - 1] = '\0';  // the library's text is outside input
  }
}

void LrpFreeArray(int32_t kind, void** array) {
  if (!array) return;
  // The caller's pointer is cleared afterwards even when no entry is bound.
  auto f = Entry<LrpFreeArrayFn>(kLrpFreeArray);
  if (f) f(kind, array);
  *array = nullptr;
}

void LrpInitialise() {
  if (auto f = Entry<LrpInitialFn>(kLrpInitial)) f();
}

bool StorageManagerLayout() { return LrpDatabaseType() == kStorageManagerDatabaseType; }

}  // namespace kx
