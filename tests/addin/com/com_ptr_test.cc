#include "addin/com/com_ptr.h"

#include <gtest/gtest.h>

#include "addin/com/variant.h"
#include "tests/wine/automation_object.h"

namespace fennrow::addin::com {
namespace {

using testing::sim::AutomationObject;
using testing::sim::Tracker;

// An object with no members and one extra interface, for reference counts.
using Plain = testing::sim::PlainObject;

TEST(ComPtr, OwnsExactlyTheReferencesItTakes) {
  auto tracker = std::make_shared<Tracker>();
  com_ptr<IDispatch> first = AutomationObject::Create<Plain>(tracker);
  auto* raw = static_cast<Plain*>(first.get());
  EXPECT_EQ(raw->References(), 1u);
  {
    com_ptr<IDispatch> shared(first.get());  // shares: AddRef
    com_ptr<IDispatch> copy = shared;
    EXPECT_EQ(raw->References(), 3u);
    com_ptr<IDispatch> moved = std::move(copy);  // no change
    EXPECT_FALSE(copy);
    EXPECT_EQ(raw->References(), 3u);
    moved = shared;  // assigning the same object keeps the count
    EXPECT_EQ(raw->References(), 3u);
  }
  EXPECT_EQ(raw->References(), 1u);

  IDispatch* detached = first.detach();
  EXPECT_EQ(raw->References(), 1u);
  auto adopted = com_ptr<IDispatch>::Attach(detached);  // adopts: no AddRef
  EXPECT_EQ(raw->References(), 1u);

  IDispatch* out = nullptr;
  adopted.copy_to(&out);
  EXPECT_EQ(raw->References(), 2u);
  out->Release();

  com_ptr<IDispatch> other = AutomationObject::Create<Plain>(tracker);
  EXPECT_EQ(tracker->Live(), 2);
  // put() lets go of what was held before giving out the slot.
  IDispatch** slot = other.put();
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(tracker->Live(), 1);

  adopted.reset();
  EXPECT_EQ(tracker->Live(), 0);
  EXPECT_EQ(tracker->Counts().addRefs + 2, tracker->Counts().releases);
}

TEST(ComPtr, TryQueryGivesTheInterfaceOrNull) {
  auto tracker = std::make_shared<Tracker>();
  com_ptr<IDispatch> object = AutomationObject::Create<Plain>(tracker);
  auto* raw = static_cast<Plain*>(object.get());
  {
    com_ptr<IUnknown> present = object.try_query<IUnknown>(IID_IPersist);
    EXPECT_TRUE(present);
    EXPECT_EQ(raw->References(), 2u);
    com_ptr<IUnknown> absent = object.try_query<IUnknown>(IID_IStream);
    EXPECT_FALSE(absent);
    EXPECT_EQ(raw->References(), 2u);
  }
  EXPECT_EQ(raw->References(), 1u);
  EXPECT_FALSE(com_ptr<IDispatch>().try_query<IUnknown>(IID_IUnknown));
}

TEST(UniqueSafeArray, HoldsTheArray) {
  unique_safearray array(SafeArrayCreateVector(VT_I4, 0, 3));
  EXPECT_TRUE(array);
}

}  // namespace
}  // namespace fennrow::addin::com
