#pragma once
// fennrow explain FILE1 FILE2: the four keys of two message files, or two
// messages of mbox files named FILE:OFFSET (the offset of their "From "
// line, as --list names them), as the scan reads them, which of them are equal under the comparison options,
// whether FILE2 would count as a duplicate of FILE1, and, for texts that
// differ only in letter case, width, blanks or encoding, that they do.

#include <optional>
#include <string>

#include "headers/header_parser.h"
#include "maildir/messages.h"
#include "options/comparison_options.h"

namespace fennrow::cli {

struct ExplainedFile {
  std::string path;  // as given
  std::string folder;  // absolute: the maildir, or the mbox
  // A message of an mbox: the offset of its "From " line, and whether
  // Thunderbird marked it deleted (it is then no mail of the scan).
  std::optional<uint64_t> offset;
  bool deleted = false;
  maildir::MessageFile file;
  headers::RawHeaderFields raw;  // the fields as the file has them
  bool hasDate = false;    // the sent time is the Date: field's
  // Read for --match=message-id: the Message-ID as the header layer reads
  // it (empty without one) and the body.
  std::string messageId;
  std::optional<headers::BodyPrint> body;
};

// Reads the message file at `path`, or the message of an mbox that `path`
// names as FILE:OFFSET where no file has that name, as a scan would, and
// its body with `body`. Throws RuntimeError naming the file when it
// cannot be read or no message of the mbox starts at OFFSET.
ExplainedFile ReadForExplain(const std::string& path, bool body = false);

struct Explanation {
  std::string text;        // lines for the terminal, each ending in '\n'
  bool duplicate = false;  // the verdict
};

Explanation Explain(const ExplainedFile& first, const ExplainedFile& second, const options::ComparisonOptions& options);
// The same for --match=message-id: both Message-IDs, the bodies' sizes and
// whether they agree (unless `ignoreBody`), and whether the two are copies.
Explanation ExplainByMessageId(const ExplainedFile& first, const ExplainedFile& second, bool ignoreBody);

// How a raw header field is written: "encoded words in ISO-2022-JP (B)",
// "raw UTF-8", "raw Shift_JIS", "raw ISO-2022-JP" or "ASCII".
std::string EncodingOf(std::string_view raw);

}  // namespace fennrow::cli
