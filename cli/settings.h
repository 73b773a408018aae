#pragma once
// Where fennrow finds its settings file, and reading the comparison
// options and the accounts' token helpers from it.

#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "dedup/copies.h"
#include "dedup/scan.h"
#include "imap/account.h"

namespace fennrow::cli {

// $XDG_CONFIG_HOME/fennrow/Fennrow.ini when that variable holds an absolute
// path, else $HOME/.config/fennrow/Fennrow.ini (the home directory of the
// account when HOME is unset). Empty when neither is known.
std::string DefaultSettingsPath();

// A settings file that cannot be used. what() names the file and why.
class SettingsError : public Failure {
 public:
  explicit SettingsError(const std::string& message) : Failure(kUsage, message) {}
};

// The comparison options from the settings file at `path`. A missing file
// gives the defaults when `mustExist` is false (the default location) and
// is an error when it is true (a file the user named). Throws SettingsError
// for a file that cannot be read and for a value of SDT or RDT that is
// neither True, False nor a number.
options::ComparisonOptions ReadSettings(const std::string& path, bool mustExist);

// The keys of the matching modes in section [Fennrow], which only the
// command line reads: Match=keys|message-id, AcrossFolders= (a flag as
// SDT's), Keep=oldest|newest. Unset where a key is missing or empty.
struct MatchSettings {
  std::optional<dedup::MatchMode> match;
  std::optional<bool> acrossFolders;
  std::optional<dedup::KeepRule> keep;
};
// Read as ReadSettings reads; throws SettingsError for any other value.
MatchSettings ReadMatchSettings(const std::string& path, bool mustExist);

// The OAuth2Command= of the account's own section, which is named by the
// account as fennrow writes it, [imaps://USER@HOST:PORT], or without
// ":PORT" where the port is the scheme's own (993 for imaps, 143 for
// imap): the command of the account's token helper. Unset when the file,
// the section or the key is missing, or the value is empty. The value is
// taken byte for byte (less one pair of quotes around it), so that a
// command is not limited to the code page of the comparison options.
std::optional<std::string> ReadOAuth2Command(const std::string& path, bool mustExist, const imap::Account& account);

}  // namespace fennrow::cli
