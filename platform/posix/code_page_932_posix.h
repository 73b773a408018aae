#pragma once
// Code page 932 on Linux, from glibc's iconv (its "CP932" converter).
//
// iconv knows the two-byte codes exactly as Windows maps them, but differs
// at the edges: it refuses invalid sequences instead of replacing them, it
// lacks the five single bytes Windows adds (0x80, 0xA0, 0xFD-0xFF) and it
// encodes a few characters one way only (U+00A5 as 0x5C, U+2014 as 0x815C,
// ...), bytes that decode to something else. So iconv is asked once per
// code, and the answers are kept in two tables: a code unit encodes only to
// bytes that decode back to it, and the edges follow Windows (see
// platform/code_page_932.h).

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/code_page_932.h"

namespace fennrow::platform::posix {

// The decoding half on its own, for readers that never encode: its tables
// cost a sixth of the whole to build.
class IconvCp932Decoder {
 public:
  // Throws fennrow::RuntimeError when the C library has no CP932 converter.
  IconvCp932Decoder();

  std::u16string ToUnicode(std::string_view bytes) const;

  // One character: a single byte that is no lead byte, or a lead byte and
  // its trail byte; U+30FB where the code page defines none.
  char16_t Single(unsigned char byte) const { return decode_single_[byte]; }
  char16_t Pair(unsigned char lead, unsigned char trail) const {
    return decode_double_[static_cast<size_t>(lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31)][trail];
  }

 private:
  // For each single byte that is not a lead byte, and for each lead byte
  // (by its index) with each trail byte: the code unit.
  std::array<char16_t, 0x100> decode_single_{};
  std::array<std::array<char16_t, 0x100>, 60> decode_double_{};
};

class IconvCodePage932 final : public CodePage932 {
 public:
  // Builds the decoding tables; throws fennrow::RuntimeError when the C
  // library has no CP932 converter. The encoding table, five times the
  // work, is built at the first FromUnicode (thread-safe).
  IconvCodePage932();

  std::string FromUnicode(std::u16string_view text) const override;
  std::u16string ToUnicode(std::string_view bytes) const override { return decoder_.ToUnicode(bytes); }

 private:
  void BuildEncoding() const;

  IconvCp932Decoder decoder_;
  mutable std::once_flag encoding_;
  // For each code unit: the byte, or the lead byte << 8 | the trail byte.
  mutable std::array<uint16_t, 0x10000> encode_{};
};

}  // namespace fennrow::platform::posix
