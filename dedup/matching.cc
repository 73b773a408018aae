#include "dedup/matching.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "dedup/folder_reads.h"
#include "dedup/scan_steps.h"

namespace fennrow::dedup {
namespace {

class Matcher {
 public:
  Matcher(const MatchOptions& options, MatchContext& context, host::MessageContents* contents,
          const std::function<FolderRule(host::MAPIFolder&)>& ruleOf)
      : options_(options), context_(context), contents_(contents), ruleOf_(ruleOf),
        reads_(options.mode, [&context] { ShowFailure(context); }) {}

  // Reads `folder` and, as the context says, its subfolders, deciding and
  // moving each folder's copies as soon as it is read unless they are
  // compared across folders. False once cancelled.
  bool Visit(host::NameSpace& mapi, const std::shared_ptr<host::MAPIFolder>& folder) {
    try {
      context_.FolderStarted(*folder);
      std::shared_ptr<host::Items> items = folder->GetItems();
      items->Sort(kSortOrder);
      reads_.Add(std::move(items), contents_, ruleOf_ ? ruleOf_(*folder) : FolderRule{});
    } catch (...) {
      ShowFailure(context_);
      return true;
    }
    if (!options_.acrossFolders && !Settle(mapi)) return false;
    try {
      if (context_.IncludeSubfolders() != CheckState::Checked) return true;
      std::shared_ptr<host::Folders> folders = folder->GetFolders();
      const int32_t subfolders = folders->Count();
      for (int32_t k = 1; k <= subfolders; ++k) {
        if (context_.CancelRequested()) return false;
        std::shared_ptr<host::MAPIFolder> subfolder = folders->Item(k);
        if (!subfolder) throw errors::ObjectNotSet();
        if (!Visit(mapi, subfolder)) return false;
      }
    } catch (...) {
      ShowFailure(context_);
    }
    return true;
  }

  // Decides the copies of the folders read and not yet settled, and moves
  // them. False once cancelled.
  bool Settle(host::NameSpace& mapi) {
    bool cancelled = false;
    try {
      cancelled = !MoveCopies(mapi);
    } catch (...) {
      ShowFailure(context_);
    }
    reads_.Clear();
    groupBase_ = groupsSoFar_;
    return !cancelled;
  }

  uint64_t withoutMessageId() const { return withoutMessageId_; }

 private:
  bool MoveCopies(host::NameSpace& mapi) {
    const CopyDecision decision = DecideCopies(reads_.Entries(), reads_.Rules(), options_, reads_);
    withoutMessageId_ += decision.withoutMessageId;
    groupsSoFar_ += decision.groups.size();
    for (const BodyMismatch& miss : decision.nearMisses) {
      // What only informs never stops the moves.
      try {
        std::shared_ptr<host::MailItem> kept = reads_.MailAt(miss.kept), other = reads_.MailAt(miss.other);
        if (kept && other) context_.BodiesDiffer(*kept, miss.keptSize, *other, miss.otherSize);
      } catch (const RuntimeError&) {
      }
    }
    // Each group's original is taken before anything moves: a move shifts
    // the positions above it.
    std::vector<std::shared_ptr<host::MailItem>> originals(decision.groups.size());
    for (size_t e = 0; e < reads_.Entries().size(); ++e) {
      const uint32_t g = decision.movesWith[e];
      if (g != kNoMatch && !originals[g]) originals[g] = reads_.MailAt(decision.groups[g].kept);
    }
    for (ReadFolder& folder : reads_.Folders()) {
      try {
        if (!MoveFolderCopies(mapi, folder, decision, originals)) return false;
      } catch (...) {
        ShowFailure(context_);
      }
    }
    return true;
  }

  // Walks one folder's mail items from the last to the first, as RDMail
  // does, moving its copies. False once cancelled.
  bool MoveFolderCopies(host::NameSpace& mapi, ReadFolder& folder, const CopyDecision& decision,
                        const std::vector<std::shared_ptr<host::MailItem>>& originals) {
    std::vector<int32_t> moves;
    for (size_t e = folder.endEntry; e-- > folder.firstEntry;) {
      if (decision.movesWith[e] != kNoMatch) moves.push_back(reads_.Entries()[e].position);
    }
    if (!moves.empty()) context_.MovesDecided(*folder.items, moves);
    for (size_t e = folder.endEntry; e-- > folder.firstEntry;) {
      const CopyEntry& entry = reads_.Entries()[e];
      const uint32_t g = decision.movesWith[e];
      std::shared_ptr<host::MailItem> current;
      if (g != kNoMatch) current = folder.items->Item(entry.position)->AsMailItem();
      if (!Step(context_, entry.position)) return false;
      if (current && originals[g] && SameAsJudged(*current, reads_.Key(e))) {
        context_.CopyFound(*current, *originals[g], static_cast<uint32_t>(groupBase_ + g + 1), decision.groups[g].keptBy);
        current->Move(mapi.GetDefaultFolder(host::olFolderDeletedItems));
      }
    }
    return true;
  }

  const MatchOptions& options_;
  MatchContext& context_;
  host::MessageContents* contents_;
  const std::function<FolderRule(host::MAPIFolder&)>& ruleOf_;
  ReadFolders reads_;
  // The groups of the folders settled before these, which the numbers of
  // these groups follow.
  uint64_t groupBase_ = 0, groupsSoFar_ = 0;
  uint64_t withoutMessageId_ = 0;
};

}  // namespace

MatchSummary MatchMail(const std::shared_ptr<host::Application>& application, const MatchOptions& options,
                       MatchContext& context, host::MessageContents* contents,
                       const std::function<FolderRule(host::MAPIFolder&)>& ruleOf) {
  Matcher matcher(options, context, contents, ruleOf);
  try {
    if (!application) throw errors::ObjectNotSet();
    std::shared_ptr<host::NameSpace> mapi = application->GetNamespace(u"MAPI");
    std::shared_ptr<host::MAPIFolder> inbox = mapi->GetDefaultFolder(host::olFolderInbox);
    if (matcher.Visit(*mapi, inbox) && options.acrossFolders) matcher.Settle(*mapi);
  } catch (...) {
    ShowFailure(context);
  }
  return {matcher.withoutMessageId()};
}

}  // namespace fennrow::dedup
