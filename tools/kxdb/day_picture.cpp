/*
 * Draws one day of recording marks as an SVG image, a PNG image or terminal text. Each second has
 * a 32-bit word: the low half holds ordinary marks and the high half daylight-saving ones, with
 * bit 0 for recorded and bit 1 for protected in either half. Both images come from one list of
 * shapes built by Layout, so they share geometry and colours, and later shapes cover earlier ones.
 * The terminal view skips that list and sums the marks minute by minute.
 */
#include "day_picture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

namespace kxdb {

namespace {

// Geometry shared by both images: a row per hour, 0.25 px per second.
constexpr int kLeft = 44, kTop = 34, kRow = 24, kBar = 14, kWidth = kLeft + 900 + 16;
// The 24 rows of 24 px start at 34 and end at 610, so the legend begins at 620 and the image is
// 650 px high.
constexpr int kLegendTop = kTop + 24 * kRow + 10;
constexpr int kHeight = kLegendTop + 30;
// The 900 px of an hour also appear in kWidth and in the grey bars of Layout; the three must
// change together.
constexpr double kScale = 900.0 / 3600.0;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBackground{255, 255, 255}, kEmpty{232, 232, 232}, kRecorded{46, 125, 50}, kProtected{198, 40, 40},
    kDst{21, 101, 192}, kTick{90, 90, 90}, kBoundary{20, 20, 20}, kText{30, 30, 30};

// "#" with six digits and the terminator fill the eight bytes exactly: {46, 125, 50} gives
// "#2e7d32".
std::string Hex(Rgb c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r, c.g, c.b);
  return b;
}

// The colour a second is drawn in; protection wins over the kind.
bool ColourOf(uint32_t m, bool withDst, Rgb* c) {
  // Without withDst the high half counts as 0, so 0x00010000 is drawn in the daylight-saving
  // colour with the option and not at all without it. When both halves are recorded, the ordinary
  // colour wins. On false, *c is left unset.
  const uint32_t lower = m & 0xFFFF, upper = withDst ? m >> 16 : 0;
  if ((lower | upper) & 2) *c = kProtected;
  else if (lower & 1) *c = kRecorded;
  else if (upper & 1) *c = kDst;
  else return false;
  return true;
}

// What both images draw, in drawing order.
struct Shape {
  // For text, x and y give the start of the baseline, h is the font size and w is unused.
  enum Kind { kRect, kText } kind;
  double x, y, w, h;
  Rgb colour;
  std::string text;
};

// Order matters here: grey hour bars first, then the coloured runs, then clip boundaries and ticks
// on top.
std::vector<Shape> Layout(const DayPicture& p) {
  std::vector<Shape> s;
  s.push_back({Shape::kText, 8, 20, 0, 12, kText, p.title});
  for (int h = 0; h < 24; ++h) {
    const double y = kTop + h * kRow;
    char label[8];
    std::snprintf(label, sizeof label, "%02d", h);
    s.push_back({Shape::kText, 12, y + 11, 0, 10, kText, label});
    s.push_back({Shape::kRect, double(kLeft), y, 900, kBar, kEmpty, ""});
  }
  // Working on runs keeps the list short: a day recorded without a break is one run and 24
  // rectangles, not 86400.
  for (const MarkRun& run : RunsOf(p.marks)) {
    Rgb c;
    if (!ColourOf(run.marks, p.withDst, &c)) continue;
    for (int from = run.from; from <= run.to;) {
      // Each hour has its own row, so a run is cut at hour ends. Seconds 3500 to 3700 become 3500
      // to 3599 in row 0, 25 px wide from x 919, and 3600 to 3700 in row 1, 25.25 px wide from x
      // 44.
      const int hour = from / 3600, to = std::min(run.to, hour * 3600 + 3599);
      // Both ends are inclusive, hence the + 1. Pieces under four seconds would be narrower than a
      // pixel and are widened to 1 px so that they stay visible.
      s.push_back({Shape::kRect, kLeft + (from % 3600) * kScale, double(kTop + hour * kRow),
                   std::max((to - from + 1) * kScale, 1.0), kBar, c, ""});
      from = to + 1;
    }
  }
  for (int sec : p.boundaries) {
    // A boundary outside the day has no row to stand in. Those kept reach 2 px above and below the
    // 14 px bar.
    if (sec < 0 || sec >= 86400) continue;
    s.push_back({Shape::kRect, kLeft + (sec % 3600) * kScale, double(kTop + sec / 3600 * kRow) - 2, 1, kBar + 4,
                 kBoundary, ""});
  }
  // Ticks stand every ten minutes, 5 px high at 0, 30 and 60 and 3 px elsewhere. The one at 60
  // moves left by a pixel, to x 943, to stay under the bar.
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m <= 60; m += 10)
      s.push_back({Shape::kRect, kLeft + m * 60 * kScale - (m == 60 ? 1 : 0), double(kTop + h * kRow + kBar), 1,
                   m % 30 ? 3.0 : 5.0, kTick, ""});
  double x = kLeft;
  // Each entry moves x on by 30 px plus 8 per character, the character width of the raster font.
  // "recorded" takes 94 px: 20 before the text, 64 of text and a gap of 10.
  auto legend = [&](Rgb c, const std::string& text, bool line) {
    s.push_back({Shape::kRect, x, double(kLegendTop), line ? 1.0 : 14.0, 14, c, ""});
    s.push_back({Shape::kText, x + 20, kLegendTop + 11.0, 0, 10, kText, text});
    x += 30 + 8 * double(text.size());
  };
  legend(kRecorded, "recorded", false);
  legend(kProtected, "protected", false);
  if (p.withDst) legend(kDst, "daylight-saving", false);
  legend(kEmpty, "no recording", false);
  legend(kBoundary, "clip start / end", true);
  return s;
}

