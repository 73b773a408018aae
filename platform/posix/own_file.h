#pragma once
// A file that only the user running fennrow may change (or read), opened
// to be read: ~/.netrc, a journal that undo obeys. Whether it may be used
// is asked of the descriptor opened, never of the name, so that the file
// cannot be swapped between the check and the read.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"

namespace fennrow::platform::posix {

// What stands against using the file; None when it may be read.
enum class OwnFileProblem {
  None,
  CannotOpen,     // open failed; see `error` (ELOOP: a symbolic link)
  CannotExamine,  // fstat failed; see `error`
  NotRegular,     // a folder, a FIFO, a device, ...
  OtherOwner,     // belongs to another user than the one running
  OpenToOthers,   // others have one of the forbidden permissions
  TooLarge,       // larger than the caller reads
};

struct OwnFile {
  FileDescriptor fd;  // open for reading when `problem` is None
  struct stat status {};
  OwnFileProblem problem = OwnFileProblem::None;
  int error = 0;  // errno of the failed call
};

// Opens `path` through `calls` for reading, without following a symbolic
// link in its last component and without waiting (a FIFO would wait for a
// writer), and examines what it opened: a regular file of the user running
// (getuid), none of whose permission bits in `forbidden` is set, of at most
// `maxSize` bytes. The descriptor is kept only when all of that holds; it
// stays non-blocking, which a regular file ignores.
OwnFile OpenOwnFile(SystemCalls& calls, const std::string& path, mode_t forbidden, off_t maxSize);

}  // namespace fennrow::platform::posix
