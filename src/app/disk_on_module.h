// The database folder: the one folder that holds every camera and audio
// database, kept under "DOM" of "KesMulti.ini" or "DBPath" of
// "KxDepotkeep.ini" as the layout selects, and the announcement of a change.
#pragma once

#include <cstdint>

#include "base/kx_mutex.h"
#include "base/private_profile_man.h"
#include "platform/sync.h"

class KX_DiskOnModule {
 public:
  // The longest database folder taken from the ini file, its "\" included.
  static constexpr int kMaxFolderLength = 259;

  // settings: the module's settings-file object (not owned).
  explicit KX_DiskOnModule(KX_PrivateProfileMan* settings);
  virtual ~KX_DiskOnModule();
  KX_DiskOnModule(const KX_DiskOnModule&) = delete;
  KX_DiskOnModule& operator=(const KX_DiskOnModule&) = delete;

  // Posts the change message to every top-level window, then signals the
  // change event.
  virtual void Changed();
  // The folder with a trailing "\" (the module folder when the key is absent,
  // empty or unusable); "" when it does not fit the buffer.
  virtual void Read(char* buffer, int size);
  // Writes the path unchanged; with notify, announces the change.
  virtual void Write(const char* path, int notify);

  uint32_t changeMessage;  // "KesChangedDBPath_Message"; 0 when registration failed
  kxp::Handle changeEvent; // "ChangeDBPathByRecstation"
  KX_Mutex pathMutex;      // "DiskOnMouduleMutex"
  KX_PrivateProfileMan* settings;
};
