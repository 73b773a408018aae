#include "addin/com/registration.h"

#include <olectl.h>

#include <string>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "addin/com/dispatch.h"
#include "addin/com/server.h"
#include "addin/com/type_library.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::addin::com {

namespace {

using platform::win32::unique_hkey;

constexpr wchar_t kProgId[] = L"Fennrow.Connect";
constexpr wchar_t kOfficeKey[] = L"Software\\Microsoft\\Office";
constexpr wchar_t kOutlookKey[] = L"Software\\Microsoft\\Office\\Outlook";
constexpr wchar_t kAddinsKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";
constexpr wchar_t kFriendlyName[] = L"Outlook重複メール削除アドイン";
// Office reads LoadBehavior as bits: 1 for connected plus 2 for load at startup.
constexpr DWORD kLoadAtStartup = 3;

std::wstring GuidText(REFGUID guid) {
  // A GUID in braces has 38 characters, so 39 with the terminating null is exactly enough;
  // StringFromGUID2 fails on a smaller buffer.
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

// Where a registration enters classes: the machine's classes
// (HKEY_CLASSES_ROOT) or the current user's (HKCU\Software\Classes), which
// Windows merges into HKEY_CLASSES_ROOT for that user, ahead of the
// machine's. A 32-bit process's CLSID and Interface entries there land in
// the 32-bit view by the system's redirection: the paths are the same for
// both bitnesses.
struct Classes {
  HKEY root;
  const wchar_t* path;  // "" or ending in a backslash

  std::wstring Key(const std::wstring& below) const { return path + below; }
};
const Classes kMachineClasses{HKEY_CLASSES_ROOT, L""};
const Classes kUserClasses{HKEY_CURRENT_USER, L"Software\\Classes\\"};

std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_Connect); }
std::wstring LibraryKey() { return L"TypeLib\\" + GuidText(LIBID_Fennrow); }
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
  // The registry wants the size in bytes with the terminator included: "Apartment" has 9
  // characters, so (9 + 1) * 2 = 20.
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
  // RegDeleteKeyW refuses a key with subkeys but deletes one that still holds values, so both
  // counts must be zero. The inner block has closed the handle by now.
  if (subkeys == 0 && values == 0) RegDeleteKeyW(root, path);
}

HRESULT RegisterTypeLibrary(const std::wstring& path) {
  com_ptr<ITypeLib> library;
  // REGKIND_NONE loads the library without registering it, which leaves that to the explicit call
  // below and its own result.
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
  // RegisterTypeLib takes a writable path.
  std::wstring writable = path;
  HRESULT result = RegisterTypeLib(library.get(), writable.data(), nullptr);
  return SUCCEEDED(result) ? S_OK : SELFREG_E_TYPELIB;
}

// The lookup serves only as a test of existence; the path it returns is dropped.
bool TypeLibraryRegistered() {
  bstr registered;
  return SUCCEEDED(
      QueryPathOfRegTypeLib(LIBID_Fennrow, kTypeLibMajor, kTypeLibMinor, 0, registered.put()));
}

