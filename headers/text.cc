#include "headers/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "headers/line_breaks.h"
#include "platform/posix/code_page_932_posix.h"

namespace fennrow::headers {
namespace {

constexpr char kEsc = '\x1b';

bool HasEightBit(std::string_view s) { return FirstNonAscii(s) != s.size(); }

bool IsJisByte(unsigned char b) { return b >= 0x21 && b <= 0x7E; }

}  // namespace

std::string JisToShiftJis::Convert(std::string_view jis) {
  std::string out;
  Convert(jis, out);
  return out;
}

void JisToShiftJis::Convert(std::string_view jis, std::string& out) {
  // Never more bytes out than in: written in place, then cut to size.
  const size_t start = out.size();
  out.resize(start + jis.size());
  char* to = out.data() + start;
  size_t i = 0;
  const auto at = [&](size_t k) -> unsigned char {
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
        *to++ = static_cast<char>(b), ++i;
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
        unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81u;
        if (s1 > 0x9F) s1 += 0x40;
        const unsigned s2 = (j1 & 1) ? j2 + 0x1Fu + (j2 >= 0x60 ? 1u : 0u) : j2 + 0x7Eu;
        *to++ = static_cast<char>(s1);
        *to++ = static_cast<char>(s2);
      } else {
        *to++ = '?';
        lost_ = true;
      }
      i += 2;
      continue;
    }
    if (mode_ == Mode::Kana && b >= 0x21 && b <= 0x5F) {
      *to++ = static_cast<char>(b + 0x80);
      ++i;
      continue;
    }
    *to++ = static_cast<char>(b);
    ++i;
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

CharsetDecoder::CharsetDecoder(const char* charset) : cd_(nullptr) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

bool CharsetDecoder::AppendUtf8(std::string_view bytes, std::string& out) {
  if (!cd_) return false;
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  const size_t start = out.size();
  size_t used = start;
  // Four bytes out per byte in hold any charset iconv reads here; the loop
  // grows the room anyway when a conversion asks for more.
  out.resize(used + bytes.size() * 4 + 8);
  for (;;) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    // The last round (no input left) flushes a stateful charset's shift
    // sequence.
    const size_t result =
        inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    used = static_cast<size_t>(outPtr - out.data());
    if (result != static_cast<size_t>(-1)) {
      if (inLeft > 0) continue;
      break;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ, or EINVAL for a character cut off at the end.
    out.resize(start);
    return false;
  }
  out.resize(used);
  return true;
}

namespace {

// Code page 932 as Windows decodes it, one code unit per character handed
// to `emit`; false at the first character the code page does not define.
template <typename Emit>
bool DecodeCp932(std::string_view bytes, Emit emit) {
  // Built from iconv once (a few milliseconds), read-only afterwards.
  static const platform::posix::IconvCp932Decoder codePage;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      emit(byte);
      continue;
    }
    char16_t unit = platform::kCp932DefaultUnicodeChar;
    bool defined = false;
    if (!platform::IsCp932LeadByte(byte)) {
      unit = codePage.Single(byte);
      defined = unit != platform::kCp932DefaultUnicodeChar;
    } else if (i + 1 < bytes.size() && bytes[i + 1] != '\0') {
      const auto trail = static_cast<unsigned char>(bytes[++i]);
      unit = codePage.Pair(byte, trail);
      defined = unit != platform::kCp932DefaultUnicodeChar || (byte == 0x81 && trail == 0x45);
    }
    if (!defined) return false;
    emit(unit);
  }
  return true;
}

}  // namespace

bool AppendCp932AsUtf8(std::string_view bytes, std::string& out) {
  const size_t start = out.size();
  out.reserve(start + bytes.size() * 3 / 2 + 3);
  const bool defined = DecodeCp932(bytes, [&](char16_t unit) {
    // The code page is all in the Basic Multilingual Plane.
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  });
  if (!defined) out.resize(start);
  return defined;
}

bool AppendCp932AsUtf16(std::string_view bytes, std::u16string& out) {
  const size_t start = out.size();
  out.resize(start + bytes.size());  // one code unit per byte at most
  char16_t* to = out.data() + start;
  const bool defined = DecodeCp932(bytes, [&](char16_t unit) { *to++ = unit; });
  out.resize(defined ? static_cast<size_t>(to - out.data()) : start);
  return defined;
}

void AppendLatin1AsUtf16(std::string_view bytes, std::u16string& out) {
  for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

void AppendEightBitAsUtf8(std::string_view bytes, std::string& out) {
  if (IsValidUtf8(bytes)) {
    out.append(bytes);
    return;
  }
  if (AppendCp932AsUtf8(bytes, out)) return;
  AppendLatin1AsUtf8(bytes, out);
}

void AppendLatin1AsUtf8(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
}

std::string_view RawHeaderAsUtf8(std::string_view raw, std::string& scratch) {
  // Plain ASCII, as nearly every field is, in one pass.
  const size_t first = FirstEightBitOr(raw, kEsc);
  if (first == raw.size()) return raw;
  if (!HasEightBit(raw.substr(first))) {
    // 7-bit with escapes: raw ISO-2022-JP.
    JisToShiftJis jis;
    std::string shiftJis;
    jis.Convert(raw, shiftJis);
    scratch.clear();
    if (jis.Lost() || !AppendCp932AsUtf8(shiftJis, scratch)) return raw;
    return scratch;
  }
  if (IsValidUtf8(raw)) return raw;
  scratch.clear();
  AppendEightBitAsUtf8(raw, scratch);
  return scratch;
}

std::string RawHeaderToUtf8(std::string_view raw) {
  std::string scratch;
  return std::string(RawHeaderAsUtf8(raw, scratch));
}

}  // namespace fennrow::headers
