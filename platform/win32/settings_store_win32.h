#pragma once
// The per-user settings store in the current user's registry, where the
// Visual Basic run time keeps GetSetting/SaveSetting values:
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<app>\<section>,
// one REG_SZ value per key. InstallSystemServices() installs it.

#include "platform/settings_store.h"

namespace fennrow::platform::win32 {

class Win32SettingsStore final : public SettingsStore {
 public:
  std::u16string GetSetting(std::u16string_view appName, std::u16string_view section,
                            std::u16string_view key, std::u16string_view defaultValue) override;
  void SaveSetting(std::u16string_view appName, std::u16string_view section,
                   std::u16string_view key, std::u16string_view value) override;
};

// The key below HKEY_CURRENT_USER that holds the values of one section.
std::wstring SettingsKeyPath(std::u16string_view appName, std::u16string_view section);

}  // namespace fennrow::platform::win32
