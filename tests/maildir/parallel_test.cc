#include "maildir/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

namespace fennrow::maildir {
namespace {

// Sorting by the first half only: equal keys may come in any order, but
// every element must be there once and the keys must rise.
TEST(ParallelSort, SortsLikeStdSortInEveryPartition) {
  std::mt19937 random(7);
  for (const size_t n : {0u, 1u, 2u, 5u, 1000u, 50000u}) {
    for (const unsigned threads : {1u, 2u, 3u, 5u, 8u}) {
      for (const size_t smallest : {size_t{1}, size_t{7}, size_t{16384}}) {
        SCOPED_TRACE(::testing::Message() << n << " elements, " << threads << " threads, parts of " << smallest);
        std::vector<std::pair<int, size_t>> values(n);
        // Few distinct keys, so that equal ones meet in every merge.
        for (size_t i = 0; i < n; ++i) values[i] = {static_cast<int>(random() % 97), i};
        std::vector<std::pair<int, size_t>> sorted = values;
        ParallelSort(
            sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; }, threads,
            smallest);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
        std::sort(values.begin(), values.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, values);
      }
    }
  }
}

TEST(RunTogether, RunsEveryTaskOnce) {
  for (const size_t count : {0u, 1u, 2u, 9u}) {
    std::vector<std::atomic<int>> runs(count);
    RunTogether(count, [&](size_t task) { ++runs[task]; });
    for (size_t task = 0; task < count; ++task) EXPECT_EQ(runs[task].load(), 1) << count << " tasks, task " << task;
  }
}

}  // namespace
}  // namespace fennrow::maildir
