#include "maildir/store.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "host/inbox_and_trash.h"
#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/layout.h"
#include "maildir/messages.h"
#include "maildir/parallel.h"
#include "platform/posix/utf8.h"
#include "maildir/store_lock.h"
#include "maildir/time_sort.h"
#include "maildir/trash.h"
#include "store/folder_list.h"
#include "store/positions.h"
#include "store/serial_date.h"
#include "util/ascii.h"

namespace fennrow::maildir {

using platform::posix::Utf8ToUtf16;
using store::Positions;
using store::SerialDateFromUnix;
namespace {

constexpr std::u16string_view kSortOrder = u"[SentOn],[ReceivedTime],[Subject]";
constexpr uint32_t kNoSlot = std::numeric_limits<uint32_t>::max();
// How many items ahead of the scan their records, then their texts (or
// names), are fetched into the processor's cache (Collection::Item, and
// the planning of moves).
constexpr uint32_t kPrefetchRecords = 16;
constexpr uint32_t kPrefetchTexts = 8;
// Items whose properties a thread views at least when the scan reads a
// whole collection: a thread costs about as much to start as viewing a few
// hundred items.
constexpr size_t kViewsPerThread = 4096;
// Bodies a thread reads at least: each is a whole file.
constexpr size_t kBodiesPerThread = 64;

std::u16string Number(int64_t n) { return Utf8ToUtf16(std::to_string(n)); }


// What every object of one store shares.
struct StoreState {
  StoreState(std::shared_ptr<SystemCalls> systemCalls, const StoreOptions& options, std::string inbox,
             Layout folders, std::string trashPath, FileDescriptor trashFolder, std::unique_ptr<StoreLock> held)
      : calls(std::move(systemCalls)),
        lock(std::move(held)),
        readThreads(options.readThreads),
        messageIds(options.messageIds),
        inboxPath(std::move(inbox)),
        layout(std::move(folders)),
        trash(calls, std::move(trashPath), std::move(trashFolder), options.dryRun, options.observer) {}

  std::shared_ptr<SystemCalls> calls;
  std::unique_ptr<StoreLock> lock;  // held while any object of the store lives
  unsigned readThreads;
  bool messageIds;
  std::string inboxPath;  // resolved: the store's folders are opened without following a link below it
  Layout layout;
  Trash trash;
};

class Folder : public host::MAPIFolder {
 public:
  Folder(std::shared_ptr<StoreState> state, FolderInfo info) : state_(std::move(state)), info_(std::move(info)) {}

  std::shared_ptr<host::Items> GetItems() override;
  std::shared_ptr<host::Folders> GetFolders() override;

  const FolderInfo& Info() const { return info_; }
  bool IsTrashOf(const StoreState* state) const { return info_.isTrash && state_.get() == state; }

 private:
  std::shared_ptr<StoreState> state_;
  FolderInfo info_;
};

using FolderList = store::FolderList<Folder, StoreState, FolderInfo>;

class Collection : public host::Items, public std::enable_shared_from_this<Collection> {
 public:
  Collection(std::shared_ptr<StoreState> state, FolderInfo folder, MailDirectories directories, MessageList list)
      : state_(std::move(state)),
        folder_(std::move(folder)),
        directories_(std::move(directories)),
        list_(std::move(list)) {
    if (list_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw errors::Overflow();
    }
    slotOf_.assign(list_.size(), kNoSlot);
    for (uint32_t m = 0; m < list_.size(); ++m) {
      if (list_[m].kind != Message::Kind::Gone) order_.push_back(m);
    }
    Renumber();
  }

