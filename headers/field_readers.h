#pragma once
// The readers of one field each that HeaderParser is made of: for headers/
// itself, its tests and its fuzzer. The stores use header_parser.h.
//
// `raw` is a field's value as the file has it, unfolded. Each field is
// first read in its common form by a fast path, which gives nothing for
// any other form; that is left to GMime in the Library reading:
// - a subject of text and well-formed encoded-words in charsets iconv
//   knows (FastSubject, below);
// - a sender "address", "<address>", "Name <address>" or
//   "\"Name\" <address>" with a plain name and a dot-atom address
//   (FastSenderName, address.h);
// - a date "[Day, ]D Mon YYYY HH:MM[:SS] +HHMM [(comment)]" from 1970 on
//   (FastDate and ObsoleteDate, date.h);
// - a Message-ID "<local@domain>" of dot-atoms (FastMessageId and
//   LibraryMessageId, message_id.h).
// Where a fast path gives a result, the Library reading gives the same (the
// tests compare them on generated fields, the fuzzer on any bytes). GMime
// takes process-wide locks for its charset converters, address objects and
// time zones, so that it does not get faster on more threads; most fields
// never need it. None of these throws for any content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "headers/address.h"
#include "headers/date.h"
#include "headers/field_decoder.h"
#include "headers/message_id.h"

namespace fennrow::headers {

// The common forms of a subject, appended to `out`; false, with `out` as
// it was, for the others.
bool AppendFastSubject(std::string_view raw, FieldDecoder& decoder, std::u16string& out);
// The same as a text of its own.
std::optional<std::u16string> FastSubject(std::string_view raw, FieldDecoder& decoder);

// GMime's readings, which HeaderParser falls back on.
std::u16string LibrarySubject(std::string_view raw, FieldDecoder& decoder);
std::u16string LibrarySenderName(std::string_view raw, FieldDecoder& decoder);
// Seconds since 1970 UTC; nullopt for a date GMime cannot read or one
// outside 0100-01-01 to 9999-12-31.
std::optional<int64_t> LibraryDate(std::string_view raw);

}  // namespace fennrow::headers
