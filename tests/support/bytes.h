// Little-endian fields as the fixture writers put them, apart from the
// library's own helpers so that fixtures do not depend on the code they test.
#pragma once

#include <cstdint>

namespace kxtest {

inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kxtest
