#include "maildir/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "maildir/errors.h"

namespace fennrow::maildir {

void AssignMessageFilePath(std::string& path, std::string_view folder, bool inNew, std::string_view name) {
  path.clear();
  path.reserve(folder.size() + 5 + name.size());
  path += folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += inNew ? "new/" : "cur/";
  path += name;
}

std::string MessageFilePath(std::string_view folder, bool inNew, std::string_view name) {
  std::string path;
  AssignMessageFilePath(path, folder, inNew, name);
  return path;
}

namespace {

bool RealPath(const std::string& path, std::string& resolved) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return false;
  resolved = real.get();
  return true;
}

}  // namespace

std::string ResolvedPath(std::string_view path) {
  const std::string absolute = AbsolutePath(path);
  std::string resolved;
  if (RealPath(absolute, resolved)) return resolved;
  if (errno == ENOENT && absolute != "/" && RealPath(ParentPath(absolute), resolved)) {
    return JoinPath(resolved, LastComponent(absolute));
  }
  return absolute;
}

bool Stat(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }
bool Lstat(const std::string& path, struct stat& status) { return ::lstat(path.c_str(), &status) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return Stat(path, status) && S_ISDIR(status.st_mode);
}

bool IsMaildir(const std::string& path) {
  return IsDirectory(JoinPath(path, "cur")) && IsDirectory(JoinPath(path, "new"));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

namespace {

// Lists the directory open as `fd`, which the listing owns from here on.
void ListOpen(FileDescriptor fd, const std::string& path, const std::function<void(DirectoryEntry&)>& onEntry) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) throw SystemError(u"cannot list the folder", path, errno);
  fd.release();  // the directory stream owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  // One entry for all: its name keeps its room from file to file, unless
  // `onEntry` takes it.
  DirectoryEntry found{std::string(), DT_UNKNOWN, 0};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    found.name.assign(name);
    found.type = entry->d_type;
    found.inode = entry->d_ino;
    onEntry(found);
  }
  if (errno != 0) throw SystemError(u"cannot list the folder", path, errno);
}

// The length of the part of `path` that it shares with `trusted`, whole
// components only (0: none but the root).
size_t SharedLength(std::string_view trusted, std::string_view path) {
  size_t shared = 0;
  while (shared + 1 < path.size()) {
    const size_t end = std::min(path.find('/', shared + 1), path.size());
    if (end > trusted.size() || (end < trusted.size() && trusted[end] != '/') ||
        trusted.compare(shared, end - shared, path.substr(shared, end - shared)) != 0) {
      break;
    }
    shared = end;
  }
  return shared;
}

}  // namespace

void ForEachEntry(SystemCalls& calls, const std::string& path, const std::function<void(DirectoryEntry&)>& onEntry,
                  bool missingIsEmpty) {
  FileDescriptor fd = OpenFile(calls, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) {
    if (missingIsEmpty && errno == ENOENT) return;
    throw SystemError(u"cannot list the folder", path, errno);
  }
  ListOpen(std::move(fd), path, onEntry);
}

void ForEachEntryIn(SystemCalls& calls, int directory, const std::string& path,
                    const std::function<void(DirectoryEntry&)>& onEntry) {
  FileDescriptor fd = OpenDirectoryAt(calls, directory, ".");
  if (!fd.valid()) throw SystemError(u"cannot list the folder", path, errno);
  ListOpen(std::move(fd), path, onEntry);
}

RuntimeError LinkError(const std::string& path) {
  return StoreError(Quoted(path) + u" is a symbolic link, and fennrow follows no link inside a store");
}

RuntimeError FolderError(const std::string& path, int error) {
  return error == ELOOP ? LinkError(path) : SystemError(u"cannot open the folder", path, error);
}

FileDescriptor OpenDirectoryAt(SystemCalls& calls, int directory, const char* name) {
  FileDescriptor opened(calls, RetryOnInterrupt([&] {
    return calls.OpenAt(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  }));
  // A link opened with O_DIRECTORY fails as no directory, not as a link.
  struct stat status {};
  if (!opened.valid() && errno == ENOTDIR) {
    errno = calls.LstatAt(directory, name, &status) == 0 && S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
  }
  return opened;
}

FileDescriptor TryOpenFolder(SystemCalls& calls, std::string_view trusted, const std::string& path, std::string& failed) {
  size_t at = SharedLength(trusted, path);
  failed = at == 0 ? "/" : path.substr(0, at);
  FileDescriptor folder = OpenFile(calls, failed, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string name;
  while (folder.valid() && at + 1 < path.size()) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    name.assign(path, at + 1, end - at - 1);
    failed.assign(path, 0, end);
    FileDescriptor next = OpenDirectoryAt(calls, folder.get(), name.c_str());
    const int error = errno;
    folder = std::move(next);
    errno = error;
    at = end;
  }
  return folder;
}

FileDescriptor OpenFolder(SystemCalls& calls, std::string_view trusted, const std::string& path) {
  std::string failed;
  FileDescriptor folder = TryOpenFolder(calls, trusted, path, failed);
  if (!folder.valid()) throw FolderError(failed, errno);
  return folder;
}

MailDirectories::MailDirectories(SystemCalls& calls, int folder, std::string path, bool missingIsClosed)
    : path_(std::move(path)) {
  for (const bool inNew : {false, true}) {
    FileDescriptor& directory = directories_[inNew ? 1 : 0];
    directory = OpenDirectoryAt(calls, folder, inNew ? "new" : "cur");
    if (directory.valid() || (missingIsClosed && errno == ENOENT)) continue;
    if (errno == ELOOP) throw LinkError(PathOf(inNew));
    throw SystemError(u"cannot list the folder", PathOf(inNew), errno);
  }
}

bool IsRealDirectory(const std::string& parent, const DirectoryEntry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_UNKNOWN) return false;
  struct stat status {};
  return Lstat(JoinPath(parent, entry.name), status) && S_ISDIR(status.st_mode);
}

}  // namespace fennrow::maildir
