#pragma once
// A per-user settings store in memory that can be told to refuse reads or
// writes, for tests of code that keeps settings. Install it with
// fennrow::platform::ScopedInstall<SettingsStore>.

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/settings_store.h"
#include "util/error.h"

namespace fennrow::testing {

class MemorySettingsStore final : public platform::SettingsStore {
 public:
  using Address = std::tuple<std::u16string, std::u16string, std::u16string>;

  std::u16string GetSetting(std::u16string_view appName, std::u16string_view section,
                            std::u16string_view key, std::u16string_view defaultValue) override {
    ++reads;
    if (readFailure) throw *readFailure;
    auto found = values.find(At(appName, section, key));
    return found == values.end() ? std::u16string(defaultValue) : found->second;
  }

  void SaveSetting(std::u16string_view appName, std::u16string_view section,
                   std::u16string_view key, std::u16string_view value) override {
    ++writes;
    if (writeFailure) throw *writeFailure;
    values[At(appName, section, key)] = std::u16string(value);
  }

  static Address At(std::u16string_view appName, std::u16string_view section,
                    std::u16string_view key) {
    return {std::u16string(appName), std::u16string(section), std::u16string(key)};
  }

  // What is stored; tests may fill it before the code under test runs.
  std::map<Address, std::u16string> values;
  // When set, every read or write raises this error and changes nothing.
  std::optional<RuntimeError> readFailure;
  std::optional<RuntimeError> writeFailure;
  int reads = 0;
  int writes = 0;
};

}  // namespace fennrow::testing
