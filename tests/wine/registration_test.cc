// Registration of Fennrow.dll with the system's registration tool, in a
// prefix of its own: what regsvr32 writes, for the machine and for the
// current user only (/n /i:user), that writing twice changes nothing, that
// regsvr32 /u leaves the registry as it found it, and the failure codes
// when the registry refuses a write.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "platform/win32/unique_handle.h"
#include "tests/wine/fennrow_dll.h"
#include "tests/wine/outlook_loader.h"
#include "tests/wine/outlook_session.h"
#include "tests/wine/registry_snapshot.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {
namespace {

constexpr wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins\\Fennrow.Connect";

std::wstring WindowsPath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// root\path holds the value `name` (nullptr: the default value) of `type`
// with the text or number `value`; "<missing>": holds no such value.
void ExpectValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                 const std::wstring& value) {
  DWORD found = type;
  const std::wstring shown = path + L" " + (name == nullptr ? L"(default)" : name);
  EXPECT_EQ(Value(root, path, name, &found), value) << shown;
  EXPECT_EQ(found, type) << shown;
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
    ExpectValue(expected.root, expected.path, expected.name, expected.type, expected.value);
  }
#ifdef _WIN64
  // A 64-bit DLL is entered in the 64-bit view only: 32-bit Outlook, which
  // could not load it, does not see the class.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, clsid.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                          platform::win32::unique_hkey().put()),
            ERROR_FILE_NOT_FOUND);
#endif
  // The add-in record has exactly its four values.
  platform::win32::unique_hkey addin;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, KEY_READ, addin.put()), ERROR_SUCCESS);
  DWORD values = 0, subkeys = 0;
  RegQueryInfoKeyW(addin.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                   nullptr, nullptr, nullptr, nullptr);
  addin.reset();
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(subkeys, 0u);

  // The type library, registered at the DLL, enters Fennrow's interfaces for
  // automation marshalling and nothing that is not Fennrow's.
  addin::com::bstr path;
  ASSERT_EQ(QueryPathOfRegTypeLib(GuidFromText(kLibid), 1, 0, 0, path.put()), S_OK);
  EXPECT_EQ(_wcsicmp(path.get(), WindowsPath(DllPath()).c_str()), 0) << path.get();
  for (const wchar_t* iid : {kIidConnect, kIidFrmOfficeAddIn, kIidFrmAbout, kIidFrmOption,
                             kIidConnectRibbon}) {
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
  addin::com::com_ptr<IDispatch> connect;
  ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, connect.put_void()),
            S_OK);
  connect.reset();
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
      if (RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ, platform::win32::unique_hkey().put()) !=
          ERROR_SUCCESS) {
        top_ = prefix;
        break;
      }
      if (end == std::wstring::npos) break;
    }
    platform::win32::unique_hkey key;
    created_ = !top_.empty() &&
               RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, key.put(), nullptr) == ERROR_SUCCESS;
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

// -------- per-user registration (DllInstall "user")

constexpr wchar_t kUserClasses[] = L"Software\\Classes\\";
#ifdef _WIN64
constexpr wchar_t kPlatform[] = L"win64";
constexpr wchar_t kOtherPlatform[] = L"win32";
#else
constexpr wchar_t kPlatform[] = L"win32";
constexpr wchar_t kOtherPlatform[] = L"win64";
#endif

std::wstring Added(const RegistryLines& from, const RegistryLines& to) {
  std::wstring text;
  for (const auto& line : to) {
    if (!from.count(line) && !IsPerUserRegistration(line)) text += line + L"\n";
  }
  return text;
}

