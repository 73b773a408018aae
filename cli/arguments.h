#pragma once
// The command line of fennrow.

#include <optional>
#include <string>
#include <vector>

#include "dedup/copies.h"

#include "cli/exit_status.h"

namespace fennrow::cli {

inline constexpr const char* kVersion = "0.93";

// A command line that cannot be run; what() says why, in one sentence.
class UsageError : public Failure {
 public:
  explicit UsageError(const std::string& message)
      : Failure(kUsage, message, "Try 'fennrow --help' for more information.") {}
};

// How --list writes its lines.
enum class ListFormat { Text, Tsv, Json };

struct Arguments {
  enum class Command { Scan, Undo, Explain, Help, Version };
  Command command = Command::Scan;
  bool subfolders = false;
  // Unset: the settings file decides.
  std::optional<bool> sentTime, receivedTime;
  std::optional<std::string> settings, trash, journal;
  bool dryRun = false;
  bool quiet = false;
  bool list = false;
  ListFormat format = ListFormat::Text;
  bool nearMisses = false;
  // The matching modes. Unset: the settings file decides (Match=, Keep=,
  // AcrossFolders=); without them, the per-folder rule.
  std::optional<dedup::MatchMode> match;
  bool ignoreBody = false;
  std::optional<bool> acrossFolders;
  std::optional<dedup::KeepRule> keep;
  // Shell patterns on folder names, in the order given.
  std::vector<std::string> protect, prefer;
  // IMAP accounts: where the password comes from, the certificate
  // authority to trust, and plain text to a loopback address.
  std::optional<std::string> caFile, passwordCommand;
  // An OAuth 2.0 token helper's command, instead of a password; unset: the
  // settings file's OAuth2Command= of the account, if any.
  std::optional<std::string> oauth2Command;
  bool allowPlaintext = false;
  // The account an undo may sign in to; a journal of any other is refused.
  std::optional<std::string> account;
  // The MAILDIR or IMAP address of a scan, the JOURNAL of an undo, FILE1 of
  // an explain.
  std::string operand;
  // FILE2 of an explain.
  std::string second;
};

// Reads argv[1..argc-1]. Options may come before or after the operand, with
// their value as the next word or after '='; "--" ends the options. The
// first word "undo" or "explain" selects that command (a maildir of that
// name is given as ./undo). Throws UsageError.
Arguments ParseArguments(int argc, const char* const* argv);

// The text of --help.
std::string UsageText();

}  // namespace fennrow::cli
