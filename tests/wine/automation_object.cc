/*
 * Plays the host's side of IDispatch for the tests: a name becomes a DISPID, which is the member's
 * position in Members() plus one, and Invoke turns that back into the index for Get or Put.
 * Objects report their birth, death, references and calls to the Tracker they share, which must
 * therefore outlive them. Invoke asks the Tracker for a planned fault before it runs the member,
 * and planned faults and those thrown by Raise leave through the same reporting code.
 */
#include "tests/wine/automation_object.h"

#include <cwctype>
#include <vector>

#include "addin/com/bstr.h"

namespace fennrow::testing::sim {

using addin::com::FromBstr;

namespace {

// Compares one UTF-16 unit at a time. The loop stops at the end of the shorter name, so the last
// test is what keeps "Item" from matching "Items".
bool SameName(const char16_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) {
      return false;
    }
  }
  return *a == 0 && *b == 0;
}

// Converts into a fresh variant, so the caller's argument keeps its own type and value.
variant Coerced(const VARIANT* argument, VARTYPE type) {
  variant out;
  if (FAILED(VariantChangeType(out.get(), const_cast<VARIANT*>(argument), 0, type))) {
    Raise(DISP_E_TYPEMISMATCH);
  }
  return out;
}

}  // namespace

void Tracker::Fail(std::u16string member, Fault fault, std::u16string label, int nth) {
  rules_.push_back({std::move(member), std::move(fault), std::move(label), nth});
}

int64_t Tracker::Calls(const std::u16string& member) const {
  auto found = perMember_.find(member);
  return found == perMember_.end() ? 0 : found->second;
}

std::vector<std::u16string> Tracker::LiveNames() const {
  std::vector<std::u16string> names;
  for (const auto& [object, name] : live_) names.push_back(name);
  return names;
}

// The first rule that applies wins. A rule counts only calls that match its member and label: with
// nth = 2 the first passes, the second fails and the third passes. A call failed by one rule is
// not counted by the rules after it. The pointer leads into rules_, so it must not be kept across
// a change of the plan.
const Fault* Tracker::Check(const std::u16string& member, const std::u16string& label) {
  for (Rule& rule : rules_) {
    if (rule.member != member) continue;
    if (!rule.label.empty() && rule.label != label) continue;
    ++rule.seen;
    if (rule.nth == 0 || rule.seen == rule.nth) return &rule.fault;
  }
  return nullptr;
}

bool IsMissing(const VARIANT* argument) {
  return argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND;
}

int32_t ArgI4(const VARIANT* argument) { return Coerced(argument, VT_I4).get()->lVal; }

std::u16string ArgString(const VARIANT* argument) {
  // The variant that owns the BSTR lives until the end of this statement, long enough for the
  // string to be built.
  return FromBstr(Coerced(argument, VT_BSTR).get()->bstrVal);
}

bool ArgBool(const VARIANT* argument) {
  return Coerced(argument, VT_BOOL).get()->boolVal != VARIANT_FALSE;
}

com_ptr<IDispatch> ArgDispatch(const VARIANT* argument) {
  variant copy;
  // VariantCopyInd follows VT_BYREF, so an object passed by reference is accepted as well.
  if (FAILED(VariantCopyInd(copy.get(), const_cast<VARIANT*>(argument)))) {
    Raise(DISP_E_TYPEMISMATCH);
  }
  if (copy.vt() != VT_DISPATCH && copy.vt() != VT_EMPTY && copy.vt() != VT_NULL) {
    Raise(DISP_E_TYPEMISMATCH);
  }
  return copy.ToDispatch();
}

void Raise(HRESULT result, std::u16string description) {
  // Giving a description is what selects EXCEPINFO; without one, Invoke returns `result` itself.
  throw MemberError{Fault{result, !description.empty(), std::move(description)}};
}

AutomationObject::AutomationObject(std::shared_ptr<Tracker> tracker, std::u16string className,
                                   std::u16string label)
    : tracker_(std::move(tracker)), className_(std::move(className)), label_(std::move(label)) {
  tracker_->Born(this, label_.empty() ? className_ : className_ + u":" + label_);
}

AutomationObject::~AutomationObject() { tracker_->Died(this); }

