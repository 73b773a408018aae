#pragma once
// UTF-8, the encoding of Linux file names, user names and terminals.
// Malformed input (invalid bytes, lone surrogates) becomes U+FFFD.

#include <string>
#include <string_view>

namespace fennrow::platform::posix {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace fennrow::platform::posix
