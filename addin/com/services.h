#pragma once
// What the add-in runs on inside the host: the Windows platform services,
// installed once before the first object is created, and the main dialog
// on the Win32 forms toolkit.

#include "addin/main_dialog.h"

namespace fennrow::addin::com {

// The system services of platform/win32 (code page 932, profile files,
// user name, message box, Windows folder), the per-user settings store in
// the registry and the Win32 forms toolkit. Installing again does nothing.
void InstallServices();

// Creates Connect's main dialog, frmOfficeAddIn, on the installed toolkit.
MainDialogFactory MainDialogs();

}  // namespace fennrow::addin::com
