/*
 * Loads the DLL under test and passes calls on to its exported functions, which are asked for by
 * name. The constructor throws when loading fails, so a constructed FennrowDll has a module to
 * call. The free functions parse GUID text and run programs such as regsvr32 to their end.
 */
#include "tests/wine/fennrow_dll.h"

#include <stdexcept>

namespace fennrow::testing {

std::wstring DllPath() {
  const std::string path = FENNROW_DLL;
  // Widens char by char, so the path must be plain ASCII.
  return std::wstring(path.begin(), path.end());
}

GUID GuidFromText(const wchar_t* text) {
  GUID guid{};
  if (FAILED(CLSIDFromString(text, &guid))) throw std::invalid_argument("not a GUID");
  return guid;
}

DWORD Regsvr32(const std::wstring& options, const std::wstring& dll) {
  return RunProgram(L"regsvr32.exe /s " + options + L" \"" + dll + L"\"");
}

// Waits without a time limit and returns the exit code, or -1 if the program could not be started.
// `command` is taken by value because CreateProcessW may write to the buffer.
DWORD RunProgram(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return static_cast<DWORD>(-1);
  }
  const platform::win32::unique_kernel_handle thread(process.hThread), child(process.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return code;
}

FennrowDll::FennrowDll() : module_(LoadLibraryW(DllPath().c_str())) {
  if (!module_) throw std::runtime_error("Fennrow.dll does not load");
}

HRESULT FennrowDll::CanUnloadNow() const {
  return Export<HRESULT STDAPICALLTYPE()>("DllCanUnloadNow")();
}

HRESULT FennrowDll::GetClassObject(const GUID& clsid, const IID& iid, void** object) const {
  return Export<HRESULT STDAPICALLTYPE(REFCLSID, REFIID, void**)>("DllGetClassObject")(
      clsid, iid, object);
}

HRESULT FennrowDll::RegisterServer() const {
  return Export<HRESULT STDAPICALLTYPE()>("DllRegisterServer")();
}

HRESULT FennrowDll::UnregisterServer() const {
  return Export<HRESULT STDAPICALLTYPE()>("DllUnregisterServer")();
}

HRESULT FennrowDll::Install(BOOL install, const wchar_t* command_line) const {
  return Export<HRESULT STDAPICALLTYPE(BOOL, PCWSTR)>("DllInstall")(install, command_line);
}

}  // namespace fennrow::testing
