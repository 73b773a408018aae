#pragma once
// The registry as lines of text, to compare before and after an install:
// one line per key ("HKCU\Software\...") and one per value
// ("...|name|type|bytes,"), so that a difference names each key and value
// added or removed.

#include <windows.h>

#include <set>
#include <string>

namespace fennrow::testing {

using RegistryLines = std::set<std::wstring>;

// The parts of the registry that a registration may touch: every key and
// value of HKEY_CLASSES_ROOT and of HKCU\Software.
RegistryLines Snapshot();

// Every key and value of HKEY_LOCAL_MACHINE.
RegistryLines MachineSnapshot();

// "+ line" for each line only in `to`, "- line" for each only in `from`, one
// a line; empty when they are the same.
std::wstring Difference(const RegistryLines& from, const RegistryLines& to);

// Whether `line` belongs to Fennrow's registration for the current user:
// its class, ProgID, type library and interface entries under
// HKCU\Software\Classes (and the folders above them), and the add-in record
// under HKCU\Software\Microsoft\Office.
bool IsPerUserRegistration(const std::wstring& line);

// A value as text (REG_SZ) or number (REG_DWORD); "<missing>" when absent.
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name,
                   DWORD* type_out = nullptr);

}  // namespace fennrow::testing
