#pragma once
// Fennrow.dll as the tests see it from outside: its path, its fixed GUIDs
// (written out here, so that a change of any of them fails the tests), and
// the module loaded the way a host loads it.

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "platform/win32/unique_handle.h"

namespace fennrow::testing {

// The built DLL (FENNROW_DLL, given by the build).
std::wstring DllPath();

GUID GuidFromText(const wchar_t* text);

// Runs the system's regsvr32 silently on `dll` (the built DLL unless
// given), with `options` ("", "/u", "/n /i:user", ...), and returns its
// exit code.
DWORD Regsvr32(const std::wstring& options, const std::wstring& dll = DllPath());

// Runs `command` (a program and its arguments) and returns its exit code;
// -1 when it does not start.
DWORD RunProgram(std::wstring command);

inline constexpr wchar_t kLibid[] = L"{14C850E1-8CC6-4473-BB04-A7C4CEB2B10A}";
inline constexpr wchar_t kClsidConnect[] = L"{38D952CD-B1CA-4441-B28B-A1D457F50212}";
inline constexpr wchar_t kClsidFrmOfficeAddIn[] = L"{0E4AF10B-9264-45F0-B529-C45A0A7D67BF}";
inline constexpr wchar_t kClsidFrmAbout[] = L"{40EECA0A-69BF-4681-A167-292943018CAC}";
inline constexpr wchar_t kClsidFrmOption[] = L"{0EB6F890-B2B2-4F2F-A7F6-AC9656C6DED1}";
inline constexpr wchar_t kIidConnect[] = L"{1D64012B-9B3D-4BE2-9BC0-3C9D2BD98DD4}";
inline constexpr wchar_t kIidFrmOfficeAddIn[] = L"{206848D3-86B0-43FF-876B-FE2064B7C845}";
inline constexpr wchar_t kIidFrmAbout[] = L"{38E6BF85-F688-4BC5-904D-3292A92708FC}";
inline constexpr wchar_t kIidFrmOption[] = L"{B67F3CCE-FAC9-4037-849F-1E2353AD082F}";
inline constexpr wchar_t kIidConnectRibbon[] = L"{422955FF-DE82-43D5-8DEF-F0D7DB27110F}";
inline constexpr wchar_t kIidExtensibility[] = L"{B65AD801-ABAF-11D0-BB8B-00A0C90F2744}";

// Fennrow.dll, loaded for the life of the object, with its exports.
class FennrowDll {
 public:
  FennrowDll();
  FennrowDll(const FennrowDll&) = delete;
  FennrowDll& operator=(const FennrowDll&) = delete;

  HMODULE module() const { return module_.get(); }
  HRESULT CanUnloadNow() const;
  HRESULT GetClassObject(const GUID& clsid, const IID& iid, void** object) const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;
  HRESULT Install(BOOL install, const wchar_t* command_line) const;

 private:
  template <class Function>
  Function* Export(const char* name) const {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  }

  platform::win32::unique_hmodule module_;
};

}  // namespace fennrow::testing
