/*
 * Builds, reads and compares tagged values. The tag kind_ decides which storage counts: one member
 * of the num_ union, dec_, str_ or obj_, and none for Empty and Null. The factories set the tag
 * together with its member, and the accessors check the tag through Require before they touch
 * storage, so a union member is read only as the type it was written as. Equality relies on the
 * same pairing of tag and member.
 */
#include "util/variant.h"

#include <cstring>

#include "util/convert.h"
#include "util/error.h"

namespace fennrow {

Variant Variant::Null() noexcept {
  Variant v;
  v.kind_ = VariantKind::Null;
  return v;
}

Variant Variant::Currency(int64_t tenThousandths) noexcept {
  Variant v;
  v.kind_ = VariantKind::Currency;
  v.num_.cy = tenThousandths;
  return v;
}

Variant Variant::Date(double serial) noexcept {
  Variant v;
  v.kind_ = VariantKind::Date;
  v.num_.r8 = serial;
  return v;
}

Variant Variant::Decimal(std::u16string_view text) {
  // Parsing is left to ToDecimal by way of a temporary String Variant; its exceptions pass
  // through, so this factory cannot be noexcept like its neighbours.
  return Variant(ToDecimal(Variant(std::u16string(text))));
}

Variant Variant::Error(int32_t code) noexcept {
  Variant v;
  v.kind_ = VariantKind::Error;
  v.num_.scode = code;
  return v;
}

void Variant::Require(VariantKind kind) const {
  // Even a widening read is refused: AsLong on an Integer holding 5 throws.
  if (kind_ != kind) throw errors::TypeMismatch();
}

bool Variant::AsBoolean() const {
  Require(VariantKind::Boolean);
  return num_.b;
}
int16_t Variant::AsInteger() const {
  Require(VariantKind::Integer);
  return num_.i2;
}
int32_t Variant::AsLong() const {
  Require(VariantKind::Long);
  return num_.i4;
}
float Variant::AsSingle() const {
  Require(VariantKind::Single);
  return num_.r4;
}
double Variant::AsDouble() const {
  Require(VariantKind::Double);
  return num_.r8;
}
int64_t Variant::AsCurrency() const {
  Require(VariantKind::Currency);
  return num_.cy;
}
const fennrow::Decimal& Variant::AsDecimal() const {
  Require(VariantKind::Decimal);
  return dec_;
}
double Variant::AsDate() const {
  Require(VariantKind::Date);
  return num_.r8;
}
// The reference points into this Variant and must not outlive it.
const std::u16string& Variant::AsString() const {
  Require(VariantKind::String);
  return str_;
}
const std::shared_ptr<AutomationObject>& Variant::AsObject() const {
  Require(VariantKind::Object);
  return obj_;
}
int32_t Variant::AsError() const {
  Require(VariantKind::Error);
  return num_.scode;
}

namespace {
// Bit equality, so that -0.0 and 0.0 are told apart, but never for NaN.
template <typename F>
bool SameFloat(F a, F b) noexcept {
  // NaN differs from itself; without this test, two NaNs with identical bits would pass memcmp.
  if (a != a || b != b) return false;
  return std::memcmp(&a, &b, sizeof a) == 0;
}
}  // namespace

bool operator==(const Variant& a, const Variant& b) noexcept {
  // Integer 1 and Long 1 are therefore unequal, and below this line both sides use the same
  // member.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case VariantKind::Empty:
    case VariantKind::Null:
      return true;
    case VariantKind::Boolean:
      return a.num_.b == b.num_.b;
    case VariantKind::Integer:
      return a.num_.i2 == b.num_.i2;
    case VariantKind::Long:
      return a.num_.i4 == b.num_.i4;
    case VariantKind::Single:
      return SameFloat(a.num_.r4, b.num_.r4);
    case VariantKind::Double:
    case VariantKind::Date:
      return SameFloat(a.num_.r8, b.num_.r8);
    case VariantKind::Currency:
      return a.num_.cy == b.num_.cy;
    case VariantKind::Decimal:
      return a.dec_ == b.dec_;
    case VariantKind::String:
      return a.str_ == b.str_;
    case VariantKind::Object:
      // Compares pointers without calling DefaultValue, which may throw; two null references are
      // equal.
      return a.obj_ == b.obj_;
    case VariantKind::Error:
      return a.num_.scode == b.num_.scode;
  }
  return false;
}

const char* KindName(VariantKind kind) noexcept {
  switch (kind) {
    case VariantKind::Empty: return "Empty";
    case VariantKind::Null: return "Null";
    case VariantKind::Boolean: return "Boolean";
    case VariantKind::Integer: return "Integer";
    case VariantKind::Long: return "Long";
    case VariantKind::Single: return "Single";
    case VariantKind::Double: return "Double";
    case VariantKind::Currency: return "Currency";
    case VariantKind::Decimal: return "Decimal";
    case VariantKind::Date: return "Date";
    case VariantKind::String: return "String";
    case VariantKind::Object: return "Object";
    case VariantKind::Error: return "Error";
  }
  // Reached only by a value outside the enumeration, so the result is never null.
  return "?";
}

}  // namespace fennrow
