#pragma once
// What the journals of every store share: the line format, the file that
// holds the lines and the reading of it, all through the system-call seam.
// Each store writes its own records and undoes them (maildir/journal.h,
// imap/journal.h).
//
// A journal is a text file of one record per line, the first one the
// header:
//
//   <magic> <version> <store> <trash>
//
// Fields are separated by tabs; paths and names are written with '%', tab,
// line feed, carriage return and the other control bytes (and DEL) as %XX.
// Every line ends in a tab and the CRC-32 of the rest of the line, in eight
// lowercase hex digits, so that a line cut short by a crash, or damaged,
// is recognised and ignored.
//
// A journal is created at the first move and never over another file; its
// header and its directory entry reach the disk before any record that
// follows. A crash can therefore leave a file of nothing but the start of
// a header, which reads as a journal of no moves; a file that starts
// otherwise is not a journal, and nothing in it is acted on.

#include <sys/types.h>
#include <time.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"

namespace fennrow::store {

using platform::posix::SystemCalls;

// A journal that cannot be created, written or read. what() is a complete
// sentence naming the file and the system's reason.
class JournalError : public std::exception {
 public:
  explicit JournalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// What undo did with the messages of a journal.
struct UndoResult {
  int restored = 0;     // moved back to where they were
  int inPlace = 0;      // already there (never moved, or restored before)
  int notRestored = 0;  // could not be put back; each was reported
  // Recorded as about to move, but gone from its folder before the move
  // (renamed or deleted by a mail program, say): nothing of it is in the
  // trash.
  int neverMoved = 0;
};

// --- Lines ---

// One line of `fields`: tab-separated, ending in the CRC-32 of the rest
// and a line feed.
std::string JournalLine(const std::vector<std::string>& fields);
// Ends the line that starts at `start` of `out`: a tab, the CRC of
// everything from `start` on, the line feed. For writers that append the
// fields themselves.
void EndJournalLine(std::string& out, size_t start);
// The fields of a line (without its line feed) whose CRC matches, or
// nullopt.
std::optional<std::vector<std::string>> JournalFields(const std::string& line);

// A number as a field, appended to `out`, and back: a decimal number of at
// most 20 digits, without sign, or nullopt.
template <typename Number>
void AppendJournalNumber(std::string& out, Number value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}
std::optional<uint64_t> JournalNumber(const std::string& text);
// A modification time as a field, "<seconds>.<nanoseconds, 9 digits>"
// (seconds may be negative), and back.
void AppendJournalTime(std::string& out, const struct timespec& t);
std::optional<struct timespec> JournalTime(const std::string& text);

// Path (or name) text as written in the journal, and back. UnescapePath
// returns nullopt for a malformed escape.
void AppendEscaped(std::string& out, std::string_view path);
std::string EscapePath(const std::string& path);
std::optional<std::string> UnescapePath(const std::string& text);

// --- Reading ---

// The largest journal undo reads (1 GiB): the records of some three
// million moves.
inline constexpr off_t kMaxJournalSize = off_t{1} << 30;

// What every journal read back says besides its records: the names of its
// header, and the lines that could not be read. Each store's contents add
// the records.
struct JournalSummary {
  std::string store;  // the store's path or address
  std::string trash;
  // A cut-off last line after a crash is expected; anything else means the
  // file was damaged.
  int damagedLines = 0;
  bool damagedBeforeEnd = false;
};

// A store's kind of journal.
struct JournalKind {
  std::string_view magic;                 // the header's first field
  std::vector<std::string_view> versions; // those the store reads
  std::string_view name;                  // what a file that is none is said not to be
};

// Reads the journal of `kind` at `path` through `calls` into `summary`, and
// hands the fields of each record line, in order, to `record` with the
// header's version; `record` returns false for a line it cannot use. Such
// a line, a line whose CRC does not match and a last line cut off count as
// damaged. A file that is empty, or that holds only the beginning of a
// header of `kind`, has no header and no records.
//
// Undo obeys what a journal says, so the file is examined, on the
// descriptor opened, before anything in it is read: it must be a regular
// file (a folder, a FIFO or a device is refused, the open never waits),
// not a symbolic link, belong to the user running, be writable by no one
// else, and hold at most kMaxJournalSize bytes.
//
// Throws JournalError when the file is refused for any of these ("journal
// P is not a regular file", "... belongs to another user", "... may be
// changed by other users", "... is larger than N MiB"), cannot be read
// ("cannot read journal P: read failed: …"), is not a journal of `kind`
// ("P is not a <name>"), or of another version ("P is a journal of another
// version (V)").
void ReadJournalFile(SystemCalls& calls, const std::string& path, const JournalKind& kind,
                     const std::function<bool(const std::string& version, const std::vector<std::string>& fields)>& record,
                     JournalSummary& summary);

// Whether the file at `path` starts as a journal of `kind` does (a whole
// header or the beginning of one). False for a file that cannot be read or
// that ReadJournalFile refuses.
bool StartsLikeJournal(SystemCalls& calls, const std::string& path, const JournalKind& kind);

// --- Writing ---

// The file of one journal, written by its store. Not copyable. Every
// member throws JournalError naming the file (or the folder) and the call
// that failed.
class JournalFile {
 public:
  // `calls` must outlive the file.
  JournalFile(std::string path, SystemCalls& calls) : path_(std::move(path)), calls_(calls) {}
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  const std::string& path() const { return path_; }
  // Whether the file exists (Create has succeeded).
  bool created() const { return fd_.valid(); }

  // Creates the file, never over another one (not even an older journal of
  // the same name), with `header` (a whole line) on the disk, and the
  // file's directory entry too: a move that only this journal can undo may
  // follow.
  void Create(std::string_view header);
  // Appends all of `text`.
  void Write(std::string_view text);
  // Puts what was written on the disk (fdatasync).
  void Sync();
  // Puts the directory entries of `folder` on the disk (fsync): of the
  // journal, or of the messages a store moved there.
  void SyncFolder(const std::string& folder);

 private:
  std::string path_;
  SystemCalls& calls_;
  platform::posix::FileDescriptor fd_;
};

}  // namespace fennrow::store
