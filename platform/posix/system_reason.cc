#include "platform/posix/system_reason.h"

#include <cstring>

namespace fennrow::platform::posix {

std::string ErrorText(int error) {
  // strerrordesc_np: thread-safe and never translated, unlike strerror.
  const char* text = strerrordesc_np(error);
  return text ? text : "error " + std::to_string(error);
}

std::string SystemReason(std::string_view call, int error) {
  std::string reason(call);
  reason += " failed: ";
  reason += ErrorText(error);
  return reason;
}

}  // namespace fennrow::platform::posix
