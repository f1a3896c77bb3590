/*
 * Turns text from records and paths into terminal tables and JSON, whatever bytes it holds. Both
 * forms ask Utf8Length about each position: Printable escapes a byte it refuses, Json::ToUtf8
 * re-encodes it. Table cleans its cells as they are added and measures them only in Print, because
 * an escape makes one byte four columns wide. Print then narrows, shortens and pads by the widths
 * DisplayWidth counts.
 */
#include "output.h"

#include <cstdio>

namespace kxdb {

namespace {

// Length of the UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // A second byte exists here, since single bytes returned above. Some lead bytes allow only part
  // of the range 0x80 to 0xBF after them: ED A0 80 would be the surrogate U+D800 and is refused.
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
    return 0;  // overlong, surrogate or beyond U+10FFFF
  return n;
}

std::string Hex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", c);
  return text;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    // Only one byte is consumed on a refusal, so reading resumes at the very next one; a lone E9
    // becomes \xE9, a line break \x0A.
    if (n == 0 || c < 0x20 || c == 0x7F) {
      out += Hex(c);
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  // Continuation bytes are not counted, so each character is taken as one column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string ShortenMiddle(const std::string& text, size_t width) {
  if (DisplayWidth(text) <= width || width < 5) return text;
  // Character starts, so that no UTF-8 sequence is cut.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // The end of a path (its file name) tells more than its beginning.
  const size_t keep = width - 3, head = keep / 3, tail = keep - head;
  return text.substr(0, starts[head]) + "..." + text.substr(starts[starts.size() - tail]);
}

void Table::AddRow(std::vector<std::string> cells) {
  // Print indexes every row by column, so each must have exactly that many cells.
  cells.resize(columns_.size());
  for (std::string& c : cells) c = Printable(c);
  rows_.push_back(std::move(cells));
}

void Table::Print(std::ostream& out, size_t limit) const {
  std::vector<size_t> width(columns_.size(), 0);
  for (size_t c = 0; c < columns_.size(); ++c) {
    width[c] = DisplayWidth(columns_[c].title);
    for (const auto& row : rows_) width[c] = std::max(width[c], DisplayWidth(row[c]));
  }
  if (limit) {
    auto total = [&] {
      size_t t = 2 * (columns_.size() - 1);
      for (size_t w : width) t += w;
      return t;
    };
    constexpr size_t kNarrowest = 12;
    while (total() > limit) {
      size_t widest = columns_.size();
      for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].shrinks && width[c] > kNarrowest && (widest == columns_.size() || width[c] > width[widest]))
          widest = c;
      if (widest == columns_.size()) break;
      // The widest column gives up the whole excess or stops at 12, then the next is tried.
      // Shrinking columns of 30, 60 and 20 with limit 60 total 114: the 60 drops to 12, leaving
      // 66, and the 30 drops to 24.
      width[widest] = std::max(kNarrowest, width[widest] - std::min(width[widest] - kNarrowest, total() - limit));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < columns_.size(); ++c) {
      const std::string cell = ShortenMiddle(cells[c], width[c]);
      const size_t gap = width[c] - std::min(width[c], DisplayWidth(cell));
      if (c) text += "  ";
      if (columns_[c].align == kRight) text.append(gap, ' ');
      text += cell;
      if (columns_[c].align == kLeft) text.append(gap, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  std::vector<std::string> titles, rules;
  for (size_t c = 0; c < columns_.size(); ++c) {
    titles.push_back(columns_[c].title);
    rules.push_back(std::string(width[c], '-'));
  }
  line(titles);
  line(rules);
  for (const auto& row : rows_) line(row);
}

void FieldList::Print(std::ostream& out) const {
  size_t width = 0;
  for (const auto& f : fields_) width = std::max(width, f.first.size());
  for (const auto& f : fields_) out << f.first << std::string(width - f.first.size() + 2, ' ') << f.second << '\n';
}

std::string Json::ToUtf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s, i);
    if (n) {
      out.append(s, i, n);
      i += n;
    } else {
      // Refused bytes are 0x80 or above, so two bytes hold them: E9 becomes C3 A9, which is
      // U+00E9.
      const unsigned char c = static_cast<unsigned char>(s[i++]);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Json Json::Bool(bool v) {
  Json j;
  j.value_ = v;
  return j;
}

Json Json::Number(int64_t v) {
  Json j;
  j.value_ = v;
  return j;
}

Json Json::Number(uint64_t v) {
  Json j;
  j.value_ = v;
  return j;
}

Json Json::String(const std::string& v) {
  Json j;
  j.value_ = ToUtf8(v);
  return j;
}

Json Json::Array() {
  Json j;
  // Set explicitly, so that an array nothing is pushed to is written as [] and not as null.
  j.value_ = nlohmann::ordered_json::array();
  return j;
}

Json Json::Object() {
  Json j;
  j.value_ = nlohmann::ordered_json::object();
  return j;
}

Json& Json::Push(Json v) {
  value_.push_back(std::move(v.value_));
  return *this;
}

Json& Json::Set(const std::string& key, Json v) {
  // Setting a key again replaces its value but keeps its first place.
  value_[ToUtf8(key)] = std::move(v.value_);
  return *this;
}

void Json::Write(std::ostream& out) const { out << Text(); }

std::string Json::Text() const { return value_.dump(2, ' ', true); }

}  // namespace kxdb
