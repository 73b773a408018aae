// Registration of Fennrow.dll with the system's registration tool, in a
// prefix of its own: what regsvr32 writes, that writing twice changes
// nothing, that regsvr32 /u leaves the registry as it found it, and the
// failure codes when the registry refuses a write.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/wine/fennrow_dll.h"

namespace fennrow::testing {
namespace {

constexpr wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins\\Fennrow.Connect";

// Every key and value below root, one line each, as text.
void Collect(HKEY root, const std::wstring& path, std::set<std::wstring>& lines) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  lines.insert(path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_length = 16384;
    BYTE data[65536];
    DWORD data_length = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &data_length) !=
        ERROR_SUCCESS) {
      break;
    }
    std::wstring line = path + L"|" + name + L"|" + std::to_wstring(type) + L"|";
    for (DWORD b = 0; b < data_length; ++b) line += std::to_wstring(data[b]) + L",";
    lines.insert(line);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(key, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    Collect(root, path.empty() ? name : path + L"\\" + name, lines);
  }
  RegCloseKey(key);
}

// The parts of the registry that registration may touch.
std::set<std::wstring> Snapshot() {
  std::set<std::wstring> lines;
  std::set<std::wstring> classes, user;
  Collect(HKEY_CLASSES_ROOT, L"", classes);
  Collect(HKEY_CURRENT_USER, L"Software", user);
  for (const auto& line : classes) lines.insert(L"HKCR\\" + line);
  for (const auto& line : user) lines.insert(L"HKCU\\" + line);
  return lines;
}

std::wstring Difference(const std::set<std::wstring>& from, const std::set<std::wstring>& to) {
  std::wstring text;
  for (const auto& line : to) {
    if (!from.count(line)) text += L"+ " + line + L"\n";
  }
  for (const auto& line : from) {
    if (!to.count(line)) text += L"- " + line + L"\n";
  }
  return text;
}

// A value as text (REG_SZ) or number (REG_DWORD); "<missing>" when absent.
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type_out = nullptr) {
  BYTE data[4096];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  if (type_out != nullptr) *type_out = type;
  if (type == REG_DWORD) {
    DWORD number = 0;
    memcpy(&number, data, 4);
    return std::to_wstring(number);
  }
  return std::wstring(reinterpret_cast<const wchar_t*>(data));
}

