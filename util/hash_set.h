#pragma once
// A set of 64-bit hashes in one table (open addressing, linear probing):
// an insert or a look-up is a probe or two in one array, with no node to
// allocate or to chase. The hashes are taken as already spread, their low
// bits choosing the slot (on 32-bit targets too).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennrow {

class HashSet {
 public:
  size_t size() const { return size_ + (hasZero_ ? 1 : 0); }

  // Room for `n` hashes without growing.
  void Reserve(size_t n) {
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity > slots_.size()) Rehash(capacity);
  }

  // False when `hash` was in already.
  bool Insert(uint64_t hash) {
    if (hash == 0) {
      const bool added = !hasZero_;
      hasZero_ = true;
      return added;
    }
    if (2 * (size_ + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
    if (!Place(hash)) return false;
    ++size_;
    return true;
  }

  bool Contains(uint64_t hash) const {
    if (hash == 0) return hasZero_;
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == hash) return true;
      if (slots_[slot] == 0) return false;
    }
  }

 private:
  // Puts `hash` (not 0) into its slot; false when it is there already.
  bool Place(uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == hash) return false;
      if (slots_[slot] == 0) {
        slots_[slot] = hash;
        return true;
      }
    }
  }

  void Rehash(size_t capacity) {
    std::vector<uint64_t> old(capacity, 0);
    old.swap(slots_);
    for (const uint64_t hash : old) {
      if (hash != 0) Place(hash);
    }
  }

  std::vector<uint64_t> slots_;  // 0: free; the size a power of two, at most half full
  size_t size_ = 0;              // in slots_
  bool hasZero_ = false;
};

}  // namespace fennrow
