// win32: the security attributes that one object creation uses.
#pragma once

#include <windows.h>

#include "platform/sync.h"

namespace kxp {
namespace win32 {

// The caller's attributes, or for kShared a descriptor made for this one
// creation and freed after it: full access for the local system, the
// administrators and every authenticated account (services and users of other
// logon sessions alike), and a low integrity label so that processes of any
// integrity level may open the object as well. Handles are not inheritable.
// No access for anonymous or guest logons, and never a null access list.
class CreationSecurity {
 public:
  CreationSecurity(const SecurityAttributes* given, DefaultSecurity whenNone);
  ~CreationSecurity();
  CreationSecurity(const CreationSecurity&) = delete;
  CreationSecurity& operator=(const CreationSecurity&) = delete;

  // Null for the system's default.
  SECURITY_ATTRIBUTES* Get() { return attributes_; }

 private:
  SECURITY_ATTRIBUTES* attributes_ = nullptr;
  SECURITY_ATTRIBUTES own_{};
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace win32
}  // namespace kxp
