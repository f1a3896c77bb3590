// The two output forms of every command: aligned text tables for people and
// JSON for scripts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kxdb {

class Table {
 public:
  enum Align { kLeft, kRight };
  struct Column {
    std::string title;
    Align align = kLeft;
  };

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // Missing cells print empty; extra cells are dropped.
  void AddRow(std::vector<std::string> cells);
  size_t RowCount() const { return rows_.size(); }
  // Titles, a rule, the rows; columns two spaces apart, no trailing blanks.
  void Print(std::ostream& out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// "Name   value" lines with the names padded to one width.
class FieldList {
 public:
  void Add(const std::string& name, const std::string& value) { fields_.emplace_back(name, value); }
  void Print(std::ostream& out) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A JSON value built in memory and written with two-space indents. Object
// members keep the order they were added in.
class Json {
 public:
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject };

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

  Type type() const { return type_; }
  void Write(std::ostream& out, int indent = 0) const;
  std::string Text() const;

  // The JSON form of a string, quotes included.
  static std::string Quote(const std::string& s);

 private:
  Type type_ = kNull;
  std::string scalar_;  // bool, number or string text
  std::vector<std::pair<std::string, Json>> members_;
  std::vector<Json> items_;
};

}  // namespace kxdb
