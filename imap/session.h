#pragma once
// One IMAP connection, on libetpan: connecting (implicit TLS, STARTTLS or,
// to a loopback address on request, plain text), checking the server's
// certificate, logging in, and the few commands the store needs. libetpan
// writes the commands and parses the responses; this class turns them into
// plain values and its failures into RuntimeError.
//
// Every command is sent only after the previous one has been answered,
// except that FETCH and the move commands each cover many messages.
// Messages are named by UID only. Mailbox names, the user name and the
// password go out as libetpan writes them, as atoms or quoted strings: one
// that a quoted string cannot carry (a CR, LF or NUL; in a mailbox name
// also any byte above 127, since names go in modified UTF-7) is refused,
// and nothing is sent, so that no text from a journal or the command line
// can end a command and start another.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/account.h"
#include "platform/unique_object.h"
#include "util/error.h"

struct mailimap;
struct mailimap_set;

namespace fennrow::imap {

struct ConnectOptions {
  Account account;
  // PEM file of the certificate authorities to trust instead of the
  // system's; empty: the system store.
  std::string caFile;
  // imap:// without STARTTLS; accepted only for a host that resolves to
  // loopback addresses only.
  bool allowPlaintext = false;
  // Asked once, after the server's certificate has been checked and before
  // LOGIN; never stored by the session.
  std::function<std::string()> password;
  // When set, asked instead of `password`, as late, for an OAuth 2.0
  // access token that signs in with AUTHENTICATE OAUTHBEARER where the
  // server offers it, else XOAUTH2 (session_oauth2.cc).
  std::function<std::string()> accessToken;
  // Seconds without an answer after which the connection counts as lost.
  int timeoutSeconds = 120;
};

struct MailboxInfo {
  std::string name;        // as the server spells it (modified UTF-7)
  char delimiter = 0;      // 0: a flat name
  bool selectable = true;  // neither \Noselect nor \NonExistent
  bool trash = false;      // \Trash special use
  bool junk = false;       // \Junk
  // \All or \Flagged: a view of other mailboxes' messages.
  bool view = false;
};

// The prefixes of the account's namespaces (RFC 2342), as NAMESPACE gives
// them ("" and "INBOX." are personal ones; "shared/" another's).
struct Namespaces {
  std::vector<std::string> personal, others;
};

struct Selection {
  uint32_t uidValidity = 0;
  uint32_t uidNext = 0;
  uint32_t exists = 0;
};

// What one UID FETCH gives of a message.
struct FetchedMessage {
  uint32_t uid = 0;
  uint32_t size = 0;           // RFC822.SIZE
  int64_t internalDate = 0;    // seconds since 1970 UTC, whole seconds
  // The Date:, Subject: and From: fields, and the Message-ID: where it
  // was asked for, as the server sent them.
  std::string_view header;
};

// What UID FETCH (UID BODY.PEEK[TEXT]) gives of a message: `text` is the
// whole body after the header, as the server sent it, when `hasText`; a
// response without it (NIL, a part of it, another section) has none.
struct FetchedText {
  uint32_t uid = 0;
  bool hasText = false;
  std::string_view text;
};

// Where COPY or MOVE put messages: trashUids[i] is the new UID of uids[i],
// 0 when the server did not say (no COPYUID).
struct CopyResult {
  uint32_t uidValidity = 0;
  std::vector<uint32_t> uids;
  std::vector<uint32_t> trashUids;
};

class Session {
 public:
  // Connects, checks the certificate, logs in (or signs in with an access
  // token) and reads the capabilities. Throws RuntimeError naming the
  // server and what failed; the password or token is never part of any
  // message.
  static std::unique_ptr<Session> Open(const ConnectOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& ServerName() const { return server_; }
  bool Has(std::string_view capability) const;
  // True once a command found the connection gone; every later command
  // throws without trying. A connection that ends at any byte of a
  // response ends the read at once, as a lost connection.
  bool Lost() const { return lost_; }

  std::vector<MailboxInfo> List();
  // NAMESPACE; without the capability, one personal namespace "".
  Namespaces ListNamespaces();
  void Create(const std::string& mailbox);
  // SELECT, or EXAMINE when `readOnly`.
  Selection Select(const std::string& mailbox, bool readOnly);
  const std::string& Selected() const { return selected_; }

  // UID FETCH <uids> (UID INTERNALDATE RFC822.SIZE
  // BODY.PEEK[HEADER.FIELDS (DATE SUBJECT FROM)]) as one command; `each` is
  // called for every message as its response is read. Empty `uids`: 1:*.
  void FetchHeaders(const std::vector<uint32_t>& uids, const std::function<void(const FetchedMessage&)>& each);
  // The same for the UIDs first:last (last 0: first:*); `messageIds`:
  // HEADER.FIELDS (DATE SUBJECT FROM MESSAGE-ID).
  void FetchHeaderRange(uint32_t first, uint32_t last, const std::function<void(const FetchedMessage&)>& each,
                        bool messageIds = false);
  // UID FETCH <uids> (UID BODY.PEEK[TEXT]) as one command, which marks
  // nothing \Seen; `each` is called for every message the server answered
  // with a UID, those of `uids` or not, once per response.
  void FetchTexts(const std::vector<uint32_t>& uids, const std::function<void(const FetchedText&)>& each);
  // UID FETCH <uids> (UID): which of them are still in the selected mailbox.
  std::vector<uint32_t> PresentUids(const std::vector<uint32_t>& uids);

  CopyResult Move(const std::vector<uint32_t>& uids, const std::string& target);
  CopyResult Copy(const std::vector<uint32_t>& uids, const std::string& target);
  // UID STORE <uids> +FLAGS.SILENT (\Deleted), or -FLAGS.SILENT.
  void SetDeleted(const std::vector<uint32_t>& uids, bool deleted);
  // UID EXPUNGE <uids>: only these, never the mailbox's other \Deleted ones.
  void ExpungeUids(const std::vector<uint32_t>& uids);

  void Logout();

 private:
  // mailimap_free, for the owner of the connection; libetpan's headers
  // stay out of this one.
  static void FreeConnection(mailimap* imap) noexcept;
  using Connection = platform::UniqueObject<mailimap*, &Session::FreeConnection>;

  Session(Connection imap, std::string server);
  [[noreturn]] void Fail(int code, const std::string& command);
  void Check(int code, const std::string& command);
  void ReadCapabilities();
  // AUTHENTICATE with the token of options.accessToken (session_oauth2.cc).
  void SignInWithToken(const ConnectOptions& options);
  // Throws, naming `command`, for a mailbox name that no IMAP command can
  // carry as a quoted string; nothing is sent then.
  void CheckMailbox(const std::string& mailbox, const std::string& command) const;
  void FetchHeaderSet(mailimap_set* set, const std::function<void(const FetchedMessage&)>& each, bool messageIds);
  // UID MOVE or UID COPY, with what COPYUID says.
  CopyResult Transfer(const std::vector<uint32_t>& uids, const std::string& target, const char* command,
                      int (*send)(mailimap*, mailimap_set*, const char*, uint32_t*, mailimap_set**, mailimap_set**));

  Connection imap_;
  std::string server_;
  std::string selected_;
  std::vector<std::string> capabilities_;
  bool lost_ = false;
};

// "1:3,7,9:10": `uids` (sorted or not) as a UID set.
std::string UidSetText(std::vector<uint32_t> uids);

}  // namespace fennrow::imap
