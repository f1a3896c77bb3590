#include "output.h"

#include <cstdio>
#include <sstream>

namespace kxdb {

namespace {

void Pad(std::ostream& out, size_t n) {
  for (size_t i = 0; i < n; ++i) out << ' ';
}

}  // namespace

void Table::AddRow(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::Print(std::ostream& out) const {
  std::vector<size_t> width(columns_.size(), 0);
  for (size_t c = 0; c < columns_.size(); ++c) {
    width[c] = columns_[c].title.size();
    for (const auto& row : rows_)
      if (row[c].size() > width[c]) width[c] = row[c].size();
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < columns_.size(); ++c) {
      const std::string& cell = cells[c];
      const size_t gap = width[c] - cell.size();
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
  for (const auto& f : fields_)
    if (f.first.size() > width) width = f.first.size();
  for (const auto& f : fields_) {
    out << f.first;
    Pad(out, width - f.first.size() + 2);
    out << f.second << '\n';
  }
}

Json Json::Bool(bool v) {
  Json j;
  j.type_ = kBool;
  j.scalar_ = v ? "true" : "false";
  return j;
}

Json Json::Number(int64_t v) {
  Json j;
  j.type_ = kNumber;
  j.scalar_ = std::to_string(v);
  return j;
}

Json Json::Number(uint64_t v) {
  Json j;
  j.type_ = kNumber;
  j.scalar_ = std::to_string(v);
  return j;
}

Json Json::String(const std::string& v) {
  Json j;
  j.type_ = kString;
  j.scalar_ = v;
  return j;
}

Json Json::Array() {
  Json j;
  j.type_ = kArray;
  return j;
}

Json Json::Object() {
  Json j;
  j.type_ = kObject;
  return j;
}

Json& Json::Push(Json v) {
  items_.push_back(std::move(v));
  return *this;
}

Json& Json::Set(const std::string& key, Json v) {
  for (auto& m : members_)
    if (m.first == key) {
      m.second = std::move(v);
      return *this;
    }
  members_.emplace_back(key, std::move(v));
  return *this;
}

std::string Json::Quote(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          q += buf;
        } else {
          // Bytes of the system code page pass through; paths are ASCII in practice.
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

void Json::Write(std::ostream& out, int indent) const {
  switch (type_) {
    case kNull: out << "null"; return;
    case kBool:
    case kNumber: out << scalar_; return;
    case kString: out << Quote(scalar_); return;
    case kArray:
      if (items_.empty()) {
        out << "[]";
        return;
      }
      out << "[\n";
      for (size_t i = 0; i < items_.size(); ++i) {
        Pad(out, indent + 2);
        items_[i].Write(out, indent + 2);
        out << (i + 1 < items_.size() ? ",\n" : "\n");
      }
      Pad(out, indent);
      out << ']';
      return;
    case kObject:
      if (members_.empty()) {
        out << "{}";
        return;
      }
      out << "{\n";
      for (size_t i = 0; i < members_.size(); ++i) {
        Pad(out, indent + 2);
        out << Quote(members_[i].first) << ": ";
        members_[i].second.Write(out, indent + 2);
        out << (i + 1 < members_.size() ? ",\n" : "\n");
      }
      Pad(out, indent);
      out << '}';
      return;
  }
}

std::string Json::Text() const {
  std::ostringstream s;
  Write(s);
  return s.str();
}

}  // namespace kxdb
