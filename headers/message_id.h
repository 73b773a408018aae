#pragma once
// The grammar of the Message-ID: field: the msg-id "<id-left@id-right>",
// read without GMime in its common form (the fast path of
// field_readers.h), by GMime otherwise.

#include <optional>
#include <string>
#include <string_view>

namespace fennrow::headers {

// The id of a Message-ID whose value is "<local@domain>" with both parts
// dot-atoms and nothing around it but blanks: the bytes between the
// angle brackets, a view into `raw`. nullopt for any other form.
std::optional<std::string_view> FastMessageId(std::string_view raw);

// GMime's reading of a Message-ID's value: the msg-id without its angle
// brackets, the blanks and comments around and inside it; empty where
// GMime finds none. GMime is lenient: it takes an id without brackets as
// it stands, and ends one at a blank or a second '@' ("<a@b c>" reads
// "a@b").
std::string LibraryMessageId(std::string_view raw);

}  // namespace fennrow::headers
