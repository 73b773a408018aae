#include "tests/support/faulty_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fennrow::fixture {

using platform::posix::SystemCalls;

void FaultyCalls::Fail(Call call, const std::string& pathSuffix, int error, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({call, pathSuffix, error, times});
}

int FaultyCalls::Count(Call call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

bool FaultyCalls::Injected(Call call, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[call];
  for (Rule& rule : rules_) {
    const bool applies = rule.call == call || (rule.call == Call::Read && call == Call::ReadCached);
    if (!applies || rule.times == 0) continue;
    if (path.size() < rule.suffix.size() || path.compare(path.size() - rule.suffix.size(), rule.suffix.size(), rule.suffix) != 0) {
      continue;
    }
    if (rule.times > 0) --rule.times;
    errno = rule.error;
    return true;
  }
  return false;
}

int FaultyCalls::Open(const char* path, int flags, mode_t mode) {
  return Opened(path, [&] { return SystemCalls::Open(path, flags, mode); });
}

int FaultyCalls::OpenAt(int directory, const char* name, int flags, mode_t mode) {
  return Opened(PathAt(directory, name), [&] { return SystemCalls::OpenAt(directory, name, flags, mode); });
}

int FaultyCalls::Opened(const std::string& path, const std::function<int()>& open) {
  if (beforeOpen) beforeOpen(path);
  if (Injected(Call::Open, path)) return -1;
  const int fd = open();
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file this thread had under the number was closed past the seam
    // (closedir, say).
    if (const auto found = Find(fd); found != openFiles_.end() && found->second.thread == std::this_thread::get_id()) {
      found->second.path = path;
    } else {
      openFiles_.emplace(fd, OpenFile{std::this_thread::get_id(), path});
    }
  }
  return fd;
}

std::multimap<int, FaultyCalls::OpenFile>::iterator FaultyCalls::Find(int fd) {
  const auto [first, last] = openFiles_.equal_range(fd);
  for (auto it = first; it != last; ++it) {
    if (it->second.thread == std::this_thread::get_id()) return it;
  }
  return first == last ? openFiles_.end() : first;
}

std::string FaultyCalls::PathAt(int directory, const char* name) {
  return directory == AT_FDCWD ? std::string(name) : PathOf(directory) + "/" + name;
}

std::string FaultyCalls::PathOf(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = Find(fd);
  return found == openFiles_.end() ? std::string() : found->second.path;
}

void FaultyCalls::Record(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = on;
}

std::vector<FaultyCalls::Event> FaultyCalls::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void FaultyCalls::Log(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (recording_) events_.push_back(std::move(event));
}

int FaultyCalls::OpenMessageFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int open = 0;
  for (const auto& [fd, file] : openFiles_) {
    const std::string& path = file.path;
    // "cur/." is the directory, opened for a listing.
    const bool directory = path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0;
    open += !directory && (path.find("/cur/") != std::string::npos || path.find("/new/") != std::string::npos);
  }
  return open;
}

bool FaultyCalls::ReadFails(Call call, int fd) {
  const std::string path = PathOf(fd);
  if (beforeRead) beforeRead(path);
  return Injected(call, path);
}

ssize_t FaultyCalls::Read(int fd, void* buffer, size_t size) {
  if (ReadFails(Call::Read, fd)) return -1;
  return SystemCalls::Read(fd, buffer, size);
}

ssize_t FaultyCalls::ReadCached(int fd, void* buffer, size_t size) {
  if (ReadFails(Call::ReadCached, fd)) return -1;
  if (const int error = cachedError.load()) {
    errno = error;
    return -1;
  }
  return SystemCalls::ReadCached(fd, buffer, size);
}

int FaultyCalls::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = Find(fd); found != openFiles_.end()) openFiles_.erase(found);
  }
  return SystemCalls::Close(fd);
}

int FaultyCalls::CloseRange(unsigned first, unsigned last) {
  const int closed = SystemCalls::CloseRange(first, last);
  if (closed == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned fd = first; fd <= last; ++fd) {
      if (const auto found = Find(static_cast<int>(fd)); found != openFiles_.end()) openFiles_.erase(found);
    }
  }
  return closed;
}

int FaultyCalls::Fstat(int fd, struct stat* status) {
  const std::string path = PathOf(fd);
  if (Injected(Call::Fstat, path)) return -1;
  return SystemCalls::Fstat(fd, status);
}

int FaultyCalls::MkdirAt(int directory, const char* name, mode_t mode) {
  if (Injected(Call::Mkdir, PathAt(directory, name))) return -1;
  return SystemCalls::MkdirAt(directory, name, mode);
}

int FaultyCalls::RenameAtNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
  const std::string source = PathAt(fromDirectory, from);
  if (beforeRename) beforeRename(source);
  if (Injected(Call::Rename, source)) return -1;
  const int result = SystemCalls::RenameAtNoReplace(fromDirectory, from, toDirectory, to);
  if (result == 0) Log({Call::Rename, source, PathAt(toDirectory, to), {}});
  return result;
}

int FaultyCalls::LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (Injected(Call::Link, PathAt(fromDirectory, from))) return -1;
  return SystemCalls::LinkAt(fromDirectory, from, toDirectory, to);
}

int FaultyCalls::UnlinkAt(int directory, const char* name) {
  if (Injected(Call::Unlink, PathAt(directory, name))) return -1;
  return SystemCalls::UnlinkAt(directory, name);
}

int FaultyCalls::Rename(const char* from, const char* to) {
  if (beforeRename) beforeRename(from);
  if (Injected(Call::Rename, from)) return -1;
  const int result = SystemCalls::Rename(from, to);
  if (result == 0) Log({Call::Rename, from, to, {}});
  return result;
}

int FaultyCalls::Lstat(const char* path, struct stat* status) {
  if (beforeLstat) beforeLstat(path);
  if (Injected(Call::Lstat, path)) return -1;
  return SystemCalls::Lstat(path, status);
}

int FaultyCalls::LstatAt(int directory, const char* name, struct stat* status) {
  if (Injected(Call::Lstat, PathAt(directory, name))) return -1;
  return SystemCalls::LstatAt(directory, name, status);
}

ssize_t FaultyCalls::Write(int fd, const void* buffer, size_t size) {
  const std::string path = PathOf(fd);
  if (Injected(Call::Write, path)) return -1;
  const ssize_t written = SystemCalls::Write(fd, buffer, size);
  if (written > 0) Log({Call::Write, path, {}, std::string(static_cast<const char*>(buffer), static_cast<size_t>(written))});
  return written;
}

int FaultyCalls::Fdatasync(int fd) {
  const std::string path = PathOf(fd);
  if (Injected(Call::Fdatasync, path)) return -1;
  const int result = SystemCalls::Fdatasync(fd);
  if (result == 0) Log({Call::Fdatasync, path, {}, {}});
  return result;
}

int FaultyCalls::Fsync(int fd) {
  const std::string path = PathOf(fd);
  if (Injected(Call::Fsync, path)) return -1;
  const int result = SystemCalls::Fsync(fd);
  if (result == 0) Log({Call::Fsync, path, {}, {}});
  return result;
}

}  // namespace fennrow::fixture
