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
  // Where its subject and then its sender name lie in MboxFile's texts.
  uint32_t textBlock = 0, textStart = 0, subjectSize = 0, senderSize = 0;
  // False for a message whose header cannot be read as one.
  bool isMail = true;
  // Thunderbird's X-Mozilla-Status has the deleted flag (0x0008): it is
  // gone for the user, and for the scan, until the folder is compacted.
  bool deleted = false;
};

// Texts of many messages one after another in a few large blocks, so that
// a message's costs no allocation of its own: a text is found by its block
// and where it starts there.
template <typename Char>
class TextBlocks {
 public:
  // The block that the next text goes into, with room for a common one;
  // its number is Last().
  std::basic_string<Char>& Next() {
    if (blocks_.empty() || blocks_.back().size() + kRoom > kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    return blocks_.back();
  }
  uint32_t Last() const { return static_cast<uint32_t>(blocks_.size() - 1); }
  // Takes the blocks of `other` after its own; the number the first of
  // them has now.
  uint32_t Take(TextBlocks&& other) {
    const auto first = static_cast<uint32_t>(blocks_.size());
    for (std::basic_string<Char>& block : other.blocks_) blocks_.push_back(std::move(block));
    other.blocks_.clear();
    return first;
  }
  std::basic_string_view<Char> View(uint32_t block, uint32_t start, uint32_t size) const {
    return std::basic_string_view<Char>(blocks_[block]).substr(start, size);
  }

 private:
  static constexpr size_t kBlock = 32 * 1024;  // units
  static constexpr size_t kRoom = 1024;
  std::vector<std::basic_string<Char>> blocks_;
};

struct MboxFile {
  struct stat status {};  // fstat of the file as it was read
  std::vector<MboxMessage> messages;  // in the order of the file

  std::u16string_view Subject(size_t m) const {
    const MboxMessage& r = messages[m];
    return texts.View(r.textBlock, r.textStart, r.subjectSize);
  }
  std::u16string_view SenderName(size_t m) const {
    const MboxMessage& r = messages[m];
    return texts.View(r.textBlock, r.textStart + r.subjectSize, r.senderSize);
  }
  // Its Message-ID where they were read (ReadMbox's `messageIds`), else empty.
  std::string_view MessageId(size_t m) const {
    if (m >= idPlaces.size()) return {};
    const IdPlace& p = idPlaces[m];
    return ids.View(p.block, p.start, p.size);
  }

  struct IdPlace {
    uint32_t block = 0, start = 0, size = 0;
  };
  TextBlocks<char16_t> texts;
  TextBlocks<char> ids;
  std::vector<IdPlace> idPlaces;  // by message, where the Message-IDs were read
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
// A file of several times `pieceBytes` is read in pieces of at least that
// many bytes, each on a thread of its own, at most `pieces` of them (0: as
// many as the processors the process may use); what is read is the same.
// Throws RuntimeError naming the file when it cannot be read or does not
// start with a "From " line.
constexpr uint64_t kPieceBytes = 1 << 20;
MboxFile ReadMbox(SystemCalls& calls, int fd, const std::string& path, bool messageIds,
                  uint64_t pieceBytes = kPieceBytes, unsigned pieces = 0);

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
