#pragma once
// UTF-8, the encoding of Linux file names, user names, terminals and mail
// headers: the one decoder of the system. Malformed input (invalid bytes,
// overlong forms, lone surrogates, values past U+10FFFF) becomes U+FFFD,
// one per byte that does not start a well-formed sequence.

#include <optional>
#include <string>
#include <string_view>

namespace fennrow::platform::posix {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// The same, appended to `out`.
void AppendUtf8AsUtf16(std::string_view text, std::u16string& out);
// The same for text that must be well-formed: false, with `out` as it was,
// when it is not.
bool AppendValidUtf8AsUtf16(std::string_view text, std::u16string& out);

// Decodes the sequence at `pos` and moves `pos` past it; nullopt, with
// `pos` unchanged, when no well-formed sequence starts there.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& pos);
// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Where the first byte of `text` from `pos` on that is not ASCII is
// (text.size() when there is none).
size_t FirstNonAscii(std::string_view text, size_t pos = 0);

}  // namespace fennrow::platform::posix
