/*
 * Brings header bytes of undeclared encoding to UTF-8, and UTF-8 to UTF-16. RawHeaderToUtf8 picks
 * the route from the bytes alone: plain ASCII and valid UTF-8 pass unchanged, 7-bit text with an
 * escape goes through JisToShiftJis and then Cp932Decoder, and other 8-bit text goes to
 * Cp932Decoder directly. Ill-formed input never fails a conversion; what cannot be decoded is
 * replaced, and decoding resumes behind it.
 */
#include "maildir/text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace fennrow::maildir {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kEsc = '\x1b';

// Decodes one UTF-8 sequence at `pos`; nullopt when it is ill-formed.
// Advances `pos` past the sequence on success.
std::optional<char32_t> DecodeOne(std::string_view s, size_t& pos) {
  // The caller must ensure `pos` < s.size(), since the first byte is read unchecked. On failure
  // `pos` stays put, so a caller that wants to go on has to advance it itself.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07u, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // `minimum` rejects overlong forms: E0 80 80 has the right shape but yields 0, below 0x800. ED
  // A0 80 yields the surrogate 0xD800 and is refused too.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

// Expects a valid code point and checks nothing; U+FFFD comes out as the three bytes EF BF BD.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool HasEightBit(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool IsJisByte(unsigned char b) { return b >= 0x21 && b <= 0x7E; }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (!DecodeOne(bytes, pos)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes gives one unit, one of four bytes gives
  // two, and a bad byte gives one.
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    std::optional<char32_t> cp = DecodeOne(bytes, pos);
    if (!cp) {
      cp = kReplacement;
      // Skips a single byte, so a cut-off E3 81 becomes two replacement characters and a good
      // character right after it is kept.
      ++pos;
    }
    if (*cp < 0x10000) {
      out += static_cast<char16_t>(*cp);
    } else {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      const char32_t v = *cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

// `mode_` is not reset on entry, so a second call on the same object continues in the character
// set the first one ended in.
std::string JisToShiftJis::Convert(std::string_view jis) {
  std::string out;
  out.reserve(jis.size());
  size_t i = 0;
  const auto at = [&](size_t k) -> unsigned char {
    // Reading 0 past the end lets a truncated escape or half a pair match nothing below, and so be
    // copied byte by byte.
    return k < jis.size() ? static_cast<unsigned char>(jis[k]) : static_cast<unsigned char>(0);
  };
  while (i < jis.size()) {
    const unsigned char b = at(i);
    if (b == static_cast<unsigned char>(kEsc)) {
      const unsigned char c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
      if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
        mode_ = Mode::Ascii, i += 3;
      } else if (c1 == '(' && c2 == 'I') {
        mode_ = Mode::Kana, i += 3;
      } else if (c1 == '$' && (c2 == '@' || c2 == 'B')) {
        mode_ = Mode::Kanji, i += 3;
      } else if (c1 == '$' && c2 == '(' && c3 == 'B') {
        mode_ = Mode::Kanji, i += 4;
      } else if (c1 == '$' && c2 == '(' && c3 == 'D') {
        mode_ = Mode::Supplement, i += 4;
      } else if (c1 == '&' && c2 == '@') {
        i += 3;  // announces the 1990 revision of JIS X 0208 that follows
      } else {
        // An unknown escape loses nothing: ESC is copied alone and the bytes after it are read in
        // the current mode.
        out += static_cast<char>(b), ++i;
      }
      continue;
    }
    if (b == 0x0E) {  // SO
      mode_ = Mode::Kana, ++i;
      continue;
    }
    if (b == 0x0F) {  // SI
      mode_ = Mode::Ascii, ++i;
      continue;
    }
    if ((mode_ == Mode::Kanji || mode_ == Mode::Supplement) && IsJisByte(b) && IsJisByte(at(i + 1))) {
      const unsigned char j1 = b, j2 = at(i + 1);
      if (mode_ == Mode::Kanji) {
        // Two JIS rows share one lead byte, and the row's parity selects the half of the trail
        // range. 46 7C gives 93 FA (even row), 25 22 gives 83 41 (odd row). Adding 0x40 jumps the
        // lead over A0 to DF, the half-width kana; the extra 1 from 0x60 on keeps the trail off
        // 7F.
        unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81u;
        if (s1 > 0x9F) s1 += 0x40;
        const unsigned s2 = (j1 & 1) ? j2 + 0x1Fu + (j2 >= 0x60 ? 1u : 0u) : j2 + 0x7Eu;
        out += static_cast<char>(s1);
        out += static_cast<char>(s2);
      } else {
        // Shift_JIS has no place for JIS X 0212, so each pair becomes one question mark.
        out += '?';
      }
      i += 2;
      continue;
    }
    if (mode_ == Mode::Kana && b >= 0x21 && b <= 0x5F) {
      out += static_cast<char>(b + 0x80);
      ++i;
      continue;
    }
    out += static_cast<char>(b);
    ++i;
  }
  return out;
}

Cp932Decoder::Cp932Decoder() : cd_(nullptr) {}

Cp932Decoder::~Cp932Decoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string Cp932Decoder::ToUtf8(std::string_view cp932) {
  // Opened on first use and kept for later calls. The descriptor carries conversion state, so one
  // decoder must not be used by two threads at once.
  if (!cd_) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // No converter at all (a libc without CP932): keep what is ASCII.
      std::string out;
      for (char c : cp932) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
        else AppendUtf8(out, kReplacement);
      }
      return out;
    }
    cd_ = cd;
  }
  iconv_t cd = static_cast<iconv_t>(cd_);
  // Returns the kept descriptor to its initial state, so that nothing left from an earlier call
  // affects this text.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(cp932.size() * 3 + 8);
  char* in = const_cast<char*>(cp932.data());
  size_t inLeft = cp932.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Cannot happen with three bytes out per byte in, but stay correct.
      const size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (a lead byte at the end): substitute one byte.
    const size_t used = static_cast<size_t>(outPtr - out.data());
    // Cuts the unused tail first, so that the replacement lands right behind the converted text.
    // The resize after it may move the buffer, hence `outPtr` is computed anew, 3 bytes further on
    // for the U+FFFD just added.
    out.resize(used);
    AppendUtf8(out, kReplacement);
    out.resize(out.size() + inLeft * 3 + 8);
    outPtr = out.data() + used + 3;
    outLeft = out.size() - used - 3;
    ++in, --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

std::string RawHeaderToUtf8(std::string_view raw, Cp932Decoder& cp932) {
  if (!HasEightBit(raw)) {
    if (raw.find(kEsc) == std::string_view::npos) return std::string(raw);
    JisToShiftJis jis;
    return cp932.ToUtf8(jis.Convert(raw));
  }
  // UTF-8 must be tried first, as its bytes often decode as CP932 too: C3 A9 is one accented
  // letter here but two half-width kana there.
  if (IsValidUtf8(raw)) return std::string(raw);
  return cp932.ToUtf8(raw);
}

}  // namespace fennrow::maildir
