// Code page 932 both ways: a code unit that encodes to something other
// than '?' decodes back to itself; decoding what an encoding gave changes
// nothing more; a text converts as its code units or characters do one by
// one.

#include "platform/posix/code_page_932_posix.h"
#include "tests/fuzz/fuzz.h"

using fennrow::platform::IsCp932LeadByte;

FENNROW_FUZZ_TARGET(code_page_932) {
  static const fennrow::platform::posix::IconvCodePage932 cp932;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Bytes to text and back: the text of the bytes the text gives is the
  // same text, and the decoding goes character by character.
  const std::u16string text = cp932.ToUnicode(bytes);
  FENNROW_FUZZ_CHECK(cp932.ToUnicode(cp932.FromUnicode(text)) == text);
  std::u16string piecewise;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = IsCp932LeadByte(static_cast<unsigned char>(bytes[i])) &&
                                  i + 1 < bytes.size() && bytes[i + 1] != '\0'
                              ? size_t{2}
                              : size_t{1};
    piecewise += cp932.ToUnicode(bytes.substr(i, length));
    i += length;
  }
  FENNROW_FUZZ_CHECK(piecewise == text);

  // Text to bytes: each code unit on its own, and each one that the code
  // page has decodes back to itself.
  const std::u16string units = fennrow::fuzz::Text16(bytes);
  std::string encoded;
  for (const char16_t unit : units) {
    const std::string one = cp932.FromUnicode(std::u16string_view(&unit, 1));
    FENNROW_FUZZ_CHECK(one.size() == 1 || one.size() == 2);
    if (one != "?") FENNROW_FUZZ_CHECK(cp932.ToUnicode(one) == std::u16string(1, unit));
    encoded += one;
  }
  FENNROW_FUZZ_CHECK(cp932.FromUnicode(units) == encoded);
}
