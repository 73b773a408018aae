#include <windows.h>

#include "platform/win32/unique_handle.h"
#include "tests/platform/layer.h"

namespace fennrow::testing {

bool ReadOnlyFileRefusesWrites(const std::filesystem::path& read_only_file) {
  const platform::win32::unique_file_handle handle(CreateFileW(
      read_only_file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !handle;
}

// std::filesystem gives the ANSI form of a path in the ANSI code page, which
// is 932 under the Japanese locale the tests run in.
std::string AnsiPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace fennrow::testing
