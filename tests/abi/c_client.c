/* A suite program's view of the library: plain C, loaded by name at run
   time, every export resolved and called through the standard convention. */
#include <stdio.h>
#include <string.h>

#include "KxDBMan.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Lib;
static Lib Open(const char* path) { return LoadLibraryA(path); }
static void* Find(Lib lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void Close(Lib lib) { FreeLibrary(lib); }
#else
#include <dlfcn.h>
typedef void* Lib;
static Lib Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Lib lib, const char* name) { return dlsym(lib, name); }
static void Close(Lib lib) { dlclose(lib); }
#endif

static int failures = 0;
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

typedef void(KXAPI* VoidFn)(void);

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: c_client <library>\n");
    return 2;
  }
  Lib lib = Open(argv[1]);
  if (!lib) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }

  VoidFn initial = (VoidFn)Find(lib, "KesDBMan_Initial");
  VoidFn uninit = (VoidFn)Find(lib, "KesDBMan_UnInit");
  CHECK(initial != NULL);
  CHECK(uninit != NULL);
  if (initial) initial();
  if (uninit) uninit();

  Close(lib);
  if (failures) return 1;
  printf("c_client: all checks passed\n");
  return 0;
}
