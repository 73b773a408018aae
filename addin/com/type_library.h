#pragma once
// Fennrow's type library: the declarations widl generates from
// resources/Fennrow.idl (the interfaces _Connect, _frmOfficeAddIn, _frmAbout,
// _frmOption, their IIDs, the class ids and LIBID_Fennrow), and its loading
// from the DLL's own TYPELIB resource.

#include <windows.h>
#include <oaidl.h>

#include "Fennrow_h.h"

namespace fennrow::addin::com {

// The version the library is registered under.
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
// The platform the library is built and registered for: its win32 or
// win64 subkey.
inline constexpr SYSKIND kTypeLibSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// Loads the type library from the DLL's resource, without registering it.
HRESULT LoadOwnTypeLib(ITypeLib** library);

// The type information of one of the library's interfaces or classes.
HRESULT LoadOwnTypeInfo(REFGUID guid, ITypeInfo** info);

}  // namespace fennrow::addin::com
