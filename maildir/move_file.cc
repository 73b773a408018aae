#include "maildir/move_file.h"

#include "maildir/filesystem.h"

namespace fennrow::maildir {

MoveOutcome MoveFileNoReplace(SystemCalls& calls, const std::string& from, const std::string& to) {
  if (RetryOnInterrupt([&] { return calls.RenameNoReplace(from.c_str(), to.c_str()); }) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return {error, false, "renameat2"};
  if (RetryOnInterrupt([&] { return calls.Link(from.c_str(), to.c_str()); }) != 0) return {errno, false, "link"};
  if (RetryOnInterrupt([&] { return calls.Unlink(from.c_str()); }) == 0) return {};
  const int unlinkError = errno;
  const bool undone = RetryOnInterrupt([&] { return calls.Unlink(to.c_str()); }) == 0;
  return {unlinkError, !undone, "unlink"};
}

}  // namespace fennrow::maildir
