/*
 * Loads the type library embedded in this DLL, finding the file through ModulePath, and looks up
 * single type descriptions in it by GUID.
 */
#include "addin/com/type_library.h"

#include "addin/com/com_ptr.h"
#include "addin/com/server.h"

namespace fennrow::addin::com {

HRESULT LoadOwnTypeLib(ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  std::wstring path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  // REGKIND_NONE keeps a mere load from writing to the registry.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT LoadOwnTypeInfo(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  com_ptr<ITypeLib> library;
  HRESULT result = LoadOwnTypeLib(library.put());
  if (FAILED(result)) return result;
  return library->GetTypeInfoOfGuid(guid, info);
}

}  // namespace fennrow::addin::com