HRESULT AutomationObject::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  ++tracker_->MutableCounts().queryInterfaces;
  void* found = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    found = static_cast<IDispatch*>(this);
  } else {
    found = QueryOther(iid);
  }
  *out = found;
  if (found == nullptr) return E_NOINTERFACE;
  // The void pointer is read back as an IUnknown, so QueryOther must return the object cast to
  // IDispatch, not to the derived class.
  static_cast<IUnknown*>(found)->AddRef();
  return S_OK;
}

ULONG AutomationObject::AddRef() {
  ++tracker_->MutableCounts().addRefs;
  return ++references_;
}

ULONG AutomationObject::Release() {
  CallCounts& counts = tracker_->MutableCounts();
  ++counts.releases;
  // Kept in a local because references_ is gone once the object has deleted itself.
  ULONG left = --references_;
  if (left == 0) {
    ++counts.finalReleases;
    delete this;
  }
  return left;
}

HRESULT AutomationObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT AutomationObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT AutomationObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ++tracker_->MutableCounts().getIdsOfNames;
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  std::span<const MemberInfo> members = Members();
  HRESULT result = S_OK;
  // Only names[0] is looked up, so a request for two names returns DISP_E_UNKNOWNNAME even when
  // ids[0] was found.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (size_t m = 0; m < members.size(); ++m) {
    if (SameName(members[m].name, names[0])) ids[0] = static_cast<DISPID>(m + 1);
  }
  // Parameter names are not offered.
  for (UINT i = 0; i < count; ++i) {
    if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT AutomationObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* exception, UINT*) {
  ++tracker_->MutableCounts().invokes;
  std::span<const MemberInfo> members = Members();
  if (id < 1 || static_cast<size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
  if (params == nullptr) return E_INVALIDARG;
  const size_t index = static_cast<size_t>(id - 1);
  const MemberInfo& member = members[index];

  // Flags as type information checks them: a property is read with
  // PROPERTYGET, a method called with METHOD, a write carries its value as
  // the named argument DISPID_PROPERTYPUT.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (put) {
    if (!member.writable) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || params->cArgs < 1) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else {
    // Only the needed bit is tested, so a caller that sets both DISPATCH_METHOD and
    // DISPATCH_PROPERTYGET gets through for either kind.
    const WORD needed = member.kind == MemberKind::Property ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
    if ((flags & needed) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  }

  std::u16string key = className_ + u"." + member.name + (put ? u"=" : u"");
  // Counted before the fault plan is consulted, so calls that fail on request count too; calls
  // turned away by the checks above do not.
  tracker_->Called(key);
  const UINT positional = params->cArgs - (put ? 1u : 0u);
  // For a write with cArgs = 3, args[0] is rgvarg[2], args[1] is rgvarg[1], and rgvarg[0] stays
  // out as the value.
  std::vector<VARIANT*> args(positional);
  // rgvarg holds the arguments last first; with a write, the value is
  // rgvarg[0] and the positional ones follow.
  for (UINT i = 0; i < positional; ++i) args[i] = &params->rgvarg[params->cArgs - 1 - i];

  Fault failure;
  bool failed = false;
  if (const Fault* planned = tracker_->Check(key, label_)) {
    failure = *planned;
    failed = true;
  } else {
    try {
      if (put) {
        Put(index, args, params->rgvarg[0]);
      } else {
        variant value = Get(index, args);
        if (result) *result = value.release();
      }
    } catch (const MemberError& error) {
      failure = error.fault;
      failed = true;
    }
  }
  if (!failed) return S_OK;
  if (!failure.excepInfo) return failure.result;
  if (exception) {
    *exception = EXCEPINFO{};
    exception->bstrSource = addin::com::MakeBstr(className_).release();
    exception->bstrDescription = addin::com::MakeBstr(failure.description).release();
    // EXCEPINFO carries its error in either wCode or scode, so the other one stays zero from the
    // reset above.
    if (failure.wCode != 0) {
      exception->wCode = failure.wCode;
    } else {
      exception->scode = failure.result;
    }
  }
  return DISP_E_EXCEPTION;
}

// Reached when a class marks a member writable without overriding Put.
void AutomationObject::Put(size_t, Arguments, const VARIANT&) { Raise(DISP_E_MEMBERNOTFOUND); }

void* AutomationObject::QueryOther(REFIID) { return nullptr; }

}  // namespace fennrow::testing::sim
