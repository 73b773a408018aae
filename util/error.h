#pragma once
// The one error type of the system: a run-time error in the Visual Basic
// model, a signed 32-bit number with a description. Host objects, the
// utility library and the platform layers all raise it; COM adapters turn
// an HRESULT and its EXCEPINFO into it, and no exception ever leaves a COM
// method.

#include <cstdint>
#include <exception>
#include <string>

namespace fennrow {

class RuntimeError : public std::exception {
 public:
  RuntimeError(int32_t number, std::u16string description)
      : number_(number), description_(std::move(description)) {}

  // The error number: 5, 6, 13, 91, ... for the run time's own errors, an
  // HRESULT (negative) for errors that a host object raised.
  int32_t Number() const noexcept { return number_; }
  const std::u16string& Description() const noexcept { return description_; }

  // A fixed ASCII text; the description is UTF-16 and is read through
  // Description().
  const char* what() const noexcept override { return "fennrow::RuntimeError"; }

 private:
  int32_t number_;
  std::u16string description_;
};

// The run time's own errors, with the texts a Japanese system gives them.
namespace errors {
inline constexpr int32_t kInvalidCall = 5;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kObjectNotSet = 91;
inline constexpr int32_t kInvalidPattern = 93;

inline RuntimeError InvalidCall() {
  return {kInvalidCall, u"プロシージャの呼び出し、または引数が不正です。"};
}
inline RuntimeError Overflow() { return {kOverflow, u"オーバーフローしました。"}; }
inline RuntimeError TypeMismatch() { return {kTypeMismatch, u"型が一致しません。"}; }
inline RuntimeError ObjectNotSet() {
  return {kObjectNotSet, u"オブジェクト変数または With ブロック変数が設定されていません。"};
}
inline RuntimeError InvalidPattern() { return {kInvalidPattern, u"パターン文字列が不正です。"}; }
}  // namespace errors

}  // namespace fennrow
