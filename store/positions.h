#pragma once
// The live positions of a store's item collection: which slots of the
// sorted order are still there, and the slot at the k-th position, in
// O(log n) (a Fenwick tree over 0/1 per slot). A moved item leaves its
// slot; the items below it keep their positions, as in Outlook's live
// collections. Below the lowest slot left, position k is slot k - 1
// without a look at the tree: the scan walks from the last position to
// the first and moves only the item it stands on, so it never leaves that
// stretch.

#include <cstdint>
#include <vector>

namespace fennrow::store {

class Positions {
 public:
  void Reset(uint32_t n) {
    size_ = n;
    live_ = n;
    tree_.assign(static_cast<size_t>(n) + 1, 0);
    for (uint32_t i = 1; i <= n; ++i) tree_[i] = i & (~i + 1);
    firstGap_ = n;
    top_ = 1;
    while (top_ * 2 <= n) top_ *= 2;
  }
  uint32_t Count() const { return live_; }
  // The lowest slot left (the slot count while none is).
  uint32_t FirstGap() const { return firstGap_; }
  // The slot (from 0) at position k (from 1, at most Count()).
  uint32_t Find(uint32_t k) const {
    if (k <= firstGap_) return k - 1;
    uint32_t pos = 0;
    for (uint32_t step = top_; step > 0; step >>= 1) {
      if (pos + step <= size_ && tree_[pos + step] < k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    return pos;
  }
  void Remove(uint32_t slot) {
    for (uint32_t i = slot + 1; i <= size_; i += i & (~i + 1)) --tree_[i];
    --live_;
    if (slot < firstGap_) firstGap_ = slot;
  }

 private:
  std::vector<uint32_t> tree_;
  uint32_t size_ = 0, live_ = 0, top_ = 1, firstGap_ = 0;
};

}  // namespace fennrow::store
