#include "headers/address.h"

#include <algorithm>
#include <array>
#include <optional>

#include "headers/field_decoder.h"
#include "headers/fields.h"
#include "headers/text.h"

namespace fennrow::headers {
namespace {

// The characters of an atom: letters, digits and !#$%&'*+-/=?^_`{|}~.
constexpr std::array<bool, 256> kAtext = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (const char c : std::string_view("!#$%&'*+-/=?^_`{|}~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsAtext(char c) { return kAtext[static_cast<unsigned char>(c)]; }

// What a display phrase of the simple sender holds: atoms, dots, spaces
// and 8-bit text; and what a dot-atom holds.
constexpr std::array<bool, 256> kPhraseText = [] {
  std::array<bool, 256> table = kAtext;
  table['.'] = table[' '] = true;
  for (size_t c = 0x80; c < 0x100; ++c) table[c] = true;
  return table;
}();
constexpr std::array<bool, 256> kDotAtomText = [] {
  std::array<bool, 256> table = kAtext;
  table['.'] = true;
  return table;
}();

// Whether every character of `s` is one of `table`'s, without a branch per
// character: most texts are.
bool AllOf(std::string_view s, const std::array<bool, 256>& table) {
  bool all = true;
  for (const char c : s) all &= table[static_cast<unsigned char>(c)];
  return all;
}

bool IsDotAtom(std::string_view s) {
  return !s.empty() && s.front() != '.' && s.back() != '.' && AllOf(s, kDotAtomText) &&
         s.find("..") == std::string_view::npos;
}

}  // namespace

bool IsPlainAddress(std::string_view s) {
  const size_t at = s.find('@');
  return at != std::string_view::npos && IsDotAtom(s.substr(0, at)) && IsDotAtom(s.substr(at + 1));
}

namespace {

// What GMime trims from the ends of a name: space, tab, CR, LF and form
// feed (not vertical tab).
template <typename Char>
bool IsTrimmedByGMime(Char c) {
  return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\n') || c == Char('\f');
}

// The address of a text that is a plain address, alone or in angle
// brackets.
std::optional<std::string_view> PlainAddressIn(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  if (!IsPlainAddress(text)) return std::nullopt;
  return text;
}

bool HasIdnLabel(std::string_view domain) {
  for (size_t begin = 0; begin <= domain.size();) {
    const size_t end = std::min(domain.find('.', begin), domain.size());
    const std::string_view label = domain.substr(begin, end - begin);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// GMime reads a domain label that starts with "xn--" as an IDN and gives
// its Unicode form, or nothing for one that is no valid IDN ("a@xn--a.com"
// becomes "a@.com"): distinct spellings would read alike, and a label could
// be lost. The address is then the one `field` spells with GMime's local
// part, where it spells one.
std::optional<std::string_view> IdnAddressAsSpelled(std::string_view field, std::string_view gmimeAddress) {
  const size_t gmimeAt = gmimeAddress.rfind('@');
  if (gmimeAt == std::string_view::npos) return std::nullopt;
  const std::string_view local = gmimeAddress.substr(0, gmimeAt);
  const auto inAddress = [&](size_t i) { return IsAtext(field[i]) || field[i] == '.'; };
  for (size_t at = field.find('@'); at != std::string_view::npos; at = field.find('@', at + 1)) {
    size_t begin = at, end = at + 1;
    while (begin > 0 && inAddress(begin - 1)) --begin;
    while (end < field.size() && inAddress(end)) ++end;
    const std::string_view address = field.substr(begin, end - begin);
    if (field.substr(begin, at - begin) == local && IsPlainAddress(address) &&
        HasIdnLabel(field.substr(at + 1, end - at - 1))) {
      return address;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string AddressAsWritten(std::string_view utf8, const char* address, bool alone) {
  const std::string_view field = TrimBlanks(utf8);
  const size_t open = field.rfind('<');
  const std::string_view last = !field.empty() && field.back() == '>' && open != std::string_view::npos
                                    ? field.substr(open)
                                    : field;
  if (const std::optional<std::string_view> plain = alone ? PlainAddressIn(last) : std::nullopt) {
    return std::string(*plain);
  }
  return std::string(IdnAddressAsSpelled(utf8, address).value_or(address));
}

std::string ShownSender(std::string_view utf8, FieldDecoder& decoder) {
  const std::string_view field = TrimBlanks(utf8);
  const size_t open = field.find('<');
  if (open != std::string_view::npos) {
    std::string_view phrase = TrimBlanks(field.substr(0, open));
    std::string unquoted;
    if (!phrase.empty() && phrase.front() == '"') {
      phrase.remove_prefix(1);
      if (!phrase.empty() && phrase.back() == '"') phrase.remove_suffix(1);
      for (size_t i = 0; i < phrase.size(); ++i) {
        if (phrase[i] == '\\' && i + 1 < phrase.size()) ++i;
        unquoted += phrase[i];
      }
    } else {
      unquoted = phrase;
    }
    const std::string name = decoder.Decode(unquoted, StrayStart::KeepAsText).value_or(unquoted);
    if (!TrimBlanks(name).empty()) return std::string(TrimBlanks(name));
    if (const std::optional<std::string_view> plain = PlainAddressIn(field.substr(open))) return std::string(*plain);
  }
  const std::string whole = decoder.Decode(field, StrayStart::KeepAsText).value_or(std::string(field));
  return TrimBlanks(whole).empty() ? std::string(field) : std::string(TrimBlanks(whole));
}

bool AppendFastSenderName(std::string_view raw, FieldDecoder& decoder, std::u16string& out) {
  const std::string_view value = TrimBlanks(RawHeaderAsUtf8(raw, decoder.utf8Room()));
  if (value.empty()) return false;
  if (value.back() != '>') {
    if (!IsPlainAddress(value)) return false;
    AppendUtf8AsUtf16(value, out);
    return true;
  }
  const size_t open = value.rfind('<');
  if (open == std::string_view::npos) return false;
  const std::string_view address = value.substr(open + 1, value.size() - open - 2);
  if (!IsPlainAddress(address)) return false;
  const std::string_view phrase = TrimBlanks(value.substr(0, open));
  std::string_view name;
  if (phrase.empty()) {
    name = address;
  } else if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
    const std::string_view inner = phrase.substr(1, phrase.size() - 2);
    if (inner.empty() || IsTrimmedByGMime(inner.front()) || IsTrimmedByGMime(inner.back()) ||
        inner.find_first_of("\"\\\t\r\n") != std::string_view::npos || inner.find("=?") != std::string_view::npos) {
      return false;
    }
    name = inner;
  } else {
    if (!AllOf(phrase, kPhraseText)) return false;
    name = phrase;
    if (phrase.find("=?") != std::string_view::npos) {
      std::u16string& name16 = decoder.nameRoom();
      name16.clear();
      if (!decoder.AppendDecoded(phrase, StrayStart::Refuse, name16)) return false;
      // White space at either end of the decoded name is GMime's to trim.
      if (!name16.empty() && (IsTrimmedByGMime(name16.front()) || IsTrimmedByGMime(name16.back()))) {
        return false;
      }
      if (name16.empty()) {
        name = address;
      } else {
        out += name16;
        return true;
      }
    }
  }
  AppendUtf8AsUtf16(name, out);
  return true;
}

std::optional<std::u16string> FastSenderName(std::string_view raw, FieldDecoder& decoder) {
  std::u16string sender;
  if (!AppendFastSenderName(raw, decoder, sender)) return std::nullopt;
  return sender;
}

}  // namespace fennrow::headers
