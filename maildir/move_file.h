#pragma once
// Moving one file without ever replacing another: the primitive of the
// store's moves into the trash, and of anything that moves them back.

#include <string>

#include "maildir/filesystem.h"

namespace fennrow::maildir {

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

// Renames `from` to `to` atomically with renameat2(RENAME_NOREPLACE); where
// the file system does not support that flag (EINVAL, ENOSYS, ENOTSUP), by
// link(from, to) and unlink(from), which never replaces `to` either.
// Interrupted calls (EINTR) are made again. Never throws.
MoveOutcome MoveFileNoReplace(SystemCalls& calls, const std::string& from, const std::string& to);

}  // namespace fennrow::maildir
