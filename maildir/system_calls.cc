#include "maildir/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace fennrow::maildir {

int SystemCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SystemCalls::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
int SystemCalls::Close(int fd) { return ::close(fd); }
int SystemCalls::Fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int SystemCalls::Mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int SystemCalls::RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int SystemCalls::Link(const char* from, const char* to) { return ::link(from, to); }
int SystemCalls::Unlink(const char* path) { return ::unlink(path); }

std::shared_ptr<SystemCalls> RealSystemCalls() {
  static const std::shared_ptr<SystemCalls> calls = std::make_shared<SystemCalls>();
  return calls;
}

}  // namespace fennrow::maildir
