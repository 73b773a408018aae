#pragma once
// A Maildir store as the host object model of host/host.h, mail side:
// Application.GetNamespace, NameSpace.GetDefaultFolder, MAPIFolder.GetItems
// and GetFolders, Folders, Items, Item and MailItem. The command-line tool
// runs the scan engine over it exactly as the add-in runs it over Outlook.
//
// Folders
//   The Inbox (GetDefaultFolder(olFolderInbox)) is the maildir the store is
//   opened on: a directory with cur/ and new/ (tmp/ is not needed to read).
//   Its subfolders are
//   - its Maildir++ children: in a store root R, the folder X is R/.X and
//     its child Y is R/.X.Y. The Inbox of a Maildir++ store is R itself;
//     opened on R/.X, the Inbox is X and its children are R/.X.Y. A folder
//     that exists only through its children (R/.X.Y without R/.X) is listed
//     with no items of its own;
//   - its nested maildirs: directories inside it (not cur, new, tmp, no
//     dot name) that are maildirs themselves.
//   Folders lists both kinds together in byte order of their names, a
//   Maildir++ child before a nested one of the same name, so that every
//   run walks the tree in the same order. Symbolic links are not followed
//   (no loops, no other file systems), and the trash is never listed.
//
// Links
//   No symbolic link inside the store is followed, since anyone who can
//   write in the store can put one there: each folder, the trash too, is
//   opened from the part of its path that it shares with the Inbox's
//   resolved path, one component at a time with O_NOFOLLOW after that, its
//   cur/ and new/ as well, and what is listed, read and moved is named
//   within those descriptors. A folder whose cur/ or new/ is a link throws
//   from GetItems (from OpenStore, for the Inbox) naming it.
//
// The trash (GetDefaultFolder(olFolderDeletedItems)), where Move puts
//   duplicates: StoreOptions::trash, or else the first of
//   1. R/.Trash when the Inbox is the Maildir++ folder R/.X;
//   2. Inbox/.Trash when it exists or the Inbox has Maildir++ children;
//   3. Inbox/Trash when that is a maildir (a nested store rooted at the
//      Inbox);
//   4. Trash beside the Inbox when that is a maildir, or when the Inbox's
//      parent is a maildir itself (the Inbox is a nested folder);
//   5. Inbox/.Trash.
//   A trash that does not exist is created with cur/, new/ and tmp/ (and,
//   as a Maildir++ folder, its "maildirfolder" file); an existing empty
//   directory gets them too. It must be on the Inbox's file system, and
//   neither it nor its cur/, new/ or tmp/ may be a symbolic link.
//
// Items
//   Every regular file in cur/ and new/ whose name does not start with '.'
//   is an item; tmp/, dot files, links, directories and other special files
//   are left alone. An item is a mail item when its first line (after an
//   mbox "From " line) is a header field and its header block holds no NUL
//   byte; any other file (binary data, an empty file, a text without
//   header) is an item of another class: AsMailItem gives nullptr, so the
//   scan never compares or moves it. Only the header block is read (up to
//   the first empty line, at most 256 KiB). GetItems reads the files of the
//   folder in parallel, while it lists them, and keeps what it read, not the
//   files: a collection does not see files that arrive later, and one that
//   leaves the folder after GetItems is found missing only by Move. Until
//   Sort, the items are in the order of the directory listings, cur/ first.
//   A file that cannot be read is an item whose properties, and the Sort of
//   its collection, throw an error that names the file; nothing is lost.
//   A file that is gone by the time it is read is no item.
//
// Properties (MailItem)
//   SentOn: the Date: field (RFC 5322 and its obsolete forms), as a serial
//     date of the instant in UTC; ReceivedTime when there is no readable
//     Date:.
//   ReceivedTime: the file's modification time in whole seconds (what
//     IMAP servers show as the received date of a maildir message), as a
//     serial date in UTC.
//   Subject: the first Subject: unfolded, encoded-words decoded, raw 8-bit
//     text read as UTF-8 when it is valid UTF-8 and as Shift_JIS (code page
//     932) otherwise, leading white space removed, nothing else changed.
//   SenderName: the decoded display name of the first mailbox of the first
//     From:, or its address when it has none; empty without a From:.
//
// Items.Sort accepts only "[SentOn],[ReceivedTime],[Subject]" (the order of
//   the scan; Subject by UTF-16 code units); ties go by the file name's
//   unique part (before ':'), then the whole name, in byte order, so that
//   the copy that stays is the same on every run. Descending reverses the
//   properties, not the tie order.
//
// MailItem.Move accepts only the trash as destination. The file goes into
//   the trash's cur/ or new/, the one it is in, under its own name, or
//   under a fresh one (see names.h) when a file with the same unique part
//   is in either; it is renamed atomically and never replaces a file
//   (renameat2 RENAME_NOREPLACE; link + unlink where the file system lacks
//   it). The item then leaves its collection: the items after it move up
//   one place, those before it keep theirs, like Outlook's live
//   collections. A failed move leaves the file where it was and throws.
//   A file that another mail client renamed meanwhile (new/X to
//   cur/X:2,S, a changed flag) is found by its unique name in the
//   folder's cur/ or new/ and moved under the name it has now; one that
//   is in neither has left the folder, and nothing moves. Where the move
//   was planned (Store::PlanMoves), that happens once the other moves of
//   its batch are made, for all the files of the batch that were not under
//   their names, in one listing of the folder: Move returns with the item
//   still in the collection, and it leaves it then, during the move of the
//   batch's last item (to a walk from the last position to the first, as
//   the scan's, the positions still to come are the same). A file renamed
//   again after that listing has left the folder for this run. Files that
//   arrive in the folder during the run are never moved: the collection
//   does not hold them.
//
// Errors: the store throws fennrow::RuntimeError only, with the numbers of
// maildir/errors.h and a description naming the file or folder.
//
// Threads: as host/host.h says, all calls come from one thread; the store
// uses threads of its own only inside GetItems, Sort and the planning of
// moves (PlanMoves, Move), and none outlives the call.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/contents.h"
#include "host/host.h"
#include "maildir/filesystem.h"
#include "util/error.h"

