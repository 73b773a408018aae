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
#include "maildir/hash_set.h"
#include "maildir/plan_order.h"
#include "maildir/store.h"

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
  // new/ are open as `from`, to be made later by Receive, in their order; a
  // file that is gone is left out. The files are examined on several
  // threads at once. The moves stay until the next Plan.
  const std::vector<PlannedMove>& Plan(const MailDirectories& from, const std::vector<File>& files);
  // Tells the observer of the moves planned since the last call.
  void AnnouncePlanned(const std::vector<PlannedMove>& moves);

  // Moves the file `name` of `from`'s cur/ (or new/) into the trash's
  // cur/ (or new/), as store.h and MoveObserver describe; `left` is
  // called as soon as the file is in the trash, before the observer hears
  // of it, or once it is found gone from the folder. Throws RuntimeError
  // when the file stays where it is.
  // `inode` is the file's inode number when it was read (0: unknown); a
  // file of another inode under its name, or under its unique name, is
  // another message and never moved.
  void Receive(const MailDirectories& from, const std::string& name, bool inNew, uint64_t inode,
               const std::function<void()>& left);

 private:
  // Opens the trash's cur/ and new/ and reads their names, at the first
  // move.
  void LoadNames();
  // Lstat of the file `name` in `from`'s cur/ (or new/); safe on several
  // threads at once.
  int LstatIn(const MailDirectories& from, bool inNew, const std::string& name, struct stat* status) const;
  // Looks in `from`'s cur/ and new/ for a file with the unique part of
  // `name` other than `name` itself, and names it in `name` and `inNew`;
  // in their listing (listing_), made afresh where the moves allow.
  bool Relocate(const MailDirectories& from, std::string& name, bool& inNew, uint64_t inode);
  // Lists `from`'s cur/ and new/ into listing_.
  void List(const MailDirectories& from);
  // Looks the file up in listing_, as Relocate does.
  bool Find(const MailDirectories& from, std::string& name, bool& inNew, uint64_t inode) const;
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
  // The names in the cur/ and new/ of the folder the moves come from, by
  // the hashes of their unique parts, as listed when a file of the batch
  // was first found gone: the files that other programs rename are looked
  // up there, not each in a listing of its own, which made a real run over
  // 10^5 messages take 151 s instead of 0.34 s while a mail client marked
  // 3,000 of its duplicates read. A file that is not in the listing may
  // have been renamed after it was made: the folder is listed again for
  // it, but only as far as the moves pay for it (credit_), so that the
  // listings of a run cost at most one for each batch planned and
  // kListedPerMove names for each move.
  struct Listing {
    struct Entry {
      size_t key;       // NameKey
      uint32_t offset;  // into names
      uint16_t size;
      bool inNew;
    };
    std::string folder;  // empty: no listing
    std::string names;
    std::vector<Entry> entries;  // by key
    uint64_t batch = 0;          // batches_ when it was made
    uint64_t receive = 0;        // receives_ when it was made
  };
  static constexpr size_t kListedPerMove = 64;
  Listing listing_;
  uint64_t batches_ = 0;   // Plan calls
  uint64_t receives_ = 0;  // Receive calls
  size_t credit_ = 0;      // names that listings may read beyond one a batch
};

}  // namespace fennrow::maildir
