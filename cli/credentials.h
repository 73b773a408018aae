#pragma once
// The password of an IMAP account: from the user's ~/.netrc, or from a
// command of the user's own (--password-command), never from the command
// line; or instead an OAuth 2.0 access token that a command of the user's
// prints (--oauth2-command). Either is handed to the sign-in and to
// nothing else: never logged, never shown, never stored.

#include <chrono>
#include <cstddef>
#include <string>

#include "cli/exit_status.h"

namespace fennrow::cli {

// A password that cannot be had. what() says why, without the password.
class CredentialError : public Failure {
 public:
  explicit CredentialError(const std::string& message) : Failure(kUsage, message) {}
};

// $HOME/.netrc (the account's home directory when HOME is unset).
std::string DefaultNetrcPath();

// The largest netrc file read.
inline constexpr size_t kMaxNetrcSize = 1 << 20;

// The password of the first "machine HOST" entry with "login USER" (or no
// login), else of the "default" entry. Refuses a file that others may read
// or write, or that belongs to another user, as ftp and curl do, and one
// that is no regular file or is larger than kMaxNetrcSize; all of that is
// checked on the descriptor opened, and the open never waits (a FIFO).
// Throws CredentialError.
std::string NetrcPassword(const std::string& path, const std::string& host, const std::string& user);

// The longest first line a password command may print: the length of
// command line that IMAP servers are advised to accept, of which LOGIN is
// one.
inline constexpr size_t kMaxPasswordLine = 8192;
// How long a password command may take, with time for the user to unlock
// a password manager at its prompt.
inline constexpr std::chrono::milliseconds kPasswordCommandTimeLimit = std::chrono::minutes(2);

// Runs `command` with /bin/sh -c, as the user wrote it, and takes the first
// line of its standard output; the lines after it are read and dropped.
// Its standard error goes to ours. The command is done when it exits: what
// it left running in the background may hold its output open without
// being waited for. A command that fails, prints nothing, prints more than
// kMaxPasswordLine bytes before its first line break, or does not finish
// within `timeLimit` (it is then killed) is an error. Throws
// CredentialError.
std::string CommandPassword(const std::string& command,
                            std::chrono::milliseconds timeLimit = kPasswordCommandTimeLimit);

// The same for an OAuth 2.0 access token (a token helper's command), with
// the same limits; its messages speak of the OAuth 2.0 command and an
// access token.
std::string CommandAccessToken(const std::string& command,
                               std::chrono::milliseconds timeLimit = kPasswordCommandTimeLimit);

}  // namespace fennrow::cli
