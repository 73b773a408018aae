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
namespace {

// The locks this process holds, by the root's device and inode: stores
// opened more than once in one process share one lock, since a second
// flock through another descriptor would find the first one in its way.
std::mutex heldMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FileDescriptor>> held;

}  // namespace

StoreLock::StoreLock(SystemCalls& calls, const std::string& inbox, bool shared)
    : root_(Layout::StoreRoot(ResolvedPath(inbox))) {
  FileDescriptor fd = OpenFile(calls, root_, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd.valid()) throw SystemError(u"cannot open the store", root_, errno);
  struct stat status {};
  if (calls.Fstat(fd.get(), &status) != 0) throw SystemError(u"cannot open the store", root_, errno);
  std::lock_guard<std::mutex> lock(heldMutex);
  auto& slot = held[{status.st_dev, status.st_ino}];
  if ((fd_ = slot.lock())) return;
  if (RetryOnInterrupt([&] { return calls.Flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) {
      throw RuntimeError(kStoreBusy, u"the store " + Quoted(root_) +
                                         u" is busy: another run of fennrow is working on it; try again once it has finished");
    }
    throw SystemError(u"cannot lock the store", root_, errno);
  }
  // Closed by the real call: the lock may outlive the seam it was taken
  // through, when another store of this process shares it.
  fd_ = std::make_shared<FileDescriptor>(*RealSystemCalls(), fd.release());
  slot = fd_;
}

}  // namespace fennrow::maildir
