#pragma once
// The header block of a message file, read for the four properties the
// scan compares: Date:, Subject: and From: decoded by GMime.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The three fields the scan reads, as the file has them: unfolded, still
// encoded; the first of each name.
struct RawHeaderFields {
  bool isMail = false;  // as MessageHeaders::isMail
  bool hasDate = false, hasSubject = false, hasFrom = false;
  std::string date, subject, from;
};

// The raw fields of a header block, as HeaderParser::Parse finds them.
// Never throws for any content.
RawHeaderFields ReadRawFields(std::string_view block);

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
  // The same, the subject and then the sender name appended to `texts`:
  // on the common paths nothing is allocated per message once the parser
  // is warmed up.
  HeaderSummary ParseInto(std::string_view block, std::u16string& texts);

  // The fields one by one; `raw` is the field's value as the file has it,
  // unfolded. Each field is first tried in its common form by the Fast
  // function, which gives nullopt for anything else; that is left to GMime
  // in the Library function:
  // - a subject of text and well-formed encoded-words in charsets iconv
  //   knows;
  // - a sender "address", "<address>", "Name <address>" or
  //   "\"Name\" <address>" with a plain name and a dot-atom address;
  // - a date "[Day, ]D Mon YYYY HH:MM[:SS] +HHMM [(comment)]" from 1970 on.
  // Where the Fast function gives a result, the Library one gives the same
  // (the tests compare them on generated fields). GMime takes process-wide
  // locks for its charset converters, address objects and time zones, so
  // that it does not get faster on more threads; most fields never need it.
  std::u16string Subject(std::string_view raw);
  std::optional<std::u16string> FastSubject(std::string_view raw);
  std::u16string LibrarySubject(std::string_view raw);

  std::u16string SenderName(std::string_view raw);
  std::optional<std::u16string> FastSenderName(std::string_view raw);
  std::u16string LibrarySenderName(std::string_view raw);

  // Seconds since 1970 UTC; nullopt for a date that cannot be read or lies
  // outside 0100-01-01 to 9999-12-31.
  std::optional<int64_t> Date(std::string_view raw);
  // nullopt when the date is not in the common form; a date in that form
  // is always readable.
  std::optional<int64_t> FastDate(std::string_view raw);
  // FastDate with the obsolete forms that readers agree on as well: a
  // two-digit year (00-49, 70-99) and the zone names UT, GMT, Z, EST, EDT,
  // CST, CDT, MST, MDT, PST and PDT in capitals. Date tries it first; where it gives a
  // result, the Library function gives the same.
  std::optional<int64_t> ObsoleteDate(std::string_view raw);
  std::optional<int64_t> LibraryDate(std::string_view raw);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennrow::headers
