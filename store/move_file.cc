#include "store/move_file.h"

#include <cerrno>

namespace fennrow::store {

using platform::posix::RetryOnInterrupt;

MoveOutcome MoveFileNoReplace(SystemCalls& calls, int fromDirectory, const char* from, int toDirectory,
                              const char* to) {
  if (RetryOnInterrupt([&] { return calls.RenameAtNoReplace(fromDirectory, from, toDirectory, to); }) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return {error, false, "renameat2"};
  if (RetryOnInterrupt([&] { return calls.LinkAt(fromDirectory, from, toDirectory, to); }) != 0)
    return {errno, false, "linkat"};
  if (RetryOnInterrupt([&] { return calls.UnlinkAt(fromDirectory, from); }) == 0) return {};
  const int unlinkError = errno;
  const bool undone = RetryOnInterrupt([&] { return calls.UnlinkAt(toDirectory, to); }) == 0;
  return {unlinkError, !undone, "unlinkat"};
}

}  // namespace fennrow::store
