#include "cli/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/text.h"
#include "options/comparison_options.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/system_reason.h"
#include "util/convert.h"
#include "util/modSPF.h"
#include "util/variant.h"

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

namespace {

// Calls `read` with a name of the settings file at `path` that the profile
// functions can open; not at all for a missing file that need not exist.
// Throws SettingsError for a file that cannot be opened.
template <typename Read>
void WithSettingsFile(const std::string& path, bool mustExist, const Read& read) {
  if (path.empty()) return;
  const platform::posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !mustExist) return;
    throw SettingsError("cannot read settings file " + path + ": " + platform::posix::SystemReason("open", errno));
  }
  // The profile functions take the file name in the ANSI code page, which
  // cannot spell every Linux file name; the open descriptor's name can.
  read(FromUtf8("/dev/fd/" + std::to_string(fd.get())));
}

}  // namespace

options::ComparisonOptions ReadSettings(const std::string& path, bool mustExist) {
  options::ComparisonOptions options;
  WithSettingsFile(path, mustExist, [&](const std::u16string& name) {
    try {
      options::LoadComparisonOptions(name, options.SDT, options.RDT);
    } catch (const RuntimeError& error) {
      throw SettingsError("settings file " + path + ": a value of SDT or RDT in section [Fennrow] is neither "
                          "True, False nor a number (" + ToUtf8(error.Description()) + "(" +
                          std::to_string(error.Number()) + "))");
    }
  });
  return options;
}

MatchSettings ReadMatchSettings(const std::string& path, bool mustExist) {
  MatchSettings settings;
  WithSettingsFile(path, mustExist, [&](const std::u16string& name) {
    const auto value = [&](const char16_t* key) {
      return ToUtf8(modSPF::dfGetPrivateProfileString(Variant(u"Fennrow"), Variant(key), Variant(u""), Variant(name)));
    };
    const auto bad = [&](const char* key, const std::string& text, const char* allowed) {
      return SettingsError("settings file " + path + ": " + key + "=" + text + " in section [Fennrow] is " + allowed);
    };
    if (const std::string match = value(u"Match"); match == "keys") {
      settings.match = dedup::MatchMode::Keys;
    } else if (match == "message-id") {
      settings.match = dedup::MatchMode::MessageId;
    } else if (!match.empty()) {
      throw bad("Match", match, "neither keys nor message-id");
    }
    if (const std::string keep = value(u"Keep"); keep == "oldest") {
      settings.keep = dedup::KeepRule::Oldest;
    } else if (keep == "newest") {
      settings.keep = dedup::KeepRule::Newest;
    } else if (!keep.empty()) {
      throw bad("Keep", keep, "neither oldest nor newest");
    }
    if (const std::string across = value(u"AcrossFolders"); !across.empty()) {
      try {
        settings.acrossFolders = ToBoolean(Variant(FromUtf8(across)));
      } catch (const RuntimeError&) {
        throw bad("AcrossFolders", across, "neither True, False nor a number");
      }
    }
  });
  return settings;
}

std::optional<std::string> ReadOAuth2Command(const std::string& path, bool mustExist, const imap::Account& account) {
  std::optional<std::string> command;
  WithSettingsFile(path, mustExist, [&](const std::u16string& name) {
    const platform::ini::Loaded loaded = platform::ini::LoadFile(ToUtf8(name));
    if (loaded.error != 0) throw SettingsError("cannot read settings file " + path);
    const std::string full = account.Address();
    const uint16_t schemePort = account.implicitTls ? 993 : 143;
    const std::string sections[] = {full, full.substr(0, full.rfind(':'))};
    for (size_t i = 0; i < (account.port == schemePort ? 2u : 1u) && !command; ++i) {
      const std::optional<std::string_view> value = platform::ini::Lookup(loaded.content, sections[i], "OAuth2Command");
      if (value && !value->empty()) command = std::string(*value);
    }
  });
  return command;
}

}  // namespace fennrow::cli
