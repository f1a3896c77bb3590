// Exported network-database entry points: thin, and nothing escapes them.
#include <cstdint>
#include <cstring>

#include "KxDBMan.h"
#include "base/trace.h"
#include "netdb/lrp_server.h"
#include "netdb/net_database.h"

namespace {

// Copies the word out by byte offset, so the command needs no particular alignment.
int32_t At(const KXNDB_COMMAND_HEADER_DATA* command, size_t offset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(command) + offset, sizeof v);
  return v;
}

// The first word of a target: the command's own, else the database's
// remote connection.
const char* Connection(KX_EmptyNetDB* db, int32_t word) {
  // A zero word with no database falls through and gives a null connection.
  if (word == 0 && db) return db->GetRemoteName();
  return reinterpret_cast<const char*>(static_cast<intptr_t>(word));
}

}  // namespace

extern "C" {

KXEXPORT KX_EmptyNetDB* KXAPI KesDBMan_CretaeNetDB(int version) {
  try {
    // Tries the binding again when the one at load did not succeed; a null answer follows only if
    // this attempt fails too.
    if (!kx::LrpServerBound()) kx::LoadLrpServer();
    if (!kx::LrpServerBound()) {
      kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CretaeNetDB - Fail !\n");
      return nullptr;
    }
    if (version != 0) {
      kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CretaeNetDB - UnKnow Version !\n");
      return nullptr;
    }
    // Running out of memory for the object itself gives null here without passing through the
    // handler below.
    return new (std::nothrow) KX_NetDatabase();
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CretaeNetDB - Exception !\n");
    return nullptr;
  }
}

KXEXPORT void KXAPI KesDBMan_ReleaseNetDB(KX_EmptyNetDB** db, int version) {
  if (!db) return;
  // The caller's pointer is cleared after the try block, so it ends up null even when Destroy
  // throws.
  try {
    if (version != 0)
      kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ReleaseNetDB - UnKnow Version !\n");
    else if (*db)
      (*db)->Destroy(1);
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ReleaseNetDB - Exception !\n");
  }
  *db = nullptr;
}

KXEXPORT int KXAPI KesDBMan_ExecuteNetDB(KX_EmptyNetDB* db, const KXNDB_COMMAND_HEADER_DATA* command) {
  try {
    if (!command) {
      kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ExecuteNetDB - Command ptr is NULL !\n");
      return 0;
    }
    // Commands 6, 7 and 10 are answered before the database test and so accept a null db; every
    // other id needs one.
    switch (command->commandId) {
      case 6: {
        struct {
          const char* connection;
          int32_t zero;
        } target{Connection(db, At(command, 16)), 0};
        // Bytes 8 to 10 of the command land in bytes 0 to 2 and byte 3 stays zero. The six words
        // follow from byte 4: for i = 2 the word at offset 24 goes to byte 12. Offset 16 is
        // missing from the list because it holds the connection word.
        uint8_t payload[28] = {0};
        std::memcpy(payload, reinterpret_cast<const uint8_t*>(command) + 8, 2);
        payload[2] = reinterpret_cast<const uint8_t*>(command)[10];
        const size_t from[6] = {12, 20, 24, 28, 32, 36};
        for (int i = 0; i < 6; ++i) {
          const int32_t v = At(command, from[i]);
          std::memcpy(payload + 4 + 4 * i, &v, 4);
        }
        return int(kx::LrpOtherCommand(12, &target, payload));
      }
      case 7: {
        struct {
          const char* connection;
          int32_t zero0, zero1;
        } target{Connection(db, At(command, 12)), 0, 0};
        // Six words fill the payload exactly; offset 12 is left out because it went into the
        // target as the connection word.
        int32_t payload[6];
        const size_t from[6] = {8, 16, 20, 24, 28, 32};
        for (int i = 0; i < 6; ++i) payload[i] = At(command, from[i]);
        return int(kx::LrpFileCommand(17, &target, payload));
      }
      case 10:
        return kx::NetCommand10(command);
    }
    if (!db) {
      kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ExecuteNetDB - Database ptr is NULL !\n");
      return 0;
    }
    // The cast is unchecked and relies on db coming from KesDBMan_CretaeNetDB, which makes this
    // very type.
    return static_cast<KX_NetDatabase*>(db)->Command(command);
  } catch (...) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_ExecuteNetDB - Exception !\n");
    return 0;
  }
}

}  // extern "C"
