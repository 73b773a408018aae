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
  // Moves planned together at most, and so journalled and synced together:
  // few enough that their names take little memory, many enough that the
  // syncs cost little.
  static constexpr size_t kBatch = 4096;

  // The trash at `path`, open as `folder` (PrepareTrash; in a dry run it may
  // not exist: then nothing is open).
  Trash(std::shared_ptr<SystemCalls> calls, std::string path, FileDescriptor folder, bool dryRun,
        std::shared_ptr<MoveObserver> observer);

  const std::string& Path() const { return path_; }

  // A file of a folder whose move is to be planned: its name in the
  // folder's cur/ (or new/), which must stay where it is until Plan
  // returns, and its inode number when it was read.
  struct File {
    std::string_view name;
    bool inNew = false;
    uint64_t inode = 0;
  };
  // Names in the trash the moves of `files` of the folder whose cur/ and
  // new/ are open as `from`, to be made later by MoveFrom, in their order; a
  // file that is gone is left out. The files are examined on several
  // threads at once. The moves stay until the next Plan.
  const std::vector<PlannedMove>& Plan(const MailDirectories& from, const std::vector<File>& files);
  // Tells the observer of the moves planned since the last call.
  void AnnouncePlanned(const std::vector<PlannedMove>& moves);
  // Tells the observer that the planned moves not made by now never will
  // be (MoveObserver::PlannedMovesEnded).
  void EndPlanned();

  // One attempt at the move of the file `name` of `from`'s cur/ (or new/)
  // into the trash's cur/ (or new/), as store.h and MoveObserver describe:
  // false, and nothing moved, when the file is not there under that name
  // (another program renamed or expunged it, or another file of another
  // inode took the name). `left` is called as soon as the file is in the
  // trash, before the observer hears of it. Throws RuntimeError when the
  // file stays where it is for another reason.
  // `inode` is the file's inode number when it was read (0: unknown); a
  // file of another inode under its name, or under its unique name, is
  // another message and never moved.
  bool MoveFrom(const MailDirectories& from, const std::string& name, bool inNew, uint64_t inode,
                const std::function<void()>& left);

  // Where a file is now.
  struct Located {
    std::string name;
    bool inNew = false;
  };
  // Where the files `files` of `from` are now, which were not under their
  // names: found by their unique parts, with the inodes they had, in one
  // listing of cur/ and new/ for all of them; nullopt for one that is in
  // neither. Looking each up in a listing of its own made a real run over
  // 10^5 messages take 151 s instead of 0.34 s while a mail client marked
  // 3,000 of its duplicates read.
  std::vector<std::optional<Located>> Locate(const MailDirectories& from, const std::vector<File>& files);

  // A move not planned with others: MoveFrom, the file followed at once by
  // Locate wherever another program renamed it, and `left` also called
  // once it is found gone from the folder.
  void Receive(const MailDirectories& from, const std::string& name, bool inNew, uint64_t inode,
               const std::function<void()>& left);

 private:
  // Opens the trash's cur/ and new/ and reads their names, at the first
  // move.
  void LoadNames();
  // Lstat of the file `name` in `from`'s cur/ (or new/); safe on several
  // threads at once.
  int LstatIn(const MailDirectories& from, bool inNew, const std::string& name, struct stat* status) const;
  // Moves the file `name` of `from` into the trash under that name or a
  // fresh one. False when the file turned out to be gone.
  bool MoveOnce(const MailDirectories& from, const std::string& name, bool inNew, const struct stat& status,
                const std::function<void()>& left);

  std::shared_ptr<SystemCalls> calls_;
  std::string path_;
  FileDescriptor folder_;
  MailDirectories directories_;  // the trash's cur/ and new/, from LoadNames on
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
};

}  // namespace fennrow::maildir
