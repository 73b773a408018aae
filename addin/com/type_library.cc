#include "addin/com/type_library.h"

#include "addin/com/server.h"

namespace fennrow::addin::com {

HRESULT LoadOwnTypeLib(ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  std::wstring path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT LoadOwnTypeInfo(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeLib* library = nullptr;
  HRESULT result = LoadOwnTypeLib(&library);
  if (FAILED(result)) return result;
  result = library->GetTypeInfoOfGuid(guid, info);
  library->Release();
  return result;
}

}  // namespace fennrow::addin::com
