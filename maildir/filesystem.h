#pragma once
// Small file-system helpers of the Maildir store. Paths are byte strings.

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"
#include "store/paths.h"
#include "util/error.h"

namespace fennrow::maildir {

// The store reaches files through the platform's system-call seam and owns
// their descriptors by its owner.
using platform::posix::FileDescriptor;
using platform::posix::NotCached;
using platform::posix::OpenFile;
using platform::posix::RealSystemCalls;
using platform::posix::RetryOnInterrupt;
using platform::posix::SystemCalls;
// Path text, as every store handles it.
using store::AbsolutePath;
using store::JoinPath;
using store::LastComponent;
using store::ParentPath;
using store::ParentView;

// The path of the file `name` in the cur/ (or, with `inNew`, new/) of the
// maildir `folder`.
std::string MessageFilePath(std::string_view folder, bool inNew, std::string_view name);
// The same into `path`, whose room it keeps.
void AssignMessageFilePath(std::string& path, std::string_view folder, bool inNew, std::string_view name);
// `path` made absolute with every symbolic link in it resolved
// (realpath(3)); where it does not exist, its parent resolved and its last
// component kept as it stands; where that fails too, AbsolutePath(path).
// The folders a user names are resolved once, by this, at the start: below
// them nothing is followed.
std::string ResolvedPath(std::string_view path);

// stat() / lstat() that report only whether they succeeded; errno tells why not.
bool Stat(const std::string& path, struct stat& status);
bool Lstat(const std::string& path, struct stat& status);
bool IsDirectory(const std::string& path);
// A directory that has cur/ and new/ directories.
bool IsMaildir(const std::string& path);
bool SameFile(const struct stat& a, const struct stat& b);

struct DirectoryEntry {
  std::string name;
  unsigned char type;  // d_type: DT_REG, DT_DIR, DT_UNKNOWN, ...
  ino_t inode = 0;     // d_ino
};

// Calls `onEntry` for each entry of `path` except "." and "..", in the
// order the file system gives them, while it reads the directory. Throws
// RuntimeError ("cannot list the folder ...") when it cannot be read; with
// `missingIsEmpty`, a directory that does not exist is empty.
void ForEachEntry(SystemCalls& calls, const std::string& path, const std::function<void(DirectoryEntry&)>& onEntry,
                  bool missingIsEmpty = false);
// The same for the directory open as `directory`, opened afresh for the
// listing (as "." within it), so that listings of one directory never share
// a position; `path` names it in the error.
void ForEachEntryIn(SystemCalls& calls, int directory, const std::string& path,
                    const std::function<void(DirectoryEntry&)>& onEntry);

// Folders inside a store are opened without following symbolic links:
// anyone who can write in the store could put one there, leading out of it.
// The error for the link at `path`.
RuntimeError LinkError(const std::string& path);
// The error for a folder at `path` that cannot be opened (errno `error`):
// LinkError for ELOOP, else "cannot open the folder ...".
RuntimeError FolderError(const std::string& path, int error);
// The directory `name` within the directory open as `directory`, opened
// without following a link (O_DIRECTORY | O_NOFOLLOW). Invalid, errno set,
// where it cannot be: ELOOP for a link, ENOTDIR for another file.
FileDescriptor OpenDirectoryAt(SystemCalls& calls, int directory, const char* name);
// The folder `path` (absolute, normalised), opened without following a
// link below `trusted`, a folder whose path was resolved (ResolvedPath):
// what `path` shares with `trusted`, component by component, is opened as
// it stands, and each component after that within the one before, by
// OpenDirectoryAt. Invalid, errno set and `failed` naming the path up to
// the component that failed, where it cannot be opened.
FileDescriptor TryOpenFolder(SystemCalls& calls, std::string_view trusted, const std::string& path, std::string& failed);
// The same; throws FolderError for the component that failed.
FileDescriptor OpenFolder(SystemCalls& calls, std::string_view trusted, const std::string& path);

// The cur/ and new/ of one maildir, each opened once, by OpenDirectoryAt,
// so that the files listed, read, examined and moved are those of the
// directories checked, whatever is renamed in the store meanwhile.
class MailDirectories {
 public:
  MailDirectories() = default;  // none open
  // Opens cur/ and new/ of the maildir `path`, open as `folder`. Throws
  // RuntimeError naming the directory that cannot be opened: LinkError for
  // a link, else "cannot list the folder ..."; with `missingIsClosed`, one
  // that does not exist is left closed instead.
  MailDirectories(SystemCalls& calls, int folder, std::string path, bool missingIsClosed = false);

  const std::string& Folder() const { return path_; }
  // The descriptor of cur/ or, with `inNew`, new/; -1 when it is not open.
  int Of(bool inNew) const { return directories_[inNew ? 1 : 0].get(); }
  std::string PathOf(bool inNew) const { return JoinPath(path_, inNew ? "new" : "cur"); }

 private:
  std::string path_;
  FileDescriptor directories_[2];
};

// True when the entry is a directory itself, not a link to one.
bool IsRealDirectory(const std::string& parent, const DirectoryEntry& entry);

}  // namespace fennrow::maildir