  void Sort(const std::u16string& property, bool descending) override {
    if (property != kSortOrder) {
      throw RuntimeError(kInvalidArgument, u"the Maildir store sorts only by \"" + std::u16string(kSortOrder) +
                                               u"\", not by \"" + property + u"\"");
    }
    const MessageList& messages = list_;
    // The times go into a compact array: sorting touches the records
    // themselves only for equal times.
    std::vector<TimeKey> keys;
    keys.reserve(positions_.Count());
    // Without every item's properties there is no order; the unreadable
    // file that comes first by name is the one reported.
    const RuntimeError* failure = nullptr;
    uint32_t failed = 0;
    for (uint32_t m = 0; m < messages.size(); ++m) {
      if (slotOf_[m] == kNoSlot) continue;
      keys.push_back({messages[m].sent, messages[m].received, m});
      if (const RuntimeError* f = FailureOf(m); f && (!failure || NameOrder(messages[m], messages[failed]))) {
        failure = f;
        failed = m;
      }
    }
    if (failure) throw *failure;
    SortByTimes(keys, descending, [&](const TimeKey& a, const TimeKey& b) {
      const Message x = messages[a.index];
      const Message y = messages[b.index];
      if (const int c = x.subject.compare(y.subject); c != 0) return descending ? c > 0 : c < 0;
      return NameOrder(x, y);
    });
    order_.clear();
    for (const TimeKey& key : keys) order_.push_back(key.index);
    Renumber();
  }

  int32_t Count() override { return static_cast<int32_t>(positions_.Count()); }

  std::shared_ptr<host::Item> Item(int32_t index) override;
  // Every message's properties are in the message list already.
  bool KeepsProperties() override { return true; }
  host::PropertyView ViewProperties(int32_t index, host::MailProperties& out) override {
    return View(MessageAt(index), out);
  }
  // The views only read: the positions are shared out among threads, each
  // part read from its last position down, so that its first failure is
  // the one the scan would meet first there.
  bool ViewAllProperties(int32_t count, const PropertyVisitor& view) override {
    if (count < 1) return true;
    SlotAt(count);  // throws when out of range
    const auto n = static_cast<size_t>(count);
    const size_t parts = std::min<size_t>(UsableProcessors(), n / kViewsPerThread + 1);
    std::vector<std::exception_ptr> failures(parts);
    RunTogether(parts, [&](size_t part) {
      const auto low = static_cast<int32_t>(n * part / parts), high = static_cast<int32_t>(n * (part + 1) / parts);
      host::MailProperties properties;
      try {
        for (int32_t i = high; i > low; --i) {
          const uint32_t slot = SlotAt(i);
          // The records of the items a few places on, and the texts of
          // those nearer, are fetched meanwhile, where the positions below
          // are the slots below.
          if (slot < positions_.FirstGap()) {
            if (i - low > static_cast<int32_t>(kPrefetchRecords)) {
              __builtin_prefetch(list_.RecordAddress(order_[slot - kPrefetchRecords]));
            }
            if (i - low > static_cast<int32_t>(kPrefetchTexts)) {
              __builtin_prefetch(list_.TextsAddress(order_[slot - kPrefetchTexts]));
            }
          }
          view(i, View(order_[slot], properties), properties);
        }
      } catch (...) {
        failures[part] = std::current_exception();
      }
    });
    for (size_t part = parts; part-- > 0;) {
      if (failures[part]) std::rethrow_exception(failures[part]);
    }
    return true;
  }

  // The view of the message `m`; safe on several threads at once.
  host::PropertyView View(uint32_t m, host::MailProperties& out) const {
    const Message message = list_[m];
    if (message.kind == Message::Kind::Other) return host::PropertyView::NoMailItem;
    if (const RuntimeError* failure = FailureOf(m)) throw *failure;
    out.sentOn = SerialDateFromUnix(message.sent);
    out.receivedTime = SerialDateFromUnix(message.received);
    out.subject = message.subject;
    out.senderName = message.senderName;
    return host::PropertyView::MailItem;
  }

  // The message `m`, throwing its read failure when it has one.
  Message Readable(uint32_t m) const {
    if (const RuntimeError* failure = FailureOf(m)) throw *failure;
    return list_[m];
  }
  Message Get(uint32_t m) const { return list_[m]; }
  std::string PathOf(uint32_t m) const {
    const Message message = list_[m];
    return MessageFilePath(folder_.path, message.inNew, message.name);
  }

  bool Of(const StoreState* state) const { return state_.get() == state; }

