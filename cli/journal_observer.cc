#include "cli/journal_observer.h"

#include "cli/places.h"
#include "cli/text.h"
#include "store/errors.h"

namespace fennrow::cli {

template <typename Record>
void JournalObserver::Journal(Record record, bool abandon) {
  try {
    record();
  } catch (const store::JournalError& e) {
    // A move that cannot be journalled must not happen, and neither should
    // the ones after it.
    journalFailed = true;
    RequestCancel();
    if (abandon) throw RuntimeError(store::kStoreFailure, FromUtf8(e.what()));
  }
}

void JournalObserver::MovesPlanned(const std::vector<maildir::PlannedMove>& moves) {
  if (maildirJournal) Journal([&] { maildirJournal->Plan(moves); }, true);
}

void JournalObserver::BeforeMove(const std::string& source, const std::string& target, const struct stat& status) {
  if (maildirJournal) Journal([&] { maildirJournal->Intend(source, target, status); }, true);
}

void JournalObserver::AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) {
  if (!failure) {
    ++moved;
    if (context) context->DuplicateMoved(source);
  }
  if (!maildirJournal) return;
  // The Maildir store takes a throw here as the move's failure, after the
  // fact: the scan stops at once.
  Journal(
      [&] {
        if (failure) {
          maildirJournal->Failed();
        } else {
          maildirJournal->Done(target);
        }
      },
      true);
}

void JournalObserver::PlannedMovesEnded() {
  if (maildirJournal) Journal([&] { maildirJournal->EndPlanned(); }, true);
}

void JournalObserver::BeforeMoves(const imap::MoveBatch& batch) {
  if (imapJournal) Journal([&] { imapJournal->Before(batch); }, true);
}

void JournalObserver::Copied(const imap::MoveBatch&, const imap::CopyResult& copies) {
  // The M line is there: undo finds the copies from the trash's UIDNEXT.
  if (imapJournal) Journal([&] { imapJournal->Copied(copies); }, false);
}

void JournalObserver::AfterMoves(const imap::MoveBatch& batch, const imap::CopyResult* result, const RuntimeError*) {
  if (result) moved += batch.messages.size();
  if (imapJournal) Journal([&] { imapJournal->After(result); }, false);
}

void JournalObserver::Moved(const std::string& file, uint64_t offset) {
  ++moved;
  if (context) context->DuplicateMoved(MboxPlace(file, offset));
}

void JournalObserver::BeforeRewrite(const mbox::Rewrite& rewrite) {
  if (mboxJournal) Journal([&] { mboxJournal->Before(rewrite); }, true);
}

void JournalObserver::AfterRewrite(const mbox::Rewrite&, bool done) {
  if (mboxJournal) Journal([&] { mboxJournal->After(done); }, false);
}

void JournalObserver::RewriteFailed(const std::string&, const RuntimeError& failure) {
  failedRewrites.push_back(ToUtf8(failure.Description()));
}

}  // namespace fennrow::cli
