// Open-or-create helpers for the named events and mutexes that the suite's
// processes share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sync.h"

namespace kx {

// A non-empty name is opened first and created only when missing; with global
// set it gets the "Global\" prefix unless it holds "Global\" already (exact
// case, anywhere). Created objects get the shared security when attributes is
// null. A null or empty name creates an unnamed event with the attributes
// (null: the system default). On failure *error (if given) receives the
// system's error code.
kxp::Handle CreateNamedEvent(const kxp::SecurityAttributes* attributes, bool manualReset, bool initiallySignalled,
                             const char* name, bool global, uint32_t* error);

// Same for mutexes, except that a name holding "global\" in any case counts
// as global already, and the prefix is inserted into *name itself.
// initiallyOwned applies only to a mutex this call creates.
kxp::Handle CreateNamedMutex(const kxp::SecurityAttributes* attributes, bool initiallyOwned, std::string* name,
                             bool global, uint32_t* error);

}  // namespace kx