  std::string_view MessageIdAt(int32_t index) {
    const uint32_t m = MessageAt(index);
    if (list_[m].kind == Message::Kind::Other) throw errors::TypeMismatch();
    Readable(m);
    return list_.MessageId(m);
  }

  // The bodies are read on several threads, each its share of the files.
  std::vector<host::BodyPrint> ReadBodies(const std::vector<int32_t>& indexes) {
    std::vector<uint32_t> messages;
    for (const int32_t index : indexes) {
      messages.push_back(MessageAt(index));
      if (list_[messages.back()].kind != Message::Kind::Mail) throw errors::TypeMismatch();
    }
    std::vector<host::BodyPrint> prints(messages.size());
    const size_t parts = std::min<size_t>(UsableProcessors(), messages.size() / kBodiesPerThread + 1);
    std::vector<std::exception_ptr> failures(parts);
    RunTogether(parts, [&](size_t part) {
      try {
        for (size_t k = messages.size() * part / parts; k < messages.size() * (part + 1) / parts; ++k) {
          const Message message = list_[messages[k]];
          const std::optional<headers::BodyPrint> body =
              ReadBody(*state_->calls, directories_.Of(message.inNew), std::string(message.name), PathOf(messages[k]),
                       message.inode);
          if (!body) continue;
          prints[k].read = true;
          prints[k].size = body->size;
          prints[k].digest = body->digest;
        }
      } catch (...) {
        failures[part] = std::current_exception();
      }
    });
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    return prints;
  }

  // Takes the moves of the mail items at `positions` as planned, and plans
  // the first batch of them now; the others are planned batch by batch as
  // the moves reach them, so that a folder of many duplicates holds the
  // names of one batch at a time.
  void Plan(const std::vector<int32_t>& positions) {
    ResolvePostponed();  // of an earlier plan
    toPlan_.clear();
    nextPlan_ = 0;
    if (folder_.isTrash) return;
    awaitingPlan_.assign(list_.size(), false);
    announced_.assign(list_.size(), false);
    for (const int32_t position : positions) {
      if (position < 1 || static_cast<uint32_t>(position) > positions_.Count()) {
        throw RuntimeError(kBadIndex, u"there is no item at position " + Number(position) + u" of the folder " +
                                          Quoted(folder_.path));
      }
      const uint32_t m = order_[positions_.Find(static_cast<uint32_t>(position))];
      if (list_[m].kind != Message::Kind::Mail || awaitingPlan_[m]) continue;
      toPlan_.push_back(m);
      awaitingPlan_[m] = true;
    }
    PlanNextBatch();
  }

  void Move(uint32_t m, const std::shared_ptr<host::MAPIFolder>& destination) {
    if (!destination) throw errors::ObjectNotSet();
    const auto* target = dynamic_cast<const Folder*>(destination.get());
    if (!target || !target->IsTrashOf(state_.get())) {
      throw RuntimeError(kInvalidArgument, u"the Maildir store moves messages only into its trash");
    }
    const Message message = list_[m];
    if (folder_.isTrash) throw StoreError(u"the message file " + Quoted(PathOf(m)) + u" is in the trash already");
    if (slotOf_[m] == kNoSlot) throw StoreError(u"the message file " + Quoted(PathOf(m)) + u" has been moved already");
    while (m < awaitingPlan_.size() && awaitingPlan_[m]) {
      ResolvePostponed();  // the batch before is through
      PlanNextBatch();
    }
    const std::string name(message.name);
    const auto left = [&] { Remove(m); };
    if (m >= announced_.size() || !announced_[m]) {
      // Planned with no others: the file is followed at once.
      state_->trash.Receive(directories_, name, message.inNew, message.inode, left);
      return;
    }
    if (!state_->trash.MoveFrom(directories_, name, message.inNew, message.inode, left)) postponed_.push_back(m);
    if (toPlan_[nextPlan_ - 1] == m) ResolvePostponed();
  }

 private:
  // The message at 1-based `index`; throws for a position out of range.
  uint32_t MessageAt(int32_t index);
  // Its slot; safe on several threads at once.
  uint32_t SlotAt(int32_t index) const;

