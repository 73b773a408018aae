#pragma once
// Hands the store's moves to the run's journal and counts them.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "imap/journal.h"
#include "imap/store.h"
#include "maildir/journal.h"
#include "maildir/store.h"
#include "mbox/journal.h"
#include "mbox/store.h"
#include "store/journal.h"

namespace fennrow::cli {

// Journals the store's moves, whichever store it is, and counts them. In a
// dry run there is no journal and the moves are only counted. A journal
// that cannot be written stops the run as Ctrl-C would, and abandons the
// move at hand when one is about to be made: no move is ever made without
// its record on the disk.
class JournalObserver : public maildir::MoveObserver, public imap::MoveObserver, public mbox::MoveObserver {
 public:
  // The run's journal, of the store being scanned; none in a dry run.
  maildir::JournalWriter* maildirJournal = nullptr;
  imap::JournalWriter* imapJournal = nullptr;
  mbox::JournalWriter* mboxJournal = nullptr;
  TerminalContext* context = nullptr;  // told of each move, when set
  uint64_t moved = 0;
  bool journalFailed = false;
  // What each mbox rewrite that failed said.
  std::vector<std::string> failedRewrites;

  // The moves of a Maildir store.
  void MovesPlanned(const std::vector<maildir::PlannedMove>& moves) override;
  void BeforeMove(const std::string& source, const std::string& target, const struct stat& status) override;
  void AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) override;
  void PlannedMovesEnded() override;

  // The batches of an IMAP account. A record of a batch that has gone out
  // already stops the run when it fails, but does not throw: the store
  // would take that for the server's refusal.
  void BeforeMoves(const imap::MoveBatch& batch) override;
  void Copied(const imap::MoveBatch& batch, const imap::CopyResult& copies) override;
  void AfterMoves(const imap::MoveBatch& batch, const imap::CopyResult* result, const RuntimeError* failure) override;

  // The rewrites of an mbox store. A D or F record that fails stops the
  // run without throwing: the rewrite it records is over.
  void Moved(const std::string& file, uint64_t offset) override;
  void BeforeRewrite(const mbox::Rewrite& rewrite) override;
  void AfterRewrite(const mbox::Rewrite& rewrite, bool done) override;
  void RewriteFailed(const std::string& file, const RuntimeError& failure) override;

 private:
  // Runs `record`, a write to the journal; when it fails, stops the run
  // and, with `abandon`, throws what abandons the move at hand.
  template <typename Record>
  void Journal(Record record, bool abandon);
};

}  // namespace fennrow::cli
