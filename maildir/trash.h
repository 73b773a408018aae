#pragma once
// The trash of a store as the destination of moves: picks each message's
// name there, tells the observer, moves the file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "util/hash_set.h"
#include "util/plan_order.h"

namespace fennrow::maildir {

class Trash {
 public:
  Trash(std::shared_ptr<SystemCalls> calls, std::string path, bool dryRun, std::shared_ptr<MoveObserver> observer);

  const std::string& Path() const { return path_; }

  // A file of a folder whose move is to be planned: its name in the
  // folder's cur/ (or new/), which must stay where it is until Plan
  // returns, and its inode number when it was read.
  struct File {
    std::string_view name;
    bool inNew = false;
    uint64_t inode = 0;
  };
  // Names in the trash the moves of `files` of `folder`, to be made later
  // by Receive, in their order; a file that is gone is left out. The files
  // are examined on several threads at once. The moves stay until the next
  // Plan.
  const std::vector<PlannedMove>& Plan(const std::string& folder, const std::vector<File>& files);
  // Tells the observer of the moves planned since the last call.
  void AnnouncePlanned(const std::vector<PlannedMove>& moves);

  // Moves the file `name` of `folder`'s cur/ (or new/) into the trash's
  // cur/ (or new/), as store.h and MoveObserver describe; `left` is
  // called as soon as the file is in the trash, before the observer hears
  // of it, or once it is found gone from the folder. Throws RuntimeError
  // when the file stays where it is.
  // `inode` is the file's inode number when it was read (0: unknown); a
  // file of another inode under its name, or under its unique name, is
  // another message and never moved.
  void Receive(const std::string& folder, const std::string& name, bool inNew, uint64_t inode,
               const std::function<void()>& left);

 private:
  void LoadNames();
  // Lstat of the file `name` in `folder`'s cur/ (or new/), through a
  // descriptor of that directory kept while the moves come from `folder`.
  int LstatIn(const std::string& folder, bool inNew, const std::string& name, struct stat* status);
  // Opens `folder`'s cur/ and new/ for LstatInOpen, unless they are open.
  void OpenFolder(const std::string& folder);
  // LstatIn once the folder is open; safe on several threads at once.
  int LstatInOpen(bool inNew, const std::string& name, struct stat* status) const;
  // Looks in `folder`'s cur/ and new/ for a file with the unique part of
  // `name` other than `name` itself, and names it in `name` and `inNew`.
  bool Relocate(const std::string& folder, std::string& name, bool& inNew, uint64_t inode);
  // Moves `source` into the trash under `name` or a fresh name. False when
  // `source` turned out to be gone.
  bool MoveOnce(const std::string& source, const std::string& name, bool inNew, const struct stat& status,
                const std::function<void()>& left);

  std::shared_ptr<SystemCalls> calls_;
  std::string path_;
  bool dryRun_;
  std::shared_ptr<MoveObserver> observer_;
  // Hashes of the unique parts of the names in cur/ and new/, read at the
  // first move and kept up to date. A collision of two hashes only costs
  // a fresh name that was not needed.
  bool loaded_ = false;
  HashSet taken_;
  // The names reserved by Plan, by source path, until the move is made.
  PlanOrder<std::string> planned_;
  // The last batch planned; its room is kept for the next.
  std::vector<PlannedMove> moves_;
  // The folder the last move came from, with its cur/ and new/ open (or
  // not, where they could not be opened: then by path).
  std::string openFolder_;
  FileDescriptor openCur_, openNew_;
};

}  // namespace fennrow::maildir
