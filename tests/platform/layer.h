#pragma once
// What the shared platform tests need to know of the layer they run on.
// Each test program links the definitions of its own layer.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace fennrow::testing {

// Whether a write into a file marked read-only fails for the user running
// the tests. Windows' read-only attribute binds every user; Wine, running
// as root, keeps it only as missing write bits, which root ignores.
bool ReadOnlyFileRefusesWrites(const std::filesystem::path& read_only_file);

// The path as the platform's ANSI functions take it (code page 932).
std::string AnsiPath(const std::filesystem::path& path);

// A whole file's bytes, and a file made of bytes.
std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, std::string_view content);


}  // namespace fennrow::testing
