#pragma once
// An mbox file read into compact records: where each message lies (its
// "From " line to the next one, 64-bit offsets), what the scan compares of
// it, and whether Thunderbird has marked it deleted.
//
// The file is split by GMime's parser in mbox mode; every message starts
// with a line "From " at the start of a line. The mboxo and mboxrd
// quotings of such lines in bodies (">From ", ">>From ") are both read
// as body text: a message's bytes are never unquoted or changed, so a
// rewrite keeps them as they were, in either style.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headers/body.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

struct MboxMessage {
  uint64_t offset = 0;  // of its "From " line
  uint64_t length = 0;  // up to the next "From " line, or the end of the file
  uint64_t body = 0;    // offset of its body, after the header's empty line
  // Seconds since 1970 UTC. `received` is the date of the "From " line
  // (the file's modification time where it has none that can be read);
  // `sent` the Date: field, or `received` without one.
  int64_t sent = 0;
  int64_t received = 0;
  std::u16string subject, senderName;
  std::string messageId;  // where asked for
  // False for a message whose header cannot be read as one.
  bool isMail = true;
  // Thunderbird's X-Mozilla-Status has the deleted flag (0x0008): it is
  // gone for the user, and for the scan, until the folder is compacted.
  bool deleted = false;
};

struct MboxFile {
  struct stat status {};  // fstat of the file as it was read
  std::vector<MboxMessage> messages;  // in the order of the file
};

// Whether `start`, the first bytes of a file, begin as an mbox does (with
// "From "), or the file is empty.
bool LooksLikeMbox(std::string_view start);

// The time of an mbox separator line, "From sender Tue Jan  2 03:04:05 2024"
// (its line end, CR LF or LF, may be there): the asctime date after the
// sender, in UTC unless a numeric zone (+0100) follows the time or the
// year. nullopt where there is none that can be read.
std::optional<int64_t> SeparatorTime(std::string_view line);

// Reads the mbox open as `fd` from its start; `path` names it in errors.
// Throws RuntimeError naming the file when it cannot be read or does not
// start with a "From " line.
MboxFile ReadMbox(SystemCalls& calls, int fd, const std::string& path, bool messageIds);

// The message of `file` whose "From " line is at `offset`, as ReadMbox
// reads it. Throws RuntimeError naming the file and the offset when no
// message starts there (saying where the nearest ones start).
const MboxMessage& MessageAt(const MboxFile& file, const std::string& path, uint64_t offset);

// The body of `message` of the mbox open as `fd` as the matching compares
// it (headers/body.h). Throws RuntimeError naming `path` when it cannot
// be read.
headers::BodyPrint ReadBody(SystemCalls& calls, int fd, const std::string& path, const MboxMessage& message);

// `size` bytes of `fd` at `offset` (fewer only at the end of the file).
// Throws RuntimeError naming `path` when they cannot be read.
std::string ReadAt(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, size_t size);

}  // namespace fennrow::mbox
