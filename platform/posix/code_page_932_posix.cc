#include "platform/posix/code_page_932_posix.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace fennrow::platform::posix {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw RuntimeError(errors::kInvalidCall,
                         u"コードページ 932 の変換がこのシステムにありません。");
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The whole input converted, or nothing when iconv refuses any of it.
  std::optional<std::string> Convert(std::string_view in) const {
    std::string out;
    if (ConvertPrefix(in, out) != in.size()) return std::nullopt;
    return out;
  }

  // As much of `in` as iconv converts before it refuses a sequence (or
  // all of it) into `out`, from the initial state; the bytes read.
  size_t ConvertPrefix(std::string_view in, std::string& out) const {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string input(in);
    out.assign(std::max<size_t>(4 * in.size(), 15), '\0');  // a code or two fit the string itself
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
    out.resize(out.size() - out_left);
    return input.size() - in_left;
  }

 private:
  iconv_t cd_;
};

int LeadIndex(unsigned char lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31; }

// The single bytes that Windows' code page 932 defines beyond Shift_JIS.
struct Extra {
  unsigned char byte;
  char16_t unit;
};
constexpr Extra kExtras[] = {
    {0x80, u'\u0080'}, {0xA0, u'\uF8F0'}, {0xFD, u'\uF8F1'}, {0xFE, u'\uF8F2'}, {0xFF, u'\uF8F3'}};

std::optional<char16_t> SingleUnit(const std::string& utf16le) {
  if (utf16le.size() != 2) return std::nullopt;
  return static_cast<char16_t>(static_cast<unsigned char>(utf16le[0]) |
                               static_cast<unsigned char>(utf16le[1]) << 8);
}

}  // namespace

IconvCp932Decoder::IconvCp932Decoder() {
  Converter to_unicode("UTF-16LE", "CP932");

  decode_single_.fill(kCp932DefaultUnicodeChar);
  for (unsigned b = 0; b < 0x80; ++b) decode_single_[b] = static_cast<char16_t>(b);
  for (unsigned b = 0xA1; b <= 0xDF; ++b) {
    auto unit = to_unicode.Convert(std::string(1, static_cast<char>(b)));
    if (unit) decode_single_[b] = SingleUnit(*unit).value_or(kCp932DefaultUnicodeChar);
  }
  for (const Extra& extra : kExtras) decode_single_[extra.byte] = extra.unit;

  for (auto& row : decode_double_) row.fill(kCp932DefaultUnicodeChar);
  // A lead byte's pairs go to iconv together, as one text, from the pair
  // after the last one it refused: one call per refused pair rather than
  // per pair, which made this table most of the program's start. Where the
  // text does not come back one code unit per pair, the rest of the row is
  // asked pair by pair.
  constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFC;
  std::string row, units;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
    auto& decoded = decode_double_[static_cast<size_t>(LeadIndex(static_cast<unsigned char>(lead)))];
    row.clear();
    for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
      row += static_cast<char>(lead);
      row += static_cast<char>(trail);
    }
    unsigned trail = kFirstTrail;
    while (trail <= kLastTrail) {
      const size_t read = to_unicode.ConvertPrefix(std::string_view(row).substr(2 * (trail - kFirstTrail)), units);
      if (read % 2 != 0 || units.size() != read) break;
      for (size_t k = 0; k < read / 2; ++k, ++trail) {
        decoded[trail] = SingleUnit(units.substr(2 * k, 2)).value_or(kCp932DefaultUnicodeChar);
      }
      if (trail <= kLastTrail) ++trail;  // refused: the code page defines no character there
    }
    for (; trail <= kLastTrail; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      if (auto unit = to_unicode.Convert(std::string_view(pair, 2))) {
        decoded[trail] = SingleUnit(*unit).value_or(kCp932DefaultUnicodeChar);
      }
    }
  }
}

IconvCodePage932::IconvCodePage932() {
  // Fails now rather than at the first encoding.
  Converter from_unicode("CP932", "UTF-16LE");
}

void IconvCodePage932::BuildEncoding() const {
  Converter from_unicode("CP932", "UTF-16LE");
  encode_.fill(static_cast<uint16_t>(kCp932DefaultChar));
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const char unit[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    auto bytes = from_unicode.Convert(std::string_view(unit, 2));
    if (!bytes || bytes->empty() || bytes->size() > 2) continue;
    // Keep only bytes that decode back to this code unit.
    if (ToUnicode(*bytes) != std::u16string(1, static_cast<char16_t>(u))) continue;
    const auto first = static_cast<unsigned char>((*bytes)[0]);
    encode_[u] = bytes->size() == 1
                     ? first
                     : static_cast<uint16_t>(first << 8 | static_cast<unsigned char>((*bytes)[1]));
  }
  for (const Extra& extra : kExtras) encode_[extra.unit] = extra.byte;
}

std::string IconvCodePage932::FromUnicode(std::u16string_view text) const {
  std::call_once(encoding_, [this] { BuildEncoding(); });
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    const uint16_t code = encode_[unit];
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

std::u16string IconvCp932Decoder::ToUnicode(std::string_view bytes) const {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsCp932LeadByte(byte)) {
      out.push_back(decode_single_[byte]);
    } else if (i + 1 < bytes.size() && bytes[i + 1] != '\0') {
      const auto trail = static_cast<unsigned char>(bytes[++i]);
      out.push_back(decode_double_[static_cast<size_t>(LeadIndex(byte))][trail]);
    } else {
      out.push_back(kCp932DefaultUnicodeChar);
    }
  }
  return out;
}

}  // namespace fennrow::platform::posix
