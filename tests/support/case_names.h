// Names for the cases of parameterised suites, which gtest would number and
// ctest would name by a dump of the case's bytes (padding included, so the
// names would differ from build to build).
#pragma once

#include <cctype>
#include <string>

namespace kxtest {

// Text as a case name: letters and digits stay, each run of others is one '_'.
inline std::string CaseName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "None" : name;
}

// A name pattern whose "%s" stands for a unique part.
inline std::string PatternName(const std::string& pattern) {
  std::string text = pattern;
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, "Name");
  return CaseName(text);
}

// The abandonment suites: "exit" ends the owner, "wait" has it killed.
inline std::string EndingName(const std::string& how) { return how == "wait" ? "Killed" : "Exits"; }

}  // namespace kxtest
