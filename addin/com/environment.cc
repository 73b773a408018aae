#include "addin/com/environment.h"

#include "addin/com/server.h"
#include "platform/services.h"
#include "platform/win32/forms_win32.h"

namespace fennrow::addin::com {

namespace {
bool installed = false;
}  // namespace

void InstallServices() {
  if (installed) return;
  platform::InstallSystemServices();
  platform::win32::InstallForms(Module());
  installed = true;
}

void UninstallServices() {
  if (!installed) return;
  platform::win32::UninstallForms();
  installed = false;
}

}  // namespace fennrow::addin::com
