// Exported query entry points: thin, and nothing escapes them.
#include "KxDBMan.h"

extern "C" {

KXEXPORT void KXAPI KesDBMan_Initial(void) {}
KXEXPORT void KXAPI KesDBMan_UnInit(void) {}

}  // extern "C"
