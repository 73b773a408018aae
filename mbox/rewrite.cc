#include "mbox/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "store/errors.h"
#include "store/move_file.h"
#include "store/paths.h"

namespace fennrow::mbox {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

constexpr size_t kPiece = 1 << 20;
// The one pass over an original reads it in pieces of this size, a few
// of them in flight between the reading and the digests.
constexpr size_t kPassPiece = 1 << 20;
constexpr size_t kPassPieces = 4;

// Reads up to `size` bytes at `offset` into `buffer`; at least one.
size_t ReadSome(SystemCalls& calls, int fd, const std::string& path, char* buffer, size_t size, uint64_t offset) {
  const ssize_t n = RetryOnInterrupt([&] { return calls.Pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) throw store::SystemError(u"cannot read the mbox", path, errno);
  if (n == 0) throw store::StoreError(u"the mbox " + store::Quoted(path) + u" ended before the bytes it should hold");
  return static_cast<size_t>(n);
}

// A thread of its own that runs the tasks handed to it one after another,
// in the order handed over. A task must not throw. Destroying it waits
// for the tasks handed over.
class TaskThread {
 public:
  TaskThread() : thread_([this] { Run(); }) {}
  ~TaskThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void Add(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  // Waits until the first `count` tasks handed over have run.
  void Wait(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
  }
  // Waits until every task handed over has run.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.empty(); });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      const std::function<void()> task = std::move(tasks_.front());
      lock.unlock();
      task();
      lock.lock();
      tasks_.pop_front();
      ++done_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // the first one running
  uint64_t done_ = 0;
  bool closed_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

void ReadRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length,
               const std::function<void(std::string_view)>& piece) {
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kPiece, length)), '\0');
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
    const size_t n = ReadSome(calls, fd, path, buffer.data(), want, offset);
    piece(std::string_view(buffer.data(), n));
    offset += n;
    length -= n;
  }
}

Copied CopyKept(SystemCalls& calls, int fd, const std::string& path, const std::vector<Span>& spans, NewFile& next,
                uint64_t hold) {
  // A piece read is digested whole on one thread, and span by span on
  // another, while this one writes the kept spans out and reads on.
  struct Part {
    std::string_view bytes;
    bool moves = false;
    bool ends = false;  // the last of a moved span
  };
  Copied out;
  Sha256 original, written, moved;
  std::vector<std::string> buffers(kPassPieces, std::string(kPassPiece, '\0'));
  TaskThread whole, parts;  // after what their tasks use: done with it before it goes
  size_t s = 0;           // the span being copied
  bool holding = true;    // the moved spans so far are all held
  for (uint64_t at = 0, piece = 0, end = spans.empty() ? 0 : spans.back().offset + spans.back().length; at < end;
       ++piece) {
    // A buffer is free once both digests have taken the piece it held.
    if (piece >= kPassPieces) {
      whole.Wait(piece - kPassPieces + 1);
      parts.Wait(piece - kPassPieces + 1);
    }
    std::string& buffer = buffers[piece % kPassPieces];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPassPiece, end - at));
    std::string_view bytes(buffer.data(), ReadSome(calls, fd, path, buffer.data(), want, at));
    whole.Add([&original, bytes] { original.Add(bytes); });
    std::vector<Part> split;
    while (!bytes.empty()) {
      const Span& span = spans[s];
      const uint64_t spanEnd = span.offset + span.length;
      if (span.moves && at == span.offset) holding = holding && out.held.size() + span.length <= hold;
      const std::string_view part = bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), spanEnd - at)));
      at += part.size();
      bytes.remove_prefix(part.size());
      split.push_back({part, span.moves, span.moves && at == spanEnd});
      if (span.moves) {
        if (holding) out.held += part;
      } else {
        next.Write(part);
      }
      if (at == spanEnd) {
        if (span.moves) {
          out.endsLine.push_back(part.back() == '\n');
          if (holding) ++out.heldSpans;
        }
        ++s;
      }
    }
    parts.Add([&out, &written, &moved, split = std::move(split)] {
      for (const Part& part : split) {
        if (!part.moves) {
          written.Add(part.bytes);
          continue;
        }
        moved.Add(part.bytes);
        if (part.ends) out.digests.push_back(moved.Hex());
      }
    });
  }
  whole.Finish();
  parts.Finish();
  out.digest = original.Hex();
  out.newDigest = written.Hex();
  return out;
}

std::string DigestOfRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length) {
  struct stat status {};
  if (calls.Fstat(fd, &status) != 0) throw store::SystemError(u"cannot examine the mbox", path, errno);
  if (offset > static_cast<uint64_t>(status.st_size) || length > static_cast<uint64_t>(status.st_size) - offset) return "";
  Sha256 digest;
  ReadRange(calls, fd, path, offset, length, [&](std::string_view bytes) { digest.Add(bytes); });
  return digest.Hex();
}

