#include "addin/com/dispatch.h"

#include <array>
#include <new>
#include <vector>

#include "addin/com/bstr.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::addin::com {

namespace {

// What Visual Basic shows for an automation failure the system has no text
// for.
constexpr char16_t kAutomationError[] = u"オートメーション エラーです。";

constexpr HRESULT kWCodeFirst = static_cast<HRESULT>(0x80040200);
constexpr HRESULT kWCodeLast = static_cast<HRESULT>(0x8004FFFF);

// Arguments laid out for DISPPARAMS: reversed, shallow copies of the
// caller's variants (which keep ownership and outlive the call).
class ReversedArguments {
 public:
  explicit ReversedArguments(std::span<const variant> args) : count_(args.size()) {
    VARIANT* out = count_ <= local_.size() ? local_.data() : (heap_.resize(count_), heap_.data());
    for (size_t i = 0; i < count_; ++i) out[count_ - 1 - i] = *args[i].get();
    data_ = out;
  }
  VARIANT* data() { return count_ ? data_ : nullptr; }
  UINT size() const { return static_cast<UINT>(count_); }

 private:
  size_t count_;
  std::array<VARIANT, 6> local_{};
  std::vector<VARIANT> heap_;
  VARIANT* data_ = nullptr;
};

}  // namespace

HRESULT HResultFromWCode(WORD code) noexcept {
  // The same mapping comdef.h's _com_error uses: wCode n is FACILITY_ITF
  // 0x200 + n, capped at the end of that facility.
  uint32_t value = static_cast<uint32_t>(kWCodeFirst) + code;
  return value > static_cast<uint32_t>(kWCodeLast) ? kWCodeLast : static_cast<HRESULT>(value);
}

std::u16string SystemMessage(HRESULT result) {
  platform::win32::unique_hlocal_string buffer;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::u16string text;
  if (length != 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer.get()), length);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return text;
}

RuntimeError ErrorFromHResult(HRESULT result, EXCEPINFO* info) {
  HRESULT number = result;
  std::u16string description;
  if (result == DISP_E_EXCEPTION && info != nullptr) {
    if (info->pfnDeferredFillIn != nullptr) {
      info->pfnDeferredFillIn(info);
      info->pfnDeferredFillIn = nullptr;
    }
    if (info->scode != 0) {
      number = info->scode;
    } else if (info->wCode != 0) {
      number = HResultFromWCode(info->wCode);
    }
    description = FromBstr(info->bstrDescription);
  }
  if (description.empty()) description = SystemMessage(number);
  if (description.empty()) description = kAutomationError;
  return RuntimeError(static_cast<int32_t>(number), std::move(description));
}

void ThrowIfFailed(HRESULT result) {
  if (FAILED(result)) throw ErrorFromHResult(result);
}

HRESULT HResultFromCaughtException() noexcept {
  try {
    throw;
  } catch (const RuntimeError& error) {
    if (error.Number() < 0) return static_cast<HRESULT>(error.Number());
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, error.Number() & 0xFFFF);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

DISPID GetDispId(IDispatch* object, std::u16string_view name) {
  if (object == nullptr) throw errors::ObjectNotSet();
  std::u16string text(name);
  LPOLESTR names[1] = {reinterpret_cast<LPOLESTR>(text.data())};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  ThrowIfFailed(hr);
  return id;
}

variant Invoke(IDispatch* object, DISPID id, CallKind kind, std::span<const variant> args) {
  if (object == nullptr) throw errors::ObjectNotSet();
  ReversedArguments reversed(args);
  DISPPARAMS params{};
  params.rgvarg = reversed.data();
  params.cArgs = reversed.size();
  DISPID put = DISPID_PROPERTYPUT;
  if (kind == CallKind::Put) {
    // The value, last in declaration order, is first in DISPPARAMS.
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  variant result;
  excepinfo exception;
  UINT argError = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(kind), &params,
                              kind == CallKind::Put ? nullptr : result.put(), &exception,
                              &argError);
  if (FAILED(hr)) throw ErrorFromHResult(hr, &exception);
  return result;
}

DISPID DispatchMember::Id(IDispatch* object) {
  if (!resolved_) {
    id_ = GetDispId(object, name_);
    resolved_ = true;
  }
  return id_;
}

variant DispatchMember::Call(IDispatch* object, CallKind kind, std::span<const variant> args) {
  return Invoke(object, Id(object), kind, args);
}

variant GetProperty(IDispatch* object, std::u16string_view name,
                    std::initializer_list<variant> args) {
  return Invoke(object, GetDispId(object, name), CallKind::Get, {args.begin(), args.size()});
}

variant CallMethod(IDispatch* object, std::u16string_view name,
                   std::initializer_list<variant> args) {
  return Invoke(object, GetDispId(object, name), CallKind::Method, {args.begin(), args.size()});
}

void PutProperty(IDispatch* object, std::u16string_view name, const variant& value) {
  Invoke(object, GetDispId(object, name), CallKind::Put, {&value, 1});
}

}  // namespace fennrow::addin::com
