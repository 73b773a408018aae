#pragma once
// The scan's context on a terminal: the busy indicator on standard error,
// Ctrl-C as Cancel, failure messages on standard error.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "cli/listing.h"
#include "cli/progress.h"
#include "dedup/matching.h"
#include "dedup/scan.h"

namespace fennrow::cli {

// Makes SIGINT a cancel request instead of an abrupt end, and clears any
// request made before. A second SIGINT ends the process at once, which
// the journal makes safe too.
void InstallCancelHandler();
// Whether SIGINT has been received since InstallCancelHandler.
bool CancelSignalled();
// Asks the scan to stop as a SIGINT would, for reasons of our own (a
// journal that cannot be written).
void RequestCancel();

class TerminalContext : public dedup::MatchContext {
 public:
  // `showProgress`: draw the busy line (standard error is a terminal and
  // not --quiet). `inbox`: the scan's MAILDIR, which folders are named
  // relative to. `dryRun`: duplicates would move rather than move.
  TerminalContext(bool includeSubfolders, bool showProgress, std::string inbox = "", bool dryRun = false);

  bool CancelRequested() override;
  dedup::CheckState IncludeSubfolders() override;
  void SetBusyIndicator(const std::u16string& glyph) override;
  void ProcessMessages() override;
  void ShowInformation(const std::u16string& text) override;
  void FolderStarted(host::MAPIFolder& folder) override;
  void DuplicateFound(host::Items& items, host::MailItem& duplicate, int32_t original) override;
  void CopyFound(host::MailItem& copy, host::MailItem& original, uint32_t group, dedup::KeptBy keptBy) override;
  // Listed as near misses, where there is a listing and near misses are
  // asked for (SetNearMisses).
  void BodiesDiffer(host::MailItem& kept, uint64_t keptSize, host::MailItem& other, uint64_t otherSize) override;
  void SetNearMisses(Listing* listing) { nearMisses_ = listing; }

  // The duplicate at `source` (its Place::path) moved (or, in a dry run,
  // would move): it is listed when there is a listing. A store that moves
  // in batches tells of each duplicate of a batch once the batch is done.
  void DuplicateMoved(const std::string& source);
  // The duplicate at `source` stays where it is: its move failed.
  void DuplicateStayed(const std::string& source) { pending_.erase(source); }
  // Where the duplicates are listed; null: nowhere.
  void SetListing(Listing* listing) { listing_ = listing; }
  bool Lists() const { return listing_ != nullptr; }
  // The count of the run's messages, for the estimate of the time
  // left; without one there is no estimate.
  void SetCounter(std::unique_ptr<MessageCounter> counter) { counter_ = std::move(counter); }

  // Removes the indicator line, before the summary.
  void Finish();

  // Mail items walked, folders whose items were all walked, messages shown.
  uint64_t items() const { return items_; }
  uint64_t folders() const { return folders_; }
  int failures() const { return failures_; }
  bool cancelled() const { return cancelled_; }

 private:
  void Clear();
  void Draw();
  // The duplicate about to move, listed once its move is confirmed.
  void Pending(host::MailItem& duplicate, host::MailItem* original, uint32_t group, dedup::KeptBy keptBy);
  std::optional<double> Done() const;

  bool includeSubfolders_;
  bool showProgress_;
  bool drawn_ = false;
  bool cancelled_ = false;
  uint64_t items_ = 0;
  uint64_t folders_ = 0;
  int failures_ = 0;
  std::u16string glyph_;
  std::string inbox_;
  bool dryRun_;
  uint64_t duplicates_ = 0;
  // The folders entered so far, by path, the last one being scanned, and
  // the mail items walked before it.
  std::vector<std::string> started_;
  uint64_t itemsBeforeFolder_ = 0;
  std::unique_ptr<MessageCounter> counter_;
  Listing* listing_ = nullptr;
  Listing* nearMisses_ = nullptr;
  // The duplicates about to move, by place, until their moves are
  // confirmed (an mbox's once its rewrite is in place, an IMAP batch's
  // once it has moved).
  std::unordered_map<std::string, ListEntry> pending_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace fennrow::cli
