// Private-profile files as Windows reads and writes them, on a POSIX host.
//
// Reading: lines end at CR, LF or CR LF (the last line may lack one); a UTF-8
// byte-order mark is skipped. A line whose trimmed text starts with '[' and
// holds a ']' is a section header, named by the trimmed text between the '['
// and the last ']'. Any other non-blank line is an entry: the trimmed text
// before the first '=' is its key, the trimmed text after it its value; a
// line without '=' is a key without a value, which reads as missing. A NUL
// byte ends the name, key or value it falls in. Lines before the first header
// form a nameless section. Lookups take the first section and the first key
// that match without regard to case; entries whose key starts with ';' are
// left out of key lists and section dumps.
//
// Writing: a write reads the file, changes the lines it must, and replaces
// the file through a temporary file in the same folder, so a reader sees the
// old or the new file and never a part of one. Writers of a folder are
// serialised by an flock on the folder, across threads and processes. Lines
// the write does not touch keep their bytes. As on Windows, a read-only file
// is not written, nor one that another open denies read or write access to;
// the new file keeps the old one's mode, owner and stored attributes.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/path.h"
#include "platform/posix/file_posix.h"

namespace kxp {
namespace {

constexpr size_t kNoLine = static_cast<size_t>(-1);
// A writer that cannot get the folder lock in this time gives up.
constexpr int kLockWaitMs = 10000;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string CutAtNul(std::string s) {
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string StripQuotes(const std::string& s) {
  if (s.size() >= 2 && IsQuote(s[0]) && s.back() == s[0]) return s.substr(1, s.size() - 2);
  return s;
}

// The default of a string read: trailing blanks go (the first character
// stays), then surrounding quotes.
std::string DefaultText(const char* def) {
  std::string d = def ? def : "";
  while (d.size() > 1 && d.back() == ' ') d.pop_back();
  return StripQuotes(d);
}

struct Line {
  enum Kind { kBlank, kHeader, kEntry };
  std::string text;   // without its line break
  std::string brk;    // "\r\n", "\n", "\r", or "" on a last line without one
  Kind kind = kBlank;
  std::string name;   // section name or key
  bool hasValue = false;
  std::string value;  // trimmed, quotes kept
};

struct Section {
  std::string name;
  size_t header;  // kNoLine for the nameless part before the first header
  size_t begin;   // body lines [begin, end)
  size_t end;
};

void Classify(Line* line) {
  std::string t = Trim(line->text);
  if (t.empty()) {
    line->kind = Line::kBlank;
    return;
  }
  if (t[0] == '[') {
    size_t close = t.rfind(']');
    if (close != std::string::npos && close > 0) {
      line->kind = Line::kHeader;
      line->name = Trim(CutAtNul(t.substr(1, close - 1)));
      return;
    }
  }
  line->kind = Line::kEntry;
  size_t eq = t.find('=');
  if (eq == std::string::npos) {
    line->name = Trim(CutAtNul(t));
    line->hasValue = false;
  } else {
    line->name = Trim(CutAtNul(t.substr(0, eq)));
    line->value = Trim(CutAtNul(t.substr(eq + 1)));
    line->hasValue = true;
  }
}

class IniText {
 public:
  explicit IniText(const std::string& bytes) {
    size_t pos = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      bom_ = bytes.substr(0, 3);
      pos = 3;
    }
    while (pos < bytes.size()) {
      Line line;
      size_t e = bytes.find_first_of("\r\n", pos);
      if (e == std::string::npos) {
        line.text = bytes.substr(pos);
        pos = bytes.size();
      } else {
        line.text = bytes.substr(pos, e - pos);
        size_t brkLength = (bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n') ? 2 : 1;
        line.brk = bytes.substr(e, brkLength);
        pos = e + brkLength;
      }
      Classify(&line);
      lines_.push_back(std::move(line));
    }
    Index();
  }

  std::string Bytes() const {
    std::string out = bom_;
    for (const Line& line : lines_) out += line.text + line.brk;
    return out;
  }

  // First section of that name; the nameless part counts only when it holds
  // entries, so that a later "[]" can stand for it.
  const Section* Find(const char* section) const {
    std::string want = Trim(section);
    for (const Section& s : sections_) {
      if (s.header == kNoLine) {
        if (want.empty() && HasEntries(s)) return &s;
        continue;
      }
      if (SameName(s.name, want)) return &s;
    }
    return nullptr;
  }

  // First line of the section with that key, or kNoLine.
  size_t FindKey(const Section& s, const char* key) const {
    std::string want = Trim(key);
    for (size_t i = s.begin; i < s.end; ++i)
      if (lines_[i].kind == Line::kEntry && SameName(lines_[i].name, want)) return i;
    return kNoLine;
  }

  const Line& line(size_t i) const { return lines_[i]; }
  const std::vector<Section>& sections() const { return sections_; }

  // --- edits; each returns whether the text changed ---

  bool SetValue(const char* section, const char* key, const char* value) {
    std::string entry = Trim(key) + "=" + value;
    const Section* s = FindForWrite(section);
    if (!s) {
      AppendLines({"[" + Trim(section) + "]", entry});
      return true;
    }
    size_t at = FindKey(*s, key);
    if (at != kNoLine) {
      std::string text = lines_[at].name + "=" + value;
      if (text == lines_[at].text) return false;
      lines_[at].text = text;
      return true;
    }
    InsertLines(EndOfEntries(*s), {entry});
    return true;
  }

  // Only the first match goes, as with the system's functions: a later key or
  // section of the same name then shows through.
  bool DeleteKey(const char* section, const char* key) {
    const Section* s = Find(section);
    if (!s) return false;
    size_t at = FindKey(*s, key);
    if (at == kNoLine) return false;
    EraseLines({at});
    return true;
  }

  bool DeleteSection(const char* section) {
    const Section* s = Find(section);
    if (!s) return false;
    std::vector<size_t> doomed;
    if (s->header != kNoLine) doomed.push_back(s->header);
    for (size_t i = s->begin; i < s->end; ++i)
      if (s->header != kNoLine || lines_[i].kind == Line::kEntry) doomed.push_back(i);
    EraseLines(doomed);
    return true;
  }

  void ReplaceSection(const char* section, const std::vector<std::string>& entries) {
    const Section* s = FindForWrite(section);
    if (!s) {
      std::vector<std::string> add{"[" + Trim(section) + "]"};
      add.insert(add.end(), entries.begin(), entries.end());
      AppendLines(add);
      return;
    }
    size_t begin = s->begin, end = EndOfEntries(*s);
    std::vector<size_t> doomed;
    for (size_t i = begin; i < end; ++i) doomed.push_back(i);
    EraseLines(doomed);
    InsertLines(begin, entries);
  }

 private:
  bool HasEntries(const Section& s) const {
    for (size_t i = s.begin; i < s.end; ++i)
      if (lines_[i].kind == Line::kEntry) return true;
    return false;
  }

  const Section* FindForWrite(const char* section) const {
    if (const Section* s = Find(section)) return s;
    if (Trim(section).empty()) return &sections_.front();
    return nullptr;
  }

  // After the last non-blank line of the body, so new keys stay in the block.
  size_t EndOfEntries(const Section& s) const {
    size_t end = s.end;
    while (end > s.begin && lines_[end - 1].kind == Line::kBlank) --end;
    return end;
  }

  void InsertLines(size_t at, const std::vector<std::string>& texts) {
    std::vector<Line> add;
    for (const std::string& text : texts) {
      Line line;
      line.text = text;
      line.brk = "\r\n";
      Classify(&line);
      add.push_back(std::move(line));
    }
    if (at > 0 && lines_[at - 1].brk.empty()) lines_[at - 1].brk = "\r\n";
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
    Index();
  }

  void AppendLines(const std::vector<std::string>& texts) { InsertLines(lines_.size(), texts); }

  void EraseLines(const std::vector<size_t>& sortedIndexes) {
    if (sortedIndexes.empty()) return;
    std::vector<Line> kept;
    size_t next = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (next < sortedIndexes.size() && sortedIndexes[next] == i) {
        ++next;
        continue;
      }
      kept.push_back(std::move(lines_[i]));
    }
    lines_.swap(kept);
    Index();
  }

  void Index() {
    sections_.clear();
    sections_.push_back(Section{std::string(), kNoLine, 0, lines_.size()});
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].kind != Line::kHeader) continue;
      sections_.back().end = i;
      sections_.push_back(Section{lines_[i].name, i, i + 1, lines_.size()});
    }
  }

  std::string bom_;
  std::vector<Line> lines_;
  std::vector<Section> sections_;
};

