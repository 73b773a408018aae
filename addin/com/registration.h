#pragma once
// Self-registration of Fennrow.dll: the type library, the class Connect
// (ProgID Fennrow.Connect) and Outlook's add-in record for the current user,
// with the library and the class either for the whole machine
// (DllRegisterServer) or for the current user only (DllInstall "user"),
// which needs no administrator rights.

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

// The same three for the current user alone: the type library, the class
// and the ProgID under HKCU\Software\Classes, in the registry view of the
// DLL's bitness, and the add-in record; nothing under HKEY_LOCAL_MACHINE.
// The library's keys are written here, not by RegisterTypeLibForUser,
// which Wine carries out machine-wide. The same codes as RegisterServer.
HRESULT RegisterForUser();

// Removes what RegisterForUser writes, and the folders of the user's
// classes it left empty; a registration of the other bitness keeps its
// platform's library entry.
HRESULT UnregisterForUser();

// DllInstall: `command_line` "user" (as regsvr32 /n /i:user passes it, in
// any case) registers for the current user, or with `install` false
// removes that registration; any other command line is E_INVALIDARG and
// changes nothing.
HRESULT Install(bool install, const wchar_t* command_line);

}  // namespace fennrow::addin::com
