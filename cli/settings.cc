#include "cli/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/text.h"
#include "options/comparison_options.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_reason.h"

namespace fennrow::cli {

std::string DefaultSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/fennrow/Fennrow.ini";
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] ? home : "";
  if (base.empty()) {
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir) base = account->pw_dir;
  }
  if (base.empty()) return {};
  return base + "/.config/fennrow/Fennrow.ini";
}

options::ComparisonOptions ReadSettings(const std::string& path, bool mustExist) {
  options::ComparisonOptions options;
  if (path.empty()) return options;
  const platform::posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !mustExist) return options;
    throw SettingsError("cannot read settings file " + path + ": " + platform::posix::SystemReason("open", errno));
  }
  // The profile functions take the file name in the ANSI code page, which
  // cannot spell every Linux file name; the open descriptor's name can.
  const std::string name = "/dev/fd/" + std::to_string(fd.get());
  try {
    options::LoadComparisonOptions(FromUtf8(name), options.SDT, options.RDT);
  } catch (const RuntimeError& error) {
    throw SettingsError("settings file " + path + ": a value of SDT or RDT in section [Fennrow] is neither "
                        "True, False nor a number (" + ToUtf8(error.Description()) + "(" +
                        std::to_string(error.Number()) + "))");
  }
  return options;
}

}  // namespace fennrow::cli
