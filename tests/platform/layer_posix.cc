#include "tests/platform/layer.h"

namespace fennrow::testing {

// Our writer treats a file without write permission as read-only for
// every user, root included.
bool ReadOnlyFileRefusesWrites(const std::filesystem::path&) { return true; }

std::string AnsiPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace fennrow::testing
