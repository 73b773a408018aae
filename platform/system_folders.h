#pragma once
// The folders the platform names for the system: for now the one folder
// the core asks for, where its settings file lives.

#include <string>

#include "platform/services.h"

namespace fennrow::platform {

class SystemFolders {
 public:
  virtual ~SystemFolders() = default;

  // The Windows folder, without a trailing separator as a rule (callers
  // complete it with modModule::dfCompleteFolder). On Windows that is the
  // Windows directory (GetWindowsDirectoryW: C:\WINDOWS); on Linux, where
  // there is none, the folder that holds Fennrow's settings file
  // ($XDG_CONFIG_HOME/fennrow, else ~/.config/fennrow). Throws
  // fennrow::RuntimeError when the platform cannot tell.
  virtual std::u16string WindowsFolder() = 0;
};

}  // namespace fennrow::platform
