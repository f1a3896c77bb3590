/*
 * Hands everything after the program name to Run and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "kxdb.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = kxdb::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
