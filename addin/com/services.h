#pragma once
// What the add-in runs on inside the host: the Windows platform services,
// installed once before the first object is created.

namespace fennrow::addin::com {

// The system services of platform/win32: code page 932, profile files,
// user name, message box, Windows folder and the per-user settings store
// in the registry. Installing again does nothing.
void InstallServices();

}  // namespace fennrow::addin::com
