// The library's query exports, bound by name at run time as the suite's own
// programs bind them: the tool exercises the very library it ships with.
#pragma once

#include <string>

#include "KxDBMan.h"

namespace kxdb {

class QueryLibrary {
 public:
  QueryLibrary() = default;
  ~QueryLibrary();
  QueryLibrary(const QueryLibrary&) = delete;
  QueryLibrary& operator=(const QueryLibrary&) = delete;

  // Loads the library from the program's own folder (then by plain name)
  // and resolves every export below. False with *error naming what is
  // missing.
  bool Load(std::string* error);

  // File name of the library of this build.
  static const char* FileName();

  decltype(&KesDBMan_InitialDB) InitialDB = nullptr;
  decltype(&KesDBMan_UnInitialDB) UnInitialDB = nullptr;
  decltype(&KesDBMan_GetDateArray) GetDateArray = nullptr;
  decltype(&KesDBMan_GetEventCountEx1) GetEventCountEx1 = nullptr;
  decltype(&KesDBMan_GetEventArray3Ex1) GetEventArray3Ex1 = nullptr;
  decltype(&KesDBMan_GetFullPathEx1) GetFullPathEx1 = nullptr;
  decltype(&KesDBMan_FreeAllocateBuffer) FreeAllocateBuffer = nullptr;

 private:
  void* library_ = nullptr;
};

// One open handle, closed when it goes away.
class QueryHandle {
 public:
  QueryHandle(QueryLibrary& library, const std::string& libraryPath)
      : library_(library), handle_(library.InitialDB(libraryPath.c_str())) {}
  ~QueryHandle() { library_.UnInitialDB(&handle_); }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;

  KXDB_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  QueryLibrary& library_;
  KXDB_HANDLE handle_;
};

}  // namespace kxdb
