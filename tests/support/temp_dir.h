// A fresh folder per test, addressed as a Windows path so the same test text
// runs natively and under wine: "Z:\tmp\kxtest-<pid>-<n>\". Removed with
// everything in it when the object goes away.
#pragma once

#include <string>

namespace kxtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, with a trailing "\".
  const std::string& path() const { return path_; }
  // path() + relative ("sub\\file.db").
  std::string Path(const std::string& relative) const { return path_ + relative; }
  // Creates a folder (and its parents) below this one; answers its path
  // with a trailing "\".
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers on Windows paths; injected faults do not reach them.
// WriteFile creates or replaces.
bool WriteFile(const std::string& windowsPath, const std::string& bytes);
// False when the file cannot be read; *bytes is then empty.
bool ReadFile(const std::string& windowsPath, std::string* bytes);
// The contents, or "" when the file cannot be read.
std::string ReadFile(const std::string& windowsPath);
bool FileExists(const std::string& windowsPath);

// folder + name made exactly length characters long with "." components in
// between (they name the folder itself on every build), so that a name too
// long for some buffer can name an object at a short path that every build
// can create. The name takes a leading "_" when the gap comes out odd.
std::string PaddedName(const std::string& folder, const std::string& name, size_t length);
// The last component of a Windows path.
std::string LastComponent(const std::string& windowsPath);

}  // namespace kxtest
