// Runs kxdb in-process, as the test programs of this folder do.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "kxdb.h"

namespace kxtest {

struct KxdbResult {
  int code = -1;
  std::string out, err;
};

inline KxdbResult RunKxdb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  KxdbResult r;
  r.code = kxdb::Run(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace kxtest
