// The two output forms of every command: aligned text tables for people and
// JSON for scripts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kxdb {

// Tables fit this many columns unless --wide asks for all of every cell.
constexpr size_t kTableWidth = 100;

// Text from records and paths as a terminal may show it: control bytes and
// bytes that are not UTF-8 (the recorder's code page) as \xNN.
std::string Printable(const std::string& text);
// Characters of UTF-8 text, as a terminal lays them out.
size_t DisplayWidth(const std::string& text);
// text cut to width characters by leaving out its middle ("D:\Rec...\x.avi").
std::string ShortenMiddle(const std::string& text, size_t width);

class Table {
 public:
  enum Align { kLeft, kRight };
  struct Column {
    std::string title;
    Align align = kLeft;
    bool shrinks = false;  // may be shortened in the middle to fit
  };

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // Missing cells print empty; extra cells are dropped.
  void AddRow(std::vector<std::string> cells);
  size_t RowCount() const { return rows_.size(); }
  // Titles, a rule, the rows; columns two spaces apart, no trailing blanks.
  // With a width (0: none) the shrinking columns give way until the lines
  // fit, none below 12 characters.
  void Print(std::ostream& out, size_t width = kTableWidth) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// "Name   value" lines with the names padded to one width.
class FieldList {
 public:
  void Add(const std::string& name, const std::string& value) { fields_.emplace_back(name, Printable(value)); }
  void Print(std::ostream& out) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A JSON value built in memory and written with two-space indents, all
// ASCII. Object members keep the order they were added in. Strings are
// taken as UTF-8 where they are; any other byte (a record's code-page text)
// is read as the character of the same number, U+0080 to U+00FF, and so
// written as \u00XX.
class Json {
 public:
  Json() = default;
  static Json Null() { return Json(); }
  static Json Bool(bool v);
  static Json Number(int64_t v);
  static Json Number(uint64_t v);
  static Json Number(int v) { return Number(static_cast<int64_t>(v)); }
  static Json Number(unsigned v) { return Number(static_cast<uint64_t>(v)); }
  static Json String(const std::string& v);
  static Json Array();
  static Json Object();

  // Arrays.
  Json& Push(Json v);
  // Objects; answers *this for chaining.
  Json& Set(const std::string& key, Json v);

  void Write(std::ostream& out) const;
  std::string Text() const;

  // The JSON form of a string, quotes included.
  static std::string Quote(const std::string& s) { return String(s).Text(); }
  // s as valid UTF-8, by the rule above.
  static std::string ToUtf8(const std::string& s);

 private:
  nlohmann::ordered_json value_;
};

}  // namespace kxdb
