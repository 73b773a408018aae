#pragma once
// The message files of one folder, read into compact records: what the
// scan needs of each file and no more (no parser objects are kept).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "maildir/system_calls.h"
#include "util/error.h"

namespace fennrow::maildir {

struct Message {
  enum class Kind : uint8_t {
    Mail,        // a mail item
    Other,       // a file that is no mail: an item of another class
    Unreadable,  // its error is in MessageList::errors
    Gone,        // vanished or no longer a regular file: no item
  };

  std::string name;  // in cur/ or new/
  std::u16string subject;
  std::u16string senderName;
  int64_t sent = 0;      // seconds since 1970 UTC; the received time without a Date:
  int64_t received = 0;  // modification time, seconds since 1970 UTC
  bool inNew = false;
  Kind kind = Kind::Gone;
};

// Orders messages by their file names: the unique part (before ':'), then
// the whole name, in byte order, cur/ before new/.
bool NameOrder(const Message& a, const Message& b);

struct MessageList {
  // In the order of the directory listings, cur/ first.
  std::vector<Message> messages;
  // The failures of the Unreadable ones, by index into `messages`, ascending.
  std::vector<std::pair<uint32_t, RuntimeError>> errors;
};

// Lists cur/ and new/ of the maildir `folder` and reads the header block of
// each message file, on up to `threads` threads (0: one per processor).
// Throws RuntimeError when a directory cannot be listed; a file that cannot
// be read becomes an Unreadable record instead.
MessageList ReadMessages(SystemCalls& calls, const std::string& folder, unsigned threads);

}  // namespace fennrow::maildir
