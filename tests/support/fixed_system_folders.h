#pragma once
// A Windows folder of the test's choosing, or one that cannot be told.
// Install it with platform::ScopedInstall<platform::SystemFolders>.

#include <optional>
#include <string>

#include "platform/system_folders.h"
#include "util/error.h"

namespace fennrow::testing {

class FixedSystemFolders final : public platform::SystemFolders {
 public:
  std::u16string windowsFolder;
  // When set, WindowsFolder raises it.
  std::optional<RuntimeError> failure;

  std::u16string WindowsFolder() override {
    if (failure) throw *failure;
    return windowsFolder;
  }
};

}  // namespace fennrow::testing