namespace fennrow::maildir {

// A move decided before it is made (Store::PlanMoves).
struct PlannedMove {
  std::string source;  // absolute
  std::string target;  // absolute, the name reserved in the trash
  struct stat status {};  // lstat of `source` as it was planned
};

// Told of every move before and after it happens, so that the command-line
// tool can journal it and undo a run. Paths are absolute.
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  // The moves of one batch (Store::PlanMoves), before any of them is made,
  // in the order they will come. Each will be announced again by
  // BeforeMove with the same source and target when it is made, unless the
  // scan stops first; one whose name was taken meanwhile comes with
  // another target. The moves of a batch whose files other programs
  // renamed meanwhile come after the batch's other moves, from where the
  // files are now, as a batch of their own with a MovesPlanned of its own.
  // A RuntimeError thrown here abandons all of them: PlanMoves throws it
  // (or the Move that made the batch's last move).
  virtual void MovesPlanned(const std::vector<PlannedMove>& moves) { (void)moves; }
  // Before the file is touched: `source` is where it is, `target` exactly
  // where it will be, `status` the lstat of `source` just taken. A
  // RuntimeError thrown here abandons the move: nothing is moved, and Move
  // throws that error (a journal that cannot be written, a limit on the
  // number of moves). A record written with write(2) before returning
  // survives the process being killed; only a crash of the machine needs
  // fsync.
  virtual void BeforeMove(const std::string& source, const std::string& target, const struct stat& status) = 0;
  // Once after each BeforeMove. `failure` is nullptr when the file is now
  // at `target` and no longer at `source`; otherwise it is not at
  // `target`, and at `source` unless the failure is ENOENT. What follows
  // a failure:
  //   - EEXIST (another program took the name in the meantime): a new
  //     BeforeMove with a fresh target;
  //   - ENOENT, the file gone from `source` (another mail client renamed
  //     it, to mark it read or change its flags, or expunged it): a new
  //     BeforeMove for the file with the same unique name in the folder's
  //     cur/ or new/ (for a planned move, with the batch of renamed files
  //     after the others of its batch), or nothing when there is none: the
  //     message has left the folder by other means, and Move returns
  //     normally;
  //   - anything else: Move throws it.
  // Should not throw; if it does after a move that succeeded, the item has
  // moved and Move throws that error.
  //
  // A process killed between the two calls leaves the file at `source` or
  // at `target`; on a file system without RENAME_NOREPLACE it may be at
  // both, as two hard links to the same file (same device and inode).
  virtual void AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) = 0;
  // Once a batch whose files other programs renamed meanwhile is through,
  // with the batch of renamed files that followed it: each planned move of
  // either that has not been announced by BeforeMove by now will never be,
  // its file having left the folder.
  virtual void PlannedMovesEnded() {}
};

