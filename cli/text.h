#pragma once
// UTF-8 at the terminal and in file names, UTF-16 in the core.

#include <string>

#include "platform/posix/utf8.h"

namespace fennrow::cli {

// Invalid input becomes U+FFFD, so a message is never lost for its text.
inline std::string ToUtf8(const std::u16string& text) { return platform::posix::Utf16ToUtf8(text); }
inline std::u16string FromUtf8(const std::string& text) { return platform::posix::Utf8ToUtf16(text); }

}  // namespace fennrow::cli