std::string NewFileName(const std::string& path) {
  return store::JoinPath(store::ParentPath(path), "." + std::string(store::LastComponent(path)) + ".fennrow-new");
}

std::string IndexFileName(const std::string& path) { return path + ".msf"; }

bool IsBackupName(const std::string& path, const std::string& backup) {
  const std::string prefix = path + ".fennrow-";
  if (backup.size() <= prefix.size() || backup.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(backup.begin() + static_cast<std::ptrdiff_t>(prefix.size()), backup.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

NewFile::NewFile(SystemCalls& calls, std::string path, mode_t mode)
    : calls_(calls), path_(std::move(path)), name_(NewFileName(path_)) {
  Create(mode, true);
}

NewFile::NewFile(SystemCalls& calls, std::string path, std::string name)
    : calls_(calls), path_(std::move(path)), name_(std::move(name)) {
  Create(0, false);
}

void NewFile::Create(mode_t mode, bool rewrite) {
  fd_ = platform::posix::OpenFile(calls_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd_.valid()) {
    if (rewrite && errno == EEXIST) {
      throw store::StoreError(u"the mbox " + store::Quoted(path_) + u" was not rewritten: " + store::Quoted(name_) +
                              u" is there already, left by a run that was stopped (`fennrow undo` of its journal "
                              u"removes it; without a journal, remove it)");
    }
    throw store::SystemError(u"cannot create the new mbox", name_, errno);
  }
  if (rewrite && calls_.Fchmod(fd_.get(), mode & 07777) != 0) {
    const int error = errno;
    Discard();
    throw store::SystemError(u"cannot set the permissions of the new mbox", name_, error);
  }
}

NewFile::~NewFile() {
  if (!placed_ && fd_.valid()) {
    fd_.Reset();
    (void)calls_.Unlink(name_.c_str());
  }
}

void NewFile::Write(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return calls_.Write(fd_.get(), bytes.data(), bytes.size()); });
    if (n <= 0) throw store::SystemError(u"cannot write the new mbox", name_, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void NewFile::SetTime(const struct timespec& mtime) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (calls_.Futimens(fd_.get(), times) != 0) throw store::SystemError(u"cannot set the time of the new mbox", name_, errno);
}

void NewFile::Sync() {
  if (RetryOnInterrupt([&] { return calls_.Fsync(fd_.get()); }) != 0)
    throw store::SystemError(u"cannot sync the new mbox", name_, errno);
}

void NewFile::Replace() {
  if (calls_.Rename(name_.c_str(), path_.c_str()) != 0) throw store::SystemError(u"cannot rename the new mbox", name_, errno);
  placed_ = true;
  fd_.Reset();
}

void NewFile::PlaceNoReplace() {
  const store::MoveOutcome moved = store::MoveFileNoReplace(calls_, AT_FDCWD, name_.c_str(), AT_FDCWD, path_.c_str());
  if (moved.error == EEXIST) {
    throw store::StoreError(store::Quoted(path_) + u" was created by another program meanwhile; it was left as it is");
  }
  if (moved.error != 0) throw store::SystemError(u"cannot name the new mbox", path_, moved.error);
  placed_ = true;
  fd_.Reset();
}

void NewFile::Discard() {
  fd_.Reset();
  if (calls_.Unlink(name_.c_str()) != 0 && errno != ENOENT)
    throw store::SystemError(u"cannot remove the new mbox", name_, errno);
  placed_ = true;
}

void SyncFolder(SystemCalls& calls, const std::string& directory) {
  const FileDescriptor fd = platform::posix::OpenFile(calls, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) throw store::SystemError(u"cannot sync the folder", directory, errno);
  if (RetryOnInterrupt([&] { return calls.Fsync(fd.get()); }) != 0)
    throw store::SystemError(u"cannot sync the folder", directory, errno);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool StillTheFile(SystemCalls& calls, const std::string& path, int fd, const struct stat& status) {
  struct stat byDescriptor {}, byPath {};
  return calls.Fstat(fd, &byDescriptor) == 0 && calls.Lstat(path.c_str(), &byPath) == 0 &&
         SameFile(byDescriptor, status) && SameFile(byPath, status);
}

FileDescriptor OpenForRewrite(SystemCalls& calls, const std::string& path, bool trash) {
  return platform::posix::OpenFile(calls, path,
                                   O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (trash ? O_CREAT | O_APPEND : 0), 0600);
}

}  // namespace fennrow::mbox
