#include "addin/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "addin/com/bstr.h"
#include "tests/wine/automation_object.h"
#include "util/error.h"

namespace fennrow::addin::com {
namespace {

using testing::sim::AutomationObject;
using testing::sim::Tracker;

using Plain = testing::sim::PlainObject;

TEST(Bstr, KeepsEveryCodeUnit) {
  const std::u16string text(u"重複\0メール", 6);
  bstr value = MakeBstr(text);
  EXPECT_EQ(SysStringLen(value.get()), 6u);
  EXPECT_EQ(FromBstr(value.get()), text);
  EXPECT_EQ(FromBstr(nullptr), u"");
}

TEST(Variant, MadeWithTheTypeTheCallNeeds) {
  EXPECT_EQ(variant::I2(1).vt(), VT_I2);
  EXPECT_EQ(variant::I2(1).get()->iVal, 1);
  EXPECT_EQ(variant::I4(-7).get()->lVal, -7);
  EXPECT_EQ(variant::Bool(true).get()->boolVal, VARIANT_TRUE);
  EXPECT_EQ(variant::Date(38000.5).vt(), VT_DATE);
  EXPECT_EQ(FromBstr(variant::String(u"ツール(&T)").get()->bstrVal), u"ツール(&T)");
  variant missing = variant::Missing();
  EXPECT_EQ(missing.vt(), VT_ERROR);
  EXPECT_EQ(missing.get()->scode, DISP_E_PARAMNOTFOUND);
  EXPECT_TRUE(missing.IsMissing());
  EXPECT_FALSE(variant::I4(0).IsMissing());
  EXPECT_EQ(variant().vt(), VT_EMPTY);
}

TEST(Variant, ObjectReferencesFollowCopiesMovesAndClears) {
  auto tracker = std::make_shared<Tracker>();
  com_ptr<IDispatch> object = AutomationObject::Create<Plain>(tracker);
  auto* raw = static_cast<Plain*>(object.get());
  {
    variant held = variant::Dispatch(object.get());
    EXPECT_EQ(raw->References(), 2u);
    variant copy = held;  // VariantCopy: AddRef
    EXPECT_EQ(raw->References(), 3u);
    variant moved = std::move(copy);
    EXPECT_EQ(copy.vt(), VT_EMPTY);
    EXPECT_EQ(raw->References(), 3u);
    moved.reset();
    EXPECT_EQ(raw->References(), 2u);
    EXPECT_EQ(held.ToDispatch().get(), object.get());
    EXPECT_EQ(raw->References(), 2u);  // the temporary is let go
    VARIANT out = held.release();
    EXPECT_EQ(raw->References(), 2u);
    variant adopted = variant::Adopt(out);
  }
  EXPECT_EQ(raw->References(), 1u);
}

TEST(Variant, ConversionsFollowOleCoercion) {
  struct Row {
    const char* name;
    variant input;
    int32_t i4;         // expected ToI4, when convertible
    int32_t i4Error;    // else the error number
  };
  Row rows[] = {
      {"I4", variant::I4(42), 42, 0},
      {"I2", variant::I2(-3), -3, 0},
      {"numeric text", variant::String(u"17"), 17, 0},
      {"bool", variant::Bool(true), -1, 0},
      {"text", variant::String(u"abc"), 0, errors::kTypeMismatch},
      {"too large", variant::Date(1e12), 0, errors::kOverflow},
      {"missing", variant::Missing(), 0, errors::kTypeMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.i4Error == 0) {
      EXPECT_EQ(row.input.ToI4(), row.i4);
    } else {
      try {
        row.input.ToI4();
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& error) {
        EXPECT_EQ(error.Number(), row.i4Error);
      }
    }
  }
  EXPECT_EQ(variant::Date(38000.25).ToDate(), 38000.25);
  EXPECT_EQ(variant::I4(2).ToDate(), 2.0);
  EXPECT_EQ(variant::String(u"x").ToString(), u"x");
  EXPECT_EQ(variant::I4(12).ToString(), u"12");
  EXPECT_EQ(variant().ToString(), u"");
  EXPECT_TRUE(variant::I4(2).ToBool());
  EXPECT_FALSE(variant::Bool(false).ToBool());
}

TEST(Variant, ToDispatchTakesObjectsOnly) {
  auto tracker = std::make_shared<Tracker>();
  com_ptr<IDispatch> object = AutomationObject::Create<Plain>(tracker);
  EXPECT_FALSE(variant().ToDispatch());
  variant null;
  null.get()->vt = VT_NULL;
  EXPECT_FALSE(null.ToDispatch());
  EXPECT_FALSE(variant::Dispatch(nullptr).ToDispatch());
  variant unknown;
  unknown.get()->vt = VT_UNKNOWN;
  unknown.get()->punkVal = com_ptr<IDispatch>(object).detach();
  EXPECT_EQ(unknown.ToDispatch().get(), object.get());
  try {
    variant::I4(1).ToDispatch();
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.Number(), errors::kTypeMismatch);
  }
}

}  // namespace
}  // namespace fennrow::addin::com
