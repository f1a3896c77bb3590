/*
 * Works out four folder paths once and hands out copies of them under a lock. The first access
 * runs ComputeSettingsFolders, which asks the platform for the base paths, creates the suite's
 * data folder and searches upward for the application settings. Start-up and tests may then
 * replace one path or the whole set.
 */
#include "base/settings_folders.h"

#include <mutex>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace kx {
namespace {

std::string WithSlash(std::string folder) {
  // An empty folder stays empty, because a lone backslash would name the root of a drive.
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

struct Shared {
  std::mutex lock;
  SettingsFolderSet folders;
};

Shared& State() {
  // ComputeSettingsFolders must not call the accessors below, since they would re-enter this
  // initialisation.
  static Shared* state = [] {
    Shared* s = new Shared;  // lives to the end of the process, past static destructors
    s->folders = ComputeSettingsFolders();
    return s;
  }();
  return *state;
}

}  // namespace

std::string SuiteFolderUnder(const std::string& dataFolder) {
  return dataFolder + (!dataFolder.empty() && dataFolder.back() == '\\' ? "Kestrelon\\" : "\\Kestrelon\\");
}

std::string SuiteDataFolder(bool perUser) {
  std::string folder = SuiteFolderUnder(perUser ? kxp::UserAppDataFolder() : kxp::CommonAppDataFolder());
  kxp::CreateFolderTree(folder, nullptr);
  return folder;
}

std::string FindAppSettingsFolder(const std::string& moduleFolder, const std::string& settingsBase) {
  std::string folder = moduleFolder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // For "C:\Suite\Bin\" the search tries "C:\Suite\Bin", "C:\Suite" and "C:", then ends because no
  // backslash is left. A value "App1" found on the way gives settingsBase followed by "App1\".
  for (;;) {
    std::string file = folder + "\\KesAppSetting.ini";
    char value[261] = {};
    if (kxp::ProfileGetString("Setting", "PathName", "", value, sizeof value, file.c_str()) > 0 && value[0])
      return settingsBase + value + "\\";
    size_t cut = folder.rfind('\\');
    if (cut == std::string::npos) return settingsBase;
    folder.resize(cut);
  }
}

std::string FolderOfFile(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

SettingsFolderSet ComputeSettingsFolders() {
  SettingsFolderSet set;
  set.windows = WithSlash(kxp::WindowsFolder());
  set.module = FolderOfFile(kxp::MainProgramPath());
  set.settingsBase = SuiteDataFolder(false);
  // Uses module and settingsBase, so both must be filled in before this step.
  set.appSettings = FindAppSettingsFolder(set.module, set.settingsBase);
  return set;
}

SettingsFolderSet SettingsFolders() {
  Shared& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.folders;
}

// Each accessor takes its own copy of the set, so paths that must belong together should come from
// a single SettingsFolders call.
std::string WindowsFolder() { return SettingsFolders().windows; }
std::string ModuleFolder() { return SettingsFolders().module; }
std::string SettingsBaseFolder() { return SettingsFolders().settingsBase; }
std::string AppSettingsFolder() { return SettingsFolders().appSettings; }

void SetModuleFolder(const std::string& folder) {
  Shared& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.folders.module = WithSlash(folder);
}

void SetSettingsFolders(const SettingsFolderSet& folders) {
  Shared& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Stored as given: the caller supplies the trailing backslashes.
  s.folders = folders;
}

}  // namespace kx
