#pragma once
// Work of the store's own that several processors share: the processors
// the process may use, and a sort over them.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace fennrow::maildir {

// The processors this process may run on (taskset and cgroups narrow them),
// which the machine's count overstates.
unsigned UsableProcessors();

// Runs task(0) ... task(count - 1), each on a thread of its own but the
// last, which runs on this one; where no thread can be started, the tasks
// left run here too. The tasks must not throw.
void RunTogether(size_t count, const std::function<void(size_t)>& task);

// `it` moved on by `k`.
template <typename Iterator>
Iterator At(Iterator it, size_t k) {
  return it + static_cast<typename std::iterator_traits<Iterator>::difference_type>(k);
}

// Where the first `d` elements of the merge of the sorted [a, a + na) and
// [b, b + nb) end in the first range, as std::merge takes them (from the
// first range where two are equal): the merge split at that point is the
// merge of the parts before it, then of the parts after.
template <typename Iterator, typename Less>
size_t MergeSplit(Iterator a, size_t na, Iterator b, size_t nb, size_t d, Less& less) {
  size_t lo = d > nb ? d - nb : 0, hi = std::min(d, na);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (less(*At(b, d - mid - 1), *At(a, mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Sorts [first, last) as std::sort does: in up to `threads` parts sorted at
// once, then merged pair by pair into a buffer and back, every merge
// shared out among the threads. `less` must be a strict weak order that
// is safe to call from several threads at once; equal elements may end in
// any order, as with std::sort. Parts hold at least `smallest` elements,
// so that a short range is sorted here alone.
template <typename Iterator, typename Less>
void ParallelSort(Iterator first, Iterator last, Less less, unsigned threads, size_t smallest = 16384) {
  const auto n = static_cast<size_t>(last - first);
  const size_t parts = std::min<size_t>(std::max(threads, 1u), std::max<size_t>(n / std::max<size_t>(smallest, 1), 1));
  if (parts <= 1) {
    std::sort(first, last, less);
    return;
  }
  std::vector<size_t> bounds(parts + 1);
  for (size_t p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  RunTogether(parts, [&](size_t p) { std::sort(At(first, bounds[p]), At(first, bounds[p + 1]), less); });
  // Sorted runs of `width` parts become runs of twice as many, from one
  // array into the other; a run left without a partner is copied. Each
  // pass is cut into `parts` pieces of about the same length, each piece
  // a stretch of one merge. The buffer is left as it comes: every element
  // is written before it is read, and first touched by the thread that
  // writes it.
  using Value = typename std::iterator_traits<Iterator>::value_type;
  const std::unique_ptr<Value[]> room(new Value[n]);
  Value* const buffer = room.get();
  bool inBuffer = false;
  struct Piece {
    size_t begin, middle, end;  // the runs [begin, middle) and [middle, end)
    size_t from, to;            // the stretch of their merge
  };
  std::vector<Piece> pieces;
  for (size_t width = 1; width < parts; width *= 2) {
    pieces.clear();
    for (size_t p = 0; p < parts; p += 2 * width) {
      const size_t begin = bounds[p], middle = bounds[std::min(p + width, parts)],
                   end = bounds[std::min(p + 2 * width, parts)];
      const size_t cuts = std::max<size_t>(1, (end - begin) * parts / n);
      for (size_t c = 0; c < cuts; ++c) {
        pieces.push_back({begin, middle, end, (end - begin) * c / cuts, (end - begin) * (c + 1) / cuts});
      }
    }
    const auto pass = [&](auto from, auto to) {
      RunTogether(pieces.size(), [&](size_t k) {
        const Piece& piece = pieces[k];
        const auto a = At(from, piece.begin), b = At(from, piece.middle);
        const size_t na = piece.middle - piece.begin, nb = piece.end - piece.middle;
        const size_t i = MergeSplit(a, na, b, nb, piece.from, less),
                     j = MergeSplit(a, na, b, nb, piece.to, less);
        std::merge(At(a, i), At(a, j), At(b, piece.from - i), At(b, piece.to - j), At(to, piece.begin + piece.from),
                   less);
      });
    };
    if (inBuffer) {
      pass(buffer, first);
    } else {
      pass(first, buffer);
    }
    inBuffer = !inBuffer;
  }
  if (inBuffer) {
    RunTogether(parts, [&](size_t p) {
      std::copy(buffer + bounds[p], buffer + bounds[p + 1], At(first, bounds[p]));
    });
  }
}

}  // namespace fennrow::maildir
