#pragma once
// The system calls, failing on request: the seam through which the stores'
// tests break the file system where they choose. Linux only.

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/system_calls.h"

namespace fennrow::fixture {

// The real system calls, except that a call on a path that ends with a
// registered suffix fails with the registered errno, `times` times (-1:
// always); calls on a descriptor go by the path it was opened with. Counts
// the calls, and records the ones that change files when asked to.
// Thread-safe.
class FaultyCalls : public platform::posix::SystemCalls {
 public:
  // A rule for Read fails ReadCached as well; each is counted as itself.
  enum class Call { Open, Read, ReadCached, Fstat, Mkdir, Rename, Link, Unlink, Lstat, Write, Fdatasync, Fsync };

  void Fail(Call call, const std::string& pathSuffix, int error, int times = -1);
  int Count(Call call) const;

  // A call as recorded: Write with the bytes written, Fdatasync, Fsync, and
  // Rename with its target; each by the path of the file it acted on.
  struct Event {
    Call call;
    std::string path;
    std::string target;
    std::string data;
  };
  void Record(bool on);
  std::vector<Event> Events() const;

  int Open(const char* path, int flags, mode_t mode) override;
  // As Open, by the directory's path joined with `name`.
  int OpenAt(int directory, const char* name, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  // Fails with `cachedError` where that is set, as on a cold page cache
  // (EAGAIN) or a file system that cannot tell (EOPNOTSUPP).
  ssize_t ReadCached(int fd, void* buffer, size_t size) override;
  int Close(int fd) override;
  int CloseRange(unsigned first, unsigned last) override;
  int Fstat(int fd, struct stat* status) override;
  // These four by the paths of their files, each the directory's path
  // joined with the name.
  int MkdirAt(int directory, const char* name, mode_t mode) override;
  int RenameAtNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) override;
  int LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to) override;
  int UnlinkAt(int directory, const char* name) override;
  int Lstat(const char* path, struct stat* status) override;
  // As Lstat, by the directory's path joined with `name`.
  int LstatAt(int directory, const char* name, struct stat* status) override;
  ssize_t Write(int fd, const void* buffer, size_t size) override;
  int Fdatasync(int fd) override;
  int Fsync(int fd) override;
  // rename(2), by its source; as RenameAtNoReplace for rules and hooks.
  int Rename(const char* from, const char* to) override;

  // Runs before each Lstat, with its path: where a test changes a file
  // just before a store looks at it again.
  std::function<void(const std::string& path)> beforeLstat;
  // Runs before each rename, with its source: where a test acts as another
  // mail client at the last moment.
  std::function<void(const std::string& from)> beforeRename;
  // Runs before each open, with the path of the file; may throw.
  std::function<void(const std::string& path)> beforeOpen;
  // Runs before each read, with the path of the file; may throw.
  std::function<void(const std::string& path)> beforeRead;
  std::atomic<int> cachedError{0};
  // Message files (in cur/ or new/) opened and not closed through this seam;
  // a directory opened for a listing is none.
  int OpenMessageFiles() const;

 private:
  struct Rule {
    Call call;
    std::string suffix;
    int error;
    int times;
  };
  // True (with errno set) when a rule makes this call on `path` fail.
  bool Injected(Call call, const std::string& path);
  // Runs beforeRead for the file of `fd`, then Injected for `call` on it.
  bool ReadFails(Call call, int fd);
  // Opens through `open` unless a rule fails it, and keeps the path of the
  // descriptor.
  int Opened(const std::string& path, const std::function<int()>& open);
  std::string PathOf(int fd);
  // The path of `name` in the directory open as `directory` (or AT_FDCWD).
  std::string PathAt(int directory, const char* name);
  void Log(Event event);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::map<Call, int> counts_;
  // A descriptor's number names its file within the thread that opened it:
  // the readers of a folder have descriptor tables of their own.
  struct OpenFile {
    std::thread::id thread;
    std::string path;
  };
  // The file `fd` names on this thread: the one it opened, else the one
  // another thread did (a directory opened before the readers started).
  // With mutex_ held.
  std::multimap<int, OpenFile>::iterator Find(int fd);
  std::multimap<int, OpenFile> openFiles_;  // fd -> file, for the calls on descriptors
  bool recording_ = false;
  std::vector<Event> events_;
};

}  // namespace fennrow::fixture
