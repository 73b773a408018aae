#pragma once
// The per-user settings store: texts addressed by application name, section
// and key, kept from one run of the host to the next for the user who runs
// it. On Windows it is the registry below
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<app>\<section>.

#include <string>
#include <string_view>

#include "platform/services.h"

namespace fennrow::platform {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The text stored under `key`, or `defaultValue` when nothing is stored
  // there (no such application, section or key, or a value that is no
  // text). Throws fennrow::RuntimeError when the store cannot be read.
  virtual std::u16string GetSetting(std::u16string_view appName, std::u16string_view section,
                                    std::u16string_view key, std::u16string_view defaultValue) = 0;

  // Stores `value` under `key`, creating the application and the section as
  // needed and replacing what was stored. Throws fennrow::RuntimeError when
  // the store refuses the write; what was stored then stays.
  virtual void SaveSetting(std::u16string_view appName, std::u16string_view section,
                           std::u16string_view key, std::u16string_view value) = 0;
};

}  // namespace fennrow::platform
