// The numeric-text and date-text readers agree with the tests and the
// conversions built on them, and what the text forms write reads back.

#include <cmath>

#include "tests/fuzz/fuzz.h"
#include "util/convert.h"
#include "util/date_time.h"
#include "util/error.h"

using fennrow::Variant;

namespace {

void CheckNumericText(const std::u16string& text) {
  const std::optional<double> value = fennrow::NumericTextValue(text);
  FENNROW_FUZZ_CHECK(fennrow::IsNumericText(text) == value.has_value());
  FENNROW_FUZZ_CHECK(fennrow::IsNumeric(Variant(text)) == value.has_value());
  if (value) {
    FENNROW_FUZZ_CHECK(std::isfinite(*value));
    // The conversions take the same number.
    FENNROW_FUZZ_CHECK(fennrow::ToDouble(Variant(text)) == *value);
    FENNROW_FUZZ_CHECK(fennrow::ToBoolean(Variant(text)) == (*value != 0));
    // The text form reads back as a number with the same text form (15
    // digits hold less than a Double, so the number itself may differ).
    // Just below the largest Double the 15-digit form rounds beyond it.
    if (std::fabs(*value) < 1e308) {
      const std::u16string written = fennrow::DoubleText(*value);
      const std::optional<double> again = fennrow::NumericTextValue(written);
      FENNROW_FUZZ_CHECK(again.has_value());
      if (again) FENNROW_FUZZ_CHECK(fennrow::DoubleText(*again) == written);
    }
  } else {
    try {
      fennrow::ToDouble(Variant(text));
    } catch (const fennrow::RuntimeError&) {
    }
  }
}

void CheckDateText(const std::u16string& text) {
  const std::optional<double> serial = fennrow::ParseDateText(text);
  FENNROW_FUZZ_CHECK(fennrow::IsDate(Variant(text)) == serial.has_value());
  if (serial) {
    FENNROW_FUZZ_CHECK(std::isfinite(*serial));
    // The text form of the date reads back as the same instant.
    const std::u16string written = fennrow::DateText(*serial);
    const std::optional<double> again = fennrow::ParseDateText(written);
    FENNROW_FUZZ_CHECK(again.has_value());
    if (again) FENNROW_FUZZ_CHECK(std::fabs(*again - *serial) < 1e-6);
    FENNROW_FUZZ_CHECK(fennrow::ToDate(Variant(text)) == *serial);
  }
}

}  // namespace

FENNROW_FUZZ_TARGET(conversions) {
  const std::u16string text =
      fennrow::fuzz::Text16(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckNumericText(text);
  CheckDateText(text);
}
