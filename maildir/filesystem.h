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

// The entries of `path`, as ForEachEntry gives them.
std::vector<DirectoryEntry> ListDirectory(SystemCalls& calls, const std::string& path, bool missingIsEmpty = false);

// True when the entry is a directory itself, not a link to one.
bool IsRealDirectory(const std::string& parent, const DirectoryEntry& entry);

}  // namespace fennrow::maildir
