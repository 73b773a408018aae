// The Windows Installer package of this bitness's Fennrow.dll, installed
// and removed with msiexec as a user without administrator rights does it,
// in a prefix of its own: the files and keys it adds, that they are the
// per-user registration DllInstall "user" writes, that Outlook then finds
// and runs the add-in, that a later version replaces this one, and that
// the uninstall leaves no file and no key. The files of drive C: and the
// registry are listed before and after.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/win32/unique_handle.h"
#include "tests/wine/fennrow_dll.h"
#include "tests/wine/outlook_session.h"
#include "tests/wine/registry_snapshot.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {
namespace {

std::wstring Widen(const char* text) {
  const std::string narrow = text;
  return std::wstring(narrow.begin(), narrow.end());
}

// The packages (FENNROW_MSI, and FENNROW_MSI_NEXT: the same with a higher
// version), given by the build.
const std::wstring kPackage = Widen(FENNROW_MSI);
const std::wstring kNextPackage = Widen(FENNROW_MSI_NEXT);

DWORD Msiexec(const std::wstring& action, const std::wstring& package) {
  return RunProgram(L"msiexec.exe " + action + L" \"" + package + L"\" /qn");
}

using unique_find_handle = platform::win32::unique_handle<
    HANDLE, &FindClose, platform::win32::invalid_handle_value_is_invalid>;

// Every file and folder below `folder` (folders with a trailing backslash).
void CollectFiles(const std::wstring& folder, std::set<std::wstring>& found) {
  WIN32_FIND_DATAW data;
  const unique_find_handle search(FindFirstFileW((folder + L"*").c_str(), &data));
  if (!search) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      found.insert(folder + name + L"\\");
      CollectFiles(folder + name + L"\\", found);
    } else {
      found.insert(folder + name);
    }
  } while (FindNextFileW(search.get(), &data));
}

std::set<std::wstring> Files() {
  std::set<std::wstring> found;
  CollectFiles(L"C:\\", found);
  return found;
}

