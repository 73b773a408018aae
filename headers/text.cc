#include "headers/text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "platform/posix/code_page_932_posix.h"

namespace fennrow::headers {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEsc = '\x1b';

// Decodes one UTF-8 sequence at `pos`; nullopt when it is ill-formed.
// Advances `pos` past the sequence on success.
std::optional<char32_t> DecodeOne(std::string_view s, size_t& pos) {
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
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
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

std::string JisToShiftJis::Convert(std::string_view jis) {
  std::string out;
  out.reserve(jis.size());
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
        unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81u;
        if (s1 > 0x9F) s1 += 0x40;
        const unsigned s2 = (j1 & 1) ? j2 + 0x1Fu + (j2 >= 0x60 ? 1u : 0u) : j2 + 0x7Eu;
        out += static_cast<char>(s1);
        out += static_cast<char>(s2);
      } else {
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

CharsetDecoder::CharsetDecoder(const char* charset) : cd_(nullptr) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void CharsetDecoder::AppendUtf8(std::string_view bytes, std::string& out) {
  if (!cd_) {
    // A libc without the charset: keep what is ASCII.
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) out += c;
      else out += kReplacement;
    }
    return;
  }
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = out.size();
  // Four bytes out per byte in hold any charset iconv reads here; the loop
  // grows the room anyway when a conversion asks for more.
  out.resize(used + bytes.size() * 4 + 8);
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = static_cast<size_t>(outPtr - out.data());
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ, or EINVAL for a character cut off at the end: one byte goes.
    out.resize(used);
    out += kReplacement;
    used = out.size();
    out.resize(used + inLeft * 4 + 8);
    ++in, --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful charset's shift sequence.
  char* outPtr = out.data() + used;
  size_t outLeft = out.size() - used;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.resize(static_cast<size_t>(outPtr - out.data()));
}

std::string Cp932ToUtf8(std::string_view bytes) {
  // Built from iconv once (about 10 ms), read-only afterwards.
  static const platform::posix::IconvCodePage932 codePage;
  return platform::posix::Utf16ToUtf8(codePage.ToUnicode(bytes));
}

std::string RawHeaderToUtf8(std::string_view raw) {
  if (!HasEightBit(raw)) {
    if (raw.find(kEsc) == std::string_view::npos) return std::string(raw);
    return Cp932ToUtf8(JisToShiftJis().Convert(raw));
  }
  if (IsValidUtf8(raw)) return std::string(raw);
  return Cp932ToUtf8(raw);
}

}  // namespace fennrow::headers
