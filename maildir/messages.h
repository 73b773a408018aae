#pragma once
// The message files of one folder, read into compact records: what the
// scan needs of each file and no more (no parser objects are kept).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headers/body.h"
#include "maildir/filesystem.h"
#include "util/error.h"

namespace fennrow::maildir {

struct Message {
  enum class Kind : uint8_t {
    Mail,        // a mail item
    Other,       // a file that is no mail: an item of another class
    Unreadable,  // its error is in MessageList::errors
    Gone,        // vanished or no longer a regular file: no item
  };

  // The texts are views into the MessageList the message came from.
  std::string_view name;  // in cur/ or new/
  std::u16string_view subject;
  std::u16string_view senderName;
  int64_t sent = 0;      // seconds since 1970 UTC; the received time without a Date:
  int64_t received = 0;  // modification time, seconds since 1970 UTC
  bool inNew = false;
  Kind kind = Kind::Gone;
  // The file's inode number when it was read, which a rename keeps: what
  // tells the message from another file that takes its name.
  uint64_t inode = 0;
};

// Orders messages by their file names: the unique part (before ':'), then
// the whole name, in byte order, cur/ before new/.
bool NameOrder(const Message& a, const Message& b);

// The messages of a folder, kept as they were read: in batches of compact
// records whose texts lie in one block per batch, so that a folder of 10^5
// messages costs a few allocations per batch, not three per message, and
// nothing is copied once read.
class MessageList {
 public:
  // Every batch but the last holds exactly this many messages.
  static constexpr size_t kBatch = 256;

  struct Record {
    int64_t sent = 0;
    int64_t received = 0;
    uint32_t nameOffset = 0;  // into Batch::names
    uint32_t textOffset = 0;  // into Batch::texts: the subject, then the sender name
    uint32_t subjectSize = 0;
    uint32_t senderSize = 0;
    uint16_t nameSize = 0;
    bool inNew = false;
    Message::Kind kind = Message::Kind::Gone;
    uint64_t inode = 0;
  };

  struct Batch {
    std::vector<Record> records;
    std::string names;
    std::u16string texts;
    // Where the Message-IDs were read (ReadMessages' `messageIds`): all
    // of them one after another, and where each record's ends; else empty.
    std::string ids;
    std::vector<uint32_t> idEnds;

    std::string_view MessageId(size_t i) const {
      if (i >= idEnds.size()) return {};
      const uint32_t start = i > 0 ? idEnds[i - 1] : 0;
      return std::string_view(ids).substr(start, idEnds[i] - start);
    }

    Message operator[](size_t i) const {
      const Record& r = records[i];
      // The offsets are the reader's own: no bounds to check.
      return {std::string_view(names.data() + r.nameOffset, r.nameSize),
              std::u16string_view(texts.data() + r.textOffset, r.subjectSize),
              std::u16string_view(texts.data() + r.textOffset + r.subjectSize, r.senderSize),
              r.sent,
              r.received,
              r.inNew,
              r.kind,
              r.inode};
    }
  };

  // In the order of the directory listings, cur/ first.
  size_t size() const { return size_; }
  Message operator[](size_t m) const { return (*batches_[m / kBatch])[m % kBatch]; }
  // The Message-ID of message `m` as the header layer reads it; empty
  // without one, or where the Message-IDs were not read.
  std::string_view MessageId(size_t m) const { return batches_[m / kBatch]->MessageId(m % kBatch); }

  // Where the record of message `m` lies, or the texts or name it points to: for
  // a caller to have them fetched into the processor's cache ahead of
  // their use (__builtin_prefetch), since a walk over a sorted folder visits
  // the records out of the order they lie in memory.
  const void* RecordAddress(size_t m) const { return &batches_[m / kBatch]->records[m % kBatch]; }
  const void* TextsAddress(size_t m) const {
    const Batch& batch = *batches_[m / kBatch];
    return batch.texts.data() + batch.records[m % kBatch].textOffset;
  }
  const void* NameAddress(size_t m) const {
    const Batch& batch = *batches_[m / kBatch];
    return batch.names.data() + batch.records[m % kBatch].nameOffset;
  }

  // Takes the next batch; all before it must be full.
  void Append(std::unique_ptr<Batch> batch) {
    size_ += batch->records.size();
    batches_.push_back(std::move(batch));
  }

  // The failures of the Unreadable ones, by index, ascending.
  std::vector<std::pair<uint32_t, RuntimeError>> errors;

 private:
  std::vector<std::unique_ptr<Batch>> batches_;
  size_t size_ = 0;
};

// Lists the cur/ and new/ of a maildir, open as `directories` (both), and
// reads the header block of each message file within them, on up to
// `threads` threads (0: one per processor the process may run on while the
// files read are in the page cache, four per processor from the first one
// that is not). With `messageIds`, each mail's Message-ID is read too.
// Throws RuntimeError when a directory cannot be listed; a file that cannot
// be read becomes an Unreadable record instead.
MessageList ReadMessages(SystemCalls& calls, const MailDirectories& directories, unsigned threads,
                         bool messageIds = false);

// The body of the message file `name` in the directory open as `directory`
// (the bytes after its header's empty line; none for a file without one),
// read in pieces and digested as headers/body.h compares bodies. nullopt
// for a file that is gone, a link, no regular file, or no longer the file
// of inode `inode` (a rename keeps it: another file took the name). Throws
// RuntimeError naming the file, as `path`, when it cannot be read.
std::optional<headers::BodyPrint> ReadBody(SystemCalls& calls, int directory, const std::string& name,
                                           const std::string& path, uint64_t inode);

// One message file read exactly as ReadMessages reads each file, with what
// was read of it, for a caller that looks at one file alone.
struct MessageFile {
  Message::Kind kind = Message::Kind::Mail;  // Mail or Other
  int64_t sent = 0, received = 0;
  std::u16string subject, senderName;
  std::string block;  // the header block (and perhaps the start of the body)
};
// Throws RuntimeError naming the file when it cannot be read or is no
// regular file.
MessageFile ReadMessageFile(SystemCalls& calls, const std::string& path);

}  // namespace fennrow::maildir
