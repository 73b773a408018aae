// The small containers (of a store's planned moves and taken names), held
// to the plain containers they stand in for, over random sequences of
// operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/hash_set.h"
#include "util/plan_order.h"

namespace fennrow {
namespace {

TEST(PlanOrder, TakesWhatAMapWouldTakeInAnyOrder) {
  // Each round plans batches of distinct keys, some repeating keys of
  // earlier batches still there, and takes keys mostly in the order they
  // were put, sometimes out of it, sometimes ones that are not there.
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    PlanOrder<int> order;
    std::unordered_map<std::string, int> model;
    std::vector<std::string> queue;  // the keys in the order they were put
    int value = 0;
    for (int round = 0; round < 200; ++round) {
      if (chance(5)) {
        order.Clear();
        model.clear();
        queue.clear();
      }
      order.StartBatch();
      std::unordered_set<std::string> batch;
      const int size = std::uniform_int_distribution<int>(0, 6)(random);
      for (int i = 0; i < size; ++i) {
        // Few keys, so that batches repeat the keys of earlier ones.
        std::string key = "/m/cur/" + std::to_string(std::uniform_int_distribution<int>(0, 40)(random));
        if (!batch.insert(key).second) continue;
        order.Put(key) = ++value;
        model[key] = value;
        queue.push_back(key);
      }
      const int takes = std::uniform_int_distribution<int>(0, 8)(random);
      for (int i = 0; i < takes; ++i) {
        std::string key;
        if (!queue.empty() && chance(80)) {
          key = queue.front();
          queue.erase(queue.begin());
        } else {
          key = "/m/cur/" + std::to_string(std::uniform_int_distribution<int>(0, 45)(random));
        }
        const int* taken = order.Take(key);
        const auto expected = model.find(key);
        if (expected == model.end()) {
          ASSERT_EQ(taken, nullptr) << "seed " << seed << ", round " << round << ": " << key;
        } else {
          ASSERT_NE(taken, nullptr) << "seed " << seed << ", round " << round << ": " << key;
          EXPECT_EQ(*taken, expected->second) << "seed " << seed << ", round " << round << ": " << key;
          model.erase(expected);
        }
      }
    }
  }
}

TEST(HashSet, HoldsWhatASetWouldHold) {
  std::mt19937_64 random(9);
  HashSet set;
  std::unordered_set<uint64_t> model;
  set.Reserve(10);
  for (int i = 0; i < 20000; ++i) {
    // Zero, small numbers that share their low bits, and spread ones.
    const uint64_t hash = i % 97 == 0 ? 0 : i % 3 == 0 ? (random() % 64) << 40 : random() % 5000;
    if (i % 2 == 0) {
      ASSERT_EQ(set.Insert(hash), model.insert(hash).second) << hash;
    } else {
      ASSERT_EQ(set.Contains(hash), model.count(hash) == 1) << hash;
    }
    ASSERT_EQ(set.size(), model.size());
  }
}

}  // namespace
}  // namespace fennrow
