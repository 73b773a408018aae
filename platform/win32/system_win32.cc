#include "platform/win32/system_win32.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/win32/settings_store_win32.h"

namespace fennrow::platform {

namespace win32 {
namespace {

constexpr UINT kCodePage = 932;

int ToInt(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) throw std::bad_alloc();
  return static_cast<int>(size);
}

bool HasLineBreak(const std::string& text) {
  return std::string_view(text.c_str()).find_first_of("\r\n") != std::string_view::npos;
}

std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::string Win32CodePage932::FromUnicode(std::u16string_view text) const {
  if (text.empty()) return {};
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  // No best fit: a character the code page lacks becomes '?', not a
  // look-alike.
  const int size = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, units, ToInt(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, units, ToInt(text.size()), bytes.data(),
                      size, nullptr, nullptr);
  return bytes;
}

std::u16string Win32CodePage932::ToUnicode(std::string_view bytes) const {
  if (bytes.empty()) return {};
  const int size = MultiByteToWideChar(kCodePage, 0, bytes.data(), ToInt(bytes.size()), nullptr, 0);
  std::u16string text(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(kCodePage, 0, bytes.data(), ToInt(bytes.size()),
                      reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

uint32_t Win32ProfileFiles::GetString(const std::string& section, const std::string& key,
                                      const std::string& default_value, std::span<char> buffer,
                                      const std::string& file) {
  if (buffer.empty()) return 0;
  const DWORD copied = GetPrivateProfileStringA(
      section.c_str(), key.c_str(), default_value.c_str(), buffer.data(),
      static_cast<DWORD>(std::min<size_t>(buffer.size(), MAXDWORD)), file.c_str());
  last_error_ = ::GetLastError();
  return copied;
}

bool Win32ProfileFiles::WriteString(const std::string& section, const std::string& key,
                                    const std::string& value, const std::string& file) {
  // The kernel writes a line break in a name or value as it stands, which
  // adds a line of its own to the file.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str())) {
    last_error_ = 0;
    return true;
  }
  last_error_ = ::GetLastError();
  return false;
}

bool Win32UserAccount::GetName(std::span<char> buffer) {
  DWORD size = static_cast<DWORD>(std::min<size_t>(buffer.size(), MAXDWORD));
  return GetUserNameA(buffer.data(), &size) != 0;
}

MessageResult Win32MessageBox::Show(std::u16string_view text, MessageIcon icon,
                                    MessageButtons buttons) {
  UINT style = buttons == MessageButtons::kOkCancel ? MB_OKCANCEL : MB_OK;
  switch (icon) {
    case MessageIcon::kNone: break;
    case MessageIcon::kInformation: style |= MB_ICONINFORMATION; break;
    case MessageIcon::kExclamation: style |= MB_ICONEXCLAMATION; break;
    case MessageIcon::kCritical: style |= MB_ICONERROR; break;
  }
  const std::wstring wide_text = ToWide(text);
  const std::wstring caption = ToWide(kApplicationTitle);
  const int pressed = MessageBoxW(GetActiveWindow(), wide_text.c_str(), caption.c_str(), style);
  if (pressed == 0) {
    throw RuntimeError(static_cast<int32_t>(HRESULT_FROM_WIN32(::GetLastError())),
                       u"メッセージボックスを表示できません。");
  }
  return pressed == IDCANCEL ? MessageResult::kCancel : MessageResult::kOk;
}

std::u16string Win32SystemFolders::WindowsFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) {
      throw RuntimeError(static_cast<int32_t>(HRESULT_FROM_WIN32(::GetLastError())),
                         u"Windows フォルダがわかりません。");
    }
    if (length < folder.size()) {
      folder.resize(length);
      return std::u16string(folder.begin(), folder.end());
    }
    folder.resize(length);
  }
}

}  // namespace win32

void InstallSystemServices() {
  static win32::Win32CodePage932 code_page;
  static win32::Win32ProfileFiles profile_files;
  static win32::Win32UserAccount user_account;
  static win32::Win32MessageBox message_box;
  static win32::Win32SystemFolders system_folders;
  static win32::Win32SettingsStore settings_store;
  Install<CodePage932>(&code_page);
  Install<ProfileFiles>(&profile_files);
  Install<UserAccount>(&user_account);
  Install<MessageBoxService>(&message_box);
  Install<SystemFolders>(&system_folders);
  Install<SettingsStore>(&settings_store);
}

}  // namespace fennrow::platform
