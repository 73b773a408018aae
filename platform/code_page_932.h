#pragma once
// Conversion between 16-bit text and code page 932, the Japanese ANSI code
// page (Shift_JIS with the Windows extensions). Every text exchanged with the
// platform's ANSI functions passes through here.
//
// Both implementations follow Windows' own conversion, so that a text takes
// the same bytes whichever platform runs the core:
//   - encoding converts each code unit on its own; a code unit the code page
//     cannot represent (a lone or paired surrogate included) becomes '?'
//     (0x3F), one byte. There is no best-fit mapping: U+00A5 does not turn
//     into a backslash, nor U+2014 into a dash of the code page.
//   - decoding takes a lead byte (0x81-0x9F, 0xE0-0xFC) together with the
//     byte after it unless that byte is NUL or missing; a pair or a single
//     byte that the code page does not define becomes U+30FB. The single
//     bytes 0x80, 0xA0, 0xFD, 0xFE and 0xFF stand for U+0080, U+F8F0,
//     U+F8F1, U+F8F2 and U+F8F3.
// Neither direction throws on any input.

#include <string>
#include <string_view>

#include "platform/services.h"

namespace fennrow::platform {

class CodePage932 {
 public:
  virtual ~CodePage932() = default;
  virtual std::string FromUnicode(std::u16string_view text) const = 0;
  virtual std::u16string ToUnicode(std::string_view bytes) const = 0;
};

// The code page's replacement characters.
inline constexpr char kCp932DefaultChar = '?';
inline constexpr char16_t kCp932DefaultUnicodeChar = u'\u30FB';

// True for a byte that starts a two-byte character.
constexpr bool IsCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace fennrow::platform
