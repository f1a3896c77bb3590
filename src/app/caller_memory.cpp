#include "app/caller_memory.h"

#include <cstdint>
#include <cstdlib>

namespace kx {

namespace {
// Far beyond any answer (a year of dates, a view of clips); larger requests
// come from bad arguments.
constexpr size_t kMaxSlots = size_t(1) << 26;
}  // namespace

int* AllocateCallerSlots(size_t count) {
  if (count == 0 || count > kMaxSlots) return nullptr;
  return static_cast<int*>(std::calloc(count, sizeof(int32_t)));
}

void FreeCallerBuffer(void* buffer) { std::free(buffer); }

}  // namespace kx
