#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

TEST(CodePageTest, RoundTrips) {
  EXPECT_EQ(kxp::SystemToWide("Z:\\tmp\\Cam1.db"), L"Z:\\tmp\\Cam1.db");
  EXPECT_EQ(kxp::WideToSystem(L"Z:\\tmp\\Cam1.db"), "Z:\\tmp\\Cam1.db");
  const std::wstring accented = L"Cam\u00e9ra \u00e0";
  EXPECT_EQ(kxp::SystemToWide(kxp::WideToSystem(accented)), accented);
  EXPECT_EQ(kxp::SystemToWide(""), L"");
  EXPECT_EQ(kxp::WideToSystem(L""), "");
}

TEST(CodePageTest, BoundedFormsStayInsideTheBuffer) {
  wchar_t wide[8];
  std::wmemset(wide, L'#', 8);
  EXPECT_EQ(kxp::SystemToWide("abcdef", wide, 4), 3u);
  EXPECT_EQ(std::wstring(wide), L"abc");
  EXPECT_EQ(wide[4], L'#');
  EXPECT_EQ(kxp::SystemToWide("ab", wide, 8), 2u);
  EXPECT_EQ(std::wstring(wide), L"ab");
  EXPECT_EQ(kxp::SystemToWide(nullptr, wide, 8), 0u);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(kxp::SystemToWide("ab", wide, 0), 0u);

  char narrow[8];
  std::string("#######").copy(narrow, 8);
  EXPECT_EQ(kxp::WideToSystem(L"abcdef", narrow, 4), 3u);
  EXPECT_EQ(std::string(narrow), "abc");
  EXPECT_EQ(narrow[4], '#');
  // Cut at a whole character: what is left converts back to a prefix.
  size_t n = kxp::WideToSystem(L"a\u00e0\u00e0", narrow, 4);
  EXPECT_LE(n, 3u);
  std::wstring back = kxp::SystemToWide(std::string(narrow));
  EXPECT_EQ(std::wstring(L"a\u00e0\u00e0").compare(0, back.size(), back), 0);
  EXPECT_GE(back.size(), 1u);
  EXPECT_EQ(kxp::WideToSystem(nullptr, narrow, 8), 0u);
  EXPECT_EQ(narrow[0], '\0');
}

}  // namespace
