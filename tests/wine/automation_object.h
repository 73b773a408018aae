#pragma once
// Automation objects for tests that play the host: IDispatch by member name
// (no type library), strict about the call flags as Outlook's and Office's
// objects are, with every call and reference counted and any member able
// to fail on request.
//
// A derived class lists its members once (name, property or method, whether
// it can be written) and answers calls by the member's position in that
// list. The base resolves names case-insensitively, checks the flags and
// the named argument of a write, turns the arguments back into declaration
// order, consults the fault plan and reports failures through EXCEPINFO or
// as a plain HRESULT.

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "addin/com/com_ptr.h"
#include "addin/com/variant.h"

namespace fennrow::testing::sim {

using addin::com::com_ptr;
using addin::com::variant;

// A failure a member reports. With `excepInfo`, Invoke returns
// DISP_E_EXCEPTION and fills EXCEPINFO: scode = `result` (or wCode =
// `wCode` when that is set), description and source; without, Invoke
// returns `result` itself.
struct Fault {
  HRESULT result = E_FAIL;
  bool excepInfo = false;
  std::u16string description;
  WORD wCode = 0;
};

// Counts of one simulated host, shared by all its objects.
struct CallCounts {
  int64_t getIdsOfNames = 0;
  int64_t invokes = 0;
  int64_t queryInterfaces = 0;
  int64_t addRefs = 0;
  int64_t releases = 0;
  // Releases that let an object go (its count reached zero).
  int64_t finalReleases = 0;
  // GetIDsOfNames + Invoke + QueryInterface + final releases: the calls the
  // add-in makes into the host, when references taken and given back on
  // one object count as one.
  int64_t HostCalls() const { return getIdsOfNames + invokes + queryInterfaces + finalReleases; }
};

// The shared state of one simulated host: live objects, counts, the fault
// plan.
class Tracker {
 public:
  // Makes calls of `member` ("Items.Item", "CommandBarControl.Caption=" for
  // a write) fail with `fault`: on objects labelled `label` only, or on any
  // when it is empty; only the `nth` such call (1-based) when `nth` > 0.
  void Fail(std::u16string member, Fault fault, std::u16string label = {}, int nth = 0);
  void ClearFaults() { rules_.clear(); }

  const CallCounts& Counts() const { return counts_; }
  CallCounts& MutableCounts() { return counts_; }
  void ResetCounts() { counts_ = {}; perMember_.clear(); }
  // Invokes of one member ("Items.Item", "CommandBarControl.Caption=").
  int64_t Calls(const std::u16string& member) const;

  // Objects alive now (reference count above zero), and their names
  // ("Items", "MailItem:label") for messages.
  int64_t Live() const { return static_cast<int64_t>(live_.size()); }
  std::vector<std::u16string> LiveNames() const;

  // Internal to AutomationObject.
  const Fault* Check(const std::u16string& member, const std::u16string& label);
  void Born(const void* object, std::u16string name) { live_[object] = std::move(name); }
  void Died(const void* object) { live_.erase(object); }
  void Called(const std::u16string& member) {
    int64_t n = ++perMember_[member];
    if (onCall) onCall(member, n);
  }

  // Called before each member call with the member and how many calls of
  // it there have been so far, this one included; for benchmarks that
  // split a run into phases.
  std::function<void(const std::u16string&, int64_t)> onCall;

 private:
  struct Rule {
    std::u16string member;
    Fault fault;
    std::u16string label;
    int nth;
    int seen = 0;
  };
  std::vector<Rule> rules_;
  CallCounts counts_;
  std::map<std::u16string, int64_t> perMember_;
  std::map<const void*, std::u16string> live_;
};

enum class MemberKind { Property, Method };

struct MemberInfo {
  const char16_t* name;
  MemberKind kind;
  bool writable = false;
};

// The arguments of one call in declaration order (the put value excluded).
// An omitted optional is VT_ERROR with DISP_E_PARAMNOTFOUND.
using Arguments = std::span<VARIANT* const>;

bool IsMissing(const VARIANT* argument);

// Conversions for member implementations; a value that does not convert
// raises DISP_E_TYPEMISMATCH.
int32_t ArgI4(const VARIANT* argument);
std::u16string ArgString(const VARIANT* argument);
bool ArgBool(const VARIANT* argument);
// The object argument (null for Nothing).
com_ptr<IDispatch> ArgDispatch(const VARIANT* argument);

// The error a member raises: thrown from Get/Put, reported by Invoke.
struct MemberError {
  Fault fault;
};
[[noreturn]] void Raise(HRESULT result, std::u16string description = {});

// COM objects are destroyed through their own Release, never through a
// pointer to the interface, which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AutomationObject : public IDispatch {
 public:
  AutomationObject(std::shared_ptr<Tracker> tracker, std::u16string className,
                   std::u16string label);
  virtual ~AutomationObject();
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  // A new object of T held by the caller's com_ptr (reference count 1).
  template <class T, class... A>
  static com_ptr<T> Create(A&&... args) {
    return com_ptr<T>::Attach(new T(std::forward<A>(args)...));
  }

  const std::u16string& ClassName() const { return className_; }
  const std::u16string& Label() const { return label_; }
  ULONG References() const { return references_; }
  const std::shared_ptr<Tracker>& GetTracker() const { return tracker_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;

 protected:
  // The members, in the order that gives their DISPIDs (1, 2, ...).
  virtual std::span<const MemberInfo> Members() const = 0;
  // Reads or calls member `index`; throws MemberError to fail.
  virtual variant Get(size_t index, Arguments args) = 0;
  // Writes member `index` (a writable property).
  virtual void Put(size_t index, Arguments args, const VARIANT& value);
  // Interfaces besides IUnknown and IDispatch: the object itself (as
  // IDispatch) for `iid`, or null.
  virtual void* QueryOther(REFIID iid);

 private:
  std::shared_ptr<Tracker> tracker_;
  std::u16string className_;
  std::u16string label_;
  ULONG references_ = 1;
};

// An object with no members that also answers QueryInterface for IPersist:
// for tests of reference counts.
class PlainObject final : public AutomationObject {
 public:
  explicit PlainObject(std::shared_ptr<Tracker> tracker)
      : AutomationObject(std::move(tracker), u"Plain", {}) {}

 protected:
  std::span<const MemberInfo> Members() const override { return {}; }
  variant Get(size_t, Arguments) override { return {}; }
  void* QueryOther(REFIID iid) override {
    return IsEqualIID(iid, IID_IPersist) ? static_cast<IDispatch*>(this) : nullptr;
  }
};
#pragma GCC diagnostic pop

}  // namespace fennrow::testing::sim
