#pragma once
// What the decision reads of one sorted folder: every item's key, read once,
// and the texts of two mail items compared where their hashes agree.
//
// The texts come from where reading them costs least. A collection that
// holds every item's properties itself (host::Items::KeepsProperties) is
// simply asked again, through views of them where it offers those
// (host::Items::ViewProperties). Any other, such as Outlook's, would cost host calls
// for each comparison, so the read keeps every mail item's subject and
// sender name in one block of text with two offsets per item, and the
// comparisons make no host call at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dedup/duplicates.h"
#include "host/host.h"

namespace fennrow::dedup {

class FolderRead {
 public:
  // Reads the items at positions 1 ... `count` of `items`, from the last
  // position to the first, holding one item object at a time. Throws what
  // the host throws.
  FolderRead(host::Items& items, int32_t count);

  // One key per position, position 1 first.
  const std::vector<MailKey>& Keys() const { return keys_; }
  // Hands the keys over, leaving none.
  std::vector<MailKey> TakeKeys() { return std::move(keys_); }

  // Whether the mail items at indexes `a` and `b` of the keys have equal
  // subjects and equal sender names. Throws what the host throws, and a
  // type mismatch (13) when either position no longer holds a mail item.
  bool SameTexts(size_t a, size_t b);
  // The subject and the sender name of the mail item at `index`, for a
  // comparison with an item of another folder. Throws as SameTexts.
  std::pair<std::u16string, std::u16string> Texts(size_t index);

 private:
  std::u16string_view Subject(size_t index) const;
  std::u16string_view SenderName(size_t index) const;

  host::Items& items_;
  std::vector<MailKey> keys_;
  bool kept_;  // whether the texts below were kept
  // The texts of the mail items in the order they were read: each one's
  // subject, then its sender name.
  std::u16string texts_;
  // Per index, where its subject and its sender name start in texts_. The
  // item read next, at the index below, starts where they end.
  std::vector<uint32_t> starts_;
};

}  // namespace fennrow::dedup
