// The library exports exactly the agreed names, and (win32) imports system DLLs only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "support/child_mode.h"

namespace {

// Checks the built library from two sides: loading it proves that each agreed name resolves, and
// parsing its file on disk gives the full list of names, which loading cannot. PeImage does the
// parsing on Windows and DefinedDynamicSymbols does it for ELF; both give a set to compare with
// this list. The entries keep the decorated spelling, so wherever the plain name is exported they
// must pass through NameInLibrary first.
const std::vector<std::string> kExpected = {
#include "expected_exports.inc"
};

// Keeps the last separator, so "/b/tests" gives "/b/" plus the library's file name. A path without
// a separator gives the bare file name.
std::string LibraryPath() {
  std::string self = kxtest::SelfPath();
  size_t cut = self.find_last_of("/\\");
  return (cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) + KX_LIBRARY_FILE;
}

// The name a program resolves. The win32 DLL exports two functions under
// their stdcall-decorated names ("_Name@N"); ELF has no such decoration (and
// '@' would read as a symbol version), so the native library exports them
// under the plain name.
std::string NameInLibrary(const std::string& name) {
#ifdef _WIN32
  return name;
#else
  // For "_Name@8" the '@' is at 5, so four characters from index 1 are kept: "Name". A name
  // lacking either mark passes unchanged.
  size_t at = name.rfind('@');
  if (name.size() > 1 && name[0] == '_' && at != std::string::npos) return name.substr(1, at - 1);
  return name;
#endif
}

TEST(Exports, EveryAgreedNameResolves) {
  kxp::Library lib = kxp::LoadDynamicLibrary(LibraryPath());
  ASSERT_NE(lib, nullptr) << LibraryPath();
  for (const auto& name : kExpected)
    EXPECT_NE(kxp::FindSymbol(lib, NameInLibrary(name).c_str()), nullptr) << NameInLibrary(name);
  // Guards the loop above: a lookup that answered non-null for everything would pass there but
  // fails here.
  EXPECT_EQ(kxp::FindSymbol(lib, "KesDBMan_NoSuchExport"), nullptr);
  kxp::FreeDynamicLibrary(lib);
}

#ifdef _WIN32
// A small reader of the PE image on disk: export names and imported DLLs.
class PeImage {
 public:
  // Each early return leaves valid_ false, so tests must check valid() before they trust an empty
  // set. The optional header starts after the 4-byte signature and the 20-byte file header, hence
  // pe + 24.
  explicit PeImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 0x40) return;
    uint32_t pe = U32(0x3C);
    if (pe + 24 > bytes_.size() || std::memcmp(&bytes_[pe], "PE\0\0", 4) != 0) return;
    sections_ = U16(pe + 6);
    uint32_t optional = pe + 24;
    if (U16(optional) != 0x10B) return;  // PE32
    // The section table follows the optional header, whose size is stored at pe + 20. It must be
    // known before Offset can map an address.
    sectionTable_ = optional + U16(pe + 20);
    // In PE32 the data directories begin at byte 96 of the optional header, 8 bytes each: exports
    // first, imports second.
    exportRva_ = U32(optional + 96);
    importRva_ = U32(optional + 104);
    valid_ = true;
  }
  bool valid() const { return valid_; }

  std::set<std::string> Exports() const {
    std::set<std::string> names;
    uint32_t dir = Offset(exportRva_);
    if (!exportRva_ || !dir) return names;
    uint32_t count = U32(dir + 24);
    uint32_t table = Offset(U32(dir + 32));
    // Walks the table of name addresses, so a function exported by ordinal alone does not appear.
    for (uint32_t i = 0; i < count && table; ++i) names.insert(Text(Offset(U32(table + 4 * i))));
    return names;
  }

  std::set<std::string> ImportedDlls() const {
    std::set<std::string> names;
    uint32_t entry = Offset(importRva_);
    // Import descriptors are 20 bytes each, and one with a zero name address ends the list.
    // Running off the end of the file ends it too.
    for (; importRva_ && entry && entry + 20 <= bytes_.size() && U32(entry + 12); entry += 20) {
      std::string name = Text(Offset(U32(entry + 12)));
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      names.insert(name);
    }
    return names;
  }

 private:
  // Reads past the end give 0 instead of failing, so a truncated file ends the walks early.
  uint32_t U16(size_t at) const { return at + 2 <= bytes_.size() ? uint8_t(bytes_[at]) | uint8_t(bytes_[at + 1]) << 8 : 0; }
  uint32_t U32(size_t at) const { return at + 4 <= bytes_.size() ? U16(at) | U16(at + 2) << 16 : 0; }
  // Turns a memory address into a file offset: with a section at 0x1000 stored at 0x400, 0x1234
  // becomes 0x634. An address in no section gives 0, which callers take as absent.
  uint32_t Offset(uint32_t rva) const {
    for (uint32_t i = 0; i < sections_; ++i) {
      size_t s = sectionTable_ + 40 * i;
      uint32_t va = U32(s + 12), size = std::max(U32(s + 8), U32(s + 16)), raw = U32(s + 20);
      if (rva >= va && rva < va + size) return rva - va + raw;
    }
    return 0;
  }
  std::string Text(uint32_t at) const {
    std::string s;
    while (at && at < bytes_.size() && bytes_[at]) s += bytes_[at++];
    return s;
  }

  std::vector<char> bytes_;
  bool valid_ = false;
  uint32_t sections_ = 0, sectionTable_ = 0, exportRva_ = 0, importRva_ = 0;
};

