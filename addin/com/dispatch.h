#pragma once
// Late-bound calls on automation objects, and the error model at the COM
// boundary.
//
// Every member of a host object is reached by its name: GetIDsOfNames, then
// IDispatch::Invoke with the flags the member's kind needs (the host's
// objects dispatch through their type information and refuse a read sent
// as a method call, or a write without its named argument). Arguments are
// given here in the order of the member's declaration; the helper reverses
// them into DISPPARAMS. An omitted optional argument is variant::Missing().
//
// A failed call throws fennrow::RuntimeError, never anything else: the
// number is EXCEPINFO's scode (or its wCode mapped to an HRESULT), else the
// HRESULT Invoke returned, as a signed 32-bit value; the description is
// EXCEPINFO's, else the system's message text for that number.

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "addin/com/variant.h"
#include "util/error.h"

namespace fennrow::addin::com {

// An EXCEPINFO for a call to fill in; its strings are freed when it is let
// go.
struct excepinfo : EXCEPINFO {
  excepinfo() noexcept : EXCEPINFO{} {}
  ~excepinfo() {
    for (BSTR* text : {&bstrSource, &bstrDescription, &bstrHelpFile}) bstr owned(*text);
  }
  excepinfo(const excepinfo&) = delete;
  excepinfo& operator=(const excepinfo&) = delete;
};

// The run-time error for a failed COM call. `info` (or null) is the
// EXCEPINFO Invoke filled for DISP_E_EXCEPTION; its deferred fill-in runs
// first, and its strings stay the caller's to free.
RuntimeError ErrorFromHResult(HRESULT result, EXCEPINFO* info = nullptr);

// Throws ErrorFromHResult(result) when `result` is a failure.
void ThrowIfFailed(HRESULT result);

// The HRESULT that wCode of an EXCEPINFO stands for (FACILITY_ITF, from
// 0x80040200 up).
HRESULT HResultFromWCode(WORD code) noexcept;

// The system's message text for `result`, without the trailing line break;
// empty when the system has none.
std::u16string SystemMessage(HRESULT result);

// The HRESULT a COM method returns for the exception being handled; call it
// only inside a catch block. A RuntimeError gives its number when that is
// an HRESULT, else the run time's own error as FACILITY_CONTROL (0x800A0000
// + number); out of memory gives E_OUTOFMEMORY, anything else E_FAIL.
HRESULT HResultFromCaughtException() noexcept;

// Runs `body` (returning HRESULT) and turns any exception it throws into an
// HRESULT: the shape of every method the add-in implements for COM callers.
template <class Body>
HRESULT CatchReturn(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return HResultFromCaughtException();
  }
}

// The member's DISPID on `object`, by GetIDsOfNames. Throws RuntimeError.
DISPID GetDispId(IDispatch* object, std::u16string_view name);

// How a member is called.
enum class CallKind : WORD {
  // A property read, with or without index arguments.
  Get = DISPATCH_PROPERTYGET,
  // A method call; also sent as a property read, as Visual Basic does for a
  // call whose result is used, so members the host declares either way work.
  Method = DISPATCH_METHOD | DISPATCH_PROPERTYGET,
  // A property write: the last argument is the value, passed as the named
  // argument DISPID_PROPERTYPUT.
  Put = DISPATCH_PROPERTYPUT,
};

// Invokes member `id` of `object` with `args` in declaration order and
// returns the result (Empty for none). Throws RuntimeError.
variant Invoke(IDispatch* object, DISPID id, CallKind kind, std::span<const variant> args = {});

// A member name resolved on first use and then kept: one DispatchMember
// serves every object of one interface (the members of an interface have
// the same DISPIDs on all its objects).
class DispatchMember {
 public:
  explicit DispatchMember(std::u16string name) : name_(std::move(name)) {}
  const std::u16string& Name() const { return name_; }
  DISPID Id(IDispatch* object);
  variant Call(IDispatch* object, CallKind kind, std::span<const variant> args = {});

 private:
  std::u16string name_;
  DISPID id_ = DISPID_UNKNOWN;
  bool resolved_ = false;
};

// One-off calls by name (GetIDsOfNames each time).
variant GetProperty(IDispatch* object, std::u16string_view name,
                    std::initializer_list<variant> args = {});
variant CallMethod(IDispatch* object, std::u16string_view name,
                   std::initializer_list<variant> args = {});
void PutProperty(IDispatch* object, std::u16string_view name, const variant& value);

}  // namespace fennrow::addin::com
