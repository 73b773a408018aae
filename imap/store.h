#pragma once
// An IMAP account as the host object model of host/host.h, mail side, the
// way maildir/store.h gives a Maildir store: the command-line tool runs the
// same scan over it.
//
// Folders
//   The Inbox (GetDefaultFolder(olFolderInbox)) is the mailbox the store is
//   opened on. The subfolders of a mailbox P are the mailboxes named
//   P<delimiter>X (X without a delimiter), with the server's hierarchy
//   delimiter, and nothing beside P: not INBOX-old for INBOX. Opened on
//   the whole account (an empty mailbox in the address), the Inbox is INBOX
//   and its subfolders are also the other top-level mailboxes, so that the
//   tree is the account's. Folders lists them in byte order of their names.
//   A mailbox the server lists as \Noselect or \NonExistent, or only
//   through its children, is a folder without items. Never listed as
//   anyone's subfolder: the trash, the views of other mailboxes' messages
//   (\All, \Flagged), the \Junk mailbox, and mailboxes outside the personal
//   namespaces (NAMESPACE); each of them but the trash is scanned when the
//   address names it.
//
// The trash (GetDefaultFolder(olFolderDeletedItems)): StoreOptions::trash,
//   or else the mailbox with the \Trash special use, or else "Trash". It is
//   created when missing (never in a dry run) and never scanned.
//
// Items
//   GetItems selects the mailbox (EXAMINE in a dry run, SELECT otherwise)
//   and reads it with UID FETCH first:last (UID INTERNALDATE RFC822.SIZE
//   BODY.PEEK[HEADER.FIELDS (DATE SUBJECT FROM)]) in UID ranges of about
//   StoreOptions::rangeSize messages, up to the UIDNEXT of the selection,
//   so that a server's limit on a command's size or time costs one range:
//   BODY.PEEK marks nothing \Seen. Every message is a mail item (the
//   server holds messages only); the collection keeps what was read, not
//   the messages. A connection lost while reading (no batch is on its way
//   then) is made again, up to StoreOptions::reconnects times in a run;
//   the mailbox is selected again, must keep its UIDVALIDITY, and reading
//   goes on from the range it was in.
//
// Properties: SentOn, Subject and SenderName exactly as the Maildir store
//   reads them (headers/); ReceivedTime is the INTERNALDATE in whole
//   seconds, as a serial date in UTC.
//
// Message-IDs and bodies (host/contents.h), for the matching by
//   Message-ID: with StoreOptions::messageIds the header fetch asks for
//   HEADER.FIELDS (DATE SUBJECT FROM MESSAGE-ID), and the header layer
//   reads the Message-ID as it does in a file; the fingerprint a batch
//   journals stays that of the other three fields, as undo reads them.
//   ReadBodies fetches BODY.PEEK[TEXT] of exactly the messages asked for,
//   which marks nothing \Seen, in UID sets of the mailbox of up to
//   kTextsPerFetch messages or about kTextBytesPerFetch bytes (by their
//   RFC822.SIZE), selecting the mailbox again, with the same UIDVALIDITY,
//   when another is selected. A message whose text the server does not
//   send, sends twice or sends longer than the message's RFC822.SIZE has
//   no body that was read: it agrees with none.
//
// Items.Sort accepts only "[SentOn],[ReceivedTime],[Subject]"; ties go by
//   UID, so the copy that stays is the oldest on the server.
//
// MailItem.Move accepts only the trash. The message leaves its collection
//   at once (the positions below it stay put) and joins the folder's batch.
//   A batch goes to the server when it is full, when the scan turns to
//   another folder, and at Finish(): UID MOVE when the server offers MOVE,
//   else UID COPY, UID STORE +FLAGS.SILENT (\Deleted) and UID EXPUNGE of
//   exactly those UIDs (UIDPLUS); never a plain EXPUNGE, which would also
//   remove the messages the user marked deleted. A server with neither is
//   refused by OpenStore unless in a dry run. A batch that fails is thrown
//   by the call that sent it. The store never sends CLOSE either (it
//   expunges too): it leaves a mailbox by selecting the next one, which
//   expunges nothing.
//
// A connection lost otherwise, or for good, makes every later call throw;
// Lost() tells. The
// observer has heard of every batch before its command went out, so the
// journal stays consistent and undo can decide from the server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/contents.h"
#include "host/host.h"
#include "imap/session.h"
#include "util/error.h"