TEST(Exports, ExportTableIsExactlyTheAgreedList) {
  PeImage image(LibraryPath());
  ASSERT_TRUE(image.valid()) << LibraryPath();
  std::set<std::string> expected(kExpected.begin(), kExpected.end());
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(image.Exports(), expected);
}

TEST(Exports, ImportsSystemDllsOnly) {
  PeImage image(LibraryPath());
  ASSERT_TRUE(image.valid());
  const std::set<std::string> system = {"kernel32.dll", "user32.dll",  "advapi32.dll", "shell32.dll",
                                        "ole32.dll",    "avifil32.dll", "winmm.dll",    "msvcrt.dll",
                                        "oleaut32.dll", "version.dll",  "ntdll.dll",    "shlwapi.dll"};
  std::set<std::string> imports = image.ImportedDlls();
  // Without this, an import table that could not be read would let the loop below pass with
  // nothing to check.
  EXPECT_FALSE(imports.empty());
  for (const auto& dll : imports) EXPECT_TRUE(system.count(dll)) << dll;
}
#else
// The dynamic symbols the library defines, read from its ELF file on disk.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian number of up to 8 bytes, or 0 when part of it lies past the end.
  auto u = [&](size_t at, size_t size) -> uint64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < size && at + i < b.size(); ++i) v |= uint64_t(uint8_t(b[at + i])) << (8 * i);
    return at + size <= b.size() ? v : 0;
  };
  std::set<std::string> names;
  // Accepts 64-bit (class 2), little-endian (data 1) files; others give an empty set, which the
  // test reports as a failure.
  if (b.size() < 64 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[4] != 2 || b[5] != 1) return names;
  uint64_t sections = u(0x28, 8), entry = u(0x3A, 2), count = u(0x3C, 2);
  for (uint64_t i = 0; i < count; ++i) {
    size_t sh = sections + i * entry;
    if (u(sh + 4, 4) != 11) continue;  // SHT_DYNSYM
    // The symbol section's link field, at byte 40, holds the index of the section with its names.
    size_t strtab = sections + u(sh + 40, 4) * entry;
    uint64_t strings = u(strtab + 24, 8), symbols = u(sh + 24, 8), size = u(sh + 32, 8);
    // A 64-bit symbol entry takes 24 bytes; both the section's size and the file's end bound the
    // walk.
    for (uint64_t at = symbols; at + 24 <= symbols + size && at + 24 <= b.size(); at += 24) {
      unsigned bind = uint8_t(b[at + 4]) >> 4, shndx = unsigned(u(at + 6, 2));
      if (shndx == 0 || (bind != 1 && bind != 2)) continue;  // undefined, or not global or weak
      std::string name;
      for (size_t c = strings + u(at, 4); c < b.size() && b[c]; ++c) name += b[c];
      names.insert(name);
    }
  }
  return names;
}

// Nothing of the library's inside shows: the version script keeps the
// exports to the agreed list.
TEST(Exports, DynamicSymbolsAreExactlyTheAgreedList) {
  std::set<std::string> expected;
  for (const auto& name : kExpected) expected.insert(NameInLibrary(name));
  std::set<std::string> actual = DefinedDynamicSymbols(LibraryPath());
  ASSERT_FALSE(actual.empty()) << LibraryPath();
  EXPECT_EQ(actual, expected);
}
#endif

}  // namespace
