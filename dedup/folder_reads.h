#pragma once
// The folders that one decision of the matching modes compares, read one
// after another: every mail item's entry in the order of the reads, and
// the reads the decision asks of them (copies.h). The scan of the
// matching modes (matching.h) and the command-line tool's export of one
// copy of each mail both decide over it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dedup/copies.h"
#include "dedup/folder_read.h"
#include "host/contents.h"

namespace fennrow::dedup {

// A folder whose items were read, kept while its entries are decided on.
struct ReadFolder {
  std::shared_ptr<host::Items> items;
  host::MessageContents* contents = nullptr;
  std::unique_ptr<FolderRead> read;
  size_t firstEntry = 0, endEntry = 0;  // its entries
};

class ReadFolders : public CopyReads {
 public:
  // `onBodyFailure` is called, inside the handler of the failure, when a
  // folder's bodies cannot be read: its mails then agree with none.
  ReadFolders(MatchMode mode, std::function<void()> onBodyFailure)
      : mode_(mode), onBodyFailure_(std::move(onBodyFailure)) {}

  // Reads the items at positions 1 ... Count of `items`, in the order the
  // collection has them, and adds an entry for each mail item; `contents`
  // reads their Message-IDs (by Message-ID) and bodies, and may be null for
  // the key mode. Throws what the host throws; a folder that throws takes
  // no part.
  void Add(std::shared_ptr<host::Items> items, host::MessageContents* contents, FolderRule rule);

  const std::vector<CopyEntry>& Entries() const { return entries_; }
  const std::vector<FolderRule>& Rules() const { return rules_; }
  std::vector<ReadFolder>& Folders() { return folders_; }
  ReadFolder& FolderOf(size_t entry) { return folders_[entries_[entry].folder]; }
  // The mail item of an entry, as its collection holds it now.
  std::shared_ptr<host::MailItem> MailAt(size_t entry);
  // Forgets every folder.
  void Clear();

  // CopyReads
  const MailKey& Key(size_t entry) override;
  bool SameTexts(size_t a, size_t b) override;
  bool SameMessageId(size_t a, size_t b) override;
  std::vector<host::BodyPrint> ReadBodies(const std::vector<size_t>& wanted) override;

 private:
  std::string_view MessageIdOf(size_t entry);

  MatchMode mode_;
  std::function<void()> onBodyFailure_;
  std::vector<ReadFolder> folders_;
  std::vector<CopyEntry> entries_;
  std::vector<FolderRule> rules_;  // per folder of folders_
};

}  // namespace fennrow::dedup