// --- copies into the caller's buffer ---

uint32_t CopyString(const std::string& s, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// list: each item followed by a NUL. A list is complete only with room for
// both final NULs; otherwise it is cut to size - 2 bytes and two NULs, and
// size - 2 returned, so that callers can tell a full buffer and grow it.
uint32_t CopyList(const std::string& list, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  if (list.size() + 2 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    if (list.empty()) buffer[1] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

// --- files ---

// A name without any folder part lives in the Windows folder.
bool NativeIniPath(const char* file, std::string* native) {
  if (!file || !*file) return false;
  std::string path = file;
  if (path.find_first_of("\\/:") == std::string::npos) {
    std::string windows = WindowsFolder();
    if (windows.empty()) return false;
    path = windows + path;
  }
  return ToNativePath(path, native) && !native->empty();
}

bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(chunk, static_cast<size_t>(n));
  }
}

// False when the file cannot be read (missing, a folder, no access).
bool ReadWhole(const std::string& native, std::string* bytes) {
  bytes->clear();
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, bytes);
  ::close(fd);
  return ok;
}

bool LoadIni(const char* file, std::string* bytes) {
  std::string native;
  return NativeIniPath(file, &native) && ReadWhole(native, bytes);
}

void SleepMillis(long ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Exclusive lock on a folder for the writers of its ini files.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (int waited = 0;; waited += 2) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        // File systems without flock: write unserialised rather than not at all.
        locked_ = true;
        return;
      }
      if (waited >= kLockWaitMs) return;
      SleepMillis(2);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return locked_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The attributes the file layer keeps in "user.kxdbman." extended