// Removes the entries of Fennrow's interfaces from `classes`, in the
// registry view `view`, those that name Fennrow's library; what is not
// there is no failure.
bool RemoveOwnInterfaces(const Classes& classes, REGSAM view) {
  unique_hkey interfaces;
  LSTATUS opened = RegOpenKeyExW(classes.root, classes.Key(L"Interface").c_str(), 0,
                                 KEY_READ | DELETE | KEY_SET_VALUE | view, interfaces.put());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const std::wstring libid = GuidText(LIBID_Fennrow);
  bool removed = true;
  for (const IID* iid :
       {&IID__Connect, &IID__frmOfficeAddIn, &IID__frmAbout, &IID__frmOption, &IID__ConnectRibbon}) {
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
  bool removed = RemoveOwnInterfaces(kMachineClasses, 0);
  if constexpr (kTypeLibSysKind == SYS_WIN64) {
    removed = RemoveOwnInterfaces(kMachineClasses, KEY_WOW64_32KEY) && removed;
  }
  const std::wstring library_key = LibraryKey();
  removed = DeleteTree(HKEY_CLASSES_ROOT, library_key + L"\\1.0") && removed;
  DeleteIfEmpty(HKEY_CLASSES_ROOT, library_key.c_str());
  return removed && !TypeLibraryRegistered() ? S_OK : SELFREG_E_TYPELIB;
}

// The per-user counterpart of RegisterTypeLib, whose Wine version writes
// to the machine's classes: the library's version key with its flags and
// help folder, the path for this bitness's platform (win32 or win64, so
// that a 32-bit and a 64-bit registration share the key), and each
// automation interface with the standard marshaller.
HRESULT RegisterTypeLibraryForUser(const std::wstring& path) {
  com_ptr<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
  bstr name, doc;
  if (FAILED(library->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr))) {
    return SELFREG_E_TYPELIB;
  }
  const std::wstring title(SysStringLen(doc.get()) != 0 ? doc.get() : name.get());
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  const std::wstring version = kUserClasses.Key(LibraryKey() + L"\\1.0");
  const wchar_t* platform = kTypeLibSysKind == SYS_WIN64 ? L"win64" : L"win32";
  if (!SetText(HKEY_CURRENT_USER, version, nullptr, title) ||
      !SetText(HKEY_CURRENT_USER, version + L"\\FLAGS", nullptr, L"0") ||
      !SetText(HKEY_CURRENT_USER, version + L"\\HELPDIR", nullptr, folder) ||
      !SetText(HKEY_CURRENT_USER, version + L"\\0\\" + platform, nullptr, path)) {
    return SELFREG_E_TYPELIB;
  }
  const std::wstring libid = GuidText(LIBID_Fennrow);
  constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
  for (UINT i = 0, count = library->GetTypeInfoCount(); i < count; ++i) {
    com_ptr<ITypeInfo> info;
    TYPEATTR* attributes = nullptr;
    if (FAILED(library->GetTypeInfo(i, info.put())) ||
        FAILED(info->GetTypeAttr(&attributes))) {
      return SELFREG_E_TYPELIB;
    }
    const bool automation =
        attributes->typekind == TKIND_DISPATCH ||
        (attributes->typekind == TKIND_INTERFACE &&
         (attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0);
    const IID iid = attributes->guid;
    info->ReleaseTypeAttr(attributes);
    if (!automation) continue;
    bstr interface_name;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, interface_name.put(), nullptr, nullptr,
                                      nullptr))) {
      return SELFREG_E_TYPELIB;
    }
    const std::wstring key = kUserClasses.Key(L"Interface\\" + GuidText(iid));
    if (!SetText(HKEY_CURRENT_USER, key, nullptr, interface_name.get()) ||
        !SetText(HKEY_CURRENT_USER, key + L"\\ProxyStubClsid", nullptr, kAutomationMarshaller) ||
        !SetText(HKEY_CURRENT_USER, key + L"\\ProxyStubClsid32", nullptr,
                 kAutomationMarshaller) ||
        !SetText(HKEY_CURRENT_USER, key + L"\\TypeLib", nullptr, libid) ||
        !SetText(HKEY_CURRENT_USER, key + L"\\TypeLib", L"Version", L"1.0")) {
      return SELFREG_E_TYPELIB;
    }
  }
  return S_OK;
}

// Removes this bitness's per-user registration of the library; the
// version key goes with the last platform registered under it.
HRESULT UnregisterTypeLibraryForUser() {
  bool removed = RemoveOwnInterfaces(kUserClasses, 0);
  const std::wstring library_key = kUserClasses.Key(LibraryKey());
  const std::wstring version = library_key + L"\\1.0";
  const wchar_t* platform = kTypeLibSysKind == SYS_WIN64 ? L"win64" : L"win32";
  removed = DeleteTree(HKEY_CURRENT_USER, version + L"\\0\\" + platform) && removed;
  DeleteIfEmpty(HKEY_CURRENT_USER, (version + L"\\0").c_str());
  unique_hkey neutral;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (version + L"\\0").c_str(), 0, KEY_READ, neutral.put()) ==
      ERROR_FILE_NOT_FOUND) {
    removed = DeleteTree(HKEY_CURRENT_USER, version) && removed;
  }
  DeleteIfEmpty(HKEY_CURRENT_USER, library_key.c_str());
  return removed ? S_OK : SELFREG_E_TYPELIB;
}

