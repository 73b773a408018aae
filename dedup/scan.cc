#include "dedup/scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "dedup/duplicates.h"
#include "dedup/folder_read.h"
#include "dedup/scan_steps.h"

namespace fennrow::dedup {
namespace {

// The walk as the scan is defined: each mail item against the ones before
// it, back to the first one received earlier, re-reading properties at
// every comparison. Used only when reading the folder up front failed, so
// that the failure is met exactly where this walk meets it, after the same
// moves.
bool LiteralWalk(host::NameSpace& mapi, host::Items& items, int32_t count,
                 const ComparisonOptions& options, ScanContext& context) {
  for (int32_t i = count; i >= 1; --i) {
    if (!items.Item(i)->AsMailItem()) continue;
    std::shared_ptr<host::MailItem> current = items.Item(i)->AsMailItem();
    if (!current) throw errors::TypeMismatch();
    if (!Step(context, i)) return false;
    for (int32_t j = i - 1; j >= 1; --j) {
      if (!items.Item(j)->AsMailItem()) continue;
      std::shared_ptr<host::MailItem> candidate = items.Item(j)->AsMailItem();
      if (!candidate) throw errors::TypeMismatch();
      // Each property is read from both items, current first, whether
      // or not the options let a difference count.
      double stop[2] = {current->ReceivedTime(), candidate->ReceivedTime()};
      if (stop[0] > stop[1]) break;
      double sent[2] = {current->SentOn(), candidate->SentOn()};
      if (options.SDT && sent[0] != sent[1]) continue;
      double received[2] = {current->ReceivedTime(), candidate->ReceivedTime()};
      if (options.RDT && received[0] != received[1]) continue;
      std::u16string subject[2] = {current->Subject(), candidate->Subject()};
      if (subject[0] != subject[1]) continue;
      std::u16string sender[2] = {current->SenderName(), candidate->SenderName()};
      if (sender[0] != sender[1]) continue;
      candidate.reset();
      context.DuplicateFound(items, *current, j);
      current->Move(mapi.GetDefaultFolder(host::olFolderDeletedItems));
      break;
    }
  }
  return true;
}

// Scans the items of one sorted collection. False when cancelled.
bool ScanItems(host::NameSpace& mapi, host::Items& items, int32_t count,
               const ComparisonOptions& options, ScanContext& context) {
  std::vector<MailKey> keys;
  std::vector<Verdict> verdicts;
  std::vector<uint32_t> matches;
  try {
    FolderRead read(items, count);
    verdicts = FindDuplicates(read.Keys(), options, [&](size_t a, size_t b) { return read.SameTexts(a, b); },
                              &matches);
    keys = read.TakeKeys();
  } catch (const RuntimeError&) {
    return LiteralWalk(mapi, items, count, options, context);
  }
  std::vector<int32_t> moves;
  for (int32_t i = count; i >= 1; --i) {
    if (verdicts[static_cast<size_t>(i - 1)] == Verdict::Duplicate) moves.push_back(i);
  }
  if (!moves.empty()) context.MovesDecided(items, moves);
  for (int32_t i = count; i >= 1; --i) {
    const size_t k = static_cast<size_t>(i - 1);
    if (verdicts[k] == Verdict::NotMail) continue;
    // As in the literal walk, the item to move is taken before the user
    // interface's turn, and that object is the one moved.
    std::shared_ptr<host::MailItem> current;
    if (verdicts[k] == Verdict::Duplicate) current = items.Item(i)->AsMailItem();
    if (!Step(context, i)) return false;
    if (current && SameAsJudged(*current, keys[k])) {
      context.DuplicateFound(items, *current, static_cast<int32_t>(matches[k] + 1));
      current->Move(mapi.GetDefaultFolder(host::olFolderDeletedItems));
    }
  }
  return true;
}

}  // namespace

void RDMail(const std::shared_ptr<host::Application>& application,
            const ComparisonOptions& options, ScanContext& context,
            const std::shared_ptr<host::MAPIFolder>& folder) {
  try {
    if (!application) throw errors::ObjectNotSet();
    std::shared_ptr<host::NameSpace> mapi = application->GetNamespace(u"MAPI");
    std::shared_ptr<host::MAPIFolder> current =
        folder ? folder : mapi->GetDefaultFolder(host::olFolderInbox);
    context.FolderStarted(*current);
    std::shared_ptr<host::Items> items = current->GetItems();
    items->Sort(kSortOrder);
    // A walk from Count down to 1 has nothing to do for a count below 1.
    int32_t count = std::max(items->Count(), 0);
    if (!ScanItems(*mapi, *items, count, options, context)) return;
    items.reset();
    if (context.IncludeSubfolders() != CheckState::Checked) return;
    std::shared_ptr<host::Folders> folders = current->GetFolders();
    int32_t subfolders = folders->Count();
    for (int32_t k = 1; k <= subfolders; ++k) {
      if (context.CancelRequested()) return;
      std::shared_ptr<host::MAPIFolder> subfolder = folders->Item(k);
      // Nothing here is no folder to scan, and certainly not the Inbox.
      if (!subfolder) throw errors::ObjectNotSet();
      RDMail(application, options, context, subfolder);
    }
  } catch (...) {
    ShowFailure(context);
  }
}

}  // namespace fennrow::dedup
