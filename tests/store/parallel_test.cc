#include "store/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace fennrow::store {
namespace {

TEST(RunTogether, RunsEveryTaskOnce) {
  for (const size_t count : {0u, 1u, 2u, 9u}) {
    std::vector<std::atomic<int>> runs(count);
    RunTogether(count, [&](size_t task) { ++runs[task]; });
    for (size_t task = 0; task < count; ++task) EXPECT_EQ(runs[task].load(), 1) << count << " tasks, task " << task;
  }
}

}  // namespace
}  // namespace fennrow::store
