#include "dedup/folder_reads.h"

#include <algorithm>
#include <utility>

#include "util/error.h"

namespace fennrow::dedup {

void ReadFolders::Add(std::shared_ptr<host::Items> items, host::MessageContents* contents, FolderRule rule) {
  ReadFolder read;
  read.items = std::move(items);
  read.contents = contents;
  const int32_t count = std::max(read.items->Count(), 0);
  read.read = std::make_unique<FolderRead>(*read.items, count);
  const std::vector<MailKey>& keys = read.read->Keys();
  const auto index = static_cast<uint32_t>(folders_.size());
  std::vector<CopyEntry> entries;
  for (int32_t i = 1; i <= count; ++i) {
    const MailKey& key = keys[static_cast<size_t>(i - 1)];
    if (!key.isMail) continue;
    CopyEntry entry;
    entry.folder = index;
    entry.position = i;
    entry.key = key;
    if (mode_ == MatchMode::MessageId) {
      if (!contents) throw errors::ObjectNotSet();
      const std::string_view id = contents->MessageId(*read.items, i);
      entry.hasMessageId = !id.empty();
      if (entry.hasMessageId) entry.messageIdHash = MessageIdHash(id);
    }
    entries.push_back(entry);
  }
  // Only a folder read whole takes part.
  rules_.push_back(rule);
  read.firstEntry = entries_.size();
  entries_.insert(entries_.end(), entries.begin(), entries.end());
  read.endEntry = entries_.size();
  folders_.push_back(std::move(read));
}

std::shared_ptr<host::MailItem> ReadFolders::MailAt(size_t entry) {
  return FolderOf(entry).items->Item(entries_[entry].position)->AsMailItem();
}

void ReadFolders::Clear() {
  folders_.clear();
  entries_.clear();
  rules_.clear();
}

bool ReadFolders::SameTexts(size_t a, size_t b) {
  ReadFolder& x = FolderOf(a);
  ReadFolder& y = FolderOf(b);
  const auto ia = static_cast<size_t>(entries_[a].position - 1), ib = static_cast<size_t>(entries_[b].position - 1);
  if (&x == &y) return x.read->SameTexts(ia, ib);
  return x.read->Texts(ia) == y.read->Texts(ib);
}

bool ReadFolders::SameMessageId(size_t a, size_t b) { return MessageIdOf(a) == MessageIdOf(b); }

std::string_view ReadFolders::MessageIdOf(size_t entry) {
  ReadFolder& folder = FolderOf(entry);
  return folder.contents->MessageId(*folder.items, entries_[entry].position);
}

std::vector<host::BodyPrint> ReadFolders::ReadBodies(const std::vector<size_t>& wanted) {
  std::vector<host::BodyPrint> prints(wanted.size());
  // The entries lie folder by folder: one request per folder.
  for (size_t k = 0; k < wanted.size();) {
    ReadFolder& folder = FolderOf(wanted[k]);
    size_t end = k;
    std::vector<int32_t> positions;
    for (; end < wanted.size() && wanted[end] < folder.endEntry; ++end) positions.push_back(entries_[wanted[end]].position);
    try {
      std::vector<host::BodyPrint> read = folder.contents->ReadBodies(*folder.items, positions);
      if (read.size() != positions.size()) throw errors::InvalidCall();
      std::move(read.begin(), read.end(), prints.begin() + static_cast<ptrdiff_t>(k));
    } catch (...) {
      // The folder's bodies stay unread: its mails agree with none.
      if (onBodyFailure_) onBodyFailure_();
    }
    k = end;
  }
  return prints;
}

}  // namespace fennrow::dedup
