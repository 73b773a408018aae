#pragma once
// Initialization files on Linux: our own reader and writer (ini_file.h),
// with file names given in code page 932 and stored as UTF-8, in which a
// backslash separates folders as a slash does (as under Wine).
//
// A write never leaves a half-written file: the new content goes to a
// temporary file in the same folder, which then replaces the file by
// rename(), keeping its permissions and, where allowed, its owner. A
// symbolic link is written through to the file it names. A file without
// any write permission is read-only, for every user as Windows' read-only
// attribute is, and a write into it is refused; without that check the
// rename would replace it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "platform/code_page_932.h"
#include "platform/profile_files.h"

namespace fennrow::platform::posix {

// The system calls a write makes, so that tests can make them fail.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileCalls SystemFileCalls();

class PosixProfileFiles final : public ProfileFiles {
 public:
  explicit PosixProfileFiles(const CodePage932& code_page, FileCalls calls = SystemFileCalls())
      : code_page_(code_page), calls_(calls) {}

  uint32_t GetString(const std::string& section, const std::string& key,
                     const std::string& default_value, std::span<char> buffer,
                     const std::string& file) override;
  bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                   const std::string& file) override;
  uint32_t LastError() const override { return last_error_; }

 private:
  std::filesystem::path ToPath(const std::string& file) const;
  uint32_t Write(const std::string& section, const std::string& key, const std::string& value,
                 const std::string& file);

  const CodePage932& code_page_;
  FileCalls calls_;
  uint32_t last_error_ = 0;
};

}  // namespace fennrow::platform::posix
