#pragma once
// Bytes and code units in hexadecimal, for the conversion tables and the
// messages of the platform tests.

#include <cstdio>
#include <string>
#include <string_view>

namespace fennrow::testing {

// "8140" for the bytes 0x81 0x40.
inline std::string HexBytes(std::string_view bytes) {
  std::string text;
  char digits[3];
  for (char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

// " 3000 0041" for the code units U+3000 U+0041.
inline std::string HexUnits(std::u16string_view units) {
  std::string text;
  char digits[6];
  for (char16_t u : units) {
    std::snprintf(digits, sizeof digits, " %04X", unsigned{u});
    text += digits;
  }
  return text;
}

}  // namespace fennrow::testing
