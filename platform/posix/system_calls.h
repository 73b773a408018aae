#pragma once
// The system calls through which the stores touch files, behind one seam
// so that tests can make any of them fail (EXDEV, ENOENT, EACCES, EINTR,
// ...) without a real file system that does.
//
// Each member behaves like the POSIX call of its name: it returns what the
// call returns and, on failure, -1 with errno set. The store retries a call
// that fails with EINTR (except close). Members are called from several
// threads at once while a folder is read, so an implementation must be
// thread-safe. The readers of a folder have descriptor tables of their own:
// a descriptor one of them opens names its file on that thread only, and
// the same number may name another file on another thread meanwhile.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>

namespace fennrow::platform::posix {

// Calls `call` again while it fails with EINTR.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // Message files are opened O_RDONLY | O_NOFOLLOW | O_NONBLOCK; folders
  // are listed through an O_DIRECTORY descriptor from here as well; the
  // store creates files only with O_CREAT | O_EXCL.
  virtual int Open(const char* path, int flags, mode_t mode);
  // openat(2): `name` within the directory open as `directory`, which
  // spares the kernel the walk down the folder's path for each file.
  virtual int OpenAt(int directory, const char* name, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buffer, size_t size);
  // Read of what the page cache holds already: preadv2(2) with RWF_NOWAIT
  // at the file's offset. Fails with EAGAIN where the bytes would have to
  // come from the disk (which it starts to fetch), and with EOPNOTSUPP,
  // EINVAL or ENOSYS where the system cannot tell.
  virtual ssize_t ReadCached(int fd, void* buffer, size_t size);
  virtual int Close(int fd);
  // close_range(2) without flags: closes every descriptor from `first` to
  // `last`, all of which the caller owns. Fails with ENOSYS before Linux
  // 5.9, and then closes nothing.
  virtual int CloseRange(unsigned first, unsigned last);
  virtual int Fstat(int fd, struct stat* status);
  // posix_fadvise(fd, 0, 0, advice), failing as the others do (-1, errno).
  virtual int Fadvise(int fd, int advice);
  // The calls that change a directory name each file within a directory
  // open as a descriptor (or AT_FDCWD, for a path), as the *at(2) calls do:
  // a store that opened its folders without following links then changes
  // them and nothing a link put in their place.
  // mkdirat(2).
  virtual int MkdirAt(int directory, const char* name, mode_t mode);
  // renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE):
  // fails with EEXIST rather than replace `to`.
  virtual int RenameAtNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to);
  // linkat(2) without flags: a link at `from` is linked itself, not
  // followed.
  virtual int LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to);
  // unlinkat(2) of a file (no AT_REMOVEDIR).
  virtual int UnlinkAt(int directory, const char* name);
  int Unlink(const char* path) { return UnlinkAt(AT_FDCWD, path); }
  virtual int Lstat(const char* path, struct stat* status);
  // fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW): Lstat of `name`
  // within the directory open as `directory`.
  virtual int LstatAt(int directory, const char* name, struct stat* status);
  // The journal's writes and syncs, and the syncs of the folders a move
  // changed.
  virtual ssize_t Write(int fd, const void* buffer, size_t size);
  virtual int Fdatasync(int fd);
  virtual int Fsync(int fd);
  // flock(2) of a store's root directory, so that two runs never work on
  // one store at once.
  virtual int Flock(int fd, int operation);
  // pread(2): a read at `offset` that leaves the file's offset alone.
  virtual ssize_t Pread(int fd, void* buffer, size_t size, off_t offset);
  // rename(2), which replaces `to` in one step: how a rewritten mbox takes
  // its original's place, never leaving the name missing.
  virtual int Rename(const char* from, const char* to);
  // fcntl(fd, F_SETLK, lock) (never waits): the record lock mail clients
  // honour on an mbox.
  virtual int SetLock(int fd, const struct flock* lock);
  virtual int Ftruncate(int fd, off_t size);
  // fchmod(2) and futimens(2): a rewritten mbox takes its original's
  // permissions, and undo gives the restored one its modification time.
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Futimens(int fd, const struct timespec times[2]);

  // The opens and reads of several files at a time, for the one thread
  // that asked for it: the files' descriptors go into its descriptor
  // table. Each result is what the call of the same name returns, or
  // -errno; never -EINTR.
  class Group {
   public:
    explicit Group(SystemCalls& calls) : calls_(calls) {}
    virtual ~Group() = default;
    // OpenAt(directories[k], names[k], flags, 0) for each k < count.
    virtual void OpenAt(size_t count, const int directories[], const char* const names[], int flags,
                        int results[]);
    // Read of up to `size` bytes of each fds[k] into buffers[k]; ReadCached
    // where `cachedOnly`. Once one file is found outside the page cache (or
    // where the system cannot tell), the files after it may be given
    // -EAGAIN without being asked.
    virtual void Read(size_t count, const int fds[], char* const buffers[], size_t size, bool cachedOnly,
                      ssize_t results[]);

   protected:
    SystemCalls& calls_;
  };
  // Here each call of a group is made on its own, through this object.
  virtual std::unique_ptr<Group> NewGroup();
};

// Whether ReadCached's failure `error` says that the page cache does not
// hold the bytes, or cannot tell, rather than that the read failed.
inline bool NotCached(int error) {
  return error == EAGAIN || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// The real calls; one object serves every store. Their groups go to the
// kernel together, through an io_uring, where the system has one.
std::shared_ptr<SystemCalls> RealSystemCalls();

}  // namespace fennrow::platform::posix
