#pragma once
// One run at a time on a store: an advisory lock (flock) on the store's
// root directory itself, so that nothing has to be written into the store
// to hold it, and a run that is killed lets go of it with its descriptor.

#include <memory>
#include <string>

#include "maildir/filesystem.h"

namespace fennrow::maildir {

class StoreLock {
 public:
  // Locks the root of the store that the maildir `inbox` belongs to
  // (Layout::StoreRoot: the Maildir++ root, the top of a tree of nested
  // maildirs, else `inbox` itself), so that runs on any two folders of one
  // store, which may walk the same folders, exclude each other. Found on
  // the path resolved (ResolvedPath): a store reached through a symbolic
  // link is locked as the folder the link leads to.
  // `shared`: for a run that only reads (a dry run), which may go along
  // with other readers. Never waits: throws RuntimeError kStoreBusy when
  // another run holds the lock, another RuntimeError naming the folder
  // when it cannot be locked at all.
  StoreLock(SystemCalls& calls, const std::string& inbox, bool shared);

  const std::string& Root() const { return root_; }

 private:
  class Held;
  std::string root_;
  std::shared_ptr<Held> held_;
};

}  // namespace fennrow::maildir
