/*
 * Gives each test a folder of its own and offers whole-file helpers on Windows paths. The
 * functions that touch the disk hold a FaultSuppress while they work, so faults armed by a test
 * hit the code under test and not its fixtures. TempDir keeps its path with a trailing backslash,
 * which Path and MakeFolder rely on when they join names by plain concatenation.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kxtest {

TempDir::TempDir() {
  // Shared by all TempDir objects of the process: the counter separates them from each other, the
  // process id from those of other running tests.
  static std::atomic<unsigned> counter{0};
  kxp::FaultSuppress quiet;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, "Z:\\tmp\\kxtest-%u-%u\\", kxp::CurrentProcessId(), counter++);
    if (kxp::GetAttributes(name, nullptr) != kxp::kInvalidAttributes) continue;  // left by an old run
    if (kxp::CreateFolderTree(name, nullptr)) {
      path_ = name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder under Z:\\tmp");
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Drops the trailing backslash, since the walk below adds its own before each name.
  std::string folder = path_.substr(0, path_.size() - 1);
  kxp::FaultSuppress quiet;  // armed faults belong to the test, not to its clean-up
  if (!kxp::ShellDelete(folder, nullptr)) {
    // Tests leave read-only files behind; clear them so the tree can go.
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
      std::string f = stack.back();
      stack.pop_back();
      // Keeps the directory bit while clearing the others, read-only among them.
      kxp::SetAttributes(f, kxp::kAttrNormal | (kxp::GetAttributes(f, nullptr) & kxp::kAttrDirectory),
                             nullptr);
      for (const kxp::FindEntry& e : kxp::FindFiles(f + "\\*")) {
        // Following these two entries would send the walk round the same folders without end.
        if (e.name == "." || e.name == "..") continue;
        std::string child = f + "\\" + e.name;
        if (e.attributes & kxp::kAttrDirectory)
          stack.push_back(child);
        else
          kxp::SetAttributes(child, kxp::kAttrNormal, nullptr);
      }
    }
    kxp::ShellDelete(folder, nullptr);
  }
}

std::string TempDir::MakeFolder(const std::string& relative) const {
  kxp::FaultSuppress quiet;
  std::string folder = path_ + relative;
  if (folder.back() != '\\') folder += '\\';
  kxp::CreateFolderTree(folder, nullptr);
  return folder;
}

bool WriteFile(const std::string& windowsPath, const std::string& bytes) {
  kxp::FaultSuppress quiet;
  kxp::File file;
  if (!file.Open(windowsPath, kxp::kModeWrite | kxp::kModeCreate | kxp::kShareDenyNone, nullptr)) return false;
  bool ok = file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  // Close comes first in the expression so that it runs even after a failed write; a failed close
  // also makes the result false.
  return file.Close(nullptr) && ok;
}

bool ReadFile(const std::string& windowsPath, std::string* bytes) {
  kxp::FaultSuppress quiet;
  bytes->clear();
  kxp::File file;
  if (!file.Open(windowsPath, kxp::kModeRead | kxp::kShareDenyNone, nullptr)) return false;
  uint64_t length = 0;
  if (!file.GetLength(&length, nullptr)) return false;
  bytes->resize(static_cast<size_t>(length));
  uint32_t got = 0;
  // An empty file skips the read and counts as success with no bytes.
  if (length && !file.Read(&(*bytes)[0], static_cast<uint32_t>(length), &got, nullptr)) {
    bytes->clear();
    return false;
  }
  // Trims the buffer to what was really read, in case that is less than the length asked for.
  bytes->resize(got);
  return true;
}

std::string ReadFile(const std::string& windowsPath) {
  std::string bytes;
  ReadFile(windowsPath, &bytes);
  return bytes;
}

bool FileExists(const std::string& windowsPath) {
  kxp::FaultSuppress quiet;
  return kxp::GetAttributes(windowsPath, nullptr) != kxp::kInvalidAttributes;
}

std::string PaddedName(const std::string& folder, const std::string& name, size_t length) {
  // Each ".\" adds two characters, so the gap must be even. For "Z:\t\" (5), "a.db" (4) and length
  // 14 the gap is 5; "_a.db" makes it 4, filled by two components. The folder must end in a
  // backslash.
  std::string last = (length - folder.size() - name.size()) % 2 == 0 ? name : "_" + name;
  std::string padded = folder;
  while (padded.size() + last.size() < length) padded += ".\\";
  return padded + last;
}

std::string LastComponent(const std::string& windowsPath) {
  // Without a backslash npos + 1 wraps to 0 and the whole text comes back; a path ending in one
  // gives "".
  return windowsPath.substr(windowsPath.find_last_of('\\') + 1);
}

}  // namespace kxtest
