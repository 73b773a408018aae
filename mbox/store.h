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
// Errors: RuntimeError with the numbers of store/errors.h, the description
// naming the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/contents.h"
#include "host/host.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

// Told of each message that moves (or, in a dry run, would move).
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  // `file` absolute, `offset` that of the message's "From " line.
  virtual void Moved(const std::string& file, uint64_t offset) = 0;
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
};

// Whether `path` is a folder tree of mboxes: a directory that holds an
// mbox (as store.h defines it) or a NAME.sbd/ directory.
bool IsFolderTree(const std::string& path);

// Opens the store on `options.path`. A real run (not dryRun) is refused:
// an mbox is only read so far. Throws RuntimeError naming the path when
// it is missing, neither a regular file nor a directory, or the file is
// not an mbox.
std::shared_ptr<Store> OpenStore(const StoreOptions& options);

// The absolute path of a folder of an mbox store (the mbox, or the
// tree's directory); nullopt for an object of another host.
std::optional<std::string> FolderPath(const host::MAPIFolder& folder);

// Where a mail item of an mbox store is: its file, the offset of its
// "From " line and its length up to the next one (or the end of the file
// as it was read). nullopt for an object of another host.
struct MessagePlace {
  std::string file;
  uint64_t offset = 0;
  uint64_t length = 0;
};
std::optional<MessagePlace> MessagePlaceOf(const host::MailItem& mail);

}  // namespace fennrow::mbox
