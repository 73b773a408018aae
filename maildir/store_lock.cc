#include "maildir/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <map>
#include <mutex>
#include <utility>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/layout.h"

namespace fennrow::maildir {

// A lock on a store's root, let go of by flock(LOCK_UN) when its last
// holder goes, before the descriptor is closed. Closing it would not be
// enough: the reader threads of a folder have copies of the process's
// descriptors in tables of their own, and a thread gives its table back
// only after the join has returned, so that the lock outlived the store
// for a moment and a store opened on the same root just after found it
// busy.
class StoreLock::Held {
 public:
  // Closed by the real call: the lock may outlive the seam it was taken
  // through, when another store of this process shares it.
  explicit Held(int fd) : fd_(*RealSystemCalls(), fd) {}
  ~Held() { RealSystemCalls()->Flock(fd_.get(), LOCK_UN); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  FileDescriptor fd_;
};

StoreLock::StoreLock(SystemCalls& calls, const std::string& inbox, bool shared)
    : root_(Layout::StoreRoot(ResolvedPath(inbox))) {
  FileDescriptor fd = OpenFile(calls, root_, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd.valid()) throw SystemError(u"cannot open the store", root_, errno);
  struct stat status {};
  if (calls.Fstat(fd.get(), &status) != 0) throw SystemError(u"cannot open the store", root_, errno);
  // The locks this process holds, by the root's device and inode: stores
  // opened more than once in one process share one lock, since a second
  // flock through another descriptor would find the first one in its way.
  static std::mutex heldMutex;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Held>> held;
  std::lock_guard<std::mutex> lock(heldMutex);
  auto& slot = held[{status.st_dev, status.st_ino}];
  if ((held_ = slot.lock())) return;
  if (RetryOnInterrupt([&] { return calls.Flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) {
      throw RuntimeError(kStoreBusy, u"the store " + Quoted(root_) +
                                         u" is busy: another run of fennrow is working on it; try again once it has finished");
    }
    throw SystemError(u"cannot lock the store", root_, errno);
  }
  held_ = std::make_shared<Held>(fd.release());
  slot = held_;
}

}  // namespace fennrow::maildir
