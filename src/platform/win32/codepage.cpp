#include "platform/codepage.h"

#include <windows.h>

#include <vector>

namespace kxp {

std::wstring SystemToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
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
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!text || !*text) return 0;
  // Whole characters only: convert fully, then cut.
  std::wstring all = SystemToWide(std::string(text));
  size_t n = all.size() < size - 1 ? all.size() : size - 1;
  if (n > 0 && n < all.size() && all[n - 1] >= 0xD800 && all[n - 1] <= 0xDBFF) --n;
  all.copy(out, n);
  out[n] = 0;
  return n;
}

size_t WideToSystem(const wchar_t* text, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!text || !*text) return 0;
  size_t n = 0;
  char buf[8];
  for (const wchar_t* w = text; *w;) {
    int units = (*w >= 0xD800 && *w <= 0xDBFF && w[1]) ? 2 : 1;
    int len = ::WideCharToMultiByte(CP_ACP, 0, w, units, buf, sizeof buf, nullptr, nullptr);
    if (len <= 0 || n + static_cast<size_t>(len) + 1 > size) break;
    for (int i = 0; i < len; ++i) out[n++] = buf[i];
    w += units;
  }
  out[n] = 0;
  return n;
}

}  // namespace kxp
