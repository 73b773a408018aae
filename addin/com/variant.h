#pragma once
// VARIANT values: an owner (VariantInit on creation, VariantClear when let
// go) with the constructors and conversions the dispatch calls need.

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/com/com_ptr.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::addin::com {

// A SAFEARRAY of our own, destroyed with its elements.
using unique_safearray = platform::win32::unique_handle<SAFEARRAY*, &SafeArrayDestroy>;

class variant {
 public:
  variant() noexcept { VariantInit(&v_); }
  ~variant() { VariantClear(&v_); }
  // Copies with VariantCopy; throws RuntimeError when it fails.
  variant(const variant& other);
  variant& operator=(const variant& other);
  variant(variant&& other) noexcept;
  variant& operator=(variant&& other) noexcept;

  static variant I2(int16_t value) noexcept;
  static variant I4(int32_t value) noexcept;
  static variant Bool(bool value) noexcept;
  static variant Date(double value) noexcept;
  // Throws RuntimeError (out of memory) when the string cannot be allocated.
  static variant String(std::u16string_view value);
  // Holds a reference to `value` (AddRef); null gives a null VT_DISPATCH.
  static variant Dispatch(IDispatch* value) noexcept;
  // The omitted optional argument of a dispatch call: VT_ERROR with
  // DISP_E_PARAMNOTFOUND.
  static variant Missing() noexcept;
  // Takes ownership of `value`, which the caller no longer clears.
  static variant Adopt(const VARIANT& value) noexcept;

  VARTYPE vt() const noexcept { return v_.vt; }
  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* get() noexcept { return &v_; }
  // Clears the value and gives the slot for an out parameter.
  VARIANT* put() noexcept {
    reset();
    return &v_;
  }
  void reset() noexcept;
  // Gives up the value; the caller clears it.
  [[nodiscard]] VARIANT release() noexcept;

  bool IsMissing() const noexcept { return v_.vt == VT_ERROR && v_.scode == DISP_E_PARAMNOTFOUND; }

  // Conversions with OLE's coercion rules (VariantChangeTypeEx, by
  // reference values followed). Each throws RuntimeError: type mismatch
  // (13) or overflow (6) when the value does not convert.
  int32_t ToI4() const;
  bool ToBool() const;
  // A date-time as a serial date.
  double ToDate() const;
  std::u16string ToString() const;
  // The object held, as IDispatch; null for Empty, Null or a null object.
  // Throws a type mismatch for a value that is no object.
  com_ptr<IDispatch> ToDispatch() const;

 private:
  VARIANT v_;
};

}  // namespace fennrow::addin::com
