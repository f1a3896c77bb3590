// The library's one module object, for the exported entry points.
#pragma once

class KXDBManApp;

namespace kx {
// Null outside the time between the library's load and its unload.
KXDBManApp* App();
}  // namespace kx
