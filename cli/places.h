#pragma once
// Where a folder or a mail item of any store is, as the listings and the
// busy line name it: a message file of a Maildir store, FILE:OFFSET of an
// mbox store, or a message of an IMAP account by its URL relative to the
// account (RFC 5092).

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"

namespace fennrow::cli {

// A message of an IMAP account, besides its URL.
struct ImapMessage {
  std::string mailbox;  // in UTF-8, as people read it
  uint32_t uidValidity = 0, uid = 0;
  // MAILBOX;UIDVALIDITY=N/;UID=N with the mailbox in UTF-8: the URL as the
  // text listing shows it.
  std::string shown;
};

struct Place {
  // Maildir: absolute, the message file, and the maildir. mbox: absolute,
  // FILE:OFFSET, and the mbox. IMAP: MAILBOX;UIDVALIDITY=N/;UID=N relative
  // to the account, the mailbox as the server names it (modified UTF-7)
  // and percent-encoded, and that mailbox alone.
  std::string path;
  std::string folder;
  std::optional<ImapMessage> imap;  // IMAP only
};

// nullopt for an object of a host without places (the tests').
std::optional<Place> PlaceOf(const host::MailItem& mail);
std::optional<std::string> FolderPathOf(const host::MAPIFolder& folder);
// The mailbox of an IMAP folder in UTF-8, as the busy line shows it;
// nullopt for a folder of another host.
std::optional<std::string> MailboxNameOf(const host::MAPIFolder& folder);

// Whether `operand` names an mbox: a regular file, or a directory that is
// no maildir but holds mbox folders.
bool IsMboxOperand(const std::string& operand);

// "FILE:OFFSET", the place of the message at byte `offset` of an mbox.
std::string MboxPlace(const std::string& file, uint64_t offset);
// The place of the message `uid` of `mailbox` (as the server names it),
// whose UIDVALIDITY is `uidValidity`.
Place ImapPlace(const std::string& mailbox, uint32_t uidValidity, uint32_t uid);

}  // namespace fennrow::cli
