/*
 * Converts between UTF-8 bytes and wide strings with one code point per wchar_t, sending each
 * character through Decode or Encode. The std::string forms convert the full length, embedded
 * nulls included. The buffer forms stop at the first null and return the length without the
 * terminator; if the result does not fit, they leave an empty string and return kTextTooLong.
 */
#include "platform/codepage.h"

#include <cstdint>

namespace kxp {
namespace {

const uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence; malformed input gives U+FFFD for one byte.
uint32_t Decode(const unsigned char*& p) {
  uint32_t c = *p++;
  if (c < 0x80) return c;
  int extra;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    min = 0x80;
    c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    min = 0x800;
    c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    min = 0x10000;
    c &= 0x07;
  } else {
    return kReplacement;
  }
  const unsigned char* q = p;
  for (int i = 0; i < extra; ++i) {
    // A terminating null is not a continuation byte, so a sequence cut off at the end stops here
    // without reading past it. Because p has moved past the lead byte only, the bytes after it are
    // decoded afresh.
    if ((q[i] & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (q[i] & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values
  // above U+10FFFF are refused as well.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  p = q + extra;
  return c;
}

// Writes one to four bytes without a terminator and returns their number. U+20AC takes the
// three-byte branch and gives E2 82 AC.
size_t Encode(uint32_t c, char* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

std::wstring SystemToWide(const std::string& text) {
  std::wstring out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
  const unsigned char* end = p + text.size();
  while (p < end) out.push_back(static_cast<wchar_t>(Decode(p)));
  return out;
}

std::string WideToSystem(const std::wstring& text) {
  std::string out;
  char buf[4];
  for (wchar_t w : text) out.append(buf, Encode(static_cast<uint32_t>(w), buf));
  return out;
}

size_t SystemToWide(const char* text, wchar_t* out, size_t size) {
  if (!out || size == 0) return kTextTooLong;
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    if (n + 1 >= size) {
      out[0] = 0;
      return kTextTooLong;
    }
    out[n++] = static_cast<wchar_t>(Decode(p));
  }
  out[n] = 0;
  return n;
}

size_t WideToSystem(const wchar_t* text, char* out, size_t size) {
  if (!out || size == 0) return kTextTooLong;
  size_t n = 0;
  char buf[4];
  for (const wchar_t* w = text ? text : L""; *w; ++w) {
    size_t len = Encode(static_cast<uint32_t>(*w), buf);
    // A character is stored whole or not at all, with room kept for the null: three bytes fit when
    // size is 4 but not when it is 3.
    if (n + len + 1 > size) {
      out[0] = 0;
      return kTextTooLong;
    }
    for (size_t i = 0; i < len; ++i) out[n++] = buf[i];
  }
  out[n] = 0;
  return n;
}

}  // namespace kxp
