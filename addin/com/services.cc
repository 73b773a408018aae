/*
 * Runs the platform installation from a static local's initializer, which C++ completes only once.
 */
#include "addin/com/services.h"

#include "platform/services.h"

namespace fennrow::addin::com {

void InstallServices() {
  static const bool installed = [] {
    platform::InstallSystemServices();
    return true;
  }();
  (void)installed;
}

}  // namespace fennrow::addin::com
