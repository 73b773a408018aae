#include "platform/win32/settings_store_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/unique_handle.h"

namespace fennrow::platform::win32 {
namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

RuntimeError StoreError(LONG code, std::u16string description) {
  return RuntimeError(static_cast<int32_t>(HRESULT_FROM_WIN32(static_cast<DWORD>(code))),
                      std::move(description));
}

// The registry takes an empty value name for the key's default value and an
// empty key name for the key itself: neither is a setting.
void CheckNames(std::u16string_view appName, std::u16string_view section,
                std::u16string_view key) {
  if (appName.empty() || section.empty() || key.empty()) throw errors::InvalidCall();
}

}  // namespace

std::wstring SettingsKeyPath(std::u16string_view appName, std::u16string_view section) {
  return L"Software\\VB and VBA Program Settings\\" + Wide(appName) + L"\\" + Wide(section);
}

std::u16string Win32SettingsStore::GetSetting(std::u16string_view appName,
                                              std::u16string_view section,
                                              std::u16string_view key,
                                              std::u16string_view defaultValue) {
  CheckNames(appName, section, key);
  unique_hkey opened;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKeyPath(appName, section).c_str(), 0,
                              KEY_QUERY_VALUE, opened.put());
  if (status == ERROR_FILE_NOT_FOUND) return std::u16string(defaultValue);
  if (status != ERROR_SUCCESS) throw StoreError(status, u"設定を読み込めません。");

  const std::wstring name = Wide(key);
  std::vector<BYTE> data;
  DWORD type = 0;
  // The value may grow between the size query and the read: ask again.
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                              data.empty() ? nullptr : data.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::u16string(defaultValue);
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.size() < size)) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (status != ERROR_SUCCESS) throw StoreError(status, u"設定を読み込めません。");
    data.resize(size);
    break;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::u16string(defaultValue);

  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // A REG_SZ value normally ends in its NUL, which is no part of the text.
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

void Win32SettingsStore::SaveSetting(std::u16string_view appName, std::u16string_view section,
                                     std::u16string_view key, std::u16string_view value) {
  CheckNames(appName, section, key);
  unique_hkey created;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKeyPath(appName, section).c_str(), 0,
                                nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                created.put(), nullptr);
  if (status != ERROR_SUCCESS) throw StoreError(status, u"設定を書き込めません。");

  const std::wstring name = Wide(key);
  const std::wstring text = Wide(value);
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(created.get(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  if (status != ERROR_SUCCESS) throw StoreError(status, u"設定を書き込めません。");
}

}  // namespace fennrow::platform::win32
