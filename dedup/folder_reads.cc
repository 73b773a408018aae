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
  // The entries go straight into the run's: room for the folder's at once,
  // growing by half at the least so that many folders copy little.
  const size_t first = entries_.size(), wanted = first + static_cast<size_t>(count);
  if (wanted > entries_.capacity()) entries_.reserve(std::max(wanted, entries_.capacity() + entries_.capacity() / 2));
  try {
    for (int32_t i = 1; i <= count; ++i) {
      if (!keys[static_cast<size_t>(i - 1)].isMail) continue;
      CopyEntry entry;
      entry.folder = index;
      entry.position = i;
      if (mode_ == MatchMode::MessageId) {
        if (!contents) throw errors::ObjectNotSet();
        const std::string_view id = contents->MessageId(*read.items, i);
        if (!id.empty()) entry.messageIdHash = MessageIdHash(id);
      }
      entries_.push_back(entry);
    }
  } catch (...) {
    // Only a folder read whole takes part.
    entries_.resize(first);
    throw;
  }
  rules_.push_back(rule);
  read.firstEntry = first;
  read.endEntry = entries_.size();
  folders_.push_back(std::move(read));
}

const MailKey& ReadFolders::Key(size_t entry) {
  return FolderOf(entry).read->Keys()[static_cast<size_t>(entries_[entry].position - 1)];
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