// The lines only in `to`, one a line, that `expected` does not accept.
template <class Lines, class Accept>
std::wstring Unexpected(const Lines& from, const Lines& to, Accept expected) {
  std::wstring text;
  for (const auto& line : to) {
    if (!from.count(line) && !expected(line)) text += line + L"\n";
  }
  return text;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Windows Installer's own record of an installed product: its lists of
// products, features, components and upgrade codes, its cached copy of the
// package, and the entry of the list of installed programs.
bool InstallerRecord(const std::wstring& line) {
  return StartsWith(line, L"HKCU\\Software\\Microsoft\\Installer") ||
         StartsWith(line, L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\") ||
         StartsWith(line, L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{");
}

// What Wine keeps after the last product is gone: the installer's empty
// lists (keys without values; a value line has a '|'), and Wine's own
// state of the desktop session.
bool LeftByWine(const std::wstring& line) {
  return (InstallerRecord(line) && line.find(L'|') == std::wstring::npos &&
          !StartsWith(line, L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")) ||
         StartsWith(line, L"HKCU\\Software\\Wine\\");
}

// The files left after the uninstall: none but the empty folder of the
// installer's cached packages, which Wine's msi makes on its first install.
bool LeftByWineMsi(const std::wstring& file) { return file == L"C:\\windows\\Installer\\"; }

std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
  return path;
}

// The lines of Fennrow's per-user registration, each with the DLL's path
// (as the registry holds it) written as "<DLL>" and the type library's
// help folder left out: the package writes it with a trailing backslash.
std::set<std::wstring> Registration(const RegistryLines& lines, const std::wstring& dll) {
  std::set<std::wstring> found;
  std::wstring encoded;  // the path's bytes as Collect writes them
  for (wchar_t c : dll + std::wstring(1, L'\0')) {
    encoded += std::to_wstring(c & 0xFF) + L"," + std::to_wstring(c >> 8) + L",";
  }
  for (std::wstring line : lines) {
    if (!IsPerUserRegistration(line) || line.find(L"\\HELPDIR|") != std::wstring::npos) continue;
    if (size_t at = line.find(encoded); at != std::wstring::npos) {
      line.replace(at, encoded.size(), L"<DLL>");
    }
    found.insert(line);
  }
  return found;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Package, InstallsForTheUserRunsAndUninstallsWithoutATrace) {
  const std::set<std::wstring> files_before = Files();
  const RegistryLines before = Snapshot();
  const RegistryLines machine_before = MachineSnapshot();

  ASSERT_EQ(Msiexec(L"/i", kPackage), 0u);
  const std::wstring programs = LocalAppData() + L"\\Programs\\";
  const std::wstring dll = programs + L"Fennrow\\Fennrow.dll";
  const std::set<std::wstring> installed_files = Files();
  EXPECT_EQ(installed_files.count(dll), 1u) << "no " << dll;
  EXPECT_EQ(Unexpected(files_before, installed_files,
                       [&](const std::wstring& file) {
                         return StartsWith(file, programs) ||
                                StartsWith(file, L"C:\\windows\\Installer\\");
                       }),
            L"")
      << "files outside the add-in's folder";
  const RegistryLines installed = Snapshot();
  EXPECT_EQ(Unexpected(before, installed,
                       [](const std::wstring& line) {
                         return IsPerUserRegistration(line) || InstallerRecord(line) ||
                                StartsWith(line, L"HKCU\\Software\\Wine\\");
                       }),
            L"")
      << "keys beside the registration";
  EXPECT_EQ(Unexpected(machine_before, MachineSnapshot(), InstallerRecord), L"")
      << "machine keys beside the installer's own record";
  EXPECT_EQ(Value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Outlook\\Addins\\Fennrow.Connect",
                  L"FriendlyName"),
            L"Outlook重複メール削除アドイン");

  {
    sim::SimulatedOutlook outlook;
    ASSERT_NO_FATAL_FAILURE(RunOneScan(outlook));
  }

  ASSERT_EQ(Msiexec(L"/x", kPackage), 0u);
  EXPECT_EQ(Unexpected(files_before, Files(), LeftByWineMsi), L"") << "files left by the uninstall";
  EXPECT_EQ(Unexpected(before, Snapshot(), LeftByWine), L"") << "keys left by the uninstall";
  EXPECT_EQ(Unexpected(machine_before, MachineSnapshot(), LeftByWine), L"")
      << "machine keys left by the uninstall";

  // The package's registration is the one the DLL writes for the user, at
  // the same place.
  const std::wstring folder = programs + L"Fennrow";
  ASSERT_TRUE(CreateDirectoryW(programs.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(DllPath().c_str(), dll.c_str(), TRUE));
  ASSERT_EQ(Regsvr32(L"/n /i:user", dll), 0u);
  EXPECT_EQ(Difference(Registration(installed, dll), Registration(Snapshot(), dll)), L"");
  EXPECT_EQ(Regsvr32(L"/u /n /i:user", dll), 0u);
  EXPECT_TRUE(DeleteFileW(dll.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(programs.c_str()));
}

// Installer products of the current user, by their packed product codes.
std::set<std::wstring> Products() {
  std::set<std::wstring> products;
  for (const std::wstring& line : Snapshot()) {
    const std::wstring list = L"HKCU\\Software\\Microsoft\\Installer\\Products\\";
    if (StartsWith(line, list) && line.find(L'\\', list.size()) == std::wstring::npos &&
        line.find(L'|') == std::wstring::npos) {
      products.insert(line.substr(list.size()));
    }
  }
  return products;
}

TEST_F(Package, ALaterVersionReplacesThisOne) {
  const std::set<std::wstring> files_before = Files();
  const RegistryLines before = Snapshot();
  ASSERT_EQ(Msiexec(L"/i", kPackage), 0u);
  const std::set<std::wstring> first = Products();
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(Msiexec(L"/i", kNextPackage), 0u);
  const std::set<std::wstring> second = Products();
  ASSERT_EQ(second.size(), 1u) << "both versions are installed";
  EXPECT_NE(*second.begin(), *first.begin());
  const std::wstring dll = LocalAppData() + L"\\Programs\\Fennrow\\Fennrow.dll";
  EXPECT_NE(GetFileAttributesW(dll.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Outlook\\Addins\\Fennrow.Connect",
                  L"LoadBehavior"),
            L"3");

  // The older package does not go over the newer one.
  EXPECT_NE(Msiexec(L"/i", kPackage), 0u);
  EXPECT_EQ(Products(), second);

  ASSERT_EQ(Msiexec(L"/x", kNextPackage), 0u);
  EXPECT_EQ(Products().size(), 0u);
  EXPECT_EQ(Unexpected(files_before, Files(), LeftByWineMsi), L"");
  EXPECT_EQ(Unexpected(before, Snapshot(), LeftByWine), L"");
}

}  // namespace
}  // namespace fennrow::testing
