#include "addin/com/variant.h"

#include <cstring>

#include "addin/com/bstr.h"
#include "addin/com/dispatch.h"

namespace fennrow::addin::com {

namespace {

RuntimeError OutOfMemory() { return {7, u"メモリが不足しています。"}; }

// Coercion failures as the run time reports them.
RuntimeError ConversionError(HRESULT result) {
  if (result == DISP_E_OVERFLOW) return errors::Overflow();
  if (result == E_OUTOFMEMORY) return OutOfMemory();
  return errors::TypeMismatch();
}

// `source` converted to `type`, following references. Locale-neutral
// (LOCALE_INVARIANT would differ by version; the user's locale is what a
// Visual Basic caller converts with).
variant Converted(const VARIANT& source, VARTYPE type) {
  variant result;
  HRESULT hr = VariantChangeTypeEx(result.get(), const_cast<VARIANT*>(&source),
                                   LOCALE_USER_DEFAULT, 0, type);
  if (FAILED(hr)) throw ConversionError(hr);
  return result;
}

}  // namespace

bstr MakeBstr(std::u16string_view text) {
  BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                 static_cast<UINT>(text.size()));
  if (value == nullptr) throw OutOfMemory();
  return bstr(value);
}

std::u16string FromBstr(BSTR value) {
  if (value == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(value), SysStringLen(value));
}

variant::variant(const variant& other) {
  VariantInit(&v_);
  HRESULT hr = VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
  if (FAILED(hr)) throw ErrorFromHResult(hr);
}

variant& variant::operator=(const variant& other) {
  if (this != &other) *this = variant(other);
  return *this;
}

variant::variant(variant&& other) noexcept {
  v_ = other.v_;
  VariantInit(&other.v_);
}

variant& variant::operator=(variant&& other) noexcept {
  if (this != &other) {
    reset();
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

void variant::reset() noexcept {
  VariantClear(&v_);
  VariantInit(&v_);
}

VARIANT variant::release() noexcept {
  VARIANT out = v_;
  VariantInit(&v_);
  return out;
}

variant variant::I2(int16_t value) noexcept {
  variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

variant variant::I4(int32_t value) noexcept {
  variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

variant variant::Bool(bool value) noexcept {
  variant v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

variant variant::Date(double value) noexcept {
  variant v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}

variant variant::String(std::u16string_view value) {
  variant v;
  v.v_.bstrVal = MakeBstr(value).release();
  v.v_.vt = VT_BSTR;
  return v;
}

variant variant::Dispatch(IDispatch* value) noexcept {
  variant v;
  v.v_.vt = VT_DISPATCH;
  v.v_.pdispVal = com_ptr<IDispatch>(value).detach();
  return v;
}

variant variant::Missing() noexcept {
  variant v;
  v.v_.vt = VT_ERROR;
  v.v_.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

variant variant::Adopt(const VARIANT& value) noexcept {
  variant v;
  v.v_ = value;
  return v;
}

int32_t variant::ToI4() const {
  if (v_.vt == VT_I4) return v_.lVal;
  return Converted(v_, VT_I4).v_.lVal;
}

bool variant::ToBool() const {
  if (v_.vt == VT_BOOL) return v_.boolVal != VARIANT_FALSE;
  return Converted(v_, VT_BOOL).v_.boolVal != VARIANT_FALSE;
}

double variant::ToDate() const {
  if (v_.vt == VT_DATE) return v_.date;
  return Converted(v_, VT_DATE).v_.date;
}

std::u16string variant::ToString() const {
  if (v_.vt == VT_BSTR) return FromBstr(v_.bstrVal);
  return FromBstr(Converted(v_, VT_BSTR).v_.bstrVal);
}

com_ptr<IDispatch> variant::ToDispatch() const {
  const VARIANT* value = &v_;
  if (value->vt == (VT_VARIANT | VT_BYREF) && value->pvarVal) value = value->pvarVal;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_DISPATCH:
      return com_ptr<IDispatch>(value->pdispVal);
    case VT_DISPATCH | VT_BYREF:
      return value->ppdispVal ? com_ptr<IDispatch>(*value->ppdispVal) : com_ptr<IDispatch>();
    case VT_UNKNOWN:
    case VT_UNKNOWN | VT_BYREF: {
      IUnknown* unknown = value->vt == VT_UNKNOWN ? value->punkVal
                          : value->ppunkVal       ? *value->ppunkVal
                                                  : nullptr;
      if (unknown == nullptr) return {};
      auto dispatch = com_ptr<IUnknown>(unknown).try_query<IDispatch>(IID_IDispatch);
      if (!dispatch) throw errors::TypeMismatch();
      return dispatch;
    }
    default:
      throw errors::TypeMismatch();
  }
}

}  // namespace fennrow::addin::com
