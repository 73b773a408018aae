#pragma once
// The header block of a message file, read for the four properties the
// scan compares: Date:, Subject: and From: decoded by GMime.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fennrow::maildir {

struct MessageHeaders {
  // False for a file that is no mail at all: its first line (after an mbox
  // "From " line) is no header field, or the header block holds a NUL byte.
  // Such a file is an item of another class; the scan leaves it alone.
  bool isMail = false;
  // The Date: field could be read; `date` is then its instant in seconds
  // since 1970-01-01 UTC.
  bool hasDate = false;
  int64_t date = 0;
  // The first Subject: unfolded and decoded, leading white space removed.
  std::u16string subject;
  // The decoded display name of the first mailbox of the first From:, or
  // its address when it has none; empty without a From:.
  std::u16string senderName;
};

// Where the header block of `text` ends: the offset just after the empty
// line that closes it, or npos when `text` holds no empty line yet. A file
// that starts with an empty line has an empty block (offset 1 or 2).
size_t FindHeaderEnd(std::string_view text);

// Parses header blocks. Each object holds GMime parser options and a
// character converter of its own: use one per thread. Constructing the
// first one initialises GMime for the process.
class HeaderParser {
 public:
  HeaderParser();
  ~HeaderParser();
  HeaderParser(const HeaderParser&) = delete;
  HeaderParser& operator=(const HeaderParser&) = delete;

  // `block` is the start of a message file: its header block, possibly
  // with more after it (which is ignored) or cut short (what is there
  // counts). Never throws for any content.
  MessageHeaders Parse(std::string_view block);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennrow::maildir
