#pragma once
// Variant: the tagged value of the utility library and of the dialogs'
// control values, in the Visual Basic model. A Variant is a plain value:
// copying it copies its text and shares only an object reference.
//
// Reading a value back with the wrong accessor is a programming error and
// throws the type-mismatch run-time error; the conversions between kinds
// live in util/convert.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/decimal.h"

namespace fennrow {

class Variant;

enum class VariantKind : uint8_t {
  Empty,     // never assigned
  Null,      // explicitly no valid data
  Boolean,   // true is -1 as a number, false 0
  Integer,   // signed 16 bits
  Long,      // signed 32 bits
  Single,    // float
  Double,    // double
  Currency,  // signed 64-bit count of ten-thousandths
  Decimal,   // 96-bit mantissa, sign, scale 0..28
  Date,      // days since 1899-12-30, the fraction being the time of day
  String,    // 16-bit code units
  Object,    // an automation object, used through its default value
  Error,     // a 32-bit error code (SCODE)
};

// The standard "parameter not found" code: an Error Variant holding it
// stands for an omitted optional argument.
inline constexpr int32_t kDispEParamNotFound = static_cast<int32_t>(0x80020004u);

// An automation object as the library sees it: wherever a plain value is
// needed, the value of its default property is used (a folder object gives
// its path text). DefaultValue may throw fennrow::RuntimeError.
class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  virtual Variant DefaultValue() const = 0;
};

class Variant {
 public:
  // Empty.
  Variant() noexcept {}
  Variant(bool value) noexcept : kind_(VariantKind::Boolean) { num_.b = value; }
  Variant(int16_t value) noexcept : kind_(VariantKind::Integer) { num_.i2 = value; }
  Variant(int32_t value) noexcept : kind_(VariantKind::Long) { num_.i4 = value; }
  Variant(float value) noexcept : kind_(VariantKind::Single) { num_.r4 = value; }
  Variant(double value) noexcept : kind_(VariantKind::Double) { num_.r8 = value; }
  Variant(std::u16string value) : kind_(VariantKind::String), str_(std::move(value)) {}
  Variant(const char16_t* value) : kind_(VariantKind::String), str_(value ? value : u"") {}
  // A narrow literal would otherwise become a Boolean through the pointer.
  Variant(const char*) = delete;
  Variant(const fennrow::Decimal& value) noexcept : kind_(VariantKind::Decimal), dec_(value) {}
  // A null pointer gives an object reference to nothing (Visual Basic's
  // Nothing): its kind is Object and using its value raises error 91.
  Variant(std::shared_ptr<AutomationObject> value) noexcept
      : kind_(VariantKind::Object), obj_(std::move(value)) {}

  static Variant Empty() noexcept { return Variant(); }
  static Variant Null() noexcept;
  // From the count of ten-thousandths: Currency(12345) is 1.2345.
  static Variant Currency(int64_t tenThousandths) noexcept;
  // From the serial: whole days since 1899-12-30 and the time as fraction.
  static Variant Date(double serial) noexcept;
  // From a decimal text such as "-12.50" or "1E-3" (blanks around it,
  // a sign, digits with one ".", an exponent). Throws the type-mismatch
  // error for a text that is no number and the overflow error beyond the
  // Decimal range.
  static Variant Decimal(std::u16string_view text);
  static Variant Error(int32_t code) noexcept;
  static Variant Error(uint32_t code) noexcept { return Error(static_cast<int32_t>(code)); }
  // An omitted optional argument: Error with DISP_E_PARAMNOTFOUND.
  static Variant Missing() noexcept { return Error(kDispEParamNotFound); }

  VariantKind Kind() const noexcept { return kind_; }
  bool IsEmpty() const noexcept { return kind_ == VariantKind::Empty; }
  bool IsNull() const noexcept { return kind_ == VariantKind::Null; }
  bool IsMissing() const noexcept {
    return kind_ == VariantKind::Error && num_.scode == kDispEParamNotFound;
  }

  // The stored value of the kind the name says; any other kind throws the
  // type-mismatch error (no conversion happens here).
  bool AsBoolean() const;
  int16_t AsInteger() const;
  int32_t AsLong() const;
  float AsSingle() const;
  double AsDouble() const;
  int64_t AsCurrency() const;  // ten-thousandths
  const fennrow::Decimal& AsDecimal() const;
  double AsDate() const;  // the serial
  const std::u16string& AsString() const;
  const std::shared_ptr<AutomationObject>& AsObject() const;
  int32_t AsError() const;

  // Same kind and same stored value (bit for bit for numbers, except that
  // a NaN never equals anything); objects compare by identity.
  friend bool operator==(const Variant& a, const Variant& b) noexcept;

 private:
  void Require(VariantKind kind) const;

  VariantKind kind_ = VariantKind::Empty;
  union Number {
    bool b;
    int16_t i2;
    int32_t i4;
    float r4;
    double r8;     // Double and Date
    int64_t cy;
    int32_t scode;
  } num_{};
  fennrow::Decimal dec_{};
  std::u16string str_;
  std::shared_ptr<AutomationObject> obj_;
};

// A readable name of a kind ("Empty", "Long", ...), for messages and tests.
const char* KindName(VariantKind kind) noexcept;

}  // namespace fennrow

using fennrow::Variant;
