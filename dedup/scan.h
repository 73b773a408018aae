#pragma once
// The duplicate scan: finds every mail item that duplicates one sorted
// before it in the same folder and moves it into Deleted Items, folder by
// folder, over the host object model. The main dialog's OK button and the
// command-line tool run this same code; what differs between them is the
// ScanContext.

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "options/comparison_options.h"

namespace fennrow::dedup {

using options::ComparisonOptions;

// State of a check box.
enum class CheckState { Unchecked, Checked, Undetermined };

// The order each folder's items are sorted in before the walk.
inline constexpr const char16_t* kSortOrder = u"[SentOn],[ReceivedTime],[Subject]";

// The four busy-indicator characters, stepped once per mail item.
inline constexpr const char16_t* kSpinner[4] = {u"―", u"＼", u"｜", u"／"};

// What the scan needs of whoever runs it. Every member is called on the
// scan's own thread, between host calls.
class ScanContext {
 public:
  virtual ~ScanContext() = default;
  // True once the user has asked to stop. Tested after each mail item's
  // message processing and before each subfolder.
  virtual bool CancelRequested() = 0;
  // Whether subfolders are included; read once per folder, after the
  // folder's own items. Only Checked counts.
  virtual CheckState IncludeSubfolders() = 0;
  // Shows one of kSpinner; called once per mail item of the walk.
  virtual void SetBusyIndicator(const std::u16string& glyph) = 0;
  // Lets the user interface handle what is waiting for it; this is where a
  // click on Cancel is seen.
  virtual void ProcessMessages() = 0;
  // Shows a message with an information icon and an OK button and returns
  // when the user has dismissed it.
  virtual void ShowInformation(const std::u16string& text) = 0;
  // Told as the scan enters a folder, before it reads the folder's items,
  // so that a front end can say where the scan is. Calls no host member.
  virtual void FolderStarted(host::MAPIFolder& folder) { (void)folder; }
  // Told just before a duplicate moves: `duplicate` is the mail item about
  // to move, `original` the 1-based position in `items` of the mail item
  // it matched, the nearest one before it with the same key. Both are as
  // the scan decided, with no extra pass; the original may be fetched
  // from `items`, whose positions below the duplicate's stay as they are
  // unless another client changes the folder meanwhile.
  virtual void DuplicateFound(host::Items& items, host::MailItem& duplicate, int32_t original) {
    (void)items, (void)duplicate, (void)original;
  }
  // The moves decided for a folder, before its walk makes any of them: the
  // mail items at `positions` of `items` (highest first) are the ones the
  // walk will move into Deleted Items as it reaches them, unless it stops
  // first or an item is no longer what was judged. A front end that
  // records moves can make all their records durable here at once. A
  // RuntimeError thrown here fails the folder before any of its moves.
  // Not called when the folder had to be walked without a decision first.
  virtual void MovesDecided(host::Items& items, const std::vector<int32_t>& positions) {
    (void)items;
    (void)positions;
  }
};

// Scans `folder`, or the Inbox of `application` when `folder` is null, and,
// when the context includes subfolders, every folder below it, depth first.
// Never throws: a failure in a folder is shown as "RDMAIL:<description>(<number>)"
// through the context, after which that folder's remaining items and its
// subfolders are left alone and the scan goes on with the next sibling.
// Moves made before a failure or a cancel stay done.
void RDMail(const std::shared_ptr<host::Application>& application,
            const ComparisonOptions& options, ScanContext& context,
            const std::shared_ptr<host::MAPIFolder>& folder = nullptr);

}  // namespace fennrow::dedup
