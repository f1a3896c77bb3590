// System code page <-> wide characters (win32: the ANSI code page; posix:
// UTF-8 to wchar_t code points).
#pragma once

#include <cstddef>
#include <string>

namespace kxp {

std::wstring SystemToWide(const std::string& text);
std::string WideToSystem(const std::wstring& text);

// Answer of the bounded forms for a text that does not fit whole.
constexpr size_t kTextTooLong = static_cast<size_t>(-1);

// Bounded forms: the whole text and its terminator in at most size units, or
// nothing. Answer the units written, terminator not counted (a null text is
// empty), or kTextTooLong when the text does not fit (or does not convert);
// the output is then empty when size > 0, so that a cut name (a parent folder
// of the one meant) can never be acted on.
[[nodiscard]] size_t SystemToWide(const char* text, wchar_t* out, size_t size);
[[nodiscard]] size_t WideToSystem(const wchar_t* text, char* out, size_t size);

}  // namespace kxp
