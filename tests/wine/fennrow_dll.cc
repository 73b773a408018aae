#include "tests/wine/fennrow_dll.h"

#include <stdexcept>

namespace fennrow::testing {

std::wstring DllPath() {
  const std::string path = FENNROW_DLL;
  return std::wstring(path.begin(), path.end());
}

GUID GuidFromText(const wchar_t* text) {
  GUID guid{};
  if (FAILED(CLSIDFromString(text, &guid))) throw std::invalid_argument("not a GUID");
  return guid;
}

FennrowDll::FennrowDll() : module_(LoadLibraryW(DllPath().c_str())) {
  if (module_ == nullptr) throw std::runtime_error("Fennrow.dll does not load");
}

FennrowDll::~FennrowDll() { FreeLibrary(module_); }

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

}  // namespace fennrow::testing
