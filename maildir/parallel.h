#pragma once
// Work of the store's own that several processors share: the processors
// the process may use, and a sort over them.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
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

// Sorts [first, last) as std::sort does: in up to `threads` parts sorted at
// once, then merged pair by pair on this thread. `less` must be a strict
// weak order that is safe to call from several threads at once; equal
// elements may end in any order, as with std::sort. Parts hold at least
// `smallest` elements, so that a short range is sorted here alone.
template <typename Iterator, typename Less>
void ParallelSort(Iterator first, Iterator last, Less less, unsigned threads, size_t smallest = 16384) {
  const auto n = static_cast<size_t>(last - first);
  const size_t parts = std::min<size_t>(std::max(threads, 1u), std::max<size_t>(n / std::max<size_t>(smallest, 1), 1));
  if (parts <= 1) {
    std::sort(first, last, less);
    return;
  }
  using Offset = typename std::iterator_traits<Iterator>::difference_type;
  std::vector<Offset> bounds(parts + 1);
  for (size_t p = 0; p <= parts; ++p) bounds[p] = static_cast<Offset>(n * p / parts);
  RunTogether(parts, [&](size_t p) { std::sort(first + bounds[p], first + bounds[p + 1], less); });
  // Sorted runs of `width` parts become runs of twice as many. The merges
  // are this thread's: the memory they borrow comes back to its heap, where
  // the caller's next allocations find it, and a merge runs through memory
  // in order, fast enough on one processor.
  for (size_t width = 1; width < parts; width *= 2) {
    for (size_t p = 0; p + width < parts; p += 2 * width) {
      std::inplace_merge(first + bounds[p], first + bounds[p + width], first + bounds[std::min(p + 2 * width, parts)],
                         less);
    }
  }
}

}  // namespace fennrow::maildir
