#pragma once
// UTF-8 at the terminal and in file names, UTF-16 in the core.

#include <string>

namespace fennrow::cli {

// Invalid input becomes U+FFFD, so a message is never lost for its text.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);

}  // namespace fennrow::cli
