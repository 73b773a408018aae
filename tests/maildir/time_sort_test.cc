#include "maildir/time_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace fennrow::maildir {
namespace {

// Against std::sort with the whole comparison, on times that differ in
// low bytes, in high bytes only, in sign, at the ends of the range, and
// often not at all, so that ties are many.
TEST(SortByTimes, OrdersAsTheComparisonSortDoes) {
  constexpr int64_t kLow = std::numeric_limits<int64_t>::min(), kHigh = std::numeric_limits<int64_t>::max();
  const std::vector<std::vector<int64_t>> spreads = {
      {1600000000, 1600000001, 1600000255, 1600000256, 1600086400},
      {0, int64_t{1} << 40, int64_t{3} << 56, -(int64_t{1} << 40)},
      {kLow, kLow + 1, -1, 0, 1, kHigh - 1, kHigh},
      {42},
  };
  std::mt19937 random(5);
  for (const bool descending : {false, true}) {
    for (const auto& times : spreads) {
      for (const size_t n : {0u, 1u, 2u, 3u, 100u, 5000u}) {
        SCOPED_TRACE(::testing::Message() << (descending ? "descending, " : "ascending, ") << n << " keys from "
                                          << times.size() << " times");
        std::vector<TimeKey> keys(n);
        for (size_t i = 0; i < n; ++i) {
          keys[i] = {times[random() % times.size()], times[random() % times.size()], static_cast<uint32_t>(i)};
        }
        // The tie order is the indexes' reversed, which neither the input
        // order nor a stable pass would give by chance.
        const auto tie = [](const TimeKey& a, const TimeKey& b) { return a.index > b.index; };
        std::vector<TimeKey> expected = keys;
        std::sort(expected.begin(), expected.end(), [&](const TimeKey& a, const TimeKey& b) {
          if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
          if (a.second != b.second) return descending ? a.second > b.second : a.second < b.second;
          return tie(a, b);
        });
        SortByTimes(keys, descending, tie);
        ASSERT_EQ(keys.size(), expected.size());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(keys[i].index, expected[i].index) << "at " << i;
          ASSERT_EQ(keys[i].first, expected[i].first) << "at " << i;
          ASSERT_EQ(keys[i].second, expected[i].second) << "at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fennrow::maildir
