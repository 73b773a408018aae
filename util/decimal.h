#pragma once
// The Decimal of the Variant model: an unsigned 96-bit whole number, a sign
// and a power-of-ten scale of 0 to 28, so that the value is
// (-1)^negative * mantissa / 10^scale. The mantissa lives in three 32-bit
// words because the 32-bit Windows compiler has no 128-bit integer.

#include <cstdint>
#include <string>
#include <string_view>

namespace fennrow {

struct Decimal {
  uint32_t hi = 0;   // bits 64..95 of the mantissa
  uint32_t mid = 0;  // bits 32..63
  uint32_t lo = 0;   // bits 0..31
  uint8_t scale = 0;
  bool negative = false;

  bool IsZero() const noexcept { return hi == 0 && mid == 0 && lo == 0; }

  // Same mantissa, scale and sign: 1.0 and 1.00 differ here. Compare values
  // with CompareDecimal.
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

inline constexpr uint8_t kDecimalMaxScale = 28;

// The decimal digits of the value: "-" when negative and not zero, the
// whole digits ("0" when there are none), then "." and the fraction without
// its trailing zeros, when it is not zero: 1.50 gives "1.5", 0.05 "0.05".
std::u16string DecimalToText(const Decimal& d);

// The nearest Double.
double DecimalToDouble(const Decimal& d);

// Reads sign, digits, fraction and exponent given apart: the value is
// (-1)^negative * digits * 10^exponent, digits being ASCII '0'..'9'.
// Digits beyond 29 significant ones, or beyond scale 28, are rounded half
// to even. Throws the overflow error beyond the Decimal range.
Decimal DecimalFromDigits(bool negative, std::string_view digits, int32_t exponent);

// A Double with its 15 significant digits (the digits a Double carries in
// the Variant model). Throws the overflow error for a value beyond the
// Decimal range or not finite.
Decimal DecimalFromDouble(double value);

// value / 10^scale exactly; scale 0..28.
Decimal DecimalFromInt64(int64_t value, uint8_t scale = 0);

// The value rounded to `scale` decimals (halves to even); a scale at least
// the current one leaves it unchanged.
Decimal DecimalRound(const Decimal& d, uint8_t scale);

// The value rounded to a whole number (halves to even) if it fits in
// int64; throws the overflow error otherwise.
int64_t DecimalToInt64(const Decimal& d);

// -1, 0 or 1 as a is below, equal to or above b in value.
int CompareDecimal(const Decimal& a, const Decimal& b);

}  // namespace fennrow
