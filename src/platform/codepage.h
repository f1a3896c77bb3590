// System code page <-> wide characters (win32: the ANSI code page; posix:
// UTF-8 to wchar_t code points).
#pragma once

#include <cstddef>
#include <string>

namespace kxp {

std::wstring SystemToWide(const std::string& text);
std::string WideToSystem(const std::wstring& text);

// Bounded forms: write at most size units including the terminator (the
// output is always terminated when size > 0, cut at a whole character).
// Answer the units written, terminator not counted.
size_t SystemToWide(const char* text, wchar_t* out, size_t size);
size_t WideToSystem(const wchar_t* text, char* out, size_t size);

}  // namespace kxp
