#include "platform/unique_object.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace fennrow::platform {
namespace {

std::vector<int*> freed;
void Free(int* object) { freed.push_back(object); }
using Owner = UniqueObject<int*, &Free>;

TEST(UniqueObject, FreesEachObjectOnceAndNeverNull) {
  int a = 0, b = 0, c = 0, d = 0;
  freed.clear();
  {
    Owner empty;
    Owner first(&a);
    Owner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), &a);
    *second.put() = &b;  // frees a before the slot is written
    EXPECT_EQ(freed, std::vector<int*>{&a});
    Owner third(&c);
    second = std::move(third);  // frees b, takes c
    EXPECT_EQ(freed, (std::vector<int*>{&a, &b}));
    Owner fourth(&d);
    EXPECT_EQ(fourth.release(), &d);
  }
  EXPECT_EQ(freed, (std::vector<int*>{&a, &b, &c}));
}

}  // namespace
}  // namespace fennrow::platform
