/*
 * Loads the library at run time and fills a set of function pointers from its exports. Load must
 * succeed before the pointers are called. A QueryLibrary has to outlive each QueryHandle made from
 * it, because the handle calls back into it to close, and the pointers must not be used once it is
 * destroyed.
 */
#include "query_library.h"

#include "platform/dynlib.h"
#include "platform/folders.h"

namespace kxdb {

namespace {

// Keeps the separator, so a file name can be appended directly; a path without one gives an empty
// folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

template <typename F>
bool Bind(void* library, const char* name, F* f, std::string* missing) {
  *f = reinterpret_cast<F>(kxp::FindSymbol(library, name));
  if (*f) return true;
  if (!missing->empty()) *missing += ", ";
  *missing += name;
  return false;
}

}  // namespace

const char* QueryLibrary::FileName() {
#if defined(KXDB_LIBRARY_FILE)
  return KXDB_LIBRARY_FILE;
#elif defined(_WIN32)
  return "KxDBMan.dll";
#else
  return "libkxdbman.so";
#endif
}

QueryLibrary::~QueryLibrary() { kxp::FreeDynamicLibrary(library_); }

bool QueryLibrary::Load(std::string* error) {
  // A repeated call keeps the library already loaded and only binds the exports again.
  if (!library_) {
    const std::string beside = FolderOf(kxp::MainProgramPath()) + FileName();
    library_ = kxp::LoadDynamicLibrary(beside);
    if (!library_) library_ = kxp::LoadDynamicLibrary(FileName());
    if (!library_) {
      *error = std::string("cannot load ") + FileName() + " (looked beside the program: " + beside + ")";
      return false;
    }
  }
  std::string missing;
  // &= does not short-circuit, so each Bind runs and one message can name all the missing exports.
  bool ok = true;
  ok &= Bind(library_, "KesDBMan_InitialDB", &InitialDB, &missing);
  ok &= Bind(library_, "KesDBMan_UnInitialDB", &UnInitialDB, &missing);
  ok &= Bind(library_, "KesDBMan_GetDateArray", &GetDateArray, &missing);
#ifdef _WIN32
  // Exported under its decorated name, as the suite's programs expect it.
  ok &= Bind(library_, "_KesDBMan_GetEventCountEx1@12", &GetEventCountEx1, &missing);
#else
  ok &= Bind(library_, "KesDBMan_GetEventCountEx1", &GetEventCountEx1, &missing);
#endif
  ok &= Bind(library_, "KesDBMan_GetEventArray3Ex1", &GetEventArray3Ex1, &missing);
  ok &= Bind(library_, "KesDBMan_GetFullPathEx1", &GetFullPathEx1, &missing);
  ok &= Bind(library_, "KesDBMan_FreeAllocateBuffer", &FreeAllocateBuffer, &missing);
  if (!ok) *error = std::string(FileName()) + " lacks the exports " + missing;
  // After a failed bind the library stays loaded and the exports that were found stay set.
  return ok;
}

}  // namespace kxdb
