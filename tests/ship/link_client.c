/* Linked against the library (an import library on Windows, pkg-config on
   Linux), not loaded by name: lists the dates of the database named by
   KX_LINK_DB with their clip counts, one "YYYYMMDD N" a line. On Windows it
   needs no C runtime, so that the MSVC-compatible linker takes it without
   one: it talks to kernel32 only. */
#include "KxDBMan.h"

#ifdef _WIN32
#define KX_STDCALL __stdcall
__declspec(dllimport) void* KX_STDCALL GetStdHandle(unsigned long which);
__declspec(dllimport) int KX_STDCALL WriteFile(void* file, const void* data, unsigned long size,
                                               unsigned long* done, void* overlapped);
__declspec(dllimport) unsigned long KX_STDCALL GetEnvironmentVariableA(const char* name, char* value,
                                                                       unsigned long size);
__declspec(dllimport) void KX_STDCALL ExitProcess(unsigned int code);

static void Put(const char* text, unsigned long size) {
  unsigned long done = 0;
  WriteFile(GetStdHandle((unsigned long)-11), text, size, &done, 0);
}

static unsigned long DatabasePath(char* path, unsigned long size) {
  return GetEnvironmentVariableA("KX_LINK_DB", path, size);
}
#else
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Put(const char* text, unsigned long size) {
  if (write(1, text, size) < 0) _exit(5);
}

static unsigned long DatabasePath(char* path, unsigned long size) {
  const char* value = getenv("KX_LINK_DB");
  unsigned long length = value ? (unsigned long)strlen(value) : 0;
  if (length && length < size) memcpy(path, value, length + 1);
  return length;
}
#endif

static void PutNumber(int value) {
  char digits[16];
  int n = sizeof digits;
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    digits[--n] = (char)('0' + v % 10);
    v /= 10;
  } while (v && n > 1);
  if (value < 0) digits[--n] = '-';
  Put(digits + n, sizeof digits - n);
}

static int Run(void) {
  char path[512];
  unsigned long length = DatabasePath(path, sizeof path);
  if (length == 0 || length >= sizeof path) return 2;
  KesDBMan_Initial();
  KXDB_HANDLE db = KesDBMan_InitialDB(path);
  if (!db) return 3;
  int* dates = 0;
  int slots = KesDBMan_GetDateArray(db, &dates);
  int shown = 0;
  for (int i = 0; i < slots; ++i) {
    if (dates[i] == 0) continue;
    char date[9];
    int d = dates[i];
    for (int k = 7; k >= 0; --k, d /= 10) date[k] = (char)('0' + d % 10);
    date[8] = 0;
    Put(date, 8);
    Put(" ", 1);
    /* Exported under its decorated name: the import library must carry it. */
    PutNumber(KesDBMan_GetEventCount(db, date));
    Put("\n", 1);
    ++shown;
  }
  KesDBMan_FreeAllocateBuffer(&dates);
  KesDBMan_UnInitialDB(&db);
  KesDBMan_UnInit();
  return shown > 0 && db == 0 && dates == 0 ? 0 : 4;
}

#if defined(_WIN32) && defined(KX_NO_CRT)
void KX_STDCALL kx_start(void) { ExitProcess((unsigned)Run()); }
#else
int main(void) { return Run(); }
#endif
