/* Public C API of KxDBMan.dll. Every export uses the standard Windows calling
   convention; handles are opaque. Memory the library allocates for a caller
   is released only through the matching export. */
#ifndef KXDBMAN_H
#define KXDBMAN_H

#ifdef _WIN32
#define KXAPI __stdcall
#define KXEXPORT
#else
#define KXAPI
#define KXEXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Present for the suite's older programs; they do nothing. */
KXEXPORT void KXAPI KesDBMan_Initial(void);
KXEXPORT void KXAPI KesDBMan_UnInit(void);

#ifdef __cplusplus
}
#endif

#endif /* KXDBMAN_H */
