#pragma once
// Values kept under string keys, put in batches and taken one by one,
// nearly always in the order they were put (a store's planned moves by
// their source paths): the next one in that order is found by one
// comparison, and an index of the keys is built only once a key is taken
// out of order, or a batch is put while entries of an earlier one are
// still there (and may be put again). The keys' room is kept from batch to
// batch, so that a batch allocates nothing once the first has grown it.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fennrow {

template <typename Value>
class PlanOrder {
 public:
  // Forgets every entry.
  void Clear() {
    size_ = next_ = live_ = 0;
    index_.clear();
    indexed_ = false;
  }

  // Begins a batch of entries, whose keys differ from one another. A key
  // may repeat one of an earlier batch that is still there: that entry
  // then gives way to the new one.
  void StartBatch() {
    if (live_ == 0) {
      Clear();
    } else if (!indexed_) {
      BuildIndex();
    }
  }

  // The value to fill in under `key`; its room, like the key's, is that
  // of an entry of an earlier batch.
  Value& Put(std::string_view key) {
    if (size_ == entries_.size()) entries_.emplace_back();
    Entry& entry = entries_[size_];
    entry.key.assign(key);
    entry.live = true;
    if (indexed_) {
      const auto [found, added] = index_.try_emplace(entry.key, size_);
      if (!added) {
        Kill(found->second);
        found->second = size_;
      }
    }
    ++size_;
    ++live_;
    return entry.value;
  }

  // Calls `visit` with the value of every entry not taken out, in the
  // order they were put.
  template <typename Visit>
  void ForEachLeft(Visit visit) const {
    if (live_ == 0) return;
    for (size_t i = 0; i < size_; ++i) {
      if (entries_[i].live) visit(entries_[i].value);
    }
  }

  // Takes the entry under `key` out: its value, which stays until the next
  // Put, StartBatch or Clear; null when there is none.
  Value* Take(std::string_view key) {
    while (next_ < size_ && !entries_[next_].live) ++next_;
    size_t at;
    if (next_ < size_ && entries_[next_].key == key) {
      at = next_++;
      if (indexed_) index_.erase(entries_[at].key);
    } else {
      if (!indexed_) BuildIndex();
      const auto found = index_.find(std::string(key));
      if (found == index_.end()) return nullptr;
      at = found->second;
      index_.erase(found);
    }
    Kill(at);
    return &entries_[at].value;
  }

 private:
  struct Entry {
    std::string key;
    Value value{};
    bool live = false;
  };

  void Kill(size_t at) {
    entries_[at].live = false;
    --live_;
  }

  void BuildIndex() {
    index_.clear();
    for (size_t i = 0; i < size_; ++i) {
      if (entries_[i].live) index_[entries_[i].key] = i;
    }
    indexed_ = true;
  }

  std::vector<Entry> entries_;  // [0, size_) in use; the rest keep their room
  size_t size_ = 0;
  size_t next_ = 0;  // where the next in order is looked for
  size_t live_ = 0;
  std::unordered_map<std::string, size_t> index_;  // of the live entries, when indexed_
  bool indexed_ = false;
};

}  // namespace fennrow
