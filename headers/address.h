#pragma once
// The grammar of the From: field: a mailbox's address and display name, as
// far as it is read without GMime (the fast path of field_readers.h), and
// what a mail reader shows for a field GMime reads otherwise than it is
// spelled.

#include <optional>
#include <string>
#include <string_view>

namespace fennrow::headers {

class FieldDecoder;

// The display name of a sender in one of the common forms, else its
// address, appended to `out`; false, with `out` as it was, for the others.
bool AppendFastSenderName(std::string_view raw, FieldDecoder& decoder, std::u16string& out);
// The same as a text of its own.
std::optional<std::u16string> FastSenderName(std::string_view raw, FieldDecoder& decoder);

// Whether `s` is "local@domain" with both parts dot-atoms.
bool IsPlainAddress(std::string_view s);

// The address of a mailbox without a name, as the field `utf8` spells it,
// where GMime read `address`. A field of one mailbox (`alone`) whose
// address is plain gives it as it stands: GMime would read an encoded-word
// there, which is none inside an address.
std::string AddressAsWritten(std::string_view utf8, const char* address, bool alone);

// What a mail reader shows for a From: that names no mailbox it can
// read: the display phrase before the first '<', decoded and without
// its quotes, else the whole field as it stands.
std::string ShownSender(std::string_view utf8, FieldDecoder& decoder);

}  // namespace fennrow::headers
