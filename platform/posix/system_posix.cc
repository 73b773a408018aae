/*
 * Answers the platform's service interfaces with POSIX calls and installs one instance of each.
 * System strings arrive as UTF-8 and go through UTF-16; the account name goes on to code page 932
 * bytes. The services keep no copy of the code page, only a reference to it, so it has to exist
 * before them and outlive them.
 */
#include "platform/posix/system_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/code_page_932_posix.h"
#include "platform/posix/profile_files_posix.h"
#include "platform/posix/utf8.h"

namespace fennrow::platform {

namespace posix {

bool PosixUserAccount::GetName(std::span<char> buffer) {
  try {
    // sysconf gives -1 when the system names no limit, hence the fallback size; it is only a first
    // guess, as ERANGE doubles the buffer below.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE) {
      scratch.resize(scratch.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return false;
    const std::string name = code_page_.FromUnicode(Utf8ToUtf16(found->pw_name));
    // The NUL needs a byte too: a name of 8 bytes fails in a buffer of 8 and fits in one of 9. On
    // failure the buffer stays untouched.
    if (name.size() + 1 > buffer.size()) return false;
    std::copy(name.begin(), name.end(), buffer.begin());
    buffer[name.size()] = '\0';
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

MessageResult StreamMessageBox::Show(std::u16string_view text, MessageIcon, MessageButtons) {
  std::string line = Utf16ToUtf8(kApplicationTitle);
  line += ": ";
  line += Utf16ToUtf8(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  return MessageResult::kOk;
}

std::u16string PosixSystemFolders::WindowsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value falls through to the home folder.
  if (xdg != nullptr && xdg[0] == '/') return Utf8ToUtf16(std::string(xdg) + "/fennrow");
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr) home = variable;
  if (home.empty()) {
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
      home = account->pw_dir;
    }
  }
  if (home.empty()) {
    throw RuntimeError(errors::kInvalidCall, u"設定ファイルのフォルダがわかりません。");
  }
  return Utf8ToUtf16(home + "/.config/fennrow");
}

}  // namespace posix

// Static storage keeps the objects alive after the return, since Install receives only their
// addresses. code_page comes first because two constructors below bind to it.
void InstallSystemServices() {
  static posix::IconvCodePage932 code_page;
  static posix::PosixProfileFiles profile_files(code_page);
  static posix::PosixUserAccount user_account(code_page);
  static posix::StreamMessageBox message_box(stderr);
  static posix::PosixSystemFolders system_folders;
  Install<CodePage932>(&code_page);
  Install<ProfileFiles>(&profile_files);
  Install<UserAccount>(&user_account);
  Install<MessageBoxService>(&message_box);
  Install<SystemFolders>(&system_folders);
}

}  // namespace fennrow::platform
