#include "platform/posix/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/ring.h"

namespace fennrow::platform::posix {

int SystemCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemCalls::OpenAt(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
ssize_t SystemCalls::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t SystemCalls::ReadCached(int fd, void* buffer, size_t size) {
  const iovec piece{buffer, size};
  return ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
}
int SystemCalls::Close(int fd) { return ::close(fd); }
int SystemCalls::CloseRange(unsigned first, unsigned last) { return ::close_range(first, last, 0); }
int SystemCalls::Fstat(int fd, struct stat* status) {
#if defined(__x86_64__) && defined(SYS_fstat)
  // The C library's fstat is fstatat(fd, "", AT_EMPTY_PATH), which makes
  // the kernel copy and look up an empty path first, for every message
  // file read. The kernel's own fstat skips that, with the same struct on
  // this architecture.
  return static_cast<int>(::syscall(SYS_fstat, fd, status));
#else
  return ::fstat(fd, status);
#endif
}
int SystemCalls::Fadvise(int fd, int advice) {
  const int error = ::posix_fadvise(fd, 0, 0, advice);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
int SystemCalls::MkdirAt(int directory, const char* name, mode_t mode) { return ::mkdirat(directory, name, mode); }
int SystemCalls::RenameAtNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return ::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE);
}
int SystemCalls::LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return ::linkat(fromDirectory, from, toDirectory, to, 0);
}
int SystemCalls::UnlinkAt(int directory, const char* name) { return ::unlinkat(directory, name, 0); }
int SystemCalls::Lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int SystemCalls::LstatAt(int directory, const char* name, struct stat* status) {
  return ::fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW);
}
ssize_t SystemCalls::Write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int SystemCalls::Fdatasync(int fd) { return ::fdatasync(fd); }
int SystemCalls::Fsync(int fd) { return ::fsync(fd); }
int SystemCalls::Flock(int fd, int operation) { return ::flock(fd, operation); }
ssize_t SystemCalls::Pread(int fd, void* buffer, size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); }
int SystemCalls::Rename(const char* from, const char* to) { return ::rename(from, to); }
int SystemCalls::SetLock(int fd, const struct flock* lock) { return ::fcntl(fd, F_SETLK, lock); }
int SystemCalls::Ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int SystemCalls::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemCalls::Futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }

void SystemCalls::Group::OpenAt(size_t count, const int directories[], const char* const names[], int flags,
                                int results[]) {
  size_t k = 0;
  try {
    for (; k < count; ++k) {
      const int fd = RetryOnInterrupt([&] { return calls_.OpenAt(directories[k], names[k], flags, 0); });
      results[k] = fd >= 0 ? fd : -errno;
    }
  } catch (...) {
    // The caller never learns of the files opened so far.
    for (size_t j = 0; j < k; ++j) {
      if (results[j] >= 0) calls_.Close(results[j]);
    }
    throw;
  }
}

void SystemCalls::Group::Read(size_t count, const int fds[], char* const buffers[], size_t size, bool cachedOnly,
                              ssize_t results[]) {
  size_t k = 0;
  for (; k < count; ++k) {
    const ssize_t n = RetryOnInterrupt(
        [&] { return cachedOnly ? calls_.ReadCached(fds[k], buffers[k], size) : calls_.Read(fds[k], buffers[k], size); });
    results[k] = n >= 0 ? n : -errno;
    if (cachedOnly && n < 0 && NotCached(errno)) break;
  }
  // The page cache does not hold the rest either, most likely.
  while (++k < count) results[k] = -EAGAIN;
}

std::unique_ptr<SystemCalls::Group> SystemCalls::NewGroup() { return std::make_unique<Group>(*this); }

namespace {

// A group's calls put in an io_uring together and waited for together: one
// system call for the opens of a group, and one for its reads.
class RingGroup final : public SystemCalls::Group {
 public:
  RingGroup(SystemCalls& calls, std::unique_ptr<Ring> ring) : Group(calls), ring_(std::move(ring)) {}

  void OpenAt(size_t count, const int directories[], const char* const names[], int flags,
              int results[]) override {
    InTurn(count, results, [&](size_t k) {
      ring_->Add(k, IORING_OP_OPENAT, directories[k], names[k]).open_flags = static_cast<uint32_t>(flags);
    });
    for (size_t k = 0; k < count; ++k) {
      if (results[k] == -EINTR) Group::OpenAt(1, directories + k, names + k, flags, results + k);
    }
  }

  void Read(size_t count, const int fds[], char* const buffers[], size_t size, bool cachedOnly,
            ssize_t results[]) override {
    InTurn(count, results, [&](size_t k) {
      io_uring_sqe& entry = ring_->Add(k, IORING_OP_READ, fds[k], buffers[k]);
      entry.len = static_cast<uint32_t>(size);
      entry.off = static_cast<uint64_t>(-1);  // at the file's offset, which moves on, as read(2)
      if (cachedOnly) entry.rw_flags = RWF_NOWAIT;
    });
    for (size_t k = 0; k < count; ++k) {
      // A plain read the ring would not wait for: the file is open
      // O_NONBLOCK, on a file system that can wait for the disk only on a
      // thread of its own. read(2) waits.
      if (results[k] == -EINTR || (!cachedOnly && results[k] == -EAGAIN)) {
        Group::Read(1, fds + k, buffers + k, size, false, results + k);
      }
    }
  }

 private:
  // The calls `add(k)` puts in, as many at a time as the ring holds; the
  // result of the `k`th into results[k].
  template <typename Result, typename AddCall>
  void InTurn(size_t count, Result results[], const AddCall& add) {
    for (size_t first = 0; first < count; first += Ring::kEntries) {
      const size_t last = std::min(count, first + Ring::kEntries);
      for (size_t k = first; k < last; ++k) add(k);
      ring_->Run([&](uint64_t k, int32_t result) { results[k] = result; });
    }
  }

  std::unique_ptr<Ring> ring_;
};

class KernelCalls final : public SystemCalls {
 public:
  std::unique_ptr<Group> NewGroup() override {
    if (std::unique_ptr<Ring> ring = Ring::Make()) return std::make_unique<RingGroup>(*this, std::move(ring));
    return SystemCalls::NewGroup();
  }
};

}  // namespace

std::shared_ptr<SystemCalls> RealSystemCalls() {
  static const std::shared_ptr<SystemCalls> calls = std::make_shared<KernelCalls>();
  return calls;
}

}  // namespace fennrow::platform::posix
