// The network database's decoding of a load reply over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "netdb/net_database.h"

// Traps when an accepted reply is not exactly 8 bytes plus one KXLRP_EVENT_ITEM per decoded event,
// when a name outgrows its fixed field, or when a rejected reply leaves events in either list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::unique_ptr<EventItem2>> events[2];
  if (kx::DecodeLoadReply(data, size, events)) {
    if (8 + (events[0].size() + events[1].size()) * sizeof(KXLRP_EVENT_ITEM) != size) __builtin_trap();
    for (auto& a : events)
      for (auto& e : a)
        if (e->fileName.size() > sizeof(KXLRP_EVENT_ITEM::fileName) ||
            e->fullFileName.size() > sizeof(KXLRP_EVENT_ITEM::fullFileName))
          __builtin_trap();
  } else if (!events[0].empty() || !events[1].empty()) {
    __builtin_trap();
  }
  return 0;
}
