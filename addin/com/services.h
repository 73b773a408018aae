#pragma once
// The Windows platform services the add-in runs on inside the host: the
// system services of platform/win32 (code page 932, profile files, user
// name, message box), installed once before the first object is created.

namespace fennrow::addin::com {

void InstallServices();

}  // namespace fennrow::addin::com
