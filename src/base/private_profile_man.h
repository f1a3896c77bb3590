// The settings-file object: ini reads and writes by folder kind and bare file
// name, and the binding of the suite's profile-manager library, which the
// module keeps switched off.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dynlib.h"

// Callback interface of a profile manager.
class CKxProfileCallback {
 public:
  CKxProfileCallback() = default;
  virtual ~CKxProfileCallback();
  virtual void OnProfileEvent(uint32_t code, uint32_t arg1, uint32_t arg2, uint32_t arg3);

 protected:
  uint32_t callbackState = 0;
};

class KX_PrivateProfileMan : public CKxProfileCallback {
 public:
  // Folder modes: which folder a bare file name belongs to.
  enum FolderMode : int32_t {
    kAsGiven = 0,         // none: the name is used unchanged
    kWindowsOrModule = 1, // the Windows folder, or the module folder with moduleFirst
    kWindows = 2,
    kModule = 3,
    kSettingsBase = 4,
    kAppSettings = 5,
  };

  explicit KX_PrivateProfileMan(int32_t mode = kAsGiven, const char* managerName = nullptr);
  ~KX_PrivateProfileMan() override;
  KX_PrivateProfileMan(const KX_PrivateProfileMan&) = delete;
  KX_PrivateProfileMan& operator=(const KX_PrivateProfileMan&) = delete;

  void OnProfileEvent(uint32_t code, uint32_t arg1, uint32_t arg2, uint32_t arg3) override;
  virtual uint32_t GetInt(const char* section, const char* key, int32_t defaultValue, const char* file);
  virtual bool WriteInt(const char* section, const char* key, int32_t value, const char* file);
  // A read that copies nothing falls back to the default, so an empty value
  // reads as the default too.
  virtual uint32_t GetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                             uint32_t size, const char* file);
  virtual bool WriteString(const char* section, const char* key, const char* text, const char* file);
  virtual bool GetStruct(const char* section, const char* key, void* buffer, uint32_t size, const char* file);
  virtual bool WriteStruct(const char* section, const char* key, const void* buffer, uint32_t size,
                           const char* file);
  virtual uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file);
  virtual bool WriteSection(const char* section, const char* text, const char* file);
  virtual uint32_t GetSectionNames(char* buffer, uint32_t size, const char* file);
  // Returns the previous mode, so that a caller can restore it.
  virtual int32_t SetFolderMode(int32_t mode);
  virtual void SetName(const char* managerName);

  void Clear() { state = 0; }
  // The folder of the current mode followed by the name.
  std::string ResolvePath(const char* file) const;

  uint32_t state = 0;        // transient state of one access
  uint32_t moduleFirst = 0;  // mode 1: module folder instead of the Windows folder
  int32_t folderMode = kAsGiven;
  // A profile-manager object would take the reads and writes; the module
  // never binds one, so every access goes to the plain ini functions.
  void* manager = nullptr;
  std::string name;
};

namespace kx {

extern const char kProfileManagerLibraryName[];  // "KxProFileMan.dll"

struct ProfileManagerBinding {
  static constexpr int kEntryCount = 23;
  kxp::Library library = nullptr;
  void* entries[kEntryCount] = {};
};

// The module's binding of the profile-manager library.
ProfileManagerBinding& ProfileManagerLibrary();

// Start-up: unloads the library bound under that name (only what the binding
// itself loaded), clears its entries and traces that settings go through the
// plain ini functions. False for a name the module has no such binding of.
bool ReleaseLibraryBinding(const char* libraryName);

}  // namespace kx
