/*
 * Chooses the security attributes for creating one kernel object: the caller's own, a shared
 * descriptor built from text, or null for the system default. The pointer from Get can refer to
 * members of this object, so the object must outlive the creation call.
 */
#include "platform/win32/security.h"

#include <sddl.h>

namespace kxp {
namespace win32 {
namespace {

// Protected list: system, administrators, authenticated users; low label.
const char kSharedDescriptor[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;AU)S:(ML;;NW;;;LW)";
const char kSharedDescriptorNoLabel[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;AU)";

}  // namespace

CreationSecurity::CreationSecurity(const SecurityAttributes* given, DefaultSecurity whenNone) {
  if (given) {
    // Reinterprets rather than converts, so SecurityAttributes must match the layout of
    // SECURITY_ATTRIBUTES.
    attributes_ = reinterpret_cast<SECURITY_ATTRIBUTES*>(const_cast<SecurityAttributes*>(given));
    return;
  }
  if (whenNone != DefaultSecurity::kShared) return;
  // Systems without integrity levels refuse the label; the list alone then.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kSharedDescriptor, SDDL_REVISION_1, &descriptor_,
                                                            nullptr) &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorA(kSharedDescriptorNoLabel, SDDL_REVISION_1,
                                                            &descriptor_, nullptr)) {
    // If both texts are refused, attributes_ stays null and the object gets the system default.
    descriptor_ = nullptr;
    return;
  }
  own_.nLength = sizeof own_;
  own_.lpSecurityDescriptor = descriptor_;
  own_.bInheritHandle = FALSE;
  attributes_ = &own_;
}

CreationSecurity::~CreationSecurity() {
  // The conversion allocates with LocalAlloc. A descriptor the caller supplied is never stored
  // here, so it isn't freed.
  if (descriptor_) LocalFree(descriptor_);
}

}  // namespace win32
}  // namespace kxp
