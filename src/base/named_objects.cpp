/*
 * Opens a shared event or mutex by name and creates it only when the open yields no handle. Both
 * functions follow the same path: settle the name, try the open, fall back to creation, and report
 * an error code only when no handle results. A request without a name skips the open.
 */
#include "base/named_objects.h"

#include <algorithm>
#include <cctype>

namespace kx {

kxp::Handle CreateNamedEvent(const kxp::SecurityAttributes* attributes, bool manualReset, bool initiallySignalled,
                             const char* name, bool global, uint32_t* error) {
  uint32_t err = 0;
  kxp::Handle h = nullptr;
  if (!name || !*name) {
    h = kxp::CreateEventObject(attributes, kxp::DefaultSecurity::kSystem, manualReset, initiallySignalled, nullptr,
                               &err);
  } else {
    std::string objectName = name;
    // The search is case-sensitive, so "global\Job" still becomes "Global\global\Job".
    if (global && objectName.find("Global\\") == std::string::npos) objectName = "Global\\" + objectName;
    h = kxp::OpenEventObject(objectName.c_str(), &err);
    if (!h)
      h = kxp::CreateEventObject(attributes, kxp::DefaultSecurity::kShared, manualReset, initiallySignalled,
                                 objectName.c_str(), &err);
  }
  // When a handle results, *error keeps its old value, even if the open failed before the creation
  // succeeded.
  if (!h && error) *error = err;
  return h;
}

kxp::Handle CreateNamedMutex(const kxp::SecurityAttributes* attributes, bool initiallyOwned, std::string* name,
                             bool global, uint32_t* error) {
  uint32_t err = 0;
  kxp::Handle h = nullptr;
  if (!name || name->empty()) {
    h = kxp::CreateMutexObject(attributes, kxp::DefaultSecurity::kSystem, initiallyOwned, nullptr, &err);
  } else {
    std::string lower = *name;
    // The lowered copy serves only the prefix test. The prefix itself goes into the caller's
    // string, so "Job" comes back as "Global\Job".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("global\\") == std::string::npos && global) name->insert(0, "Global\\");
    h = kxp::OpenMutexObject(name->c_str(), &err);
    if (!h)
      h = kxp::CreateMutexObject(attributes, kxp::DefaultSecurity::kShared, initiallyOwned, name->c_str(), &err);
  }
  if (!h && error) *error = err;
  return h;
}

}  // namespace kx
