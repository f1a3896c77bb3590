// Ini-file semantics, checked the same way against the system's functions
// (win32 under wine) and our posix layer. Buffers are zeroed before a read
// and guarded after its size; file bytes are never compared after a write,
// since the system may rewrite the whole file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace {

// Not zero, so that even a single NUL written past the buffer shows up.
constexpr char kGuard = 0x5A;

// One read into a zeroed buffer of size bytes followed by guard bytes.
struct Read {
  uint32_t result = 0;
  std::string bytes;  // the size bytes of the buffer
  bool guardIntact = true;
};

// The call is told only of the first size bytes, which are zeroed; the 8 behind them keep the
// guard value and are checked afterwards. With size 0 the whole allocation is guard, so any write
// at all is noticed.
template <typename Call>
Read Into(uint32_t size, Call call) {
  std::vector<char> buffer(size + 8, kGuard);
  std::memset(buffer.data(), 0, size);
  Read r;
  r.result = call(buffer.data(), size);
  r.bytes.assign(buffer.data(), size);
  for (size_t i = size; i < buffer.size(); ++i)
    if (buffer[i] != kGuard) r.guardIntact = false;
  return r;
}

// A literal with its embedded NULs.
template <size_t N>
std::string Lit(const char (&text)[N]) {
  // N counts the NUL the compiler adds, which is dropped here: a\0b has N = 4 and gives 3 bytes.
  return std::string(text, N - 1);
}

// Expected buffer contents: the text, then zeros up to size.
std::string Bytes(const std::string& text, uint32_t size) {
  // With size 3, ab becomes ab and one zero; with size 0 the result is empty.
  std::string b = text.substr(0, size);
  b.resize(size, '\0');
  return b;
}

// Makes NULs visible in failure messages. A backslash followed by 0 in the data would look the
// same as a NUL, so compared texts must not contain that pair.
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

class ProfileTest : public testing::Test {
 protected:
  // Each file gets its own name: the system may cache a file it read by name
  // and time, and two writes within one clock tick look alike.
  std::string Ini(const std::string& content) {
    char name[32];
    std::snprintf(name, sizeof name, "case%03d.ini", ++files_);
    std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFile(path, content));
    return path;
  }
  // Only makes up a name and creates nothing, so a test can see whether a write creates the file.
  std::string NewIniPath() {
    char name[32];
    std::snprintf(name, sizeof name, "new%03d.ini", ++files_);
    return dir_.Path(name);
  }
  // Gives the text up to the first NUL, so of a list only the first entry is seen, and by default
  // at most 255 characters. The return value and the guard are not checked here; tests that need
  // them call Into themselves.
  std::string GetString(const char* section, const char* key, const char* def, const std::string& file,
                        uint32_t size = 256) {
    Read r = Into(size, [&](char* b, uint32_t n) { return kxp::ProfileGetString(section, key, def, b, n, file.c_str()); });
    return std::string(r.bytes.c_str(), std::strlen(r.bytes.c_str()));
  }

  kxtest::TempDir dir_;
  // Counted by both Ini and NewIniPath, so no number recurs within a test.
  int files_ = 0;
};

// The section s appears twice with S2 between, and dup twice within the first s. This shows that a
// lookup stops at the first match: later, which only the second s holds, is not found.
const char kBasic[] =
    "[s]\r\n"
    "key=abcdef\r\n"
    "  Spaced Key  =   val ue  \r\n"
    "q1=\"quoted\"\r\n"
    "q2='single'\r\n"
    "q3=\"open\r\n"
    "q4=\"a\"b\"\r\n"
    "q5=\"\r\n"
    "q6=\"\"\r\n"
    "q8=  \" in \"  \r\n"
    "empty=\r\n"
    "noeq\r\n"
    ";comment=1\r\n"
    "eq=a=b\r\n"
    "tabs=\t\v v \f\t\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "[ S2 ]\r\n"
    "k=v\r\n"
    "[s]\r\n"
    "later=yes\r\n";

// The size is the buffer's length with room for the NUL; result is the expected return value,
// which leaves the NUL out.
struct StringCase {
  const char* section;
  const char* key;
  const char* def;
  uint32_t size;
  uint32_t result;
  const char* text;
};

