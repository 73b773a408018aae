#pragma once
// The journal of a run on an mbox store: each rewrite it made, so that
// undo (undo.h) can put the moved messages back.
//
// Lines as store/journal.h writes them:
//
//   fennrow-mbox-journal 1 <store> <trash>      header, once
//   R <seq> <file> <size> <mtime> <digest> <new size> <new digest>
//     <backup> <trash size>                     a rewrite about to happen
//   M <seq> <offset> <length> <digest> <trash offset>
//                                               one message it moves
//   D <seq>                                     the new file is in place
//   F <seq>                                     nothing was replaced, and
//                                               the trash is as it was
//
// Paths are absolute; digests SHA-256 in lowercase hex; the modification
// time "<seconds>.<nanoseconds, 9 digits>".
//
// Ordering: the R and M records of a rewrite reach the disk after the new
// file and before the moved messages go to the trash; D once the new file
// has taken the original's place. A rewrite without D or F was stopped:
// the file is either the original or the new one, whole, and undo tells
// which by their digests; the moved messages may be at the end of the
// trash, and undo takes them out.

#include <cstdint>
#include <string>
#include <vector>

#include "mbox/store.h"
#include "platform/posix/system_calls.h"
#include "store/journal.h"

namespace fennrow::mbox {

using platform::posix::RealSystemCalls;
using platform::posix::SystemCalls;
using store::JournalError;

// Writes the journal of one run. The file is created at the first
// rewrite, so a run that moves nothing leaves no journal behind. Not
// copyable; every member that writes throws JournalError when the file
// cannot be created, written or synced.
class JournalWriter {
 public:
  // `path` must not exist when the first rewrite is recorded. Every file
  // operation goes through `calls`, which must outlive the writer.
  JournalWriter(std::string path, std::string store, std::string trash, SystemCalls& calls = *RealSystemCalls());
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Records the rewrite about to happen, and syncs.
  void Before(const Rewrite& rewrite);
  // Records that the rewrite last recorded is in place (`done`), or that
  // it was given up and left nothing behind; syncs.
  void After(bool done);
  void Close();

  const std::string& path() const { return file_.path(); }
  bool created() const { return file_.created(); }

 private:
  store::JournalFile file_;
  std::string store_, trash_;
  uint64_t seq_ = 0;
};

struct JournalRewrite : Rewrite {
  uint64_t seq = 0;
  bool done = false;    // D
  bool failed = false;  // F
};

struct JournalContents : store::JournalSummary {
  std::vector<JournalRewrite> rewrites;  // in the order recorded
};

// Whether the file at `path` is an mbox journal, or starts like one.
bool IsJournal(const std::string& path, SystemCalls& calls = *RealSystemCalls());

// Reads a journal through `calls`, as store::ReadJournalFile does. Throws
// JournalError when the file cannot be read or is no mbox journal.
JournalContents ReadJournal(const std::string& path, SystemCalls& calls = *RealSystemCalls());

}  // namespace fennrow::mbox
