// What only the Windows layer has: a real message box, and files that
// another handle holds without sharing.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "platform/profile_files.h"
#include "platform/system_folders.h"
#include "platform/win32/unique_handle.h"
#include "tests/platform/layer.h"

namespace fennrow::platform {
namespace {

struct FoundBox {
  std::wstring caption, text;
  bool has_ok = false, has_cancel = false, has_icon = false;
};

// Waits for the dialog box captioned "Fennrow", reads it and presses OK.
FoundBox DismissBox() {
  FoundBox found;
  for (int attempt = 0; attempt < 500; ++attempt) {
    HWND box = FindWindowW(L"#32770", L"Fennrow");
    if (box == nullptr) {
      Sleep(10);
      continue;
    }
    wchar_t buffer[512];
    GetWindowTextW(box, buffer, 512);
    found.caption = buffer;
    // The text is the static control with id 0xFFFF.
    GetDlgItemTextW(box, 0xFFFF, buffer, 512);
    found.text = buffer;
    found.has_ok = GetDlgItem(box, IDOK) != nullptr;
    found.has_cancel = GetDlgItem(box, IDCANCEL) != nullptr &&
                       IsWindowVisible(GetDlgItem(box, IDCANCEL));
    // Windows gives the icon the id 0x14, Wine 1088; without an icon the
    // control may be there, but holds none.
    for (int id : {0x14, 1088}) {
      const HWND icon = GetDlgItem(box, id);
      if (icon != nullptr && SendMessageW(icon, STM_GETICON, 0, 0) != 0) found.has_icon = true;
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return found;
  }
  return found;
}

TEST(Win32SystemFolders, TheWindowsFolderIsTheWindowsDirectory) {
  wchar_t expected[MAX_PATH];
  ASSERT_NE(GetWindowsDirectoryW(expected, MAX_PATH), 0u);
  const std::u16string folder = Use<SystemFolders>().WindowsFolder();
  EXPECT_EQ(std::wstring(folder.begin(), folder.end()), expected);
  EXPECT_NE(GetFileAttributesW(expected), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32MessageBox, IsCaptionedFennrowWithTheTextAndOkOnly) {
  FoundBox found;
  std::thread dismisser([&] { found = DismissBox(); });
  const MessageResult result = Use<MessageBoxService>().Show(u"RDMAIL:失敗(91)");
  dismisser.join();
  EXPECT_EQ(result, MessageResult::kOk);
  EXPECT_EQ(found.caption, L"Fennrow");
  EXPECT_EQ(found.text, L"RDMAIL:失敗(91)");
  EXPECT_TRUE(found.has_ok);
  EXPECT_FALSE(found.has_cancel);
  EXPECT_FALSE(found.has_icon);
}

TEST(Win32MessageBox, ShowsTheInformationIcon) {
  FoundBox found;
  std::thread dismisser([&] { found = DismissBox(); });
  Use<MessageBoxService>().Show(u"i", MessageIcon::kInformation);
  dismisser.join();
  EXPECT_EQ(found.text, L"i");
  EXPECT_TRUE(found.has_icon);
}

TEST(Win32ProfileFiles, AFileHeldWithoutSharingIsNeitherReadNorWritten) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "held.ini";
  testing::WriteAll(file, "[s]\r\nk=v\r\n");
  win32::unique_file_handle held(
      CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  ProfileFiles& profile = Use<ProfileFiles>();
  char buffer[16];
  EXPECT_EQ(profile.GetString("s", "k", "D", buffer, testing::AnsiPath(file)), 1u);
  EXPECT_STREQ(buffer, "D");
  EXPECT_FALSE(profile.WriteString("s", "k", "w", testing::AnsiPath(file)));
  EXPECT_EQ(profile.LastError(), kErrorSharingViolation);
  held.reset();
  EXPECT_EQ(testing::ReadAll(file), "[s]\r\nk=v\r\n");
}

}  // namespace
}  // namespace fennrow::platform
