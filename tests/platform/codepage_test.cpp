#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CodePageTest, RoundTrips) {
  EXPECT_EQ(kxp::SystemToWide("Z:\\tmp\\Cam1.db"), L"Z:\\tmp\\Cam1.db");
  EXPECT_EQ(kxp::WideToSystem(L"Z:\\tmp\\Cam1.db"), "Z:\\tmp\\Cam1.db");
  const std::wstring accented = L"Cam\u00e9ra \u00e0";
  EXPECT_EQ(kxp::SystemToWide(kxp::WideToSystem(accented)), accented);
  EXPECT_EQ(kxp::SystemToWide(""), L"");
  EXPECT_EQ(kxp::WideToSystem(L""), "");
}

// A text fits when it and its terminator fit; otherwise nothing is written
// but the terminator, and the answer says so.
TEST(CodePageTest, BoundedFormsConvertWholeOrReportTheTextTooLong) {
  const std::wstring accented = L"Z:\\Cam\u00e9ra\\\u00e0.db";
  // Units of each form on this build (the system code page may take more
  // bytes per character than one).
  const size_t narrowUnits = kxp::WideToSystem(accented).size();
  const size_t wideUnits = accented.size();
  struct Case {
    const char* what;
    size_t extra;  // buffer size minus (length + terminator)
    bool fits;
  };
  const Case cases[] = {
      {"room to spare", 5, true}, {"just fits", 0, true}, {"one too long", size_t(-1), false},
      {"much too long", size_t(-8), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t wideSize = wideUnits + 1 + c.extra;
    std::vector<wchar_t> wide(wideSize + 2, L'#');
    size_t n = kxp::SystemToWide(kxp::WideToSystem(accented).c_str(), wide.data(), wideSize);
    EXPECT_EQ(n, c.fits ? wideUnits : kxp::kTextTooLong);
    EXPECT_EQ(std::wstring(wide.data()), c.fits ? accented : L"");
    EXPECT_EQ(wide[wideSize], L'#');  // nothing written past the buffer

    const size_t narrowSize = narrowUnits + 1 + c.extra;
    std::vector<char> narrow(narrowSize + 2, '#');
    n = kxp::WideToSystem(accented.c_str(), narrow.data(), narrowSize);
    EXPECT_EQ(n, c.fits ? narrowUnits : kxp::kTextTooLong);
    EXPECT_EQ(std::string(narrow.data()), c.fits ? kxp::WideToSystem(accented) : "");
    EXPECT_EQ(narrow[narrowSize], '#');
  }
}

TEST(CodePageTest, BoundedFormsWithoutTextOrRoom) {
  wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
  char narrow[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(kxp::SystemToWide(nullptr, wide, 4), 0u);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(kxp::WideToSystem(nullptr, narrow, 4), 0u);
  EXPECT_EQ(narrow[0], '\0');
  wide[0] = L'#';
  narrow[0] = '#';
  EXPECT_EQ(kxp::SystemToWide("", wide, 1), 0u);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(kxp::WideToSystem(L"", narrow, 1), 0u);
  EXPECT_EQ(narrow[0], '\0');
  // Not even the terminator fits.
  wide[0] = L'#';
  EXPECT_EQ(kxp::SystemToWide("", wide, 0), kxp::kTextTooLong);
  EXPECT_EQ(kxp::WideToSystem(L"ab", narrow, 0), kxp::kTextTooLong);
  EXPECT_EQ(wide[0], L'#');
  EXPECT_EQ(kxp::SystemToWide("ab", nullptr, 8), kxp::kTextTooLong);
}

}  // namespace
