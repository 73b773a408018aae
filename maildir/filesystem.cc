#include "maildir/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

void ForEachEntry(SystemCalls& calls, const std::string& path, const std::function<void(DirectoryEntry&)>& onEntry,
                  bool missingIsEmpty) {
  FileDescriptor fd = OpenFile(calls, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) {
    if (missingIsEmpty && errno == ENOENT) return;
    throw SystemError(u"cannot list the folder", path, errno);
  }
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

std::vector<DirectoryEntry> ListDirectory(SystemCalls& calls, const std::string& path, bool missingIsEmpty) {
  std::vector<DirectoryEntry> entries;
  ForEachEntry(calls, path, [&](DirectoryEntry& entry) { entries.push_back(std::move(entry)); }, missingIsEmpty);
  return entries;
}

bool IsRealDirectory(const std::string& parent, const DirectoryEntry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_UNKNOWN) return false;
  struct stat status {};
  return Lstat(JoinPath(parent, entry.name), status) && S_ISDIR(status.st_mode);
}

}  // namespace fennrow::maildir
