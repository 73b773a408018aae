#pragma once
// The header block of a message file, read for the four properties the
// scan compares: Date:, Subject: and From: decoded by GMime; and, where the
// matching by Message-ID asks for it, the Message-ID.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "headers/fields.h"

namespace fennrow::headers {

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

// What Parse reads, with the texts appended to a block of the caller's.
struct HeaderSummary {
  // Whether the block holds the empty line that ends the header: a reader
  // that stopped short of it reads on and parses again.
  bool complete = false;
  bool isMail = false;
  bool hasDate = false;
  int64_t date = 0;
  // Code units appended: the subject's, then the sender name's.
  size_t subjectSize = 0;
  size_t senderSize = 0;
  // Bytes of the Message-ID appended, where it was asked for; 0 for a mail
  // without one or with one that cannot be read.
  size_t messageIdSize = 0;
};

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
  // The same, the subject and then the sender name appended to `texts`:
  // on the common paths nothing is allocated per message once the parser
  // is warmed up.
  HeaderSummary ParseInto(std::string_view block, std::u16string& texts);
  // The same, and the Message-ID (as MessageId reads it) appended to
  // `messageIds`. Reading it costs the header's names up to its end: the
  // reading without it stops at the last of the other three.
  HeaderSummary ParseInto(std::string_view block, std::u16string& texts, std::string& messageIds);

  // The fields one by one; `raw` is the field's value as the file has it,
  // unfolded. Each is read by its fast path where it can be, else by GMime
  // (see field_readers.h).
  std::u16string Subject(std::string_view raw);
  std::u16string SenderName(std::string_view raw);
  // Seconds since 1970 UTC; nullopt for a date that cannot be read or lies
  // outside 0100-01-01 to 9999-12-31.
  std::optional<int64_t> Date(std::string_view raw);
  // The msg-id without its angle brackets, the blanks and comments around
  // it, byte for byte; empty for a value that holds none.
  std::string MessageId(std::string_view raw);

 private:
  HeaderSummary Read(std::string_view block, std::u16string& texts, std::string* messageIds);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennrow::headers
