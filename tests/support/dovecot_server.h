#pragma once
// Dovecot's IMAP server for the tests and the benchmark: started on free
// loopback ports over a maildir the caller builds, with a TLS certificate
// made for it, and stopped by the destructor. As root it runs as "nobody";
// it never listens on anything but 127.0.0.1. It uses a configuration of
// its own and no system service, so an installed dovecot service neither
// helps nor gets in the way.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fennrow::testing {

struct DovecotOptions {
  // Capabilities offered after login; false drops them from the list.
  bool move = true;
  bool uidplus = true;
  // false: no TLS at all (ssl = no), so imap:// offers no STARTTLS.
  bool tls = true;
  // The mailbox with the \Trash special use ("" for none).
  std::string specialTrash = "Trash";
  // The mailbox with the \Junk special use ("" for none).
  std::string specialJunk;
  // A second namespace "Virtual/" (Dovecot's virtual plugin) holding
  // "Virtual/All", a \All view of every message of the account.
  bool virtualAll = false;
  // The user's password.
  std::string password = "correct horse";
  // OAuth 2.0 sign-in besides the password: the introspection URL that
  // Dovecot's oauth2 passdb asks about each token (a TokenEndpoint's);
  // empty for none. `oauthbearer` false offers XOAUTH2 only.
  std::string oauth2Introspection;
  bool oauthbearer = true;
  // false: SASL-IR is not offered, so a client waits for "+" before its
  // initial response.
  bool saslIr = true;
  // The ports, for a server that takes over from an earlier one; 0: free
  // ones.
  uint16_t imapsPort = 0, imapPort = 0;
};

class DovecotServer {
 public:
  // Serves the Maildir++ store at `maildir` (created when missing) to the
  // user "alice". `work` holds the configuration, certificate and logs.
  DovecotServer(const std::filesystem::path& work, const std::filesystem::path& maildir,
                const DovecotOptions& options = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // True when Dovecot's IMAP server is installed.
  static bool Installed();

  uint16_t ImapsPort() const { return imapsPort_; }
  uint16_t ImapPort() const { return imapPort_; }
  // imaps://alice@127.0.0.1:PORT/ + mailbox.
  std::string Address(const std::string& mailbox = "INBOX") const;
  // The certificate the server presents (self-signed, for 127.0.0.1 and
  // localhost), to pass as --ca-file.
  std::filesystem::path CaFile() const { return work_ / "cert.pem"; }
  const std::filesystem::path& Maildir() const { return maildir_; }
  // A HOME holding a .netrc with the user's password (mode 0600).
  std::filesystem::path Home() const { return work_ / "home"; }

  // Ends every IMAP session of the server at once (SIGKILL to its imap
  // processes), as a dropped connection does. Returns how many there were.
  int CutConnections();
  // Gives the files back to the caller's account and stops the server.
  void Stop();
  std::string Log() const;
  // How many messages' headers the server has sent, over every session
  // that has ended (as its log says at the end of each).
  uint64_t HeadersFetched() const;
  // How many messages' bodies, the same way.
  uint64_t BodiesFetched() const;

 private:
  // The sum of the numbers after `key` in the log's logout lines.
  uint64_t Counted(const std::string& key) const;

  std::filesystem::path work_, maildir_;
  uint16_t imapsPort_ = 0, imapPort_ = 0;
  pid_t master_ = -1;
};

// Makes every file below `root` belong to the account the server runs as
// (after the test has written into the served maildir).
void HandToServer(const std::filesystem::path& root);

}  // namespace fennrow::testing
