#pragma once
// Self-registration of Fennrow.dll: the type library, the class Connect
// (ProgID Fennrow.Connect) and Outlook's add-in record for the current user.

#include <windows.h>

namespace fennrow::addin::com {

// DllRegisterServer: writes all three; writing again changes nothing.
// SELFREG_E_TYPELIB when the type library cannot be registered,
// SELFREG_E_CLASS when the class or the add-in record cannot be written.
HRESULT RegisterServer();

// DllUnregisterServer: removes what RegisterServer writes, and nothing
// else; what is already gone is no failure. The same codes as
// RegisterServer.
HRESULT UnregisterServer();

}  // namespace fennrow::addin::com
