/*
 * Reads and writes the database folder in whichever settings file the current layout names, asking
 * for the layout afresh on each call. Read and Write share one sequence: pick the settings folder
 * mode, take the named mutex, make the settings call, release the mutex, then clear the settings
 * object. A write that notifies sends its announcement while it still holds the mutex.
 */
#include "app/disk_on_module.h"

#include <cstring>
#include <string>

#include "base/named_objects.h"
#include "base/settings_folders.h"
#include "base/trace.h"
#include "netdb/lrp_server.h"
#include "platform/messages.h"

namespace {

struct Layout {
  int32_t folderMode;
  const char* file;
  const char* section;
  const char* key;
};

Layout CurrentLayout() {
  if (kx::StorageManagerLayout()) return {KX_PrivateProfileMan::kSettingsBase, "KxDepotkeep.ini", "Storage", "DBPath"};
  return {KX_PrivateProfileMan::kWindows, "KesMulti.ini", "General", "DOM"};
}

}  // namespace

KX_DiskOnModule::KX_DiskOnModule(KX_PrivateProfileMan* settingsObject)
    : changeMessage(kxp::RegisterMessage("KesChangedDBPath_Message")),
      changeEvent(kx::CreateNamedEvent(nullptr, false, false, "ChangeDBPathByRecstation", false, nullptr)),
      pathMutex(false, "DiskOnMouduleMutex", nullptr, false),
      settings(settingsObject) {}

KX_DiskOnModule::~KX_DiskOnModule() {
  if (changeEvent) kxp::CloseObject(changeEvent);
  changeEvent = nullptr;
}

void KX_DiskOnModule::Changed() {
  if (changeMessage > 0) kxp::BroadcastMessage(changeMessage, 0, 0);
  if (changeEvent) kxp::SetEventObject(changeEvent);
}

void KX_DiskOnModule::Read(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  const Layout layout = CurrentLayout();
  settings->SetFolderMode(layout.folderMode);
  // A failed lock returns with the buffer untouched, so a caller that must tell this case apart
  // passes a zeroed buffer.
  if (pathMutex.Lock(-1) != 1) {
    settings->Clear();
    return;
  }
  const std::string moduleFolder = kx::ModuleFolder();
  // Room for a longer value than a folder may have, so that one shows as
  // such rather than cut to another folder.
  char value[kMaxFolderLength + 3] = {};
  uint32_t n = settings->GetString(layout.section, layout.key, moduleFolder.c_str(), value, sizeof value, layout.file);
  // A reported length that fills the buffer or more counts as no value, and the module folder is
  // used.
  std::string folder(value, n < sizeof value ? n : 0);
  if (folder.empty()) {
    folder = moduleFolder;
  } else {
    if (folder.back() != '\\') folder += '\\';
    // The added "\" counts: 258 characters without one become 259 and are kept, 259 become 260 and
    // give way to the module folder.
    if (static_cast<int>(folder.size()) > kMaxFolderLength) {
      kx::Trace("$$$ [ 235-KX_DiskOnModule ] Read - Path too long ! ( Key : %s )\n", layout.key);
      folder = moduleFolder;
    }
  }
  // Strictly less leaves room for the terminator: a folder of 259 characters needs a size of 260.
  if (static_cast<int>(folder.size()) < size) {
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  } else {
    kx::Trace("$$$ [ 235-KX_DiskOnModule ] Read - Buffer too small ! ( Size : %d, Need : %d )\n", size,
              static_cast<int>(folder.size()) + 1);
    buffer[0] = '\0';
  }
  pathMutex.Unlock();
  settings->Clear();
}

void KX_DiskOnModule::Write(const char* path, int notify) {
  // A null value would delete the key: a caller's slip, not a change.
  if (!path) {
    kx::Trace("$$$ [ 235-KX_DiskOnModule ] Write - Null path !\n");
    return;
  }
  const Layout layout = CurrentLayout();
  settings->SetFolderMode(layout.folderMode);
  if (pathMutex.Lock(-1) == 1) {
    settings->WriteString(layout.section, layout.key, path, layout.file);
    // A listener that reacts at once by calling Read waits on the mutex until the unlock below, so
    // it can't read in the middle of the write.
    if (notify) Changed();
    pathMutex.Unlock();
  }
  settings->Clear();
}
