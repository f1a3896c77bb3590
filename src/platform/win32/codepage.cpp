/*
 * Converts text between the system's ANSI code page and UTF-16. The string forms do the
 * conversion; the buffer forms call them and then copy the result with a terminator.
 */
#include "platform/codepage.h"

#include <windows.h>

namespace kxp {

std::wstring SystemToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures. Because the length is passed explicitly, n counts no terminator
  // and embedded zero characters are converted too.
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string WideToSystem(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

size_t SystemToWide(const char* text, wchar_t* out, size_t size) {
  if (!out || size == 0) return kTextTooLong;
  out[0] = 0;
  if (!text || !*text) return 0;
  std::wstring all = SystemToWide(std::string(text));
  // An empty result from non-empty text means the conversion failed. The size must leave room for
  // the terminator: 4 characters need a size of at least 5.
  if (all.empty() || all.size() >= size) return kTextTooLong;
  all.copy(out, all.size());
  out[all.size()] = 0;
  return all.size();
}

size_t WideToSystem(const wchar_t* text, char* out, size_t size) {
  if (!out || size == 0) return kTextTooLong;
  out[0] = 0;
  if (!text || !*text) return 0;
  std::string all = WideToSystem(std::wstring(text));
  if (all.empty() || all.size() >= size) return kTextTooLong;
  all.copy(out, all.size());
  out[all.size()] = 0;
  return all.size();
}

}  // namespace kxp
