#pragma once
// The journal of a run on a Maildir store: what it moved, so that undo
// (undo.h) can put it back.
//
// Lines as store/journal.h writes them:
//
//   fennrow-journal 2 <store> <trash>          header, once
//   M <seq> <dev> <ino> <size> <mtime> <source> <target>
//                                              a move about to happen
//   D <seq> <final target>                     that move has happened
//   F <seq>                                    that move did not happen:
//                                              it failed and the file
//                                              stayed where it was, or the
//                                              file was gone (renamed or
//                                              deleted by another program)
//                                              before it began
//
// Paths are absolute.
//
// Ordering, which is what makes a run safe to kill and safe against a
// power failure: no rename happens before its record is on the disk.
//   - the moves of a folder are decided before any of them is made, and
//     their M records are written together and fdatasync'd (Plan);
//   - then the folder's renames happen, one by one;
//   - then the folders they went to are fsync'd, and the D (or F) records
//     are written and fdatasync'd: a confirmation on the disk always stands
//     for a rename on the disk;
//   - a move that was not planned (a fresh name after a collision, a
//     message renamed by another program meanwhile) gets its own record,
//     fdatasync'd before that move.
// Undo therefore meets M records whose move never happened (killed between
// the record and the move, or the move failed) and M records without a D
// (killed between the move and the confirmation); it decides from the file
// system, identifying the message by device and inode number, size and
// modification time (seconds.nanoseconds), all of which a rename keeps.
// Journals of version 1, without the time, are read too.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "store/journal.h"
#include "util/plan_order.h"

namespace fennrow::maildir {

using store::JournalError;

// Writes the journal of one run. The file is created at the first move, so
// a run that moves nothing leaves no journal behind. Every record is on the
// disk before the move it records. Not copyable; closing (or destroying)
// syncs what was written.
class JournalWriter {
 public:
  // `path` must not exist when the first move is recorded; the journal is
  // never written over an existing file. `store` and `trash` go into the
  // header for the reader's information. Every file operation goes through
  // `calls`, which must outlive the writer.
  JournalWriter(std::string path, std::string store, std::string trash,
                SystemCalls& calls = *RealSystemCalls());
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter();

  // Records the moves of one batch (a folder's), about to happen, and syncs
  // them, with what was pending before. Throws JournalError when the file
  // cannot be created, written or synced; none of the moves may then
  // happen.
  void Plan(const std::vector<PlannedMove>& moves);
  // Records that `source` is about to move to `target`; a planned move is
  // on the disk already, any other is recorded and synced now. Returns once
  // the record is on the disk. Throws JournalError when the file cannot be
  // created, written or synced, or `source` cannot be examined; the move
  // must then not happen.
  void Intend(const std::string& source, const std::string& target);
  // The same with the lstat of `source` the caller has just taken.
  void Intend(const std::string& source, const std::string& target, const struct stat& status);
  // Records that the move last intended has happened and where the message
  // now is. Once every move of a batch is settled, syncs the folders the
  // messages went to and then the confirmations. Throws JournalError like
  // Plan.
  void Done(const std::string& finalTarget);
  // Records that the move last intended did not happen (the store may try
  // again under another name, with a new Intend). Throws JournalError like
  // Done.
  void Failed();
  // Records as not done the planned moves not yet begun, which never will
  // be, and syncs the batch's records. Throws JournalError like Done.
  void EndPlanned();
  // Syncs the folders written to and writes and syncs what is pending.
  // Throws JournalError.
  void Close();

  const std::string& path() const { return file_.path(); }
  // Whether the file exists (some move was recorded).
  bool created() const { return file_.created(); }

 private:
  void Open();
  // Records as not done the planned moves that were never begun: their
  // files were gone when their turn came, or the scan of their folder
  // stopped.
  void Abandon();
  // Appends the M record of a move to `out`.
  void AppendMoveRecord(std::string& out, const std::string& source, const std::string& target,
                        const struct stat& status);
  void SyncFolders();
  void Append(std::string_view records);
  void Settled();
  void Confirm();

  store::JournalFile file_;
  std::string store_, trash_;
  SystemCalls& calls_;
  uint64_t seq_ = 0;
  // The planned moves not yet begun, by source: their sequence number and
  // target; and how many planned moves are not yet settled.
  struct Planned {
    uint64_t seq = 0;
    std::string target;
  };
  PlanOrder<Planned> planned_;
  size_t unsettled_ = 0;
  uint64_t current_ = 0;        // the move last intended
  bool currentPlanned_ = false;
  std::string pending_;                 // D and F records not yet written
  std::string batch_;                   // the M records of the batch being planned; its room is kept
  std::vector<std::string> touched_;    // folders renamed into since the last sync of them
};

// One move read back from a journal.
struct JournalEntry {
  uint64_t seq = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  std::optional<struct timespec> mtime;  // absent in journals of version 1
  std::string source;
  std::string target;
  std::optional<std::string> done;  // final target, when confirmed
  bool failed = false;              // the store reported the move failed
};

struct JournalContents : store::JournalSummary {
  std::vector<JournalEntry> entries;  // in the order recorded
};

// Reads a journal through `calls`, as store::ReadJournalFile does. A file
// without a whole header (empty, or cut off in its first line) has no
// entries. Throws JournalError when the file cannot be read or is not a
// journal of this store.
JournalContents ReadJournal(const std::string& path, SystemCalls& calls = *RealSystemCalls());

}  // namespace fennrow::maildir
