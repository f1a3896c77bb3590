// The folders the library's ini files live in, found once per process. Each
// ends with "\" (the Windows folder is "" when the system gives none).
#pragma once

#include <string>

namespace kx {

struct SettingsFolderSet {
  std::string windows;      // the system's Windows directory
  std::string module;       // the main program's folder until start-up sets the library's
  std::string settingsBase; // the suite's folder under the common application data
  std::string appSettings;  // from the upward "KesAppSetting.ini" search
};

// dataFolder followed by "\Kestrelon\" ("Kestrelon\" when it ends with "\").
std::string SuiteFolderUnder(const std::string& dataFolder);

// The suite's folder under the common (or this user's) application-data
// folder, created when missing.
std::string SuiteDataFolder(bool perUser);

// From moduleFolder upward, the first "KesAppSetting.ini" whose key
// "PathName" of section "Setting" is not empty names a sub-folder of
// settingsBase; without one the result is settingsBase.
std::string FindAppSettingsFolder(const std::string& moduleFolder, const std::string& settingsBase);

// The folder part of a file path, with its "\" ("" when there is none).
std::string FolderOfFile(const std::string& path);

// The set as the platform gives it: the steps run at load, in order.
SettingsFolderSet ComputeSettingsFolders();

// The module-wide set, computed on first use.
SettingsFolderSet SettingsFolders();
std::string WindowsFolder();
std::string ModuleFolder();
std::string SettingsBaseFolder();
std::string AppSettingsFolder();

// Start-up: the library's own folder replaces the program's ("\" added).
void SetModuleFolder(const std::string& folder);

// Replaces the module-wide set (tests point it at their own folders).
void SetSettingsFolders(const SettingsFolderSet& folders);

}  // namespace kx