bool RegisterConnectClass(const Classes& classes, const std::wstring& path) {
  const std::wstring key = classes.Key(ClassKey());
  const std::wstring prog_id = classes.Key(kProgId);
  const std::wstring clsid = GuidText(CLSID_Connect);
  const HKEY root = classes.root;
  return SetText(root, key, nullptr, kProgId) &&
         SetText(root, key + L"\\InprocServer32", nullptr, path) &&
         SetText(root, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
         SetText(root, key + L"\\ProgID", nullptr, kProgId) &&
         SetText(root, key + L"\\TypeLib", nullptr, GuidText(LIBID_Fennrow)) &&
         SetText(root, prog_id, nullptr, kProgId) &&
         SetText(root, prog_id + L"\\CLSID", nullptr, clsid);
}

bool RemoveConnectClass(const Classes& classes) {
  bool removed = DeleteTree(classes.root, classes.Key(ClassKey()));
  return DeleteTree(classes.root, classes.Key(kProgId)) && removed;
}

bool RegisterAddin() {
  const std::wstring key = AddinKey();
  return SetText(HKEY_CURRENT_USER, key, L"FriendlyName", kFriendlyName) &&
         SetText(HKEY_CURRENT_USER, key, L"Description", L"") &&
         SetNumber(HKEY_CURRENT_USER, key, L"LoadBehavior", kLoadAtStartup) &&
         SetNumber(HKEY_CURRENT_USER, key, L"CommandLineSafe", 0);
}

bool RemoveAddin() {
  bool removed = DeleteTree(HKEY_CURRENT_USER, AddinKey());
  DeleteIfEmpty(HKEY_CURRENT_USER, kAddinsKey);
  DeleteIfEmpty(HKEY_CURRENT_USER, kOutlookKey);
  DeleteIfEmpty(HKEY_CURRENT_USER, kOfficeKey);
  return removed;
}

// Registration into `classes`, with the type library registered by
// `register_library`: the library first, then the class, then the add-in
// record; the first failure ends it.
HRESULT Register(const Classes& classes, HRESULT (*register_library)(const std::wstring&)) {
  return CatchReturn([&]() -> HRESULT {
    const std::wstring path = ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    if (HRESULT result = register_library(path); FAILED(result)) return result;
    if (!RegisterConnectClass(classes, path) || !RegisterAddin()) return SELFREG_E_CLASS;
    return S_OK;
  });
}

// Every part is removed even when an earlier one fails; the first failure
// is the result.
HRESULT Unregister(const Classes& classes, HRESULT (*unregister_library)()) {
  return CatchReturn([&]() -> HRESULT {
    bool removed = RemoveAddin();
    removed = RemoveConnectClass(classes) && removed;
    if (HRESULT library = unregister_library(); FAILED(library)) return library;
    return removed ? S_OK : SELFREG_E_CLASS;
  });
}

}  // namespace

HRESULT RegisterServer() { return Register(kMachineClasses, &RegisterTypeLibrary); }

HRESULT UnregisterServer() { return Unregister(kMachineClasses, &UnregisterTypeLibrary); }

HRESULT RegisterForUser() {
  return Register(kUserClasses, &RegisterTypeLibraryForUser);
}

HRESULT UnregisterForUser() {
  HRESULT result = Unregister(kUserClasses, &UnregisterTypeLibraryForUser);
  // The folders of the user's classes that the registration may have been
  // the first to create, and the user's classes key itself, which a fresh
  // Wine prefix lacks (on Windows it is the root of the user's class hive
  // and stays).
  for (const wchar_t* folder : {L"CLSID", L"Interface", L"TypeLib", L""}) {
    std::wstring key = kUserClasses.Key(folder);
    if (key.back() == L'\\') key.pop_back();
    DeleteIfEmpty(HKEY_CURRENT_USER, key.c_str());
  }
  return result;
}

HRESULT Install(bool install, const wchar_t* command_line) {
  if (command_line == nullptr || _wcsicmp(command_line, L"user") != 0) return E_INVALIDARG;
  return install ? RegisterForUser() : UnregisterForUser();
}

}  // namespace fennrow::addin::com