struct StoreOptions {
  // The maildir to scan, the Inbox; relative to the working directory or
  // absolute. It may be a symbolic link or lie below one (~/Maildir leading
  // to the real folder): the path is resolved once, when the store is
  // opened, and the store works on the folder it leads to.
  std::string inbox;
  // The trash, resolved in the same way; empty: found as store.h describes.
  std::string trash;
  // Moves are decided, named and told to the observer as usual, but no
  // file is touched and the trash is not created.
  bool dryRun = false;
  // May be null.
  std::shared_ptr<MoveObserver> observer;
  // The system calls; null: the real ones.
  std::shared_ptr<SystemCalls> systemCalls;
  // Threads that read a folder's files; 0: one per processor, four once a
  // file is not in the page cache (ReadMessages).
  unsigned readThreads = 0;
  // Each mail's Message-ID is read with its header, for MessageId; else
  // MessageId gives none.
  bool messageIds = false;
};

// The store's application object, with what the command-line tool needs
// to know of it besides the host object model. As host::MessageContents it
// gives the Message-IDs read with the headers (StoreOptions::messageIds)
// and reads bodies, each in a file's whole and on several threads; a file
// that is gone, no regular file or another file by now has a body that
// was not read.
class Store : public host::Application, public host::MessageContents {
 public:
  // Absolute, resolved (no symbolic link in them), without a trailing '/'.
  virtual const std::string& InboxPath() const = 0;
  virtual const std::string& TrashPath() const = 0;
  // The moves into the trash of the items at `positions` of `items`, a
  // collection of this store that no move has changed since it was
  // sorted, in the order they will be made: names them in the trash and
  // tells the observer of them in batches (MovesPlanned), the first one
  // now and each further one before the first of its moves, so that their
  // records can reach the disk together. Move then takes these names where
  // it can. Items that are no mail, or whose files are gone meanwhile, are
  // left out. Throws what the observer throws (and so may Move, when it
  // announces a batch), and RuntimeError for a collection of another store.
  virtual void PlanMoves(host::Items& items, const std::vector<int32_t>& positions) = 0;
};

// Opens the store whose Inbox is `options.inbox`, takes the store's lock
// (store_lock.h; shared in a dry run) for as long as any of its objects
// lives, and checks (and, unless dry run, creates) its trash. Throws
// RuntimeError kStoreBusy, before reading or writing anything, while
// another run holds the store. Throws RuntimeError with a description that
// names the path when the Inbox is missing or no maildir or has a link as
// its cur/ or new/, or the trash is no directory, a link or has one as its
// cur/, new/ or tmp/, is not empty without being a maildir, is the Inbox
// itself, lies on another file system or cannot be created.
//
// Example:
//   StoreOptions options;
//   options.inbox = "/home/me/Maildir";
//   std::shared_ptr<Store> store = OpenStore(options);
//   dedup::RDMail(store, comparison, context);
std::shared_ptr<Store> OpenStore(const StoreOptions& options);

// Where a folder or a mail item of a Maildir store is: the folder's
// absolute path, or the absolute path the message file had when its
// collection was read (a moved message is no longer there). nullopt for an
// object of another host.
std::optional<std::string> FolderPath(const host::MAPIFolder& folder);
std::optional<std::string> MessagePath(const host::MailItem& mail);

}  // namespace fennrow::maildir
