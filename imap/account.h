#pragma once
// An IMAP account as the command line names it:
//   imaps://USER@HOST[:PORT]/MAILBOX   TLS from the first byte (port 993)
//   imap://USER@HOST[:PORT]/MAILBOX    STARTTLS (port 143)
//   imaps://USER@HOST[:PORT]/          the whole account
// USER and MAILBOX may be percent-encoded (alice%40example.org); without
// the slash MAILBOX is INBOX. HOST may be an IPv6 address in brackets. A
// password
// in the address is refused: it would be visible to every user of the
// machine in the process list.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace fennrow::imap {

struct Account {
  bool implicitTls = true;
  std::string user;
  std::string host;  // without brackets
  uint16_t port = 993;
  std::string mailbox = "INBOX";  // empty: the whole account

  // "imaps://alice@mail.example.org:993", without the mailbox; for
  // messages and the journal (it holds no secret).
  std::string Address() const;
};

// True for a word that starts with imap:// or imaps://.
bool IsAccountAddress(std::string_view text);

// Throws RuntimeError saying what is wrong with the address.
Account ParseAccountAddress(std::string_view text);

// True when every address `host` resolves to is a loopback address
// (127.0.0.0/8, ::1); false when it cannot be resolved.
bool ResolvesToLoopbackOnly(const std::string& host);

}  // namespace fennrow::imap
