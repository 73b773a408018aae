#include "cli/text.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace fennrow::cli {
namespace {

// Decodes the character at `i`, moving `i` past it; a byte that starts no
// well-formed character counts as one character on its own.
char32_t NextCharacter(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

bool In(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

}  // namespace

size_t CharacterWidth(char32_t c) {
  if (c < 0x20 || In(c, 0x7F, 0x9F)) return 0;
  if (In(c, 0x0300, 0x036F) || In(c, 0x200B, 0x200F) || In(c, 0x3099, 0x309A) || In(c, 0xFE00, 0xFE0F)) return 0;
  if (In(c, 0x1100, 0x115F) || In(c, 0x2E80, 0x303E) || In(c, 0x3041, 0x33FF) || In(c, 0x3400, 0x4DBF) ||
      In(c, 0x4E00, 0x9FFF) || In(c, 0xA000, 0xA4CF) || In(c, 0xAC00, 0xD7A3) || In(c, 0xF900, 0xFAFF) ||
      In(c, 0xFE30, 0xFE4F) || In(c, 0xFF00, 0xFF60) || In(c, 0xFFE0, 0xFFE6) || In(c, 0x1F300, 0x1F64F) ||
      In(c, 0x1F900, 0x1F9FF) || In(c, 0x20000, 0x3FFFD))
    return 2;
  return 1;
}

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) width += CharacterWidth(NextCharacter(utf8, i));
  return width;
}

std::string FitToWidth(std::string_view utf8, size_t columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  if (columns == 0) return "";
  // Room for the ellipsis, which takes one column.
  size_t width = 0, end = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t w = CharacterWidth(NextCharacter(utf8, i));
    if (width + w > columns - 1) break;
    width += w;
    end = i;
  }
  return std::string(utf8.substr(0, end)) + "…";
}

std::string PadToWidth(std::string_view utf8, size_t columns) {
  std::string out(utf8);
  for (size_t w = DisplayWidth(utf8); w < columns; ++w) out += ' ';
  return out;
}

namespace {

// Backslash escapes of the control characters, and for JSON of the quote.
std::string Escaped(std::string_view utf8, bool json) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (json && c == '"') {
          out += "\\\"";
        } else if (u < 0x20 || u == 0x7F) {
          out += json ? "\\u00" : "\\x";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view utf8) { return Escaped(utf8, false); }

std::string JsonString(std::string_view utf8) {
  return "\"" + Escaped(ToUtf8(FromUtf8(std::string(utf8))), true) + "\"";
}

size_t TerminalColumns(int fd) {
  if (!::isatty(fd)) return 0;
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::string GroupedNumber(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) text += ',';
    text += digits[k];
  }
  return text;
}

}  // namespace fennrow::cli
