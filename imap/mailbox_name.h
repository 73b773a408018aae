#pragma once
// Mailbox names as users read them and as IMAP URLs (RFC 5092) spell
// them. A server names its mailboxes in modified UTF-7 (RFC 3501, 5.1.3):
// printable ASCII stands for itself, "&-" for "&", and "&...-" holds
// UTF-16 in a base64 whose 63rd digit is "," instead of "/". The names
// come from the server and are checked here, where they are read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennrow::imap {

// `name` in UTF-8; nullopt when it is no well-formed modified UTF-7: a
// byte outside printable ASCII, an unclosed or empty shift, base64 left
// over or not padded with zero bits, an unpaired surrogate, printable
// ASCII written in base64.
// Example: DecodeMailboxName("&ZeVnLIqe-") is "日本語".
std::optional<std::string> DecodeMailboxName(std::string_view name);

// `name` as a mailbox of an IMAP URL's path (RFC 5092 enc-mailbox): every
// byte but letters, digits and -._~!$'()*+,&=:@/ percent-encoded, so a
// space, "%", ";", "?" and "#" never stand raw.
std::string UrlMailbox(std::string_view name);

// `name` as users read it: decoded, or, when the server sent no
// well-formed name, as UrlMailbox spells it, so that its bytes never reach
// a terminal raw.
std::string DisplayMailbox(std::string_view name);

// A message relative to the account's URL: MAILBOX;UIDVALIDITY=N/;UID=N,
// with `mailbox` as the caller spells it (UrlMailbox for a URL,
// DisplayMailbox for people).
std::string MessageReference(std::string_view mailbox, uint32_t uidValidity, uint32_t uid);

}  // namespace fennrow::imap
