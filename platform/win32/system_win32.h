#pragma once
// The Windows implementations of the platform services, over the Win32 API:
// MultiByteToWideChar/WideCharToMultiByte with code page 932, the kernel's
// GetPrivateProfileStringA/WritePrivateProfileStringA, GetUserNameA and
// MessageBoxW. InstallSystemServices() (platform/services.h) installs them.

#include "platform/code_page_932.h"
#include "platform/message_box.h"
#include "platform/profile_files.h"
#include "platform/system_folders.h"
#include "platform/user_account.h"

namespace fennrow::platform::win32 {

class Win32CodePage932 final : public CodePage932 {
 public:
  std::string FromUnicode(std::u16string_view text) const override;
  std::u16string ToUnicode(std::string_view bytes) const override;
};

class Win32ProfileFiles final : public ProfileFiles {
 public:
  uint32_t GetString(const std::string& section, const std::string& key,
                     const std::string& default_value, std::span<char> buffer,
                     const std::string& file) override;
  bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                   const std::string& file) override;
  uint32_t LastError() const override { return last_error_; }

 private:
  uint32_t last_error_ = 0;
};

class Win32UserAccount final : public UserAccount {
 public:
  bool GetName(std::span<char> buffer) override;
};

// A modal box owned by the thread's active window, captioned "Fennrow".
class Win32MessageBox final : public MessageBoxService {
 public:
  MessageResult Show(std::u16string_view text, MessageIcon icon,
                     MessageButtons buttons) override;
};

// The Windows directory, as GetWindowsDirectoryW names it.
class Win32SystemFolders final : public SystemFolders {
 public:
  std::u16string WindowsFolder() override;
};

}  // namespace fennrow::platform::win32
