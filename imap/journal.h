#pragma once
// The journal of a run on an IMAP account: the batches it moved, so that
// undo (undo.h) can put them back.
//
// Lines as store/journal.h writes them, with mailbox names escaped like
// paths:
//
//   fennrow-imap-journal 1 <account> <trash>           header, once
//   M <seq> <mailbox> <uidvalidity> <trash uidvalidity> <trash uidnext>
//     <uid>:<size>:<internal date>:<fingerprint>,...   a batch about to move
//   C <seq> <trash uidvalidity> <uid>=<trash uid>,...  copied, not yet
//                                                       expunged (fallback)
//   D <seq> <trash uidvalidity> <uid>=<trash uid>,...  the batch has moved
//   F <seq>                                            the server refused
//                                                       the batch
//
// The M line is written and synced before the batch's first command goes
// out, so the journal knows of every message that may have moved. When the
// answer never came (connection lost, process killed) there is no D or F:
// undo then decides from the server, taking each UID still in its mailbox
// as never moved and looking for the others among the trash's messages
// from the recorded UIDNEXT on, by size, internal date and fingerprint.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imap/session.h"
#include "imap/store.h"
#include "platform/posix/system_calls.h"
#include "store/journal.h"

namespace fennrow::imap {

using platform::posix::RealSystemCalls;
using platform::posix::SystemCalls;
using store::JournalError;

// Writes the journal of one run. The file is created at the first batch,
// so a run that moves nothing leaves no journal behind. Not copyable;
// closing (or destroying) syncs what was written. Every member that writes
// throws JournalError when the file cannot be created, written or synced.
class JournalWriter {
 public:
  // `path` must not exist when the first batch is recorded. `account` and
  // `trash` go into the header for the reader's information. Every file
  // operation goes through `calls`, which must outlive the writer.
  JournalWriter(std::string path, std::string account, std::string trash, SystemCalls& calls = *RealSystemCalls());
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Records the batch about to go out, and syncs: none of its commands
  // may be sent when this throws.
  void Before(const MoveBatch& batch);
  // Records where the fallback's UID COPY put the batch last recorded, and
  // syncs.
  void Copied(const CopyResult& copies);
  // Records that the batch last recorded has moved (`result`) or that the
  // server refused it (null). Synced by the next record or by Close.
  void After(const CopyResult* result);
  // Syncs what was written.
  void Close();

  const std::string& path() const { return file_.path(); }
  bool created() const { return file_.created(); }

 private:
  void Write(const std::string& line, bool sync);

  store::JournalFile file_;
  std::string account_, trash_;
  uint64_t seq_ = 0;
};

struct JournalBatch {
  uint64_t seq = 0;
  std::string mailbox;
  uint32_t uidValidity = 0;
  uint32_t trashUidValidity = 0;
  uint32_t trashUidNext = 0;
  std::vector<BatchMessage> messages;
  // From the C and D lines: source UID -> trash UID.
  std::optional<uint32_t> copiedValidity, doneValidity;
  std::map<uint32_t, uint32_t> copied, done;
  bool failed = false;
};

// `store` is the account's address.
struct JournalContents : store::JournalSummary {
  std::vector<JournalBatch> batches;  // in the order recorded
};

// Whether the file at `path` is an IMAP journal, or starts like one.
bool IsJournal(const std::string& path, SystemCalls& calls = *RealSystemCalls());

// Reads a journal through `calls`, as store::ReadJournalFile does. A file
// without a whole header (empty, or cut off in its first line) has no
// batches. Throws JournalError when the file cannot be read or is no IMAP
// journal.
JournalContents ReadJournal(const std::string& path, SystemCalls& calls = *RealSystemCalls());

}  // namespace fennrow::imap