  const RuntimeError* FailureOf(uint32_t m) const {
    if (list_[m].kind != Message::Kind::Unreadable) return nullptr;
    const auto& errors = list_.errors;
    const auto found = std::lower_bound(errors.begin(), errors.end(), m,
                                        [](const auto& entry, uint32_t index) { return entry.first < index; });
    return found != errors.end() && found->first == m ? &found->second : nullptr;
  }

  void PlanNextBatch() {
    const size_t end = std::min(toPlan_.size(), nextPlan_ + Trash::kBatch);
    std::vector<Trash::File>& files = planFiles_;  // its room kept from batch to batch
    files.clear();
    files.reserve(end - nextPlan_);
    for (; nextPlan_ < end; ++nextPlan_) {
      // The messages to move lie all over the list: their records, then
      // their names, are fetched a few moves ahead.
      if (nextPlan_ + kPrefetchRecords < end) __builtin_prefetch(list_.RecordAddress(toPlan_[nextPlan_ + kPrefetchRecords]));
      if (nextPlan_ + kPrefetchTexts < end) __builtin_prefetch(list_.NameAddress(toPlan_[nextPlan_ + kPrefetchTexts]));
      const uint32_t m = toPlan_[nextPlan_];
      awaitingPlan_[m] = false;
      announced_[m] = true;
      const Message message = list_[m];
      files.push_back({message.name, message.inNew, message.inode});
    }
    state_->trash.AnnouncePlanned(state_->trash.Plan(directories_, files));
  }

  // Moves the messages of the batch whose files were not under their names
  // when their moves came (another mail client renamed them, marking them
  // read, say): all of them looked up in one listing of the folder, then
  // announced together, so that their records reach the disk at once, and
  // moved. One that is in neither cur/ nor new/, or has moved on again
  // since, has left the folder, and nothing moves.
  void ResolvePostponed() {
    if (postponed_.empty()) return;
    std::vector<uint32_t> missing;
    missing.swap(postponed_);
    std::vector<Trash::File> were;
    were.reserve(missing.size());
    for (const uint32_t m : missing) {
      const Message message = list_[m];
      were.push_back({message.name, message.inNew, message.inode});
    }
    const std::vector<std::optional<Trash::Located>> now = state_->trash.Locate(directories_, were);
    std::vector<Trash::File> renamed;
    std::vector<uint32_t> moving;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (now[i]) {
        renamed.push_back({now[i]->name, now[i]->inNew, were[i].inode});
        moving.push_back(missing[i]);
      } else {
        Remove(missing[i]);
      }
    }
    state_->trash.AnnouncePlanned(state_->trash.Plan(directories_, renamed));
    for (size_t k = 0; k < moving.size(); ++k) {
      const uint32_t m = moving[k];
      const auto left = [&] { Remove(m); };
      if (!state_->trash.MoveFrom(directories_, std::string(renamed[k].name), renamed[k].inNew, renamed[k].inode,
                                  left)) {
        left();
      }
    }
    state_->trash.EndPlanned();
  }

  void Renumber() {
    std::fill(slotOf_.begin(), slotOf_.end(), kNoSlot);
    for (uint32_t slot = 0; slot < order_.size(); ++slot) slotOf_[order_[slot]] = slot;
    positions_.Reset(static_cast<uint32_t>(order_.size()));
  }

  void Remove(uint32_t m) {
    positions_.Remove(slotOf_[m]);
    slotOf_[m] = kNoSlot;
  }

  std::shared_ptr<StoreState> state_;
  FolderInfo folder_;
  // The folder's cur/ and new/ as they were read; the moves go from them.
  MailDirectories directories_;
  MessageList list_;
  std::vector<uint32_t> order_;   // slot -> message, in the current order
  std::vector<uint32_t> slotOf_;  // message -> slot; kNoSlot once it has left
  Positions positions_;
  // The planned moves in the order they come, the first not yet announced,
  // which messages are still to be announced and which have been, and
  // those of the batch whose files were not there when their moves came.
  std::vector<uint32_t> toPlan_;
  size_t nextPlan_ = 0;
  std::vector<bool> awaitingPlan_;
  std::vector<bool> announced_;
  std::vector<uint32_t> postponed_;
  std::vector<Trash::File> planFiles_;
  int32_t lastIndex_ = 0;  // the position MessageAt was last asked for
};

// One message of a collection, as Item and, unless it is no mail, MailItem.
class MessageItem : public host::Item, public host::MailItem, public std::enable_shared_from_this<MessageItem> {
 public:
  MessageItem(std::shared_ptr<Collection> items, uint32_t index) : items_(std::move(items)), index_(index) {}

