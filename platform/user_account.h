#pragma once
// The account that runs the process, in the shape of Windows' GetUserNameA.

#include <span>

#include "platform/services.h"

namespace fennrow::platform {

class UserAccount {
 public:
  virtual ~UserAccount() = default;

  // Writes the logon name in code page 932 and a NUL into buffer. Returns
  // false, leaving the buffer's contents unspecified, when there is no name
  // or it does not fit with its NUL.
  virtual bool GetName(std::span<char> buffer) = 0;
};

}  // namespace fennrow::platform
