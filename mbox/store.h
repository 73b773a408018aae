#pragma once
// An mbox store as the host object model of host/host.h, mail side: one
// mbox file, or a folder of them as Thunderbird keeps its local folders.
//
// Folders
//   Opened on a regular file, the Inbox is that mbox; its subfolders are
//   the mboxes in NAME.sbd/ beside it, theirs in their own .sbd/, and so
//   on. Opened on a directory (a folder tree: Thunderbird's "Local
//   Folders", say), the Inbox is the directory, which holds no mail of its
//   own, and its subfolders are the mboxes in it. In a directory, a
//   regular file is an mbox when it is empty or starts with "From ", its
//   name does not start with '.', and it is none of the files a mail
//   client keeps beside its mboxes (.msf indexes, .dat, .html, .json,
//   .lock, .sqlite and the like, and the originals a rewrite keeps under
//   NAME.fennrow-DATE). A NAME.sbd/ without its NAME is a folder with no
//   items. Folders are listed in byte order of their names; symbolic
//   links are not followed, and the trash is never listed.
//
// The trash (GetDefaultFolder(olFolderDeletedItems)): StoreOptions::trash,
//   or else the mbox "Trash" of the tree (opened on a directory) or beside
//   the file.
//
// Items are the messages of the mbox, in the order of the file, as
//   mbox/reader.h reads them; one that Thunderbird marked deleted, or
//   whose header cannot be read, is an item of another class (AsMailItem
//   gives nullptr): the scan never compares or moves it.
//
// Properties (MailItem): SentOn, Subject and SenderName as the Maildir
//   store reads them (headers/); ReceivedTime the date of the message's
//   "From " line.
//
// Items.Sort accepts only "[SentOn],[ReceivedTime],[Subject]"; ties go by
//   the offset in the file.
//
// MailItem.Move accepts only the trash as destination. In a dry run the
//   item leaves its collection, is told to the observer, and nothing is
//   written.
//
// A real run takes, before it reads an mbox, the locks mail clients
//   honour (mbox/lock.h) and holds them until the file is rewritten; it
//   refuses (store::kStoreBusy) while Thunderbird holds the profile the
//   store or the trash lies in. The moves of a folder are collected and
//   the file is rewritten once, when the scan turns to another folder or
//   at Finish(), step by step, each on the disk before the next:
//     1. the kept messages, byte for byte, into .NAME.fennrow-new beside
//        it (created with O_EXCL), fsync'd;
//     2. the original linked to NAME.fennrow-DATE, its second name until
//        the run ends well (RemoveBackups);
//     3. the observer's BeforeRewrite: the journal's records;
//     4. the moved messages appended to the trash (locked too; created
//        when missing), a line feed first where the mbox before it ends
//        without one, fsync'd;
//     5. the size and time of the original checked again, by descriptor
//        and by path: changed by a writer that ignores the locks, nothing
//        is replaced, the trash is cut back and the rewrite fails;
//     6. the new file renamed over the original, the folder fsync'd: the
//        name never goes missing;
//     7. AfterRewrite, then Thunderbird's NAME.msf removed, so that it
//        rebuilds its index.
//   A rewrite that fails leaves the original and the trash as they were
//   and is told to the observer (RewriteFailed); the scan goes on.
//
// Errors: RuntimeError with the numbers of store/errors.h, the description
// naming the file.

#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/contents.h"
#include "host/host.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

// One rewrite of an mbox: the messages it moves to the trash, what the
// file was, and what it becomes. Digests are SHA-256 in lowercase hex.
struct MovedMessage {
  uint64_t offset = 0;  // of its "From " line, in the original
  uint64_t length = 0;
  std::string digest;
  uint64_t trashOffset = 0;  // where it starts in the trash
};

struct Rewrite {
  std::string file;  // absolute
  uint64_t size = 0;
  struct timespec mtime {};
  std::string digest;
  uint64_t newSize = 0;  // the kept messages, byte for byte
  std::string newDigest;
  std::string backup;      // the original's second name until the run ends
  uint64_t trashSize = 0;  // of the trash before the moved messages
  std::vector<MovedMessage> moved;  // in the order of the file
};

// Told of each message that moves (or, in a dry run, would move), and of
// each rewrite, so that the command-line tool can journal it.
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  // `file` absolute, `offset` that of the message's "From " line. In a
  // real run, once the rewrite that moved it is in place.
  virtual void Moved(const std::string& file, uint64_t offset) = 0;
  // The new file is on the disk, nothing else has changed yet. A
  // RuntimeError thrown here abandons the rewrite.
  virtual void BeforeRewrite(const Rewrite&) {}
  // The new file has taken the original's place (`done`), or nothing was
  // replaced and the trash is as it was before (not `done`).
  virtual void AfterRewrite(const Rewrite&, bool /*done*/) {}
  // The mbox `file` was not rewritten: its moves did not happen (told
  // by no Moved). Or, after Moved, it was, but the folder's sync failed.
  virtual void RewriteFailed(const std::string& /*file*/, const RuntimeError& /*failure*/) {}
};

struct StoreOptions {
  // An mbox file or a folder tree of them; relative or absolute.
  std::string path;
  // The trash mbox; empty: found as store.h says.
  std::string trash;
  bool dryRun = false;
  std::shared_ptr<MoveObserver> observer;  // may be null
  std::shared_ptr<SystemCalls> systemCalls;  // null: the real ones
  // Each mail's Message-ID is read with its header, for MessageId.
  bool messageIds = false;
};

class Store : public host::Application, public host::MessageContents {
 public:
  // Absolute: the file or the tree's directory.
  virtual const std::string& InboxPath() const = 0;
  virtual const std::string& TrashPath() const = 0;
  // Opened on a directory: the Inbox holds no mail, only its subfolders.
  virtual bool IsTree() const = 0;
  // Rewrites the mboxes whose moves are still pending (as turning to
  // another folder does). A rewrite that fails is told to the observer.
  virtual void Finish() = 0;
  // The originals the run's rewrites keep under a second name, and their
  // removal, once the run has ended well.
  virtual const std::vector<std::string>& Backups() const = 0;
  virtual void RemoveBackups() = 0;
};

// Whether `path` is a folder tree of mboxes: a directory that holds an
// mbox (as store.h defines it) or a NAME.sbd/ directory.
bool IsFolderTree(const std::string& path);

// Opens the store on `options.path`. Throws RuntimeError naming the path
// when it is missing, neither a regular file nor a directory, or the file
// is not an mbox; store::kStoreBusy in a real run while Thunderbird holds
// the profile.
std::shared_ptr<Store> OpenStore(const StoreOptions& options);

// The absolute path of a folder of an mbox store (the mbox, or the
// tree's directory); nullopt for an object of another host.
std::optional<std::string> FolderPath(const host::MAPIFolder& folder);

// Where a mail item of an mbox store is: its file and the offset of its
// "From " line. nullopt for an object of another host.
struct MessagePlace {
  std::string file;
  uint64_t offset = 0;
};
std::optional<MessagePlace> MessagePlaceOf(const host::MailItem& mail);

}  // namespace fennrow::mbox