  std::shared_ptr<host::MailItem> AsMailItem() override {
    if (items_->Get(index_).kind == Message::Kind::Other) return nullptr;
    return shared_from_this();
  }

  double SentOn() override { return SerialDateFromUnix(items_->Readable(index_).sent); }
  double ReceivedTime() override { return SerialDateFromUnix(items_->Readable(index_).received); }
  std::u16string Subject() override { return std::u16string(items_->Readable(index_).subject); }
  std::u16string SenderName() override { return std::u16string(items_->Readable(index_).senderName); }
  void Move(const std::shared_ptr<host::MAPIFolder>& destination) override { items_->Move(index_, destination); }

  std::string Path() const { return items_->PathOf(index_); }

 private:
  std::shared_ptr<Collection> items_;
  uint32_t index_;
};

std::shared_ptr<host::Item> Collection::Item(int32_t index) {
  return std::make_shared<MessageItem>(shared_from_this(), MessageAt(index));
}

uint32_t Collection::SlotAt(int32_t index) const {
  if (index < 1 || static_cast<uint32_t>(index) > positions_.Count()) {
    throw RuntimeError(kBadIndex, u"there is no item at position " + Number(index) + u" of the folder " +
                                      Quoted(folder_.path));
  }
  return positions_.Find(static_cast<uint32_t>(index));
}

uint32_t Collection::MessageAt(int32_t index) {
  const uint32_t slot = SlotAt(index);
  // Read one after another from the last position to the first (as the
  // scan's fallback and a listing do), the records of the items a few
  // places on, and the texts of those nearer, are fetched meanwhile, where
  // the positions below are the slots below. An item read out of that
  // order (a duplicate the walk comes to, one of two texts compared) would
  // only fetch what is not wanted.
  // (Here, in a function with effects of its own: the compiler drops a
  // call to a function that does nothing but prefetch.)
  const bool descending = index + 1 == lastIndex_;
  lastIndex_ = index;
  if (descending && slot < positions_.FirstGap()) {
    if (slot >= kPrefetchRecords) __builtin_prefetch(list_.RecordAddress(order_[slot - kPrefetchRecords]));
    if (slot >= kPrefetchTexts) __builtin_prefetch(list_.TextsAddress(order_[slot - kPrefetchTexts]));
  }
  return order_[slot];
}

std::shared_ptr<host::Items> Folder::GetItems() {
  MailDirectories directories;
  MessageList list;
  if (info_.exists && IsMaildir(info_.path)) {
    SystemCalls& calls = *state_->calls;
    directories = MailDirectories(calls, OpenFolder(calls, state_->inboxPath, info_.path).get(), info_.path);
    list = ReadMessages(calls, directories, state_->readThreads, state_->messageIds);
  }
  return std::make_shared<Collection>(state_, info_, std::move(directories), std::move(list));
}

std::shared_ptr<host::Folders> Folder::GetFolders() {
  return std::make_shared<FolderList>(state_, state_->layout.Children(info_));
}

class MaildirStore : public Store {
 public:
  MaildirStore(std::shared_ptr<StoreState> state, std::shared_ptr<host::InboxAndTrash> nameSpace)
      : state_(std::move(state)), nameSpace_(std::move(nameSpace)) {}

  std::shared_ptr<host::Explorer> ActiveExplorer() override {
    throw StoreError(u"the command line has no explorer window");
  }

