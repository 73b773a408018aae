#pragma once
// What the add-in runs on inside the host: the Windows platform services,
// installed once before the first object is created.

namespace fennrow::addin::com {

// The system services of platform/win32 (code page 932, profile files,
// user name, message box, Windows folder, the per-user settings store in
// the registry) and the Win32 forms toolkit, its windows made in the DLL's
// module. Installing again does nothing.
void InstallServices();

// Lets go of the forms toolkit's font and icon, when the DLL is unloaded
// (no form is loaded then: DllCanUnloadNow allowed it).
void UninstallServices();

}  // namespace fennrow::addin::com
