#include "addin/com/registration.h"

#include <olectl.h>

#include <string>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "addin/com/dispatch.h"
#include "addin/com/server.h"
#include "addin/com/unique_handle.h"
#include "addin/com/type_library.h"

namespace fennrow::addin::com {

namespace {

constexpr wchar_t kProgId[] = L"Fennrow.Connect";
constexpr wchar_t kOfficeKey[] = L"Software\\Microsoft\\Office";
constexpr wchar_t kOutlookKey[] = L"Software\\Microsoft\\Office\\Outlook";
constexpr wchar_t kAddinsKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";
constexpr wchar_t kFriendlyName[] = L"Outlook重複メール削除アドイン";
constexpr DWORD kLoadAtStartup = 3;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_Connect); }
std::wstring AddinKey() { return std::wstring(kAddinsKey) + L"\\" + kProgId; }

// Creates (or opens) root\path and sets one value in it; name nullptr is
// the key's default value.
bool SetValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
              const void* data, DWORD size) {
  unique_hkey key;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

bool SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  return SetValue(root, path, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool SetNumber(HKEY root, const std::wstring& path, const wchar_t* name, DWORD number) {
  return SetValue(root, path, name, REG_DWORD, &number, sizeof number);
}

// Removes root\path with everything below it; a key that is not there is
// no failure.
bool DeleteTree(HKEY root, const std::wstring& path) {
  LSTATUS status = RegDeleteTreeW(root, path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Removes root\path if it has neither subkeys nor values: the parents that
// registration created for the add-in record, once nothing else uses them.
void DeleteIfEmpty(HKEY root, const wchar_t* path) {
  DWORD subkeys = 0;
  DWORD values = 0;
  {
    unique_hkey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
  }
  if (subkeys == 0 && values == 0) RegDeleteKeyW(root, path);
}

HRESULT RegisterTypeLibrary(const std::wstring& path) {
  com_ptr<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
  // RegisterTypeLib takes a writable path.
  std::wstring writable = path;
  HRESULT result = RegisterTypeLib(library.get(), writable.data(), nullptr);
  return SUCCEEDED(result) ? S_OK : SELFREG_E_TYPELIB;
}

bool TypeLibraryRegistered() {
  bstr registered;
  return SUCCEEDED(
      QueryPathOfRegTypeLib(LIBID_Fennrow, kTypeLibMajor, kTypeLibMinor, 0, registered.put()));
}

// Removes the entries of Fennrow's interfaces below root\Interface, in the
// registry view `view`, that name Fennrow's library; what is not there is
// no failure.
bool RemoveOwnInterfaces(HKEY root, REGSAM view) {
  unique_hkey interfaces;
  LSTATUS opened = RegOpenKeyExW(root, L"Interface", 0, KEY_READ | DELETE | KEY_SET_VALUE | view,
                                 interfaces.put());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const std::wstring libid = GuidText(LIBID_Fennrow);
  bool removed = true;
  for (const IID* iid : {&IID__Connect, &IID__frmOfficeAddIn, &IID__frmAbout, &IID__frmOption}) {
    const std::wstring key = GuidText(*iid);
    wchar_t library[64] = {};
    DWORD size = sizeof library;
    if (RegGetValueW(interfaces.get(), (key + L"\\TypeLib").c_str(), nullptr, RRF_RT_REG_SZ,
                     nullptr, library, &size) == ERROR_SUCCESS &&
        _wcsicmp(library, libid.c_str()) == 0) {
      removed = DeleteTree(interfaces.get(), key) && removed;
    }
  }
  return removed;
}

// UnRegisterTypeLib finds the interfaces through the library's registered
// path; after a registration that failed half-way there may be interface
// entries without it. Those that name Fennrow's library are removed here,
// in both views on 64-bit Windows: the 64-bit RegisterTypeLib enters the
// interfaces for 32-bit callers too.
HRESULT UnregisterTypeLibrary() {
  if (TypeLibraryRegistered()) {
    UnRegisterTypeLib(LIBID_Fennrow, kTypeLibMajor, kTypeLibMinor, 0, kTypeLibSysKind);
  }
  bool removed = RemoveOwnInterfaces(HKEY_CLASSES_ROOT, 0);
  if constexpr (kTypeLibSysKind == SYS_WIN64) {
    removed = RemoveOwnInterfaces(HKEY_CLASSES_ROOT, KEY_WOW64_32KEY) && removed;
  }
  const std::wstring library_key = L"TypeLib\\" + GuidText(LIBID_Fennrow);
  removed = DeleteTree(HKEY_CLASSES_ROOT, library_key + L"\\1.0") && removed;
  DeleteIfEmpty(HKEY_CLASSES_ROOT, library_key.c_str());
  return removed && !TypeLibraryRegistered() ? S_OK : SELFREG_E_TYPELIB;
}

bool RegisterConnectClass(const std::wstring& path) {
  const std::wstring key = ClassKey();
  const std::wstring clsid = GuidText(CLSID_Connect);
  return SetText(HKEY_CLASSES_ROOT, key, nullptr, kProgId) &&
         SetText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path) &&
         SetText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
         SetText(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr, kProgId) &&
         SetText(HKEY_CLASSES_ROOT, key + L"\\TypeLib", nullptr, GuidText(LIBID_Fennrow)) &&
         SetText(HKEY_CLASSES_ROOT, kProgId, nullptr, kProgId) &&
         SetText(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, clsid);
}

bool RegisterAddin() {
  const std::wstring key = AddinKey();
  return SetText(HKEY_CURRENT_USER, key, L"FriendlyName", kFriendlyName) &&
         SetText(HKEY_CURRENT_USER, key, L"Description", L"") &&
         SetNumber(HKEY_CURRENT_USER, key, L"LoadBehavior", kLoadAtStartup) &&
         SetNumber(HKEY_CURRENT_USER, key, L"CommandLineSafe", 0);
}

}  // namespace

HRESULT RegisterServer() {
  return CatchReturn([]() -> HRESULT {
    const std::wstring path = ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    if (HRESULT result = RegisterTypeLibrary(path); FAILED(result)) return result;
    if (!RegisterConnectClass(path) || !RegisterAddin()) return SELFREG_E_CLASS;
    return S_OK;
  });
}

HRESULT UnregisterServer() {
  return CatchReturn([]() -> HRESULT {
    // Every part is removed even when an earlier one fails; the first
    // failure is the result.
    HRESULT result = S_OK;
    bool removed = DeleteTree(HKEY_CURRENT_USER, AddinKey());
    DeleteIfEmpty(HKEY_CURRENT_USER, kAddinsKey);
    DeleteIfEmpty(HKEY_CURRENT_USER, kOutlookKey);
    DeleteIfEmpty(HKEY_CURRENT_USER, kOfficeKey);
    removed = DeleteTree(HKEY_CLASSES_ROOT, ClassKey()) && removed;
    removed = DeleteTree(HKEY_CLASSES_ROOT, kProgId) && removed;
    HRESULT library = UnregisterTypeLibrary();
    if (FAILED(library)) result = library;
    if (!removed && SUCCEEDED(result)) result = SELFREG_E_CLASS;
    return result;
  });
}

}  // namespace fennrow::addin::com