// attributes (hidden, system, archive, creation time), from one file to another.
bool CopyStoredAttributes(int from, int to) {
  char names[4096];
  ssize_t n = ::flistxattr(from, names, sizeof names);
  if (n < 0) return errno == ENOTSUP;
  static const char kPrefix[] = "user.kxdbman.";
  for (const char* name = names; name < names + n; name += std::strlen(name) + 1) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    char value[256];
    ssize_t size = ::fgetxattr(from, name, value, sizeof value);
    if (size < 0 || ::fsetxattr(to, name, value, static_cast<size_t>(size), 0) != 0) return false;
  }
  return true;
}

// Writes bytes to a new file beside target and renames it over target; old
// is the open target, or -1 when there is none yet.
bool ReplaceFile(const std::string& folder, const std::string& target, const std::string& bytes, int old,
                 int folderFd) {
  static std::atomic<unsigned> counter{0};
  std::string base = target.substr(target.find_last_of('/') + 1);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.kxtmp", static_cast<long>(::getpid()), counter++);
  std::string temp = folder + "/." + base + suffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  struct stat st;
  if (old >= 0) {
    ok = ::fstat(old, &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
    // Only root may keep another owner; otherwise the file becomes ours.
    if (ok && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) ok = false;
    ok = ok && CopyStoredAttributes(old, fd);
  }
  ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (folderFd >= 0) ::fsync(folderFd);
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

template <typename Edit>
bool EditIni(const char* file, Edit edit) {
  std::string native;
  if (!NativeIniPath(file, &native)) return false;
  // Write through a link to the file it names, not over the link.
  if (char* real = ::realpath(native.c_str(), nullptr)) {
    native = real;
    std::free(real);
  }
  size_t slash = native.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  if (slash != std::string::npos && slash + 1 == native.size()) return false;  // names a folder
  FolderLock lock(folder);
  if (!lock.locked()) return false;
  struct stat st;
  bool exists = ::stat(native.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  // The read-only attribute binds every account, root included.
  if (exists && (!S_ISREG(st.st_mode) || posix::IsReadOnlyMode(st.st_mode))) return false;
  // The system opens the file for reading and writing, sharing both: the
  // markers held until the rename keep deny-write openers out meanwhile.
  Descriptor old(exists ? ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY) : -1);
  std::string bytes;
  if (exists && (old.get() < 0 || !posix::ClaimSharing(old.get(), true, true, false, false) ||
                 !ReadAll(old.get(), &bytes)))
    return false;
  IniText ini(bytes);
  if (!edit(&ini)) return true;  // nothing to change
  return ReplaceFile(folder, native, ini.Bytes(), old.get(), lock.fd());
}

// --- structs ---

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Integer text as Windows converts it: blanks, one sign, a 0x / 0o / 0b
// prefix (lower case), then digits of that base up to the first other character, modulo 2^32.
uint32_t ParseProfileInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    char p = s[i + 1];  // lower case only
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0 || static_cast<uint32_t>(d) >= base) break;
    value = value * base + static_cast<uint32_t>(d);
  }
  return negative ? 0u - value : value;
}

// The raw value of a key that has one.
bool FindValue(const IniText& ini, const char* section, const char* key, std::string* value) {
  const Section* s = ini.Find(section);
  if (!s) return false;
  size_t at = ini.FindKey(*s, key);
  if (at == kNoLine || !ini.line(at).hasValue) return false;
  *value = ini.line(at).value;
  return true;
}

}  // namespace