// The return value counts the characters copied. The six letters of abcdef need size 7; size 6
// gives 5 and abcde, and sizes 0 and 1 have room for no character and give 0. The default is cut
// in the same way: abc in size 3 gives 2 and ab.
TEST_F(ProfileTest, StringReadsTrimUnquoteDefaultAndTruncate) {
  const StringCase cases[] = {
      {"s", "key", "", 0, 0, ""},
      {"s", "key", "", 1, 0, ""},
      {"s", "key", "", 2, 1, "a"},
      {"s", "key", "", 6, 5, "abcde"},       // too small: size - 1
      {"s", "key", "", 7, 6, "abcdef"},      // exact
      {"s", "key", "", 64, 6, "abcdef"},     // large
      {"S", "KEY", "", 64, 6, "abcdef"},     // case-insensitive
      {" s ", " key ", "", 64, 6, "abcdef"}, // names given with blanks
      {"s", "spaced key", "", 64, 6, "val ue"},
      {"s", "q1", "", 64, 6, "quoted"},
      {"s", "q1", "", 6, 5, "quote"},
      {"s", "q1", "", 3, 2, "qu"},
      {"s", "q2", "", 64, 6, "single"},
      {"s", "q3", "", 64, 5, "\"open"},   // unbalanced quote stays
      {"s", "q4", "", 64, 3, "a\"b"},     // only the outer pair goes
      {"s", "q5", "", 64, 1, "\""},
      {"s", "q6", "", 64, 0, ""},
      {"s", "q8", "", 64, 4, " in "},     // blanks inside the quotes stay
      {"s", "empty", "dflt", 64, 0, ""},  // present but empty: no default
      {"s", "noeq", "dflt", 64, 4, "dflt"},
      {"s", "eq", "", 64, 3, "a=b"},
      {"s", "tabs", "", 64, 1, "v"},
      {"s", "dup", "", 64, 5, "first"},
      {"s2", "k", "", 64, 1, "v"},
      {"s", "later", "d", 64, 1, "d"},    // only the first of two equal sections counts
      {"s", "missing", "abc  ", 64, 3, "abc"},
      {"s", "missing", "abc  ", 3, 2, "ab"},
      {"s", "missing", nullptr, 64, 0, ""},
      {"s", "missing", "  lead", 64, 6, "  lead"},
      {"s", "missing", "ab\t", 64, 3, "ab\t"},  // only spaces are cut from a default
      {"s", "missing", "   ", 64, 1, " "},    // ... and never the first character
      {"nosection", "k", "d", 64, 1, "d"},
  };
  std::string file = Ini(kBasic);
  for (const StringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << "/" << c.key << " size " << c.size);
    Read r = Into(c.size, [&](char* b, uint32_t n) {
      return kxp::ProfileGetString(c.section, c.key, c.def, b, n, file.c_str());
    });
    EXPECT_EQ(r.result, c.result);
    // The whole buffer is compared, so stray bytes behind the closing NUL fail as well.
    EXPECT_EQ(Printable(r.bytes), Printable(Bytes(c.text, c.size)));
    EXPECT_TRUE(r.guardIntact);
  }
}

// Section names can be asked for in two ways, by their own function or by ProfileGetString with a
// null section; the cases expect the same list from both.
enum class ListKind { kKeys, kNames, kNamesViaString, kSection };

// Here the result counts the NUL after each entry but not the one more that closes the list.
struct ListCase {
  ListKind kind;
  const char* section;
  const char* def;
  uint32_t size;
  uint32_t result;
  std::string text;  // as written into a zeroed buffer
};

