#pragma once
// The grammar of a header block: its fields, their names and folded lines,
// the empty line that ends it, an mbox postmark in front of it, and the
// tests that tell a mail file from another file.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace fennrow::headers {

// The three fields the scan reads, and the Message-ID the matching by
// Message-ID reads, as the file has them: unfolded, still encoded; the
// first of each name.
struct RawHeaderFields {
  bool isMail = false;  // as MessageHeaders::isMail
  bool hasDate = false, hasSubject = false, hasFrom = false, hasMessageId = false;
  std::string date, subject, from, messageId;
};

// The raw fields of a header block, the Message-ID among them, as
// HeaderParser::Parse finds them. Never throws for any content.
RawHeaderFields ReadRawFields(std::string_view block);

// Where the header block of `text` ends: the offset just after the empty
// line that closes it, or npos when `text` holds no empty line yet. A file
// that starts with an empty line has an empty block (offset 1 or 2).
size_t FindHeaderEnd(std::string_view text);

// Room a folded field is unfolded into, which the next block reuses.
struct UnfoldRoom {
  std::string date, subject, from, messageId;
};

// The fields as ReadRawFields reads them, without a copy: a field on one
// line is a view into the block, a folded one a view into its room. The
// Message-ID only when `messageId` asks for it: without it the reading
// stops looking at names once the other three are found, as the default
// scan wants.
struct FieldViews {
  bool isMail = false;
  bool complete = false;  // the block holds the empty line that ends the header
  bool hasDate = false, hasSubject = false, hasFrom = false, hasMessageId = false;
  std::string_view date, subject, from, messageId;
};

FieldViews SplitFields(std::string_view block, UnfoldRoom& room, bool messageId = false);

// A field's value without the blanks at either end.
inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && ascii::IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii::IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace fennrow::headers
