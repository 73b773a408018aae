/*
 * Looks up an add-in in the current user's part of the registry and turns it into a live object. A
 * ProgID becomes a class id, the class id a server path, and the path a loaded module whose class
 * factory makes the object. An empty result from DefaultText means "not registered for the user"
 * and sends each lookup on to the system's COM functions. Modules loaded here stay in modules_, so
 * objects from them must be released before the loader goes.
 */
#include "tests/wine/outlook_loader.h"

#include <string>
#include <utility>

namespace fennrow::testing {

namespace {

using addin::com::com_ptr;

constexpr wchar_t kOutlookAddins[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";
constexpr wchar_t kUserClasses[] = L"Software\\Classes\\";

std::wstring GuidText(const GUID& guid) {
  // 38 characters for the braced text and one for the terminator.
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

// The default value of root\path, or empty.
std::wstring DefaultText(HKEY root, const std::wstring& path) {
  wchar_t text[MAX_PATH * 2] = {};
  DWORD size = sizeof text;
  // A null value name reads the key's default value. A missing key, another type and text too long
  // for the buffer all come back as empty.
  if (RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return text;
}

}  // namespace

std::vector<std::wstring> AddinsToLoad() {
  std::vector<std::wstring> found;
  platform::win32::unique_hkey addins;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kOutlookAddins, 0, KEY_READ, addins.put()) != ERROR_SUCCESS) {
    return found;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set again for each key, because RegEnumKeyExW overwrites it with the length of the name it
    // returned.
    DWORD length = 256;
    if (RegEnumKeyExW(addins.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    DWORD behaviour = 0;
    DWORD size = sizeof behaviour;
    // A subkey with no LoadBehavior, or one that is not a DWORD, is passed over and the listing
    // goes on.
    if (RegGetValueW(addins.get(), name, L"LoadBehavior", RRF_RT_REG_DWORD, nullptr, &behaviour,
                     &size) == ERROR_SUCCESS &&
        behaviour == 3) {
      found.push_back(name);
    }
  }
  return found;
}

HRESULT ClassFromProgId(const std::wstring& prog_id, CLSID* clsid) {
  const std::wstring user = DefaultText(HKEY_CURRENT_USER, kUserClasses + prog_id + L"\\CLSID");
  // A user entry that is present but malformed returns its error here; the machine's entry is not
  // tried.
  if (!user.empty()) return CLSIDFromString(user.c_str(), clsid);
  return CLSIDFromProgID(prog_id.c_str(), clsid);
}

HRESULT LoadRegisteredTypeLib(const GUID& libid, WORD major, WORD minor, ITypeLib** library) {
  const wchar_t* platform = sizeof(void*) == 8 ? L"win64" : L"win32";
  const std::wstring version = std::to_wstring(major) + L"." + std::to_wstring(minor);
  // For version 1.0 in a 64-bit process the key ends in "\1.0\0\win64".
  const std::wstring path = DefaultText(
      HKEY_CURRENT_USER,
      std::wstring(kUserClasses) + L"TypeLib\\" + GuidText(libid) + L"\\" + version + L"\\0\\" +
          platform);
  if (path.empty()) return LoadRegTypeLib(libid, major, minor, 0, library);
  // REGKIND_NONE loads the library without registering it, so the lookup leaves the registry as it
  // was.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

OutlookLoader::~OutlookLoader() {
  // A server that does not allow the unload stays loaded, as with COM.
  for (platform::win32::unique_hmodule& module : modules_) {
    auto* can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllCanUnloadNow")));
    // release() gives up the handle without freeing it. Modules still held here are freed when
    // modules_ is destroyed, after this body.
    if (can_unload != nullptr && can_unload() != S_OK) (void)module.release();
  }
}

HRESULT OutlookLoader::Create(const std::wstring& prog_id, com_ptr<IUnknown>& object) {
  CLSID clsid{};
  if (HRESULT found = ClassFromProgId(prog_id, &clsid); FAILED(found)) return found;
  const std::wstring user_server = DefaultText(
      HKEY_CURRENT_USER,
      std::wstring(kUserClasses) + L"CLSID\\" + GuidText(clsid) + L"\\InprocServer32");
  if (user_server.empty()) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            object.put_void());
  }
  platform::win32::unique_hmodule loaded(LoadLibraryW(user_server.c_str()));
  if (!loaded) return HRESULT_FROM_WIN32(GetLastError());
  // Taken before the move, which leaves `loaded` empty.
  HMODULE module = loaded.get();
  // Stored before the calls that can fail, so the module stays loaded until the loader goes,
  // whatever they return.
  modules_.push_back(std::move(loaded));
  auto* get_class_object = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (get_class_object == nullptr) return CO_E_ERRORINDLL;
  com_ptr<IClassFactory> factory;
  if (HRESULT got = get_class_object(clsid, IID_IClassFactory, factory.put_void()); FAILED(got)) {
    return got;
  }
  return factory->CreateInstance(nullptr, IID_IUnknown, object.put_void());
}

}  // namespace fennrow::testing