// Works through the input one character at a time, so the "&" of an inserted entity is not escaped
// again.
std::string Escape(const std::string& t) {
  std::string o;
  for (char c : t) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

// ---- a small raster font (3 x 5, drawn at twice the size) ------------------------

const std::map<char, std::array<const char*, 5>>& Font() {
  // Built on the first call and kept. Each glyph is five rows of three cells, with "#" for ink;
  // letters exist in upper case only, and Text folds lower case to match.
  static const std::map<char, std::array<const char*, 5>> f = {
      {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
      {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
      {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
      {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
      {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
      {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
      {'C', {".##", "#..", "#..", "#..", ".##"}}, {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
      {'E', {"###", "#..", "##.", "#..", "###"}}, {'F', {"###", "#..", "##.", "#..", "#.."}},
      {'G', {".##", "#..", "#.#", "#.#", ".##"}}, {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
      {'I', {"###", ".#.", ".#.", ".#.", "###"}}, {'J', {"..#", "..#", "..#", "#.#", ".#."}},
      {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}}, {'L', {"#..", "#..", "#..", "#..", "###"}},
      {'M', {"#.#", "###", "###", "#.#", "#.#"}}, {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}},
      {'O', {".#.", "#.#", "#.#", "#.#", ".#."}}, {'P', {"##.", "#.#", "##.", "#..", "#.."}},
      {'Q', {".#.", "#.#", "#.#", "##.", ".##"}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
      {'S', {".##", "#..", ".#.", "..#", "##."}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
      {'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
      {'W', {"#.#", "#.#", "###", "###", "#.#"}}, {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
      {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, {'Z', {"###", "..#", ".#.", "#..", "###"}},
      {'-', {"...", "...", "###", "...", "..."}}, {':', {"...", ".#.", "...", ".#.", "..."}},
      {'.', {"...", "...", "...", "...", ".#."}}, {'/', {"..#", "..#", ".#.", "#..", "#.."}},
      {'(', {".#.", "#..", "#..", "#..", ".#."}}, {')', {".#.", "..#", "..#", "..#", ".#."}},
      {',', {"...", "...", "...", ".#.", "#.."}},
  };
  return f;
}

class Raster {
 public:
  // Three bytes per pixel, row after row from the top. The fill value 255 makes the canvas white,
  // the same as kBackground.
  Raster(int w, int h) : w_(w), h_(h), px_(size_t(w) * h * 3, 255) {}
  void Fill(double x, double y, double w, double h, Rgb c) {
    const int x0 = std::max(0, int(x)), y0 = std::max(0, int(y));
    // The left edge is cut down and the right edge rounded, so neighbouring pieces leave no gap
    // between them. Width is at least one pixel: x 44.25 with width 1 fills column 44. Whatever
    // lies outside the canvas is clipped.
    const int x1 = std::min(w_, std::max(x0 + 1, int(x + w + 0.5))), y1 = std::min(h_, int(y + h + 0.5));
    for (int j = y0; j < y1; ++j)
      for (int i = x0; i < x1; ++i) {
        uint8_t* p = &px_[(size_t(j) * w_ + i) * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
      }
  }
  // Text with its baseline at y.
  void Text(double x, double y, const std::string& text, Rgb c) {
    for (char ch : text) {
      const char u = ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
      const auto g = Font().find(u);
      if (g != Font().end())
        for (int r = 0; r < 5; ++r)
          for (int k = 0; k < 3; ++k)
            if (g->second[r][k] == '#') Fill(x + 2 * k, y - 10 + 2 * r, 2, 2, c);
      // Glyphs are 6 px wide, leaving a gap of 2. A character missing from the font, such as a
      // space, draws nothing but still takes its 8 px.
      x += 8;
    }
  }
  int width() const { return w_; }
  int height() const { return h_; }
  const std::vector<uint8_t>& pixels() const { return px_; }

 private:
  int w_, h_;
  std::vector<uint8_t> px_;
};

// The CRC-32 that PNG chunks require, with a table built on first use. Inverting on entry and on
// exit lets an earlier result be passed as crc to continue over more data.
uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG stores its integers: 960 becomes 00 00 03 C0.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}

void Chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, uint32_t(data.size()));
  // The length written before this point counts the data alone, while the CRC covers type and
  // data, so its start is noted after the length. It is an index because growing the vector may
  // move its storage.
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  Put32(png, Crc32(png->data() + start, png->size() - start));
}

}  // namespace

// Groups neighbouring seconds with identical words; both ends are inclusive and unmarked stretches
// are left out. {0, 1, 1, 3} gives 1 to 2 with mark 1 and 3 to 3 with mark 3. A change in any bit
// starts a new run.
std::vector<MarkRun> RunsOf(const std::vector<uint32_t>& marks) {
  std::vector<MarkRun> runs;
  for (int s = 0; s < int(marks.size());) {
    int e = s;
    while (e + 1 < int(marks.size()) && marks[e + 1] == marks[s]) ++e;
    if (marks[s]) runs.push_back({s, e, marks[s]});
    s = e + 1;
  }
  return runs;
}

void WriteSvg(const DayPicture& picture, std::ostream& out) {
  // SVG has no background of its own, so a rectangle over the full size goes first and everything
  // else is painted on it.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"" << Hex(kBackground) << "\"/>\n";
  for (const Shape& s : Layout(picture)) {
    if (s.kind == Shape::kRect) {
      out << "<rect x=\"" << s.x << "\" y=\"" << s.y << "\" width=\"" << s.w << "\" height=\"" << s.h
          << "\" fill=\"" << Hex(s.colour) << "\"/>\n";
    } else {
      out << "<text x=\"" << s.x << "\" y=\"" << s.y << "\" font-size=\"" << s.h << "\" fill=\"" << Hex(s.colour)
          << "\">" << Escape(s.text) << "</text>\n";
    }
  }
  out << "</svg>\n";
}

// The picture is drawn into a raster, then wrapped as signature, IHDR, a single IDAT and IEND.
// Text keeps one fixed glyph size here, whatever height its shape asks for.
std::vector<uint8_t> RenderPng(const DayPicture& picture) {
  Raster r(kWidth, kHeight);
  for (const Shape& s : Layout(picture)) {
    if (s.kind == Shape::kRect)
      r.Fill(s.x, s.y, s.w, s.h, s.colour);
    else
      r.Text(s.x, s.y, s.text, s.colour);
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(&ihdr, uint32_t(r.width()));
  Put32(&ihdr, uint32_t(r.height()));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(&png, "IHDR", ihdr);
  // Rows with filter 0, in stored (uncompressed) deflate blocks.
  std::vector<uint8_t> raw;
  // 960 pixels make 2880 bytes, and the filter byte in front of each row makes it 2881 in the raw
  // data.
  const size_t stride = size_t(r.width()) * 3;
  for (int y = 0; y < r.height(); ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), r.pixels().begin() + long(y * stride), r.pixels().begin() + long((y + 1) * stride));
  }
  // PNG expects a zlib stream, so the deflate blocks need this two-byte header before them and an
  // Adler-32 checksum after them.
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0;) {
    // A stored block has a 16-bit length, hence 65535 at most. The 650 rows give 1872650 bytes,
    // which take 29 blocks.
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    // This byte is 1 on the last block only; a decoder stops there and reads the checksum next.
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
    // The complement of the length must follow it, as decoders compare the two. Both go low byte
    // first, unlike the integers of PNG.
    z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    at += n;
    // With no input the loop still writes one empty final block, and this ends it, since at would
    // stay 0.
    if (!n) break;
  }
  // Adler-32 over the uncompressed rows, filter bytes included. Reducing at every step keeps both
  // sums below 65521, so each fits its 16-bit half.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Put32(&z, (b << 16) | a);
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

// Prints a row per hour and a character per minute. The marks are indexed without a size check, so
// the vector must hold all 86400 seconds.
void WriteTerminal(const DayPicture& picture, std::ostream& out) {
  out << picture.title << "\n";
  // The five leading spaces match the width of the "00  |" label, which puts each number over its
  // minute.
  out << "     0         10        20        30        40        50      59 min\n";
  for (int h = 0; h < 24; ++h) {
    char label[8];
    std::snprintf(label, sizeof label, "%02d  |", h);
    out << label;
    for (int m = 0; m < 60; ++m) {
      int recorded = 0;
      bool prot = false, dst = false;
      // Covers the 60 seconds of the minute: hour 1, minute 30 reads seconds 5400 to 5459.
      for (int s = (h * 60 + m) * 60, e = s + 60; s < e; ++s) {
        const uint32_t v = picture.marks[size_t(s)];
        const uint32_t lower = v & 0xFFFF, upper = picture.withDst ? v >> 16 : 0;
        if ((lower | upper) & 1) ++recorded;
        prot = prot || ((lower | upper) & 2);
        dst = dst || (upper & 1);
      }
      // The order of the tests sets the priority. One protected second shades the whole minute,
      // and daylight-saving marks come before ordinary ones here. A full block needs all 60
      // seconds; 59 give the half block.
      if (prot)
        out << "\u2593";  // dark shade: protected
      else if (dst && recorded)
        out << "\u2591";  // light shade: daylight-saving clips
      else if (recorded == 60)
        out << "\u2588";  // full block: recorded the whole minute
      else if (recorded)
        out << "\u258c";  // half block: part of the minute
      else
        out << ".";
    }
    out << "|\n";
  }
  out << "Legend: \u2588 recorded minute, \u258c partly recorded, \u2593 protected";
  if (picture.withDst) out << ", \u2591 daylight-saving";
  out << ", . nothing\n";
}

}  // namespace kxdb
