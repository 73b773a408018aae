#pragma once
// What the system says of a failed call, in the one form every message of
// the command-line tool uses: the call, then the system's text for errno,
// as in "rename(a, b) failed: No space left on device".

#include <string>
#include <string_view>

namespace fennrow::platform::posix {

// The system's text for `error`, never translated ("error N" for a number
// it does not know).
std::string ErrorText(int error);

// "<call> failed: <the system's text for error>". `call` names the call,
// with its arguments where the sentence around it does not name them:
//   SystemReason("fdatasync", EIO)          fdatasync failed: Input/output error
//   SystemReason("rename(a, b)", ENOSPC)    rename(a, b) failed: No space left on device
std::string SystemReason(std::string_view call, int error);

}  // namespace fennrow::platform::posix
