#pragma once
// Readers of mbox files that no one here wrote: Python 3's mailbox module
// and Dovecot (mail_location = mbox:), which the tests ask what they find
// in an mbox that fennrow wrote, to hold it against what fennrow decided.

#include <filesystem>
#include <string>
#include <vector>

namespace fennrow::testing {

// The Message-ID field of every message of the mbox `file`, in the order
// of the file, as the reader finds it (blanks at either end removed; ""
// for a message without one). Throws std::runtime_error, with what the
// reader said, when it cannot read the file.
std::vector<std::string> MessageIdsByPython(const std::filesystem::path& file);
// The same as Dovecot's IMAP server reads a copy of `file` served as
// INBOX (the file itself is never given to the server, which may write
// its own fields into what it serves); `work`, a folder that does not
// exist yet, holds the server's files and the copy. Its IMAP client is
// Python's imaplib.
std::vector<std::string> MessageIdsByDovecot(const std::filesystem::path& work, const std::filesystem::path& file);

// Whether python3 runs, with its mailbox module.
bool PythonInstalled();

}  // namespace fennrow::testing