  std::shared_ptr<host::NameSpace> GetNamespace(const std::u16string& type) override {
    if (!ascii::EqualsIgnoringCase(type, u"MAPI")) {
      throw RuntimeError(kInvalidArgument, u"the Maildir store has no name space \"" + type + u"\"");
    }
    return nameSpace_;
  }

  void PlanMoves(host::Items& items, const std::vector<int32_t>& positions) override {
    auto* collection = dynamic_cast<Collection*>(&items);
    if (!collection || !collection->Of(state_.get())) {
      throw RuntimeError(kInvalidArgument, u"the Maildir store plans moves only of its own collections");
    }
    collection->Plan(positions);
  }


  const std::string& InboxPath() const override { return state_->inboxPath; }
  const std::string& TrashPath() const override { return state_->trash.Path(); }

  std::string_view MessageId(host::Items& items, int32_t index) override { return Own(items).MessageIdAt(index); }
  std::vector<host::BodyPrint> ReadBodies(host::Items& items, const std::vector<int32_t>& indexes) override {
    return Own(items).ReadBodies(indexes);
  }

 private:
  Collection& Own(host::Items& items) {
    auto* collection = dynamic_cast<Collection*>(&items);
    if (!collection || !collection->Of(state_.get())) {
      throw RuntimeError(kInvalidArgument, u"the Maildir store reads messages only of its own collections");
    }
    return *collection;
  }

  std::shared_ptr<StoreState> state_;
  std::shared_ptr<host::InboxAndTrash> nameSpace_;
};

}  // namespace

std::optional<std::string> FolderPath(const host::MAPIFolder& folder) {
  const auto* ours = dynamic_cast<const Folder*>(&folder);
  if (!ours) return std::nullopt;
  return ours->Info().path;
}

std::optional<std::string> MessagePath(const host::MailItem& mail) {
  const auto* ours = dynamic_cast<const MessageItem*>(&mail);
  if (!ours) return std::nullopt;
  return ours->Path();
}

std::shared_ptr<Store> OpenStore(const StoreOptions& options) {
  if (options.inbox.empty()) throw StoreError(u"no maildir given");
  std::shared_ptr<SystemCalls> calls = options.systemCalls ? options.systemCalls : RealSystemCalls();
  const std::string inbox = ResolvedPath(options.inbox);
  struct stat status {};
  if (!Stat(inbox, status)) throw SystemError(u"cannot open the maildir", inbox, errno);
  if (!S_ISDIR(status.st_mode)) throw StoreError(Quoted(inbox) + u" is not a directory");
  if (!IsMaildir(inbox)) throw StoreError(Quoted(inbox) + u" is not a maildir: it has no cur/ and new/ folders");

  // Before anything is read or created.
  auto lock = std::make_unique<StoreLock>(*calls, inbox, options.dryRun);
  // Refused here when its cur/ or new/ is a link, rather than as a folder
  // that fails.
  MailDirectories(*calls, OpenFolder(*calls, inbox, inbox).get(), inbox);
  Layout layout(*calls, inbox);
  const FolderInfo inboxInfo = Layout::Classify(inbox);
  const std::string trash = options.trash.empty() ? layout.DetectTrash(inboxInfo) : ResolvedPath(options.trash);
  FileDescriptor trashFolder = PrepareTrash(*calls, trash, inbox, options.dryRun);
  struct stat trashStatus {};
  const bool trashExists = trashFolder.valid() && calls->Fstat(trashFolder.get(), &trashStatus) == 0;
  layout.SetTrash(trash, trashExists ? &trashStatus : nullptr);
  auto state = std::make_shared<StoreState>(calls, options, inbox, std::move(layout), trash, std::move(trashFolder),
                                            std::move(lock));

  FolderInfo trashInfo = Layout::Classify(trash);
  trashInfo.exists = trashExists;
  trashInfo.isTrash = true;
  auto nameSpace = std::make_shared<host::InboxAndTrash>(std::make_shared<Folder>(state, inboxInfo),
                                                   std::make_shared<Folder>(state, trashInfo), u"Maildir");
  return std::make_shared<MaildirStore>(state, std::move(nameSpace));
}

}  // namespace fennrow::maildir