uint32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* file) {
  uint32_t fallback = static_cast<uint32_t>(defaultValue);
  if (!section || !key) return fallback;
  std::string bytes, value;
  if (!LoadIni(file, &bytes)) return fallback;
  if (!FindValue(IniText(bytes), section, key, &value)) return fallback;
  value = StripQuotes(value);
  if (value.empty()) return fallback;
  return ParseProfileInt(value);
}

uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  if (!section) return ProfileGetSectionNames(buffer, size, file);
  std::string bytes;
  if (!LoadIni(file, &bytes)) bytes.clear();
  IniText ini(bytes);
  if (!key) {
    std::string keys;
    if (const Section* s = ini.Find(section)) {
      for (size_t i = s->begin; i < s->end; ++i) {
        const Line& line = ini.line(i);
        if (line.kind == Line::kEntry && line.hasValue && !line.name.empty() && line.name[0] != ';')
          keys += line.name + '\0';
      }
    }
    if (!keys.empty()) return CopyList(keys, buffer, size);
    // No keys: the default, as a one-item list where it fits.
    uint32_t n = CopyString(DefaultText(defaultValue), buffer, size);
    if (n + 1 < size) buffer[n + 1] = '\0';
    return n;
  }
  std::string value;
  if (FindValue(ini, section, key, &value)) return CopyString(StripQuotes(value), buffer, size);
  return CopyString(DefaultText(defaultValue), buffer, size);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file) {
  if (!section) return false;
  return EditIni(file, [&](IniText* ini) {
    if (!key) return ini->DeleteSection(section);
    if (!value) return ini->DeleteKey(section, key);
    return ini->SetValue(section, key, value);
  });
}

bool ProfileGetStruct(const char* section, const char* key, void* buffer, uint32_t size, const char* file) {
  if (!section || !key || (!buffer && size > 0)) return false;
  std::string bytes, value;
  if (!LoadIni(file, &bytes) || !FindValue(IniText(bytes), section, key, &value)) return false;
  if (value.size() != 2 * static_cast<uint64_t>(size) + 2) return false;
  std::vector<unsigned char> data(size);
  unsigned sum = 0;
  for (size_t i = 0; i <= size; ++i) {
    int hi = HexDigit(value[2 * i]), lo = HexDigit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    unsigned byte = static_cast<unsigned>(hi * 16 + lo);
    if (i == size) {
      if ((sum & 0xFF) != byte) return false;
    } else {
      data[i] = static_cast<unsigned char>(byte);
      sum += byte;
    }
  }
  if (size > 0) std::memcpy(buffer, data.data(), size);
  return true;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* buffer, uint32_t size,
                        const char* file) {
  if (!section) return false;
  if (!key || !buffer) return ProfileWriteString(section, key, nullptr, file);
  const unsigned char* data = static_cast<const unsigned char*>(buffer);
  std::string text;
  text.reserve(2 * static_cast<size_t>(size) + 2);
  unsigned sum = 0;
  for (uint32_t i = 0; i < size; ++i) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
    sum += data[i];
  }
  text += kHex[(sum >> 4) & 15];
  text += kHex[sum & 15];
  return ProfileWriteString(section, key, text.c_str(), file);
}

uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  std::string bytes, list;
  if (section && LoadIni(file, &bytes)) {
    IniText ini(bytes);
    if (const Section* s = ini.Find(section)) {
      for (size_t i = s->begin; i < s->end; ++i) {
        const Line& line = ini.line(i);
        if (line.kind != Line::kEntry || (!line.name.empty() && line.name[0] == ';')) continue;
        if (line.name.empty() && !line.hasValue) continue;
        list += line.hasValue ? line.name + "=" + line.value : line.name;
        list += '\0';
      }
    }
  }
  return CopyList(list, buffer, size);
}

bool ProfileWriteSection(const char* section, const char* text, const char* file) {
  if (!section) return false;
  if (!text) return ProfileWriteString(section, nullptr, nullptr, file);
  std::vector<std::string> entries;
  for (const char* p = text; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return EditIni(file, [&](IniText* ini) {
    ini->ReplaceSection(section, entries);
    return true;
  });
}

uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  std::string bytes, list;
  if (LoadIni(file, &bytes)) {
    IniText ini(bytes);
    for (const Section& s : ini.sections())
      if (s.header != kNoLine && !s.name.empty()) list += s.name + '\0';
  }
  return CopyList(list, buffer, size);
}

}  // namespace kxp
