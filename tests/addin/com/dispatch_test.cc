#include "addin/com/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "addin/com/bstr.h"
#include "tests/wine/caught_error.h"
#include "tests/wine/automation_object.h"

namespace fennrow::addin::com {
namespace {

using testing::sim::ArgString;
using testing::sim::Arguments;
using testing::sim::AutomationObject;
using testing::sim::Fault;
using testing::sim::IsMissing;
using testing::sim::MemberInfo;
using testing::sim::MemberKind;
using testing::sim::Raise;
using testing::sim::Tracker;

// Records what each call brought: the arguments in the order the member
// declares them, "-" for an omitted one.
class Probe final : public AutomationObject {
 public:
  explicit Probe(std::shared_ptr<Tracker> tracker) : AutomationObject(std::move(tracker), u"Probe", {}) {}
  std::u16string seen;
  std::u16string caption = u"old";

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {
        {u"Caption", MemberKind::Property, true},
        {u"Join", MemberKind::Method},
        {u"Count", MemberKind::Property},
    };
    return members;
  }
  variant Get(size_t index, Arguments args) override {
    switch (index) {
      case 0:
        return variant::String(caption);
      case 1:
        seen.clear();
        for (VARIANT* arg : args) seen += (IsMissing(arg) ? u"-" : ArgString(arg)) + u",";
        return variant::String(seen);
      default:
        if (!args.empty()) Raise(DISP_E_BADPARAMCOUNT);
        return variant::I4(42);
    }
  }
  void Put(size_t, Arguments, const VARIANT& value) override { caption = ArgString(&value); }
};

struct Fixture {
  std::shared_ptr<Tracker> tracker = std::make_shared<Tracker>();
  com_ptr<IDispatch> object = AutomationObject::Create<Probe>(tracker);
  Probe& probe() { return *static_cast<Probe*>(object.get()); }
};

using testing::CaughtError;

TEST(Dispatch, ReadsWritesAndCallsByNameWithTheFlagsOfEachKind) {
  Fixture f;
  EXPECT_EQ(GetProperty(f.object.get(), u"Count").ToI4(), 42);
  EXPECT_EQ(GetProperty(f.object.get(), u"caption").ToString(), u"old");  // names ignore case
  PutProperty(f.object.get(), u"Caption", variant::String(u"重複メール削除"));
  EXPECT_EQ(f.probe().caption, u"重複メール削除");
  // Arguments arrive in declaration order; omitted ones as DISP_E_PARAMNOTFOUND.
  EXPECT_EQ(CallMethod(f.object.get(), u"Join",
                       {variant::String(u"a"), variant::Missing(), variant::I2(1),
                        variant::Missing()})
                .ToString(),
            u"a,-,1,-,");
  // More arguments than fit in the helper's local buffer.
  std::vector<variant> many;
  for (int i = 0; i < 9; ++i) many.push_back(variant::I4(i));
  EXPECT_EQ(Invoke(f.object.get(), GetDispId(f.object.get(), u"Join"), CallKind::Method, many)
                .ToString(),
            u"0,1,2,3,4,5,6,7,8,");

  // The simulated objects are as strict as the host's: a property read as
  // a plain method call, or a method read as a property, is no member.
  DISPID count = GetDispId(f.object.get(), u"Count");
  DISPPARAMS none{};
  variant result;
  EXPECT_EQ(f.object->Invoke(count, IID_NULL, 0, DISPATCH_METHOD, &none, result.put(), nullptr,
                             nullptr),
            DISP_E_MEMBERNOTFOUND);
  variant value = variant::String(u"x");
  DISPPARAMS unnamed{value.get(), nullptr, 1, 0};
  EXPECT_EQ(f.object->Invoke(GetDispId(f.object.get(), u"Caption"), IID_NULL, 0,
                             DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
}

TEST(Dispatch, MemberCacheResolvesOnce) {
  Fixture f;
  DispatchMember member(u"Count");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(member.Call(f.object.get(), CallKind::Get).ToI4(), 42);
  EXPECT_EQ(f.tracker->Counts().getIdsOfNames, 1);
  EXPECT_EQ(f.tracker->Counts().invokes, 3);
}

TEST(Dispatch, FailuresBecomeRunTimeErrors) {
  constexpr HRESULT kStoreRefused = static_cast<HRESULT>(0x80040109);
  struct Row {
    const char* name;
    Fault fault;
    int32_t number;
    std::u16string description;  // empty: the system's text for `number`
  };
  const Row rows[] = {
      {"EXCEPINFO with scode", {kStoreRefused, true, u"移動できません。"}, kStoreRefused,
       u"移動できません。"},
      {"EXCEPINFO with wCode", {E_FAIL, true, u"wCode", 3}, static_cast<int32_t>(0x80040203),
       u"wCode"},
      {"EXCEPINFO without description", {E_ACCESSDENIED, true, u""}, E_ACCESSDENIED, u""},
      {"plain HRESULT", {E_ACCESSDENIED, false}, E_ACCESSDENIED, u""},
      {"plain HRESULT with no system text", {static_cast<HRESULT>(0x8004FE01), false},
       static_cast<int32_t>(0x8004FE01), u"オートメーション エラーです。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.tracker->Fail(u"Probe.Count", row.fault);
    RuntimeError error = CaughtError([&] { GetProperty(f.object.get(), u"Count"); });
    EXPECT_EQ(error.Number(), row.number);
    std::u16string expected = row.description.empty() ? SystemMessage(row.number) : row.description;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(error.Description(), expected);
  }

  Fixture f;
  // Unknown names, objects that are not set, and the put of a read-only
  // property fail the same way.
  EXPECT_EQ(CaughtError([&] { GetProperty(f.object.get(), u"Nope"); }).Number(), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(CaughtError([&] { GetProperty(nullptr, u"Count"); }).Number(), errors::kObjectNotSet);
  EXPECT_EQ(CaughtError([&] { PutProperty(f.object.get(), u"Count", variant::I4(1)); }).Number(),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CaughtError([&] { GetProperty(f.object.get(), u"Count", {variant::I4(1)}); }).Number(),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(f.tracker->Live(), 1);
}

// A deferred fill-in supplies the code and text after the call.
HRESULT STDAPICALLTYPE FillIn(EXCEPINFO* info) {
  info->scode = E_ABORT;
  info->bstrDescription = SysAllocString(L"later");
  return S_OK;
}

TEST(Dispatch, DeferredExceptionInfoIsFilledIn) {
  excepinfo info;
  info.pfnDeferredFillIn = &FillIn;
  RuntimeError error = ErrorFromHResult(DISP_E_EXCEPTION, &info);
  EXPECT_EQ(error.Number(), E_ABORT);
  EXPECT_EQ(error.Description(), u"later");
  EXPECT_EQ(HResultFromWCode(0xFFFF), static_cast<HRESULT>(0x8004FFFF));
}

TEST(CatchReturn, TurnsEveryExceptionIntoAnHResult) {
  EXPECT_EQ(CatchReturn([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(CatchReturn([]() -> HRESULT { throw RuntimeError(E_ABORT, u"x"); }), E_ABORT);
  EXPECT_EQ(CatchReturn([]() -> HRESULT { throw errors::TypeMismatch(); }),
            static_cast<HRESULT>(0x800A000D));
  EXPECT_EQ(CatchReturn([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(CatchReturn([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
  EXPECT_EQ(CatchReturn([]() -> HRESULT { throw 1; }), E_FAIL);
}

}  // namespace
}  // namespace fennrow::addin::com