TEST_F(Registration, PerUserRegistrationWritesOnlyTheUsersClassesAndTheAddinRecord) {
  const RegistryLines machine_before = MachineSnapshot();
  const RegistryLines before = Snapshot();
  ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u);

  const std::wstring dll = WindowsPath(DllPath());
  const std::wstring classes = kUserClasses;
  const std::wstring clsid = classes + L"CLSID\\" + kClsidConnect;
  const std::wstring version = classes + L"TypeLib\\" + kLibid + L"\\1.0";
  const std::wstring connect = classes + L"Interface\\" + kIidConnect;
  const struct {
    std::wstring path;
    const wchar_t* name;
    DWORD type;
    std::wstring value;
  } kValues[] = {
      {clsid + L"\\InprocServer32", nullptr, REG_SZ, dll},
      {clsid + L"\\InprocServer32", L"ThreadingModel", REG_SZ, L"Apartment"},
      {clsid + L"\\ProgID", nullptr, REG_SZ, L"Fennrow.Connect"},
      {clsid + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {classes + L"Fennrow.Connect\\CLSID", nullptr, REG_SZ, kClsidConnect},
      {version, nullptr, REG_SZ, L"Fennrow"},
      {version + L"\\FLAGS", nullptr, REG_SZ, L"0"},
      {version + L"\\HELPDIR", nullptr, REG_SZ, dll.substr(0, dll.rfind(L'\\'))},
      {version + L"\\0\\" + kPlatform, nullptr, REG_SZ, dll},
      {version + L"\\0\\" + kOtherPlatform, nullptr, REG_SZ, L"<missing>"},
      {connect, nullptr, REG_SZ, L"_Connect"},
      {connect + L"\\ProxyStubClsid32", nullptr, REG_SZ, L"{00020424-0000-0000-C000-000000000046}"},
      {connect + L"\\TypeLib", L"Version", REG_SZ, L"1.0"},
      {classes + L"Interface\\" + kIidFrmOfficeAddIn + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {classes + L"Interface\\" + kIidFrmAbout + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {classes + L"Interface\\" + kIidFrmOption + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {classes + L"Interface\\" + kIidConnectRibbon + L"\\TypeLib", nullptr, REG_SZ, kLibid},
      {classes + L"Interface\\" + kIidExtensibility, nullptr, REG_SZ, L"<missing>"},
      {kAddinKey, L"FriendlyName", REG_SZ, L"Outlook重複メール削除アドイン"},
      {kAddinKey, L"LoadBehavior", REG_DWORD, L"3"},
      {kAddinKey, L"CommandLineSafe", REG_DWORD, L"0"},
  };
  for (const auto& expected : kValues) {
    ExpectValue(HKEY_CURRENT_USER, expected.path, expected.name, expected.type, expected.value);
  }
  const RegistryLines once = Snapshot();
  EXPECT_EQ(Added(before, once), L"") << "written outside the user's registration";
  EXPECT_EQ(Difference(machine_before, MachineSnapshot()), L"") << "written for the machine";

  // The library resolves through the user's registration, as Windows' COM
  // resolves it.
  addin::com::com_ptr<ITypeLib> library;
  ASSERT_EQ(LoadRegisteredTypeLib(GuidFromText(kLibid), 1, 0, library.put()), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, GuidFromText(kLibid)));
  library->ReleaseTLibAttr(attributes);
  library.reset();

  ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u);
  EXPECT_EQ(Difference(once, Snapshot()), L"") << "registering twice changed the registry";

  ASSERT_EQ(Regsvr32(L"/u /n /i:user"), 0u);
  EXPECT_EQ(Difference(before, Snapshot()), L"") << "unregistering left a difference";
  ASSERT_EQ(Regsvr32(L"/u /n /i:user"), 0u) << "unregistering what is gone";
  EXPECT_EQ(Difference(before, Snapshot()), L"");
  EXPECT_EQ(Difference(machine_before, MachineSnapshot()), L"");
}

// Outlook finds the add-in through the user's registration alone and runs
// a scan with it; afterwards nothing is held and the DLL is gone.
TEST_F(Registration, TheHostRunsTheAddinRegisteredForTheUser) {
  ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u);
  ASSERT_EQ(Value(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsidConnect, nullptr),
            L"<missing>");
  {
    sim::SimulatedOutlook outlook;
    ASSERT_NO_FATAL_FAILURE(RunOneScan(outlook));
  }
  EXPECT_EQ(Regsvr32(L"/u /n /i:user"), 0u);
}

TEST_F(Registration, PerUserRefusedWritesAndOtherCommandLines) {
  FennrowDll dll;
  // The user's classes key exists on Windows, but not in a fresh prefix,
  // where a refused key above it would refuse every write alike.
  const auto user_classes = [] {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_READ,
                              nullptr, platform::win32::unique_hkey().put(), nullptr),
              ERROR_SUCCESS);
  };
  user_classes();
  const RegistryLines before = Snapshot();
  // A command line other than "user" is refused and writes nothing.
  for (const wchar_t* line : {L"", L"machine", L"users"}) {
    EXPECT_EQ(dll.Install(TRUE, line), E_INVALIDARG) << line;
    EXPECT_EQ(dll.Install(FALSE, line), E_INVALIDARG) << line;
  }
  EXPECT_EQ(dll.Install(TRUE, nullptr), E_INVALIDARG);
  EXPECT_EQ(Difference(before, Snapshot()), L"");

  const std::wstring classes = kUserClasses;
  const struct {
    std::wstring path;
    HRESULT expected;
  } kCases[] = {
      {classes + L"TypeLib\\" + kLibid, SELFREG_E_TYPELIB},
      {classes + L"Interface\\" + kIidFrmAbout, SELFREG_E_TYPELIB},
      {classes + L"CLSID\\" + kClsidConnect, SELFREG_E_CLASS},
      {L"Software\\Microsoft\\Office\\Outlook\\Addins", SELFREG_E_CLASS},
  };
  for (const auto& refused : kCases) {
    SCOPED_TRACE(refused.path);
    {
      RefusedKey key(HKEY_CURRENT_USER, refused.path);
      ASSERT_TRUE(key.created());
      EXPECT_EQ(dll.Install(TRUE, L"USER"), refused.expected);
      EXPECT_EQ(dll.Install(FALSE, L"user"), S_OK);
    }
    user_classes();
    EXPECT_EQ(Difference(before, Snapshot()), L"");
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");
}

}  // namespace
}  // namespace fennrow::testing
