#pragma once
// UTF-8 at the terminal and in file names, UTF-16 in the core, and how
// wide a text shows on a terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/utf8.h"

namespace fennrow::cli {

// Invalid input becomes U+FFFD, so a message is never lost for its text.
inline std::string ToUtf8(const std::u16string& text) { return platform::posix::Utf16ToUtf8(text); }
inline std::u16string FromUtf8(const std::string& text) { return platform::posix::Utf8ToUtf16(text); }

// The columns a character takes on a terminal: 2 for the wide and
// full-width forms of East Asian scripts, 0 for combining marks and
// controls, 1 for the rest.
size_t CharacterWidth(char32_t c);
// The columns of a UTF-8 text.
size_t DisplayWidth(std::string_view utf8);
// `utf8` cut to at most `columns` columns, ending in "…" when it was cut;
// never splits a character.
std::string FitToWidth(std::string_view utf8, size_t columns);
// `utf8` followed by blanks up to `columns` columns.
std::string PadToWidth(std::string_view utf8, size_t columns);

// `utf8` with a backslash as "\\", a tab as "\t", a line feed as "\n", a
// carriage return as "\r" and any other control character as "\xHH", so
// that it stays on one line and within one tab-separated field.
std::string EscapeControls(std::string_view utf8);

// `utf8` as a JSON string, quotes included. Bytes that are no UTF-8
// become U+FFFD, since JSON text is UTF-8.
std::string JsonString(std::string_view utf8);

// `n` in decimal with a comma between groups of three digits: "4,120".
std::string GroupedNumber(uint64_t n);

// The columns of the terminal on `fd`, or 0 when it is none.
size_t TerminalColumns(int fd);

}  // namespace fennrow::cli
