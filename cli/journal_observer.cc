#include "cli/journal_observer.h"

#include "cli/text.h"
#include "maildir/errors.h"

namespace fennrow::cli {

void JournalObserver::Stop(const JournalError& error) {
  // A move that cannot be journalled must not happen, and neither should
  // the ones after it.
  journalFailed = true;
  RequestCancel();
  throw RuntimeError(maildir::kStoreFailure, FromUtf8(error.what()));
}

void JournalObserver::MovesPlanned(const std::vector<maildir::PlannedMove>& moves) {
  if (!journal) return;
  try {
    journal->Plan(moves);
  } catch (const JournalError& e) {
    Stop(e);
  }
}

void JournalObserver::BeforeMove(const std::string& source, const std::string& target, const struct stat& status) {
  if (!journal) return;
  try {
    journal->Intend(source, target, status);
  } catch (const JournalError& e) {
    Stop(e);
  }
}

void JournalObserver::AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) {
  if (!failure) {
    ++moved;
    if (context) context->DuplicateMoved(source);
  }
  if (!journal) return;
  try {
    if (failure) {
      journal->Failed();
    } else {
      journal->Done(target);
    }
  } catch (const JournalError& e) {
    Stop(e);
  }
}

}  // namespace fennrow::cli
