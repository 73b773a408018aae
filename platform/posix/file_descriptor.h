#pragma once
// A file descriptor owned by one object and closed, however its owner is
// left, through the system-call seam that opened it, or by close(2) itself
// where it was opened without one.

#include <unistd.h>

#include <string>
#include <utility>

#include "platform/posix/system_calls.h"

namespace fennrow::platform::posix {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` (may be -1: holds nothing) opened through `calls`.
  FileDescriptor(SystemCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
  // Takes `fd` opened by a plain call, to be closed by close(2).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : calls_(other.calls_), fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      calls_ = other.calls_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void Reset() { (void)Close(); }
  // Closes now, for a caller that wants to know whether close failed (the
  // last chance for some file systems to report a failed write): 0, or -1
  // with errno set. Holds nothing afterwards either way.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
    return calls_ != nullptr ? calls_->Close(fd) : ::close(fd);
  }

 private:
  SystemCalls* calls_ = nullptr;
  int fd_ = -1;
};

// Opens `path` through `calls`, retrying on EINTR; invalid (errno set)
// when it cannot.
inline FileDescriptor OpenFile(SystemCalls& calls, const std::string& path, int flags, mode_t mode = 0) {
  return {calls, RetryOnInterrupt([&] { return calls.Open(path.c_str(), flags, mode); })};
}

}  // namespace fennrow::platform::posix