// The keys alpha and b with their NULs come to 6 + 2 = 8, so size 10 returns 8. Size 9 returns 7
// and size 7 returns 5 with alpha alone, each the size less 2; sizes 1 and 2 return 0. Since the
// complete list in size 10 also returns size - 2, that value alone does not prove that something
// was cut.
TEST_F(ProfileTest, ListsAreDoubleNulAndCutToSizeMinusTwo) {
  using S = std::string;
  const ListCase cases[] = {
      // keys of a section; entries without '=' and comments are not keys
      {ListKind::kKeys, "one", "", 0, 0, S()},
      {ListKind::kKeys, "one", "", 1, 0, S()},
      {ListKind::kKeys, "one", "", 2, 0, S()},
      {ListKind::kKeys, "one", "", 3, 1, S("a")},
      {ListKind::kKeys, "one", "", 7, 5, S("alpha")},
      {ListKind::kKeys, "one", "", 9, 7, S("alpha\0b", 7)},   // one short of both NULs
      {ListKind::kKeys, "ONE", "", 10, 8, S("alpha\0b", 7)},  // exact
      {ListKind::kKeys, "one", "", 64, 8, S("alpha\0b", 7)},
      {ListKind::kKeys, "two", "dd", 64, 2, S("dd")},          // no keys: the default
      {ListKind::kKeys, "three", "dd", 64, 2, S("dd")},
      {ListKind::kKeys, "none", "", 64, 0, S()},
      {ListKind::kKeys, "none", "dd", 2, 1, S("d")},
      // section names
      {ListKind::kNames, nullptr, "", 1, 0, S()},
      {ListKind::kNames, nullptr, "", 2, 0, S()},
      {ListKind::kNames, nullptr, "", 4, 2, S("on")},
      {ListKind::kNames, nullptr, "", 5, 3, S("one")},
      {ListKind::kNames, nullptr, "", 15, 13, S("one\0two\0three", 13)},
      {ListKind::kNames, nullptr, "", 16, 14, S("one\0two\0three", 13)},
      {ListKind::kNames, nullptr, "", 64, 14, S("one\0two\0three", 13)},
      {ListKind::kNamesViaString, nullptr, "dd", 1, 0, S()},
      {ListKind::kNamesViaString, nullptr, "dd", 5, 3, S("one")},
      {ListKind::kNamesViaString, nullptr, "dd", 64, 14, S("one\0two\0three", 13)},
      // a section's lines; comments are left out, entries without '=' are not
      {ListKind::kSection, "one", nullptr, 1, 0, S()},
      {ListKind::kSection, "one", nullptr, 2, 0, S()},
      {ListKind::kSection, "one", nullptr, 3, 1, S("a")},
      {ListKind::kSection, "one", nullptr, 13, 11, Lit("alpha=1\0b=2")},
      {ListKind::kSection, "one", nullptr, 14, 12, S("alpha=1\0b=2", 11)},
      {ListKind::kSection, "one", nullptr, 64, 12, S("alpha=1\0b=2", 11)},
      {ListKind::kSection, "Three", nullptr, 64, 2, S("x")},
      {ListKind::kSection, "two", nullptr, 64, 0, S()},
      {ListKind::kSection, "none", nullptr, 64, 0, S()},
  };
  // Section two has no lines at all, while three has a comment and a line without an equals sign.
  // Asked for keys, both give the default; asked for lines, three still gives x. The blanks around
  // alpha and b must be gone in what is read.
  std::string file = Ini("[one]\r\nalpha = 1\r\n  b=2\r\n[two]\r\n[three]\r\n;c=1\r\nx\r\n");
  for (const ListCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << (c.section ? c.section : "(null)")
                                    << " size " << c.size);
    Read r = Into(c.size, [&](char* b, uint32_t n) -> uint32_t {
      switch (c.kind) {
        case ListKind::kKeys:
          return kxp::ProfileGetString(c.section, nullptr, c.def, b, n, file.c_str());
        case ListKind::kNames:
          return kxp::ProfileGetSectionNames(b, n, file.c_str());
        case ListKind::kNamesViaString:
          return kxp::ProfileGetString(nullptr, nullptr, c.def, b, n, file.c_str());
        case ListKind::kSection:
          return kxp::ProfileGetSection(c.section, b, n, file.c_str());
      }
      // Each kind has returned above; this only gives the lambda a value at its end.
      return 0;
    });
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(Printable(r.bytes), Printable(Bytes(c.text, c.size)));
    EXPECT_TRUE(r.guardIntact);
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaultsAndEmptyLists) {
  std::string file = dir_.Path("absent.ini");
  EXPECT_EQ(GetString("s", "k", "dflt", file), "dflt");
  // A null key asks for the list of keys, and this too falls back to the default when there is no
  // file.
  EXPECT_EQ(GetString("s", nullptr, "dflt", file), "dflt");
  EXPECT_EQ(kxp::ProfileGetInt("s", "k", 5, file.c_str()), 5u);
  Read names = Into(16, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
  EXPECT_EQ(names.result, 0u);
  EXPECT_EQ(names.bytes, std::string(16, '\0'));
  Read section = Into(16, [&](char* b, uint32_t n) { return kxp::ProfileGetSection("s", b, n, file.c_str()); });
  EXPECT_EQ(section.result, 0u);
  char data[4];
  EXPECT_FALSE(kxp::ProfileGetStruct("s", "k", data, sizeof data, file.c_str()));
  // None of the reads above may create the file.
  EXPECT_FALSE(kxtest::FileExists(file));
}

struct LayoutCase {
  const char* name;
  // A std::string and not a plain pointer, because some contents carry NULs in the middle.
  std::string content;
  const char* section;
  const char* key;
  const char* expected;
};

TEST_F(ProfileTest, LineBreaksBinaryBytesAndOddLines) {
  using S = std::string;
  const LayoutCase cases[] = {
      {"lf, no final break", S("[s]\nk=v1\nlast=end"), "s", "last", "end"},
      {"lf, no final break (first)", S("[s]\nk=v1\nlast=end"), "s", "k", "v1"},
      {"cr only", S("[s]\rk=v\rm=w\r"), "s", "m", "w"},
      {"utf-8 mark", S("\xEF\xBB\xBF[s]\nk=v\n"), "s", "k", "v"},
      {"nul ends a value", Lit("[s]\nk=a\0b\nm=ok\n"), "s", "k", "a"},
      {"after a nul", Lit("[s]\nk=a\0b\nm=ok\n"), "s", "m", "ok"},
      {"nul ends a section name", Lit("[s]\nk=1\n[t\0u]\nn=1\n"), "t", "n", "1"},
      {"keys before any section", S("orphan=1\n[a]\nx=1\n"), "", "orphan", "1"},
      {"text after the bracket", S("[c]junk\nw=4\n"), "c", "w", "4"},
      {"last bracket closes", S("[a]b]\nk=v\n"), "a]b", "k", "v"},
      {"commented header", S("[s]\nk=v\n; [x]\ny=1\n"), "s", "y", "1"},
      {"unclosed header", S("[s]\n[b\nz=3\n"), "s", "z", "3"},
      {"indented header", S("  [ sp ]  \n  k  =  v  \n"), "sp", "k", "v"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Ini(c.content);
    // The default d is not the expected value of any case, so a key that is not found cannot pass
    // by accident.
    EXPECT_EQ(GetString(c.section, c.key, "d", file), c.expected);
  }

  // Names stop at the NUL too, and the nameless part is no section.
  std::string file = Ini(Lit("orphan=1\n[s]\nk=a\0b\n[t\0u]\nn=1\n[]\ny=2\n"));
  Read r = Into(16, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
  // Two names of one letter, each with its NUL, make 4. Neither the keys before the first header
  // nor the empty brackets add a name.
  EXPECT_EQ(r.result, 4u);
  EXPECT_EQ(Printable(r.bytes), Printable(Bytes(Lit("s\0t"), 16)));
}

// The value and one section name are longer than 65535 bytes, so a reader with a fixed line buffer
// or 16-bit lengths would fail. The keys behind the long lines show that reading goes on at the
// right place.
TEST_F(ProfileTest, LongLinesAreReadWhole) {
  std::string value(100000, 'x');
  std::string longName(70000, 'S');
  std::string section(4096, 'T'), key(4096, 'K');
  std::string file = Ini("[s]\nlong=" + value + "\nafter=ok\n" + key + "=kv\n[" + longName + "]\nk=1\n[" + section +
                         "]\nk=2\n");
  // One more than the 100000 characters, for the NUL.
  EXPECT_EQ(GetString("s", "long", "", file, 100001), value);
  Read cut = Into(50, [&](char* b, uint32_t n) { return kxp::ProfileGetString("s", "long", "", b, n, file.c_str()); });
  EXPECT_EQ(cut.result, 49u);
  EXPECT_EQ(GetString("s", "after", "", file), "ok");
  EXPECT_EQ(GetString("s", key.c_str(), "", file), "kv");
  EXPECT_EQ(GetString(section.c_str(), "k", "d", file), "2");
  Read names = Into(80000, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
  // The name s and its NUL make 2, then come 70001 and 4097: 74100 in all, which fits into the
  // 80000 given.
  EXPECT_EQ(names.result, 2u + longName.size() + 1 + section.size() + 1);
}

// Arbitrary bytes: every read stays inside its buffer and ends it properly;
// a write still lands and reads back.
TEST_F(ProfileTest, ArbitraryBytesGiveBoundedResults) {
  // A fixed seed gives the same contents in each run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return (seed >> 16) & 0x7FFF;
  };
  const char alphabet[] = "[]=; \t\r\n\"'abAB\0\x01\x7F";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string content = "[s]\n";
    // The alphabet has a NUL of its own, so its length comes from sizeof; less 1 leaves out just
    // the closing one.
    for (int i = 0; i < 400; ++i) content += alphabet[next() % (sizeof alphabet - 1)];
    std::string file = Ini(content);
    // Sizes 1 to 3 leave a list little or no room beside its two NULs, while 600 is more than the
    // whole file of 404 bytes.
    for (uint32_t size : {1u, 2u, 3u, 17u, 600u}) {
      Read names = Into(size, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
      Read keys = Into(size, [&](char* b, uint32_t n) { return kxp::ProfileGetString("s", nullptr, "", b, n, file.c_str()); });
      Read lines = Into(size, [&](char* b, uint32_t n) { return kxp::ProfileGetSection("s", b, n, file.c_str()); });
      Read one = Into(size, [&](char* b, uint32_t n) { return kxp::ProfileGetString("s", "a", "", b, n, file.c_str()); });
      for (const Read* r : {&names, &keys, &lines, &one}) {
        EXPECT_TRUE(r->guardIntact);
        // Has to stop the test on failure, because the next line uses the result as an index.
        ASSERT_LT(r->result, size);
        EXPECT_EQ(r->bytes[r->result], '\0');
      }
    }
    // The alphabet has no k, so this section cannot be there already. The random text may end in
    // the middle of a line, and the new section must still be recognised behind it.
    ASSERT_TRUE(kxp::ProfileWriteString("kxcheck", "key", "ok", file.c_str()));
    EXPECT_EQ(GetString("kxcheck", "key", "", file), "ok");
  }
}

struct IntCase {
  const char* text;
  int32_t expected;
};

// An optional sign and a lower-case 0x, 0b or 0o may come before the digits, and reading stops at
// the first character that does not fit: 12abc gives 12 and 0b12 gives 1. A leading zero does not
// mean octal. Values wrap at 32 bits, so 4294967296 gives 0 and -2147483649 gives INT32_MAX.
TEST_F(ProfileTest, IntegersParseAsWindowsDoes) {
  const IntCase cases[] = {
      {"12", 12},          {"  42  ", 42},      {"-5", -5},           {"+7", 7},
      {"0x1F", 31},        {"0X1f", 0},        {"012", 12},          {"12abc", 12},
      {"abc", 0},          {"", 77},            {"4294967296", 0},    {"2147483648", INT32_MIN},
      {"-0x10", -16},      {"0b101", 5},        {"0o17", 15},         {"-", 0},
      {"- 5", 0},          {"0xZ", 0},          {"\"15\"", 15},       {"0xFFFFFFFF", -1},
      {"0x100000001", 1},  {"+-1", 0},          {"00x5", 0},          {"0x", 0},
      {"-2147483649", INT32_MAX},               {"0000009", 9},       {"0B11", 0},
      {"0O7", 0},          {"0b12", 1},
  };
  std::string content = "[s]\r\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    content += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
  content += "noeq\r\n";
  std::string file = Ini(content);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].text);
    // Stored as k0 and asked for as K0, in section S instead of s, so case is covered along the
    // way.
    std::string key = "K" + std::to_string(i);
    // The default 77 comes back only for the empty value; a text without digits, such as abc,
    // gives 0.
    EXPECT_EQ(static_cast<int32_t>(kxp::ProfileGetInt("S", key.c_str(), 77, file.c_str())), cases[i].expected);
  }
  EXPECT_EQ(kxp::ProfileGetInt("s", "noeq", 9, file.c_str()), 9u);
  // A negative default comes back as its 32-bit pattern in the unsigned result.
  EXPECT_EQ(kxp::ProfileGetInt("s", "missing", -3, file.c_str()), static_cast<uint32_t>(-3));
  EXPECT_EQ(kxp::ProfileGetInt("other", "k0", 4, file.c_str()), 4u);
}

