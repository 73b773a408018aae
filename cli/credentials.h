#pragma once
// The password of an IMAP account: from the user's ~/.netrc, or from a
// command of the user's own (--password-command), never from the command
// line. The password is handed to the login and to nothing else: never
// logged, never shown, never stored.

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

// The password of the first "machine HOST" entry with "login USER" (or no
// login), else of the "default" entry. Refuses a file that others may read
// or write, or that belongs to another user, as ftp and curl do. Throws
// CredentialError.
std::string NetrcPassword(const std::string& path, const std::string& host, const std::string& user);

// Runs `command` with /bin/sh -c, as the user wrote it, and takes the first
// line of its standard output. Its standard error goes to ours; a command
// that fails or prints nothing is an error. Throws CredentialError.
std::string CommandPassword(const std::string& command);

}  // namespace fennrow::cli
