#pragma once
// A new empty folder for one test, removed with its contents at the end.
// Portable: the Windows build's tests under Wine use it too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fennrow::testing {

class TempFolder {
 public:
  // `permissions`: the folder's own mode, for tests that run programs as
  // another account.
  explicit TempFolder(std::filesystem::perms permissions = std::filesystem::perms::owner_all) {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("fennrow-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
    std::filesystem::permissions(path_, permissions);
  }

  ~TempFolder() {
    std::error_code ec;
    // Give back write permission so that the folder can go.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace fennrow::testing
