#pragma once
// The command-line tool's matching modes as a scan: reads the folders the
// per-folder scan would walk, in the same order, decides the copies as
// copies.h says, and moves them into Deleted Items with the same walk,
// steps and failure messages as RDMail. The add-in never runs it.

#include <cstdint>
#include <functional>
#include <memory>

#include "dedup/copies.h"
#include "dedup/scan.h"
#include "host/contents.h"

namespace fennrow::dedup {

// What a front end learns of the matching beyond the per-folder scan's
// context. Every member is called on the scan's own thread.
class MatchContext : public ScanContext {
 public:
  // Told just before a copy moves: `copy` is the mail item about to move,
  // `original` the copy of its group that stays (in any folder), `group`
  // the group's number (1 for the group whose first copy the reads met
  // first), `keptBy` the step that chose the original. In place of
  // DuplicateFound, which the matching never calls.
  virtual void CopyFound(host::MailItem& copy, host::MailItem& original, uint32_t group, KeptBy keptBy) {
    (void)copy, (void)original, (void)group, (void)keptBy;
  }
  // Told once the copies of the folders compared are decided, before any
  // of their moves: two mail items with one Message-ID whose bodies differ
  // (`kept` the original of its body's group or the first mail of its
  // body), with their bodies' sizes. Neither moves for the other.
  virtual void BodiesDiffer(host::MailItem& kept, uint64_t keptSize, host::MailItem& other, uint64_t otherSize) {
    (void)kept, (void)keptSize, (void)other, (void)otherSize;
  }
};

struct MatchSummary {
  // Message-ID mode: the mail items that had no Message-ID (or one that
  // cannot be read) and were compared with none.
  uint64_t withoutMessageId = 0;
};

// Scans the Inbox of `application` and, when the context includes
// subfolders, every folder below it, as RDMail visits them, and moves the
// copies that `options` find. Per folder unless `options.acrossFolders`,
// in which case every folder is read before anything moves. `contents`
// reads Message-IDs and bodies; it may be null for the key mode. `ruleOf`
// gives each folder's part in the choice of the copy that stays; null:
// no folder is protected or preferred.
//
// Never throws. A folder whose items cannot be read is shown as RDMail
// shows it and left out, with its subfolders; a failure while copies are
// compared or moved ends the moves of the folders compared together, those
// made before it staying done. A cancel during the reads moves nothing;
// one during the moves keeps the moves made.
MatchSummary MatchMail(const std::shared_ptr<host::Application>& application, const MatchOptions& options,
                       MatchContext& context, host::MessageContents* contents,
                       const std::function<FolderRule(host::MAPIFolder&)>& ruleOf);

}  // namespace fennrow::dedup
