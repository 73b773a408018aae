#include "mbox/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/posix/file_descriptor.h"
#include "store/errors.h"
#include "store/paths.h"

namespace fennrow::mbox {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

// How far above an mbox folder its profile may be: Profile/Mail/Local
// Folders/Inbox.sbd/Work is four.
constexpr int kProfileDepth = 8;

RuntimeError Busy(std::u16string what) { return {store::kStoreBusy, std::move(what)}; }

std::optional<pid_t> ParsePid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The process id a dot-lock holds, or nullopt when it holds none that can
// be read.
std::optional<pid_t> LockHolder(SystemCalls& calls, const std::string& path) {
  FileDescriptor fd(calls, RetryOnInterrupt([&] { return calls.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0); }));
  if (!fd.valid()) return std::nullopt;
  char text[32];
  const ssize_t n = RetryOnInterrupt([&] { return calls.Pread(fd.get(), text, sizeof text, 0); });
  if (n <= 0) return std::nullopt;
  return ParsePid(std::string_view(text, static_cast<size_t>(n)));
}

bool Exists(SystemCalls& calls, const std::string& path, struct stat& status) {
  return calls.Lstat(path.c_str(), &status) == 0;
}

// Whether another process holds an fcntl lock on the file at `path`.
bool RecordLocked(SystemCalls& calls, const std::string& path) {
  FileDescriptor fd(calls, RetryOnInterrupt([&] { return calls.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0); }));
  if (!fd.valid()) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

}  // namespace

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

MboxLock::MboxLock(SystemCalls& calls, std::string path, int fd)
    : calls_(calls), path_(std::move(path)), dotLock_(path_ + ".lock"), fd_(fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  for (int attempt = 0;; ++attempt) {
    FileDescriptor lock(calls_, RetryOnInterrupt([&] {
                          return calls_.Open(dotLock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                        }));
    if (lock.valid()) {
      if (RetryOnInterrupt([&] { return calls_.Write(lock.get(), pid.data(), pid.size()); }) !=
          static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        (void)calls_.Unlink(dotLock_.c_str());
        throw store::SystemError(u"cannot write the lock file", dotLock_, error);
      }
      break;
    }
    if (errno != EEXIST) throw store::SystemError(u"cannot create the lock file", dotLock_, errno);
    // A lock whose process is gone is left over from a crash: cleared,
    // once. One that names no process may be in the middle of being
    // written.
    const std::optional<pid_t> holder = LockHolder(calls_, dotLock_);
    if (attempt > 0 || !holder || ProcessAlive(*holder)) {
      throw Busy(u"the mbox " + store::Quoted(path_) + u" is locked by another program (" +
                 store::Quoted(dotLock_) + u")");
    }
    (void)calls_.Unlink(dotLock_.c_str());
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (calls_.SetLock(fd_, &lock) != 0) {
    const int error = errno;
    (void)calls_.Unlink(dotLock_.c_str());
    if (error == EAGAIN || error == EACCES) {
      throw Busy(u"the mbox " + store::Quoted(path_) + u" is locked by another program (fcntl)");
    }
    throw store::SystemError(u"cannot lock the mbox", path_, error);
  }
}

MboxLock::~MboxLock() {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  (void)calls_.SetLock(fd_, &lock);
  (void)calls_.Unlink(dotLock_.c_str());
}

std::string ProfileOf(SystemCalls& calls, const std::string& folder) {
  std::string at = folder;
  for (int depth = 0; depth < kProfileDepth; ++depth) {
    struct stat status {};
    for (const char* marker : {"prefs.js", "lock", ".parentlock", "parent.lock"}) {
      if (Exists(calls, store::JoinPath(at, marker), status)) return at;
    }
    if (at == "/") break;
    at = store::ParentPath(at);
  }
  return "";
}

void CheckProfileLock(SystemCalls& calls, const std::string& profile) {
  if (profile.empty()) return;
  const std::string link = store::JoinPath(profile, "lock");
  struct stat status {};
  const std::u16string busy = u"Thunderbird has the profile " + store::Quoted(profile) +
                              u" open; close it and run fennrow again";
  if (Exists(calls, link, status) && S_ISLNK(status.st_mode)) {
    // "address:+pid", as Thunderbird writes it.
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    const std::string_view text(target, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t plus = text.rfind('+');
    const std::optional<pid_t> pid = plus == std::string_view::npos ? std::nullopt : ParsePid(text.substr(plus + 1));
    if (!pid || ProcessAlive(*pid)) throw Busy(busy);
  }
  for (const char* name : {".parentlock", "parent.lock"}) {
    if (RecordLocked(calls, store::JoinPath(profile, name))) throw Busy(busy);
  }
}

}  // namespace fennrow::mbox
