#pragma once
// Moving one file without ever replacing another: the primitive of a
// Maildir store's moves into the trash and back, and of the placing of a
// new mbox under a name that must not be taken.

#include <fcntl.h>

#include "platform/posix/system_calls.h"

namespace fennrow::store {

using platform::posix::SystemCalls;

struct MoveOutcome {
  // 0 when the file is now at `to` and no longer at `from`; otherwise the
  // errno of the step that failed (EEXIST: `to` is taken; EXDEV: another
  // file system), and the file is still at `from`.
  int error = 0;
  // With an error, on a file system without RENAME_NOREPLACE only: the new
  // link at `to` could not be removed again, so the file is at both paths,
  // as two hard links to the same inode.
  bool alsoAtTarget = false;
  // With an error: the call that failed ("renameat2", "link" or "unlink").
  const char* call = nullptr;
};

// Renames `from` in the directory open as `fromDirectory` to `to` in
// `toDirectory` (either AT_FDCWD: a path) atomically with
// renameat2(RENAME_NOREPLACE); where the file system does not support that
// flag (EINVAL, ENOSYS, ENOTSUP), by linkat and unlinkat of `from`, which
// never replace `to` either. Interrupted calls (EINTR) are made again.
// Never throws.
MoveOutcome MoveFileNoReplace(SystemCalls& calls, int fromDirectory, const char* from, int toDirectory, const char* to);

}  // namespace fennrow::store
