#include "headers/fields.h"

#include <algorithm>

#include "headers/line_breaks.h"
#include "util/ascii.h"

namespace fennrow::headers {
namespace {

using ascii::EqualsIgnoringCase;
using ascii::IsBlank;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

FieldViews SplitFields(std::string_view block, UnfoldRoom& room, bool messageId) {
  FieldViews fields;
  size_t pos = 0;
  if (block.substr(0, 5) == "From ") {
    // An mbox postmark left in front of the header by some converters.
    const size_t nl = block.find('\n');
    if (nl == std::string_view::npos || HasNul(block.substr(0, nl))) {
      fields.complete = FindHeaderEnd(block) != std::string_view::npos;
      return fields;
    }
    pos = nl + 1;
  }
  std::string_view* current = nullptr;  // the field being read, if it is one of the three
  std::string* unfolded = nullptr;      // its room
  bool folded = false;                  // the field is in its room
  bool ended = false;                   // by the empty line
  size_t headerEnd = std::string_view::npos;  // found past the three fields
  bool sought = false;
  LineBreaks breaks(block);
  const char* const text = block.data();
  const size_t size = block.size();
  while (pos < size) {
    const size_t start = pos;
    // With the fields read (and the last one unfolded), only the
    // header's end is left to find: the first empty line, whether or not
    // a line before it is no field. Where the block ends first, its lines
    // decide whether a last line cut after its '\r' ends the header, and
    // they are read on as before.
    if (!sought && fields.hasDate && fields.hasSubject && fields.hasFrom &&
        (fields.hasMessageId || !messageId) && !IsBlank(text[start])) {
      sought = true;
      if (const size_t rest = FindHeaderEnd(block.substr(start)); rest != std::string_view::npos) {
        headerEnd = start + rest;
        break;
      }
    }
    size_t nl = breaks.Find(start);
    if (nl == std::string_view::npos) nl = size;
    pos = nl + 1;
    const size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;  // without the break
    if (end == start) {
      ended = true;
      break;
    }
    const char first = text[start];
    if (IsBlank(first)) {
      if (!fields.isMail) break;
      // Unfolding: the line break goes, the white space that starts the
      // continuation stays.
      if (current) {
        if (!folded) unfolded->assign(*current);
        folded = true;
        unfolded->append(text + start, end - start);
        *current = *unfolded;
      }
      continue;
    }
    // The name: printable characters up to the colon, then perhaps blanks
    // (the obsolete "Subject :").
    // A name ends at the line's end at the latest: at its '\r' or '\n'.
    const size_t nameEnd = FirstNonPrintableOr(block, start, ':');
    size_t colon = nameEnd;
    if (colon == end || text[colon] != ':') {
      while (colon < end && IsBlank(text[colon])) ++colon;
      if (colon == end || text[colon] != ':') break;
    }
    if (nameEnd == start) break;
    fields.isMail = true;
    current = nullptr;
    std::string_view* target = nullptr;
    std::string* into = nullptr;
    bool* seen = nullptr;
    const size_t nameSize = nameEnd - start;
    switch (first | 0x20) {  // most fields are none of the four
      case 'd':
        if (nameSize == 4 && EqualsIgnoringCase(std::string_view(text + start, 4), "date")) {
          seen = &fields.hasDate, target = &fields.date, into = &room.date;
        }
        break;
      case 's':
        if (nameSize == 7 && EqualsIgnoringCase(std::string_view(text + start, 7), "subject")) {
          seen = &fields.hasSubject, target = &fields.subject, into = &room.subject;
        }
        break;
      case 'f':
        if (nameSize == 4 && EqualsIgnoringCase(std::string_view(text + start, 4), "from")) {
          seen = &fields.hasFrom, target = &fields.from, into = &room.from;
        }
        break;
      case 'm':
        if (messageId && nameSize == 10 && EqualsIgnoringCase(std::string_view(text + start, 10), "message-id")) {
          seen = &fields.hasMessageId, target = &fields.messageId, into = &room.messageId;
        }
        break;
      default:
        break;
    }
    if (seen && !*seen) {
      *seen = true;
      *target = std::string_view(text + colon + 1, end - colon - 1);
      current = target;
      unfolded = into;
      folded = false;
    }
  }
  // A NUL byte before the empty line makes the file no mail, also after a
  // line that is no field ended the fields.
  size_t end = std::min(pos, block.size());
  fields.complete = ended || headerEnd != std::string_view::npos;
  if (headerEnd != std::string_view::npos) {
    end = headerEnd;
  } else if (!ended) {
    const size_t rest = FindHeaderEnd(block.substr(end));
    fields.complete = rest != std::string_view::npos;
    end = fields.complete ? end + rest : block.size();
  }
  if (HasNul(block.substr(0, end))) {
    FieldViews none;
    none.complete = fields.complete;
    return none;
  }
  return fields;
}

RawHeaderFields ReadRawFields(std::string_view block) {
  UnfoldRoom room;
  const FieldViews raw = SplitFields(block, room, true);
  return {raw.isMail,           raw.hasDate,          raw.hasSubject,          raw.hasFrom,
          raw.hasMessageId,     std::string(raw.date), std::string(raw.subject), std::string(raw.from),
          std::string(raw.messageId)};
}

size_t FindHeaderEnd(std::string_view text) {
  if (text.substr(0, 1) == "\n") return 1;
  if (text.substr(0, 2) == "\r\n") return 2;
  LineBreaks breaks(text);
  for (size_t nl = breaks.Find(0); nl != std::string_view::npos; nl = breaks.Find(nl + 1)) {
    const std::string_view next = text.substr(nl + 1, 2);
    if (next.substr(0, 1) == "\n") return nl + 2;
    if (next == "\r\n") return nl + 3;
  }
  return std::string_view::npos;
}

}  // namespace fennrow::headers