namespace fennrow::imap {

// One message of a batch, with what identifies it on the server besides
// its UID.
struct BatchMessage {
  uint32_t uid = 0;
  uint32_t size = 0;
  int64_t internalDate = 0;
  uint64_t fingerprint = 0;  // of the fetched header fields
};

struct MoveBatch {
  std::string mailbox;
  uint32_t uidValidity = 0;
  std::string trash;
  uint32_t trashUidValidity = 0;
  // The trash's UIDNEXT before the batch: the messages it receives have
  // UIDs from there on.
  uint32_t trashUidNext = 0;
  std::vector<BatchMessage> messages;
  std::vector<uint32_t> Uids() const;
};

// Told of every batch, so that the command-line tool can journal it.
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  // Before any command of the batch is sent. A RuntimeError thrown here
  // abandons the batch: nothing is sent, and the call that sent it throws.
  virtual void BeforeMoves(const MoveBatch& batch) = 0;
  // The fallback's UID COPY has put copies into the trash; the originals
  // are still in place until AfterMoves.
  virtual void Copied(const MoveBatch& batch, const CopyResult& copies) = 0;
  // The batch is done (`result` non-null: the messages are in the trash
  // and no longer in their mailbox), or the server refused it and nothing
  // moved (`failure` non-null; copies named by Copied may remain in the
  // trash). Not called when the connection was lost: then nobody knows.
  virtual void AfterMoves(const MoveBatch& batch, const CopyResult* result, const RuntimeError* failure) = 0;
};

struct StoreOptions {
  ConnectOptions connection;
  // The trash mailbox; empty: found as store.h describes.
  std::string trash;
  // Everything is read and decided, and the batches are told to the
  // observer as done, but no command changes the account.
  bool dryRun = false;
  std::shared_ptr<MoveObserver> observer;
  // Messages per batch.
  size_t batchSize = 1000;
  // About how many messages one UID FETCH of headers asks for.
  uint32_t rangeSize = 5000;
  // Each message's Message-ID is fetched with its header, for MessageId;
  // else MessageId gives none.
  bool messageIds = false;
  // How many times in a run a connection lost while reading (selecting a
  // mailbox or fetching its headers, with no batch on its way) is made
  // again, to go on from the range it was in.
  int reconnects = 3;
  // Called once when the connection is found lost for good.
  std::function<void()> onConnectionLost;
  // Called after each reconnect, with a line that names the lost
  // connection, what it was doing and where reading goes on.
  std::function<void(const std::string&)> onReconnected;
};

// How many message texts one UID FETCH asks for at most, and about how many
// bytes of them.
inline constexpr size_t kTextsPerFetch = 500;
inline constexpr uint64_t kTextBytesPerFetch = 16u << 20;

class Store : public host::Application, public host::MessageContents {
 public:
  virtual const std::string& Address() const = 0;
  virtual const std::string& InboxName() const = 0;
  virtual const std::string& TrashName() const = 0;
  virtual bool TrashCreated() const = 0;
  // "UID MOVE" or "UID COPY + UID STORE + UID EXPUNGE".
  virtual std::string MoveMethod() const = 0;
  // Sends the batch still pending. Throws RuntimeError like a move.
  virtual void Finish() = 0;
  virtual bool Lost() const = 0;
};

// Connects, logs in, lists the mailboxes and finds (and, unless dry run,
// creates) the trash. Throws RuntimeError naming the server and the reason.
std::shared_ptr<Store> OpenStore(const StoreOptions& options);

// The fingerprint of a message's fetched header fields: those of Date:,
// Subject: and From:, any Message-ID: field in `header` left out.
uint64_t Fingerprint(std::string_view header);

// The mailbox that `folder` of an IMAP store is, as the server spells it
// ("Archive/2019"); nullopt for a folder of another store.
std::optional<std::string> MailboxName(const host::MAPIFolder& folder);

}  // namespace fennrow::imap
