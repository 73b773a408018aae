#pragma once
// The journal of a run on an IMAP account, and its undo.
//
// Lines as in journal.h (tab-separated fields, a CRC-32 at the end), with
// mailbox names escaped like paths:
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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal.h"
#include "imap/session.h"
#include "imap/store.h"

namespace fennrow::cli {

inline constexpr const char* kImapJournalMagic = "fennrow-imap-journal";

// Records the batches of a run, counting the messages moved; without a
// path (a dry run) it only counts. The file is created at the first batch.
class ImapJournal : public imap::MoveObserver {
 public:
  // `path` empty: count only. SetHeader names the account and the trash
  // before the first batch.
  explicit ImapJournal(std::string path);
  void SetHeader(std::string account, std::string trash) {
    account_ = std::move(account);
    trash_ = std::move(trash);
  }
  ~ImapJournal() override;
  ImapJournal(const ImapJournal&) = delete;
  ImapJournal& operator=(const ImapJournal&) = delete;

  // Throws RuntimeError (the batch is then not sent) when the journal
  // cannot be written.
  void BeforeMoves(const imap::MoveBatch& batch) override;
  void Copied(const imap::MoveBatch& batch, const imap::CopyResult& copies) override;
  void AfterMoves(const imap::MoveBatch& batch, const imap::CopyResult* result, const RuntimeError* failure) override;
  // Writes what is pending and syncs. Throws JournalError.
  void Close();

  uint64_t moved() const { return moved_; }
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }
  bool created() const { return fd_ >= 0; }

 private:
  void Write(const std::string& text, bool sync);

  std::string path_, account_, trash_;
  int fd_ = -1;
  uint64_t seq_ = 0;
  uint64_t moved_ = 0;
  bool failed_ = false;
};

struct ImapJournalBatch {
  uint64_t seq = 0;
  std::string mailbox;
  uint32_t uidValidity = 0;
  uint32_t trashUidValidity = 0;
  uint32_t trashUidNext = 0;
  std::vector<imap::BatchMessage> messages;
  // From the C and D lines: source UID -> trash UID.
  std::optional<uint32_t> copiedValidity, doneValidity;
  std::map<uint32_t, uint32_t> copied, done;
  bool failed = false;
};

struct ImapJournalContents {
  std::string account, trash;
  std::vector<ImapJournalBatch> batches;
  int damagedLines = 0;
  bool damagedBeforeEnd = false;
};

// True when the file at `path` starts like an IMAP journal.
bool IsImapJournal(const std::string& path);

// Throws JournalError when the file cannot be read or is no IMAP journal.
ImapJournalContents ReadImapJournal(const std::string& path);

// Moves every message of the journal back from the trash into its mailbox,
// newest batch first, over `session`. Refuses the batches whose mailbox
// has another UIDVALIDITY now. Calls `report` for each message that cannot
// be restored ("INBOX UID 7", reason). Safe to run again.
UndoResult UndoImap(const ImapJournalContents& journal, imap::Session& session,
                    const std::function<void(const std::string& message, const std::string& reason)>& report);

}  // namespace fennrow::cli
