/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8 for well-formedness. Both the check and the
 * conversion to UTF-16 skip ASCII runs with a fast scan and leave other sequences to one strict
 * decoder, apart from a shortcut for common three-byte characters. The lenient conversions never
 * fail but put U+FFFD in place of what is malformed; the strict one reports it and restores its
 * output.
 */
#include "platform/posix/utf8.h"

#include <cstdint>
#include <cstring>

namespace fennrow::platform::posix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The shift binds tighter than the |, so the lead marker joins the already shifted top bits.
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Eight bytes at a time.
size_t FirstNonAscii(std::string_view text, size_t pos) {
  for (; pos + 8 <= text.size(); pos += 8) {
    // The mask picks the top bit of every byte, so byte order does not matter. A hit only ends the
    // fast loop; the loop below finds the exact byte, and also handles a tail shorter than eight.
    uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (word & 0x8080808080808080ull) break;
  }
  for (; pos < text.size(); ++pos) {
    if (static_cast<unsigned char>(text[pos]) >= 0x80) return pos;
  }
  return text.size();
}

// Needs pos < text.size(). pos moves past the character only on success; after a failure it still
// names the lead byte, and the caller must step on itself or stop.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // C0 and C1 could only start overlong forms, and F5 and up only values past U+10FFFF, so they
  // get length 0 like stray continuation bytes.
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                         : 0;
  if (length == 0 || pos + length > text.size()) return std::nullopt;
  // Keeps the payload bits of the lead. For E3 81 82 the mask is 0x0F, leaving 3; the loop makes
  // that 0xC1, then 0x3042.
  char32_t c = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  pos += length;
  return c;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = FirstNonAscii(text);
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      pos = FirstNonAscii(text, pos);
    } else if (!DecodeUtf8(text, pos)) {
      return false;
    }
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low half, so
      // the loop does not see it again.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// UTF-8 to UTF-16 appended to `out`; an ill-formed byte becomes U+FFFD,
// or, with `strict`, ends the conversion: false, with `out` as it was.
bool AppendUtf16Of(std::string_view text, std::u16string& out, bool strict) {
  const size_t start = out.size();
  out.resize(start + text.size());  // never more code units than bytes
  // Taken after the resize, which may move the buffer.
  char16_t* to = out.data() + start;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      // The ASCII run, found eight bytes at a time.
      for (const size_t end = FirstNonAscii(text, pos); pos < end; ++pos) *to++ = static_cast<unsigned char>(text[pos]);
      continue;
    }
    // Three bytes with a lead of E1-EC, EE or EF (most of the CJK and
    // kana) are well-formed whenever both others continue: no overlong
    // form or surrogate starts so.
    if (pos + 2 < text.size() && b >= 0xE1 && b != 0xED && b <= 0xEF) {
      const auto b1 = static_cast<unsigned char>(text[pos + 1]), b2 = static_cast<unsigned char>(text[pos + 2]);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
        *to++ = static_cast<char16_t>((b & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
        pos += 3;
        continue;
      }
    }
    const std::optional<char32_t> c = DecodeUtf8(text, pos);
    if (!c) {
      if (strict) {
        // Drops everything written so far, so the caller's earlier text survives alone.
        out.resize(start);
        return false;
      }
      *to++ = static_cast<char16_t>(kReplacement);
      // Steps one byte, not the expected length, so a valid character right after a broken one is
      // kept. A text ending in a lone E3 81 gives two U+FFFD.
      ++pos;
    } else if (*c < 0x10000) {
      *to++ = static_cast<char16_t>(*c);
    } else {
      *to++ = static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF));
    }
  }
  // Cuts the unused tail: a three-byte character, for one, filled a single unit of the three set
  // aside.
  out.resize(static_cast<size_t>(to - out.data()));
  return true;
}

}  // namespace

void AppendUtf8AsUtf16(std::string_view text, std::u16string& out) { AppendUtf16Of(text, out, false); }

bool AppendValidUtf8AsUtf16(std::string_view text, std::u16string& out) { return AppendUtf16Of(text, out, true); }

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  AppendUtf8AsUtf16(text, out);
  return out;
}

}  // namespace fennrow::platform::posix
