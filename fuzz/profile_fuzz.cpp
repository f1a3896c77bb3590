// The private-profile (ini) functions over a damaged file. An input is an
// optional query (section, key, value, struct size, separated by 0x01, up to
// the first NUL) followed by the file itself. The file's own sections and
// keys are listed and read back; one input in 64 with a value writes it.
// The functions read files by name, so the file is on disk, in a folder of
// its own per process under TMPDIR, removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/profile.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Folder {
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_fuzz_ini_" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    kxp::SetEnv("KXDBMAN_DRIVE_Y", path);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const char kFile[] = "Y:\\fuzz.ini";

const std::string& Native() {
  static const Folder folder;
  static const std::string file = folder.path + "/fuzz.ini";
  return file;
}

// A buffer of exactly size bytes, so that a write past it is caught.
std::string GetString(const char* section, const char* key, const char* def, uint32_t size) {
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  const uint32_t n = kxp::ProfileGetString(section, key, def, size ? buffer.get() : nullptr, size, kFile);
  if (size == 0) return std::string();
  Check(n < size);
  const bool list = !section || !key;
  if (list) {
    // A list ends in two NULs within the buffer (one when empty).
    Check(buffer[n] == 0);
    return std::string(buffer.get(), n);
  }
  Check(buffer[n] == 0 && std::strlen(buffer.get()) == n);
  return std::string(buffer.get(), n);
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Picks the calls by the input's content, so that mutations vary them.
uint32_t Pick(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<uint8_t>(data[i])) * 16777619u;
  return h;
}

bool Plain(const std::string& s, bool allowEmpty) {
  if (s.empty()) return allowEmpty;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The replay hands an empty input over as a null pointer.
  const std::string input(size ? reinterpret_cast<const char*>(data) : "", size);
  const char* bytes = input.data();
  const void* nul = std::memchr(bytes, 0, size);
  std::vector<std::string> query;
  size_t fileAt = 0;
  if (nul) {
    const size_t q = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
    std::string text(bytes, q);
    size_t at = 0;
    for (;;) {
      const size_t sep = text.find('\x01', at);
      query.push_back(text.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
      if (sep == std::string::npos) break;
      at = sep + 1;
    }
    fileAt = q + 1;
  }
  {
    std::ofstream out(Native(), std::ios::binary | std::ios::trunc);
    out.write(bytes + fileAt, static_cast<std::streamsize>(size - fileAt));
    if (!out.flush()) return 0;
  }
  const uint32_t small = static_cast<uint32_t>(size % 7);

  // Every call reads the file again, so each input makes a few of them: the
  // sections, then one other listing, the first section's keys (and the
  // second's for half the inputs), each key in full and in one other form.
  const uint32_t pick = Pick(bytes, size);
  const std::string names = GetString(nullptr, nullptr, "", 4096);
  std::vector<std::string> found = Split(names);
  switch (pick % 4) {
    case 0: GetString(nullptr, nullptr, "", small); break;
    case 1: {
      char sections[64];
      Check(kxp::ProfileGetSectionNames(sections, sizeof sections, kFile) < sizeof sections);
      break;
    }
    case 2:
      if (!found.empty()) {
        std::vector<char> lines(4096);
        Check(kxp::ProfileGetSection(found[0].c_str(), lines.data(), static_cast<uint32_t>(lines.size()), kFile) <
              lines.size());
      }
      break;
    default:
      if (!found.empty()) GetString(found[0].c_str(), nullptr, "", small);
  }
  const size_t sectionsRead = (pick >> 2) % 2 ? 2 : 1;
  for (size_t i = 0; i < found.size() && i < sectionsRead; ++i) {
    const char* section = found[i].c_str();
    const std::vector<std::string> keys = Split(GetString(section, nullptr, "", 4096));
    for (size_t k = 0; k < keys.size() && k < 3; ++k) {
      const char* key = keys[k].c_str();
      GetString(section, key, "default", 256);
      uint8_t record[16];
      switch ((pick >> 4) % 3) {
        case 0: GetString(section, key, "default", small); break;
        case 1: kxp::ProfileGetInt(section, key, -1, kFile); break;
        default: kxp::ProfileGetStruct(section, key, record, 1 + static_cast<uint32_t>(size % sizeof record), kFile);
      }
    }
  }

  // The query's own names, which need not be in the file.
  if (!query.empty()) {
    const std::string section = query[0];
    const std::string key = query.size() > 1 ? query[1] : std::string();
    GetString(section.c_str(), key.c_str(), key.c_str(), 64);
    const uint32_t structSize = query.size() > 3 ? static_cast<uint32_t>(std::atoi(query[3].c_str())) % 600 : 4;
    std::vector<uint8_t> record(structSize ? structSize : 1);
    switch ((pick >> 8) % 3) {
      case 0: GetString(section.c_str(), key.c_str(), "  padded default  ", small); break;
      case 1: kxp::ProfileGetInt(section.c_str(), key.c_str(), 7, kFile); break;
      default: kxp::ProfileGetStruct(section.c_str(), key.c_str(), record.data(), structSize, kFile);
    }
    if (query.size() > 2 && size % 64 == 0) {
      const std::string& value = query[2];
      if (kxp::ProfileWriteString(section.c_str(), key.c_str(), value.c_str(), kFile) && Plain(section, false) &&
          Plain(key, false) && Plain(value, true))
        Check(GetString(section.c_str(), key.c_str(), "-", 256) == value);
      kxp::ProfileWriteStruct(section.c_str(), key.c_str(), record.data(), structSize, kFile);
      const std::string lines = key + "=" + value + std::string(1, '\0');  // and c_str()'s NUL: a list
      kxp::ProfileWriteSection(section.c_str(), lines.c_str(), kFile);
      kxp::ProfileWriteString(section.c_str(), nullptr, nullptr, kFile);
    }
  }
  return 0;
}