std::wstring WindowsPath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Registration, Regsvr32WritesTheClassTheLibraryAndTheAddinRecordOnce) {
  const std::set<std::wstring> before = Snapshot();
  ASSERT_EQ(Regsvr32(L""), 0u);

  const std::wstring clsid = std::wstring(L"CLSID\\") + kClsidConnect;
  const struct {
    HKEY root;
    std::wstring path;
    const wchar_t* name;
    DWORD type;
    std::wstring value;
  } kValues[] = {
      {HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr, REG_SZ, WindowsPath(DllPath())},
      {HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel", REG_SZ, L"Apartment"},
      {HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, REG_SZ, L"Fennrow.Connect"},
      {HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {HKEY_CLASSES_ROOT, L"Fennrow.Connect\\CLSID", nullptr, REG_SZ, kClsidConnect},
      {HKEY_CURRENT_USER, kAddinKey, L"FriendlyName", REG_SZ, L"Outlook重複メール削除アドイン"},
      {HKEY_CURRENT_USER, kAddinKey, L"Description", REG_SZ, L""},
      {HKEY_CURRENT_USER, kAddinKey, L"LoadBehavior", REG_DWORD, L"3"},
      {HKEY_CURRENT_USER, kAddinKey, L"CommandLineSafe", REG_DWORD, L"0"},
  };
  for (const auto& expected : kValues) {
    DWORD type = 0;
    const std::wstring name = expected.name == nullptr ? L"(default)" : expected.name;
    EXPECT_EQ(Value(expected.root, expected.path, expected.name, &type), expected.value)
        << expected.path << " " << name;
    EXPECT_EQ(type, expected.type) << expected.path << " " << name;
  }
#ifdef _WIN64
  // A 64-bit DLL is entered in the 64-bit view only: 32-bit Outlook, which
  // could not load it, does not see the class.
  HKEY view32 = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, clsid.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &view32),
            ERROR_FILE_NOT_FOUND);
  if (view32 != nullptr) RegCloseKey(view32);
#endif
  // The add-in record has exactly its four values.
  HKEY addin = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, KEY_READ, &addin), ERROR_SUCCESS);
  DWORD values = 0, subkeys = 0;
  RegQueryInfoKeyW(addin, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(addin);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(subkeys, 0u);

  // The type library, registered at the DLL, enters Fennrow's interfaces for
  // automation marshalling and nothing that is not Fennrow's.
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(GuidFromText(kLibid), 1, 0, 0, &path), S_OK);
  EXPECT_EQ(_wcsicmp(path, WindowsPath(DllPath()).c_str()), 0) << path;
  SysFreeString(path);
  for (const wchar_t* iid : {kIidConnect, kIidFrmOfficeAddIn, kIidFrmAbout, kIidFrmOption}) {
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::wstring(L"Interface\\") + iid + L"\\TypeLib", nullptr),
              kLibid)
        << iid;
  }
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::wstring(L"Interface\\") + kIidExtensibility, nullptr),
            L"<missing>");

  // The class is found by its ProgID and created through the registry.
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(L"Fennrow.Connect", &found), S_OK);
  EXPECT_TRUE(IsEqualCLSID(found, GuidFromText(kClsidConnect)));
  IDispatch* connect = nullptr;
  ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&connect)),
            S_OK);
  connect->Release();
  CoFreeUnusedLibraries();

  const std::set<std::wstring> once = Snapshot();
  ASSERT_EQ(Regsvr32(L""), 0u);
  EXPECT_EQ(Difference(once, Snapshot()), L"") << "registering twice changed the registry";

  ASSERT_EQ(Regsvr32(L"/u"), 0u);
  EXPECT_EQ(Difference(before, Snapshot()), L"") << "unregistering left a difference";
  ASSERT_EQ(Regsvr32(L"/u"), 0u) << "unregistering what is gone";
  EXPECT_EQ(Difference(before, Snapshot()), L"");
}

// A volatile key accepts no lasting subkey: placed where registration must
// write, it makes the registry refuse that write.
class RefusedKey {
 public:
  RefusedKey(HKEY root, const std::wstring& path) : root_(root) {
    // The first missing key on the way down is the one to remove again.
    for (size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
      std::wstring prefix = path.substr(0, end);
      HKEY existing = nullptr;
      if (RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ, &existing) != ERROR_SUCCESS) {
        top_ = prefix;
        break;
      }
      RegCloseKey(existing);
      if (end == std::wstring::npos) break;
    }
    HKEY key = nullptr;
    created_ = !top_.empty() &&
               RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (key != nullptr) RegCloseKey(key);
  }
  ~RefusedKey() {
    if (!top_.empty()) RegDeleteTreeW(root_, top_.c_str());
  }
  RefusedKey(const RefusedKey&) = delete;
  RefusedKey& operator=(const RefusedKey&) = delete;
  bool created() const { return created_; }

 private:
  HKEY root_;
  std::wstring top_;
  bool created_ = false;
};

TEST_F(Registration, RefusedWritesGiveTheSelfRegistrationCodes) {
  FennrowDll dll;
  const std::set<std::wstring> before = Snapshot();
  const struct {
    HKEY root;
    std::wstring path;
    HRESULT expected;
  } kCases[] = {
      {HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid, SELFREG_E_TYPELIB},
      {HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsidConnect, SELFREG_E_CLASS},
      {HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Outlook\\Addins\\Fennrow.Connect",
       SELFREG_E_CLASS},
  };
  for (const auto& refused : kCases) {
    SCOPED_TRACE(refused.path);
    {
      // The add-in record's own key is volatile here, so a value write
      // succeeds: refuse its parent instead.
      std::wstring path = refused.path;
      if (refused.root == HKEY_CURRENT_USER) path = path.substr(0, path.rfind(L'\\'));
      RefusedKey key(refused.root, path);
      ASSERT_TRUE(key.created());
      EXPECT_EQ(dll.RegisterServer(), refused.expected);
      EXPECT_EQ(dll.UnregisterServer(), S_OK);
    }
    EXPECT_EQ(Difference(before, Snapshot()), L"");
  }
}

}  // namespace
}  // namespace fennrow::testing
