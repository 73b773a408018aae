#pragma once
// The Linux implementations of the user name and the message box.
// InstallSystemServices() (platform/services.h) installs them with the code
// page and the initialization files.

#include <cstdio>

#include "platform/code_page_932.h"
#include "platform/message_box.h"
#include "platform/system_folders.h"
#include "platform/user_account.h"

namespace fennrow::platform::posix {

// The account of the real user id, from the user database.
class PosixUserAccount final : public UserAccount {
 public:
  explicit PosixUserAccount(const CodePage932& code_page) : code_page_(code_page) {}
  bool GetName(std::span<char> buffer) override;

 private:
  const CodePage932& code_page_;
};

// A terminal has no boxes: the message goes to the error stream as
// "Fennrow: text" in UTF-8, and counts as dismissed with OK at once.
class StreamMessageBox final : public MessageBoxService {
 public:
  explicit StreamMessageBox(std::FILE* stream) : stream_(stream) {}
  MessageResult Show(std::u16string_view text, MessageIcon icon,
                     MessageButtons buttons) override;

 private:
  std::FILE* stream_;
};

// Linux has no Windows folder; its place is taken by the folder of
// Fennrow's settings file: $XDG_CONFIG_HOME/fennrow when that variable holds
// an absolute path, else $HOME/.config/fennrow (the account's home when
// HOME is unset or empty). The folder need not exist.
class PosixSystemFolders final : public SystemFolders {
 public:
  std::u16string WindowsFolder() override;
};

}  // namespace fennrow::platform::posix
