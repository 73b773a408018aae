// The mail header parser takes any bytes; where a field's fast path gives
// a result, GMime's reading of the same field gives the same one. Every
// value is also read as a Message-ID.

#include "headers/field_readers.h"
#include "headers/header_parser.h"
#include "tests/fuzz/fuzz.h"

namespace headers = fennrow::headers;

// Input: one selector byte, then the bytes. The selector's low two bits
// choose what is read: a whole header block, or one field's value.
FENNROW_FUZZ_TARGET(headers) {
  static headers::HeaderParser parser;
  static headers::FieldDecoder decoder;
  if (size == 0) return;
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  // A field's value reaches the field readers unfolded, and a header block
  // holding a NUL is no mail: such values are read only as whole blocks.
  const bool asField = raw.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
  switch (asField ? data[0] & 3 : 0) {
    case 0: {
      parser.Parse(raw);
      std::u16string texts;
      std::string ids;
      parser.ParseInto(raw, texts, ids);
      break;
    }
    case 1:
      if (const auto fast = headers::FastSubject(raw, decoder)) {
        FENNROW_FUZZ_CHECK(*fast == headers::LibrarySubject(raw, decoder));
      }
      parser.Subject(raw);
      break;
    case 2:
      if (const auto fast = headers::FastSenderName(raw, decoder)) {
        FENNROW_FUZZ_CHECK(*fast == headers::LibrarySenderName(raw, decoder));
      }
      parser.SenderName(raw);
      break;
    case 3:
      if (const auto fast = headers::FastDate(raw)) {
        FENNROW_FUZZ_CHECK(fast == headers::LibraryDate(raw));
      }
      parser.Date(raw);
      break;
  }
  // Any value may be a Message-ID's.
  if (asField) {
    if (const auto fast = headers::FastMessageId(raw)) FENNROW_FUZZ_CHECK(*fast == headers::LibraryMessageId(raw));
  }
}
