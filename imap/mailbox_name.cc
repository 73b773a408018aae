#include "imap/mailbox_name.h"

#include "platform/posix/utf8.h"

namespace fennrow::imap {
namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The base64 of one shift, `digits`, appended to `out` as UTF-16; false
// for what the RFC does not allow.
bool AppendShifted(std::string_view digits, std::u16string& out) {
  if (digits.empty()) return false;
  uint32_t bits = 0;
  int count = 0;
  char16_t high = 0;
  for (char c : digits) {
    const int d = Base64Digit(c);
    if (d < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    count += 6;
    if (count < 16) continue;
    count -= 16;
    const auto unit = static_cast<char16_t>(bits >> count);
    bits &= (1u << count) - 1;
    if (high) {
      if (unit < 0xDC00 || unit > 0xDFFF) return false;
      out += high;
      out += unit;
      high = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || (unit >= 0x20 && unit <= 0x7E)) {
      // A lone low surrogate, or printable ASCII, which stands for itself.
      return false;
    } else {
      out += unit;
    }
  }
  // What is left is padding: fewer bits than a digit, all zero.
  return !high && count < 6 && bits == 0;
}

}  // namespace

std::optional<std::string> DecodeMailboxName(std::string_view name) {
  std::u16string text;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!Printable(c)) return std::nullopt;
    if (c != '&') {
      text += static_cast<char16_t>(c);
      continue;
    }
    const size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      text += u'&';
    } else if (!AppendShifted(name.substr(i + 1, end - i - 1), text)) {
      return std::nullopt;
    }
    i = end;
  }
  return platform::posix::Utf16ToUtf8(text);
}

std::string UrlMailbox(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kRaw = "-._~!$'()*+,&=:@/";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kRaw.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string DisplayMailbox(std::string_view name) {
  std::optional<std::string> decoded = DecodeMailboxName(name);
  return decoded ? *decoded : UrlMailbox(name);
}

std::string MessageReference(std::string_view mailbox, uint32_t uidValidity, uint32_t uid) {
  return std::string(mailbox) + ";UIDVALIDITY=" + std::to_string(uidValidity) + "/;UID=" + std::to_string(uid);
}

}  // namespace fennrow::imap