TEST_F(ProfileTest, WritesCreateReplaceAndDelete) {
  std::string file = NewIniPath();
  ASSERT_TRUE(kxp::ProfileWriteString("Main", "Alpha", "1", file.c_str()));  // creates the file
  EXPECT_TRUE(kxtest::FileExists(file));
  ASSERT_TRUE(kxp::ProfileWriteString("main", "beta", "2", file.c_str()));
  ASSERT_TRUE(kxp::ProfileWriteString("MAIN", "ALPHA", "  one  ", file.c_str()));  // replaces, any case
  // The quotes are given to the write, and a later read takes off the outer pair.
  ASSERT_TRUE(kxp::ProfileWriteString("Other", "gamma", "\"quoted\"", file.c_str()));
  ASSERT_TRUE(kxp::ProfileWriteString("Other", "empty", "", file.c_str()));
  // An empty section name addresses the keys that stand before the first header.
  ASSERT_TRUE(kxp::ProfileWriteString("", "top", "t", file.c_str()));

  EXPECT_EQ(GetString("main", "alpha", "", file), "one");
  EXPECT_EQ(GetString("main", "beta", "", file), "2");
  EXPECT_EQ(GetString("other", "gamma", "", file), "quoted");
  // A key with an empty value exists, so the default is not used.
  EXPECT_EQ(GetString("other", "empty", "d", file), "");
  EXPECT_EQ(GetString("", "top", "", file), "t");
  Read keys = Into(32, [&](char* b, uint32_t n) { return kxp::ProfileGetString("main", nullptr, "", b, n, file.c_str()); });
  // The key keeps the spelling and place it was created with, although it was replaced under the
  // name ALPHA.
  EXPECT_EQ(Printable(keys.bytes), Printable(Bytes(Lit("Alpha\0beta"), 32)));

  ASSERT_TRUE(kxp::ProfileWriteString("main", "alpha", nullptr, file.c_str()));  // deletes the key
  EXPECT_EQ(GetString("main", "alpha", "gone", file), "gone");
  EXPECT_EQ(GetString("main", "beta", "", file), "2");
  ASSERT_TRUE(kxp::ProfileWriteString("other", nullptr, nullptr, file.c_str()));  // deletes the section
  EXPECT_EQ(GetString("other", "gamma", "gone", file), "gone");
  Read names = Into(32, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
  // The section keeps its first spelling too, and the nameless part that holds top is not listed.
  EXPECT_EQ(Printable(names.bytes), Printable(Bytes("Main", 32)));

  // Deleting what is not there counts as success, but a null section with a key and a value is an
  // error. None of the three calls may disturb the other keys.
  EXPECT_TRUE(kxp::ProfileWriteString("nosuch", "k", nullptr, file.c_str()));
  EXPECT_TRUE(kxp::ProfileWriteString("nosuch", nullptr, nullptr, file.c_str()));
  EXPECT_FALSE(kxp::ProfileWriteString(nullptr, "k", "v", file.c_str()));
  EXPECT_EQ(GetString("main", "beta", "", file), "2");
}

// Deletes take the first match, as reads do; a later one then shows through.
TEST_F(ProfileTest, DeletesTakeTheFirstOfEqualNames) {
  std::string file = Ini("[s]\r\na=1\r\nk=first\r\nk=second\r\n[t]\r\nb=2\r\n[S]\r\nc=3\r\n");
  ASSERT_TRUE(kxp::ProfileWriteString("s", "k", nullptr, file.c_str()));
  EXPECT_EQ(GetString("s", "k", "gone", file), "second");
  // Takes away only the first s. The later S counts as the same name, so its key c now shows
  // through, and the next delete removes it.
  ASSERT_TRUE(kxp::ProfileWriteString("s", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(GetString("s", "a", "gone", file), "gone");
  EXPECT_EQ(GetString("s", "c", "gone", file), "3");
  ASSERT_TRUE(kxp::ProfileWriteString("s", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(GetString("s", "c", "gone", file), "gone");
  // The section between the two deleted ones is untouched.
  EXPECT_EQ(GetString("t", "b", "", file), "2");
}

TEST_F(ProfileTest, WriteNeedsTheFolderAndLeavesMissingFilesAlone) {
  std::string inMissingFolder = dir_.Path("nofolder\\x.ini");
  // A write may create the file but not the folder it lies in.
  EXPECT_FALSE(kxp::ProfileWriteString("s", "k", "v", inMissingFolder.c_str()));
  EXPECT_FALSE(kxtest::FileExists(inMissingFolder));
  std::string untouched = NewIniPath();
  EXPECT_TRUE(kxp::ProfileWriteString("s", "k", nullptr, untouched.c_str()));  // nothing to delete
  EXPECT_FALSE(kxtest::FileExists(untouched));
}

// A read-only file is not written, by any account; its keys stay readable.
TEST_F(ProfileTest, ReadOnlyFileRefusesWrites) {
  std::string file = Ini("[s]\r\nk=old\r\n");
  ASSERT_TRUE(kxp::SetAttributes(file, kxp::kAttrReadOnly, nullptr));
  EXPECT_FALSE(kxp::ProfileWriteString("s", "k", "new", file.c_str()));
  EXPECT_FALSE(kxp::ProfileWriteString("s", "added", "1", file.c_str()));
  // ProfileWriteSection takes lines that each end in a NUL, with an empty line to close them. The
  // literal's own NUL serves as that end here.
  EXPECT_FALSE(kxp::ProfileWriteSection("s", "k=new\0", file.c_str()));
  EXPECT_EQ(GetString("s", "k", "", file), "old");
  EXPECT_EQ(GetString("s", "added", "none", file), "none");
  EXPECT_EQ(kxp::GetAttributes(file, nullptr) & kxp::kAttrReadOnly, kxp::kAttrReadOnly);
  // With the attribute cleared the same write succeeds, so nothing but the attribute stood in its
  // way.
  ASSERT_TRUE(kxp::SetAttributes(file, kxp::kAttrNormal, nullptr));
  EXPECT_TRUE(kxp::ProfileWriteString("s", "k", "new", file.c_str()));
  EXPECT_EQ(GetString("s", "k", "", file), "new");
}

// A write changes the contents, not the file's hidden and system attributes.
TEST_F(ProfileTest, WritesKeepHiddenAndSystem) {
  const uint32_t kinds[] = {kxp::kAttrHidden, kxp::kAttrSystem, kxp::kAttrHidden | kxp::kAttrSystem};
  for (uint32_t attributes : kinds) {
    std::string file = Ini("[s]\r\nk=old\r\n");
    ASSERT_TRUE(kxp::SetAttributes(file, attributes, nullptr));
    EXPECT_TRUE(kxp::ProfileWriteString("s", "k", "new", file.c_str())) << attributes;
    // The second kind of write is tried as well, since either could lose the attributes.
    EXPECT_TRUE(kxp::ProfileWriteSection("t", "a=1\0", file.c_str())) << attributes;
    EXPECT_EQ(GetString("s", "k", "", file), "new");
    // Only these two bits are compared, so other attributes may change with the write.
    EXPECT_EQ(kxp::GetAttributes(file, nullptr) & (kxp::kAttrHidden | kxp::kAttrSystem), attributes);
  }
}

// The system opens the file sharing reading and writing, so an open that
// denies either makes a write fail until it is closed; a deny-none open does not.
TEST_F(ProfileTest, WritesRespectOtherOpenersSharing) {
  struct Case {
    uint32_t flags;
    // The result expected of both kinds of write while the other open lasts.
    bool writable;
  };
  const Case cases[] = {
      {kxp::kModeRead | kxp::kShareDenyWrite, false},
      {kxp::kModeRead | kxp::kShareDenyRead, false},
      {kxp::kModeReadWrite | kxp::kShareExclusive, false},
      {kxp::kModeRead | kxp::kShareDenyNone, true},
      {kxp::kModeReadWrite | kxp::kShareDenyNone, true},
  };
  for (const Case& c : cases) {
    std::string file = Ini("[s]\r\nk=old\r\n");
    {
      // Lives in its own block, so the file is closed before the checks below. The write of after
      // must then succeed whatever the flags were.
      kxp::File other;
      ASSERT_TRUE(other.Open(file, c.flags, nullptr)) << c.flags;
      EXPECT_EQ(kxp::ProfileWriteString("s", "k", "new", file.c_str()), c.writable) << c.flags;
      EXPECT_EQ(kxp::ProfileWriteSection("t", "a=1\0", file.c_str()), c.writable) << c.flags;
    }
    EXPECT_EQ(GetString("s", "k", "", file), c.writable ? "new" : "old") << c.flags;
    EXPECT_TRUE(kxp::ProfileWriteString("s", "k", "after", file.c_str())) << c.flags;
    EXPECT_EQ(GetString("s", "k", "", file), "after") << c.flags;
  }
}


TEST_F(ProfileTest, WriteSectionReplacesTheSectionLines) {
  std::string file = Ini("[keep]\r\nk=1\r\n[s]\r\na=1\r\nb=2\r\n[after]\r\nz=9\r\n");
  // Three lines, the last with an empty key. The old lines a and b are dropped, not merged with
  // these.
  ASSERT_TRUE(kxp::ProfileWriteSection("S", "x=1\0 y = 2 \0=v\0", file.c_str()));
  EXPECT_EQ(GetString("s", "a", "gone", file), "gone");
  EXPECT_EQ(GetString("s", "x", "", file), "1");
  EXPECT_EQ(GetString("s", "y", "", file), "2");
  Read lines = Into(32, [&](char* b, uint32_t n) { return kxp::ProfileGetSection("s", b, n, file.c_str()); });
  // Blanks around the name and the value are gone when read back, and the line without a key is
  // kept.
  EXPECT_EQ(Printable(lines.bytes), Printable(Bytes(Lit("x=1\0y=2\0=v"), 32)));
  EXPECT_EQ(GetString("keep", "k", "", file), "1");
  EXPECT_EQ(GetString("after", "z", "", file), "9");

  ASSERT_TRUE(kxp::ProfileWriteSection("fresh", "n=5\0", file.c_str()));  // appended
  EXPECT_EQ(GetString("fresh", "n", "", file), "5");
  // The literal holds two NULs, an empty list: the lines go but the header stays. A null pointer,
  // as used for s below, removes the header as well.
  ASSERT_TRUE(kxp::ProfileWriteSection("fresh", "\0", file.c_str()));  // emptied, still listed
  EXPECT_EQ(GetString("fresh", "n", "gone", file), "gone");
  ASSERT_TRUE(kxp::ProfileWriteSection("s", nullptr, file.c_str()));  // deleted
  Read names = Into(32, [&](char* b, uint32_t n) { return kxp::ProfileGetSectionNames(b, n, file.c_str()); });
  // The sections that remain keep their order, and the new one stands at the end.
  EXPECT_EQ(Printable(names.bytes), Printable(Bytes(Lit("keep\0after\0fresh"), 32)));
}

// A struct is stored as two hex digits for each byte, then two more for the low 8 bits of the sum
// of all bytes. The read succeeds only if the digits, the length and this sum are all right.
TEST_F(ProfileTest, StructsCarryAChecksum) {
  std::string file = NewIniPath();
  const unsigned char data[4] = {0x01, 0x02, 0x03, 0xFF};
  ASSERT_TRUE(kxp::ProfileWriteStruct("st", "k", data, sizeof data, file.c_str()));
  EXPECT_EQ(GetString("st", "k", "", file), "010203FF05");  // 1 + 2 + 3 + 255 = 0x105

  unsigned char out[8] = {};
  EXPECT_TRUE(kxp::ProfileGetStruct("st", "k", out, 4, file.c_str()));
  EXPECT_EQ(std::memcmp(out, data, 4), 0);

  const struct {
    const char* text;  // stored as the value, read back as 4 bytes
    bool ok;
  } cases[] = {
      {"010203ff05", true},  {" 010203FF05 ", true}, {"010203FF06", false},
      {"01020XFF05", false}, {"\"010203FF05\"", false}, {"0102", false},
  };
  // Lower-case digits and blanks around the text pass. Quotes do not, although a string read would
  // strip them, and neither does a wrong sum or a character that is no hex digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(kxp::ProfileWriteString("st", "v", c.text, file.c_str()));
    EXPECT_EQ(kxp::ProfileGetStruct("st", "v", out, 4, file.c_str()), c.ok);
  }
  // The stored 10 digits stand for 4 bytes and the sum. Asking for 3 or 5 bytes would need 8 or 12
  // digits, so a different length fails and is not cut or filled up.
  EXPECT_FALSE(kxp::ProfileGetStruct("st", "k", out, 3, file.c_str()));  // other length
  EXPECT_FALSE(kxp::ProfileGetStruct("st", "k", out, 5, file.c_str()));
  EXPECT_FALSE(kxp::ProfileGetStruct("st", "missing", out, 4, file.c_str()));

  ASSERT_TRUE(kxp::ProfileWriteStruct("st", "zero", data, 0, file.c_str()));
  // Without data only the sum is left, which is 0.
  EXPECT_EQ(GetString("st", "zero", "", file), "00");
  EXPECT_TRUE(kxp::ProfileGetStruct("st", "zero", out, 0, file.c_str()));

  ASSERT_TRUE(kxp::ProfileWriteStruct("st", "k", nullptr, 4, file.c_str()));  // no data: deleted
  EXPECT_EQ(GetString("st", "k", "gone", file), "gone");
}

// A name without a folder lives in the Windows folder (posix: pointed at a
// temp folder for this test).
TEST_F(ProfileTest, BareNameLivesInTheWindowsFolder) {
  // Kept so that the variable can be put back, as it holds for the whole process and later tests
  // would see it.
  std::string previous = kxp::GetEnv("KXDBMAN_WINDIR");
  kxp::SetEnv("KXDBMAN_WINDIR", dir_.MakeFolder("windows"));
  char name[64];
  // The process id keeps runs apart where the file lands in the machine's real Windows folder.
  std::snprintf(name, sizeof name, "kxtest-bare-%u.ini", kxp::CurrentProcessId());
  bool written = kxp::ProfileWriteString("s", "k", "bare", name);
  // The name is appended directly, so WindowsFolder has to end with a separator.
  std::string full = kxp::WindowsFolder() + name;
  std::string read = GetString("s", "k", "", full);
  std::string viaName = GetString("s", "k", "", name);
  // The file is deleted and the variable restored before the first check, so neither is left
  // behind when one fails.
  kxp::PlainDelete(full, nullptr);
  kxp::SetEnv("KXDBMAN_WINDIR", previous);
  EXPECT_TRUE(written);
  EXPECT_EQ(read, "bare");
  EXPECT_EQ(viaName, "bare");
}

// --- several processes on one file ---

KX_CHILD_MODE(profile_writer) {
  // args: file, key prefix, count
  if (args.size() != 3) return 2;
  int count = std::stoi(args[2]);
  for (int i = 0; i < count; ++i) {
    // With prefix a this writes a0=0, a1=1 and so on, so the parent can work out each expected
    // value from the key.
    std::string key = args[1] + std::to_string(i);
    // A failed write ends the child with 1, which the parent sees as its exit code.
    if (!kxp::ProfileWriteString("shared", key.c_str(), std::to_string(i).c_str(), args[0].c_str())) return 1;
  }
  return 0;
}

// All lines of a round carry the same number, so a reader can tell a mixture of two rounds from a
// whole one.
KX_CHILD_MODE(profile_section_writer) {
  // args: file, rounds; each round rewrites 200 lines that carry the round number
  if (args.size() != 2) return 2;
  int rounds = std::stoi(args[1]);
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    // The added NUL ends each line, and the one from c_str closes the list.
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(round) + '\0';
    if (!kxp::ProfileWriteSection("data", text.c_str(), args[0].c_str())) return 1;
  }
  return 0;
}

// Both processes add keys to one section of one file, which does not exist at first. If one of
// them wrote back contents it had read before the other's write, that other key would be lost and
// counted as missing.
TEST_F(ProfileTest, ConcurrentWritersKeepEachOthersKeys) {
  std::string file = NewIniPath();
  const int kCount = 150;
  kxp::ProcessHandle a = kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=profile_writer", file, "a", std::to_string(kCount)});
  kxp::ProcessHandle b = kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=profile_writer", file, "b", std::to_string(kCount)});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int codeA = -1, codeB = -1;
  EXPECT_TRUE(kxp::WaitProcess(a, 120000, &codeA));
  EXPECT_TRUE(kxp::WaitProcess(b, 120000, &codeB));
  kxp::CloseProcess(a);
  kxp::CloseProcess(b);
  EXPECT_EQ(codeA, 0);
  EXPECT_EQ(codeB, 0);
  // Lost keys are counted, so a failure gives one number and not up to 300 messages.
  int missing = 0;
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < kCount; ++i) {
      std::string key = prefix + std::to_string(i);
      if (GetString("shared", key.c_str(), "", file) != std::to_string(i)) ++missing;
    }
  EXPECT_EQ(missing, 0);
}

TEST_F(ProfileTest, ReadersNeverSeeHalfAWrite) {
  std::string file = NewIniPath();
  kxp::ProcessHandle writer = kxp::StartProcess(kxtest::SelfPath(), {"--kx-child=profile_section_writer", file, "60"});
  ASSERT_NE(writer, nullptr);
  // A line takes at most 10 bytes with its NUL, as in key199=59, so 200 lines need less than 2000.
  // A cut list can thus not be mistaken for a torn one.
  std::vector<char> buffer(8192);
  int reads = 0, torn = 0;
  int code = -1;
  for (;;) {
    // Asked before the read, so one more read follows after the writer has ended and the final
    // state is checked too.
    bool done = kxp::WaitProcess(writer, 0, &code);
    std::fill(buffer.begin(), buffer.end(), '\0');
    uint32_t n = kxp::ProfileGetSection("data", buffer.data(), static_cast<uint32_t>(buffer.size()), file.c_str());
    // Nothing is returned until the first round has been written; such reads are not counted.
    if (n > 0) {
      ++reads;
      int lines = 0;
      std::string round;
      bool same = true;
      // Steps from one NUL-terminated line to the next; the empty line at the end stops it.
      for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1) {
        std::string line = p;
        std::string value = line.substr(line.find('=') + 1);
        // The first line sets the round that all the others have to match.
        if (round.empty()) round = value;
        same = same && value == round;
        ++lines;
      }
      // A read is whole only with all 200 lines from a single round.
      if (lines != 200 || !same) ++torn;
    }
    if (done) break;
  }
  kxp::CloseProcess(writer);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // The 60 rounds count from 0, so the last one leaves 59.
  EXPECT_EQ(GetString("data", "key199", "", file), "59");
}

}  // namespace
