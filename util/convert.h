#pragma once
// The conversion rules of the Variant model on which the whole utility
// library rests, with the Japanese locale built in (decimal separator ".",
// digit grouping ",", date separator "/", short date yyyy/MM/dd, time
// H:mm:ss). Nothing here looks at the machine's locale.
//
// Error mode: every conversion throws fennrow::RuntimeError where the rule
// fails: 6 (overflow) for a value beyond the target's range, 13 (type
// mismatch) for a value the target cannot take (Null, Error, a text that
// is no number or no date). An object reference is used through its
// default value, whose own failure (91 for Nothing, or whatever the object
// raises) passes through. The tests (Is...) never throw for a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/decimal.h"
#include "util/variant.h"

namespace fennrow {

// An object reference replaced by its default value, repeatedly, until the
// value is no object; any other kind comes back as it is.
Variant DefaultValueOf(const Variant& v);

// True only for Null.
bool IsNull(const Variant& v) noexcept;

// True for Empty, Boolean and every number kind; for a String when it is a
// numeric text; for an object the test of its default value; false for
// Null, Date and Error.
bool IsNumeric(const Variant& v) noexcept;

// A numeric text: blanks around it, a leading sign, digits with "," between
// digits, at most one "." followed by digits, an exponent (E or D, a sign,
// digits); or &H with hexadecimal or &O with octal digits. Empty, blank and
// beyond-Double texts are not numeric.
bool IsNumericText(std::u16string_view text) noexcept;

// The number of a numeric text as a Double, or nothing when the text is
// not numeric.
std::optional<double> NumericTextValue(std::u16string_view text) noexcept;

// True for Date; for a String when it reads as a date, a time of day or a
// date followed by a time; false for every other kind, objects included.
bool IsDate(const Variant& v) noexcept;

// The text form of a value (Empty gives the empty text; Null and Error
// throw the type mismatch).
std::u16string TextForm(const Variant& v);

// The text form of a Double (15 significant digits) and of a Single (7).
std::u16string DoubleText(double value);
std::u16string SingleText(float value);

// The whole-number conversion: rounded half to even, Boolean -1 or 0,
// Empty 0, a numeric text its number, a Date its day count; beyond the
// Long range the overflow error.
int32_t ToLong(const Variant& v);
// The same, then narrowed to 16 bits (beyond it the overflow error).
int16_t ToInteger(const Variant& v);

// The floating conversions: the number itself; beyond the Single range
// the overflow error.
double ToDouble(const Variant& v);
float ToSingle(const Variant& v);

// The currency conversion in ten-thousandths: four decimals, halves to
// even; beyond +-922,337,203,685,477.5807 the overflow error.
int64_t ToCurrency(const Variant& v);

// The decimal conversion: the digits the source holds (15 significant from
// a Double, 7 from a Single); beyond the Decimal range the overflow error.
Decimal ToDecimal(const Variant& v);

// The Boolean conversion: Empty false, a number true unless zero, a Date
// true unless the zero date, a text "True"/"False" in any case or else a
// numeric text; anything else the type mismatch.
bool ToBoolean(const Variant& v);

// The date conversion, as a serial: a Date as it is, a text that passes
// the date test its date and time, a number its value as days (beyond
// 100-01-01 .. 9999-12-31 the overflow error).
double ToDate(const Variant& v);

// Removes the spaces (code 32) at both ends; tabs, line breaks and the
// ideographic space stay.
std::u16string Trim(std::u16string_view text);

// The rounding of the Variant model: to the nearest whole number, an exact
// half to the even neighbour.
double RoundHalfEven(double value) noexcept;

}  // namespace fennrow
