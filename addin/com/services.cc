#include "addin/com/services.h"

#include "platform/services.h"
#include "util/error.h"

namespace fennrow::addin::com {

void InstallServices() {
  static const bool installed = [] {
    platform::InstallSystemServices();
    return true;
  }();
  (void)installed;
}

MainDialogFactory MainDialogs() {
  // The Win32 main dialog is not bound yet: Show finds no dialog to create.
  return []() -> std::shared_ptr<MainDialog> { throw errors::InvalidCall(); };
}

}  // namespace fennrow::addin::com
