#include "dedup/matching.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "dedup/folder_read.h"
#include "dedup/scan_steps.h"

namespace fennrow::dedup {
namespace {

// A folder whose items were read, kept until its copies have moved.
struct ReadFolder {
  std::shared_ptr<host::Items> items;
  std::unique_ptr<FolderRead> read;
  size_t firstEntry = 0, endEntry = 0;  // its entries
};

class Matcher : public CopyReads {
 public:
  Matcher(const MatchOptions& options, MatchContext& context, host::MessageContents* contents,
          const std::function<FolderRule(host::MAPIFolder&)>& ruleOf)
      : options_(options), context_(context), contents_(contents), ruleOf_(ruleOf) {}

  // Reads `folder` and, as the context says, its subfolders, deciding and
  // moving each folder's copies as soon as it is read unless they are
  // compared across folders. False once cancelled.
  bool Visit(host::NameSpace& mapi, const std::shared_ptr<host::MAPIFolder>& folder) {
    try {
      context_.FolderStarted(*folder);
      Read(*folder);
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
    folders_.clear();
    entries_.clear();
    rules_.clear();
    groupBase_ = groupsSoFar_;
    return !cancelled;
  }

  uint64_t withoutMessageId() const { return withoutMessageId_; }

  // CopyReads
  const MailKey& Key(size_t entry) override {
    return FolderOf(entry).read->Keys()[static_cast<size_t>(entries_[entry].position - 1)];
  }

  bool SameTexts(size_t a, size_t b) override {
    ReadFolder& x = FolderOf(a);
    ReadFolder& y = FolderOf(b);
    const auto ia = static_cast<size_t>(entries_[a].position - 1), ib = static_cast<size_t>(entries_[b].position - 1);
    if (&x == &y) return x.read->SameTexts(ia, ib);
    return x.read->Texts(ia) == y.read->Texts(ib);
  }

  bool SameMessageId(size_t a, size_t b) override { return MessageIdOf(a) == MessageIdOf(b); }

  std::vector<host::BodyPrint> ReadBodies(const std::vector<size_t>& wanted) override {
    std::vector<host::BodyPrint> prints(wanted.size());
    // The entries lie folder by folder: one request per folder.
    for (size_t k = 0; k < wanted.size();) {
      ReadFolder& folder = FolderOf(wanted[k]);
      size_t end = k;
      std::vector<int32_t> positions;
      for (; end < wanted.size() && wanted[end] < folder.endEntry; ++end) positions.push_back(entries_[wanted[end]].position);
      try {
        std::vector<host::BodyPrint> read = contents_->ReadBodies(*folder.items, positions);
        if (read.size() != positions.size()) throw errors::InvalidCall();
        std::move(read.begin(), read.end(), prints.begin() + static_cast<ptrdiff_t>(k));
      } catch (...) {
        // The folder's bodies stay unread: its mails agree with none.
        ShowFailure(context_);
      }
      k = end;
    }
    return prints;
  }

 private:
  void Read(host::MAPIFolder& folder) {
    ReadFolder read;
    read.items = folder.GetItems();
    read.items->Sort(kSortOrder);
    const int32_t count = std::max(read.items->Count(), 0);
    read.read = std::make_unique<FolderRead>(*read.items, count);
    const std::vector<MailKey>& keys = read.read->Keys();
    const auto index = static_cast<uint32_t>(folders_.size());
    // The entries go straight into the run's: room for the folder's at
    // once, growing by half at the least so that many folders copy little.
    const size_t first = entries_.size(), wanted = first + static_cast<size_t>(count);
    if (wanted > entries_.capacity()) entries_.reserve(std::max(wanted, entries_.capacity() + entries_.capacity() / 2));
    try {
      for (int32_t i = 1; i <= count; ++i) {
        if (!keys[static_cast<size_t>(i - 1)].isMail) continue;
        CopyEntry entry;
        entry.folder = index;
        entry.position = i;
        if (options_.mode == MatchMode::MessageId) {
          if (!contents_) throw errors::ObjectNotSet();
          const std::string_view id = contents_->MessageId(*read.items, i);
          if (!id.empty()) entry.messageIdHash = MessageIdHash(id);
        }
        entries_.push_back(entry);
      }
      rules_.push_back(ruleOf_ ? ruleOf_(folder) : FolderRule{});
    } catch (...) {
      // Only a folder read whole takes part.
      entries_.resize(first);
      throw;
    }
    read.firstEntry = first;
    read.endEntry = entries_.size();
    folders_.push_back(std::move(read));
  }

  ReadFolder& FolderOf(size_t entry) { return folders_[entries_[entry].folder]; }

  std::string_view MessageIdOf(size_t entry) {
    return contents_->MessageId(*FolderOf(entry).items, entries_[entry].position);
  }

  std::shared_ptr<host::MailItem> MailAt(size_t entry) {
    return FolderOf(entry).items->Item(entries_[entry].position)->AsMailItem();
  }

  bool MoveCopies(host::NameSpace& mapi) {
    const CopyDecision decision = DecideCopies(entries_, rules_, options_, *this);
    withoutMessageId_ += decision.withoutMessageId;
    groupsSoFar_ += decision.groups.size();
    for (const BodyMismatch& miss : decision.nearMisses) {
      // What only informs never stops the moves.
      try {
        std::shared_ptr<host::MailItem> kept = MailAt(miss.kept), other = MailAt(miss.other);
        if (kept && other) context_.BodiesDiffer(*kept, miss.keptSize, *other, miss.otherSize);
      } catch (const RuntimeError&) {
      }
    }
    // Each group's original is taken before anything moves: a move shifts
    // the positions above it.
    std::vector<std::shared_ptr<host::MailItem>> originals(decision.groups.size());
    for (size_t e = 0; e < entries_.size(); ++e) {
      const uint32_t g = decision.movesWith[e];
      if (g != kNoMatch && !originals[g]) originals[g] = MailAt(decision.groups[g].kept);
    }
    for (ReadFolder& folder : folders_) {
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
      if (decision.movesWith[e] != kNoMatch) moves.push_back(entries_[e].position);
    }
    if (!moves.empty()) context_.MovesDecided(*folder.items, moves);
    for (size_t e = folder.endEntry; e-- > folder.firstEntry;) {
      const CopyEntry& entry = entries_[e];
      const uint32_t g = decision.movesWith[e];
      std::shared_ptr<host::MailItem> current;
      if (g != kNoMatch) current = folder.items->Item(entry.position)->AsMailItem();
      if (!Step(context_, entry.position)) return false;
      if (current && originals[g] && SameAsJudged(*current, Key(e))) {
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
  std::vector<ReadFolder> folders_;
  std::vector<CopyEntry> entries_;
  std::vector<FolderRule> rules_;  // per folder of folders_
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
