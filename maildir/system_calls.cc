/*
 * Passes each file operation straight to the C library or the kernel and hands back its result,
 * with errno as the call left it. Nothing is retried or completed here: EINTR and short counts
 * reach the caller, which is why StoreLock wraps Flock in RetryOnInterrupt. The methods use no
 * state of their own, so one object can serve every caller.
 */
#include "maildir/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace fennrow::maildir {

int SystemCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemCalls::OpenAt(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
ssize_t SystemCalls::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
// Offset -1 reads at the file position and advances it, as read does, so Read can carry on from
// there. RWF_NOWAIT fails with EAGAIN instead of waiting for the disk, and may return fewer bytes
// than asked.
ssize_t SystemCalls::ReadCached(int fd, void* buffer, size_t size) {
  const iovec piece{buffer, size};
  return ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
}
int SystemCalls::Close(int fd) { return ::close(fd); }
// `last` is included in the range.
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
int SystemCalls::Mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
// Fails with EEXIST when `to` exists, checked atomically with the rename.
int SystemCalls::RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int SystemCalls::Link(const char* from, const char* to) { return ::link(from, to); }
int SystemCalls::Unlink(const char* path) { return ::unlink(path); }
int SystemCalls::Lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int SystemCalls::LstatAt(int directory, const char* name, struct stat* status) {
  return ::fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW);
}
ssize_t SystemCalls::Write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int SystemCalls::Fdatasync(int fd) { return ::fdatasync(fd); }
int SystemCalls::Fsync(int fd) { return ::fsync(fd); }
int SystemCalls::Flock(int fd, int operation) { return ::flock(fd, operation); }

// Initialised once, even when threads race for the first call.
std::shared_ptr<SystemCalls> RealSystemCalls() {
  static const std::shared_ptr<SystemCalls> calls = std::make_shared<SystemCalls>();
  return calls;
}

}  // namespace fennrow::maildir
