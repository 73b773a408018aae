#include "mbox/store.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "headers/body.h"
#include "headers/text.h"
#include "host/inbox_and_trash.h"
#include "mbox/lock.h"
#include "mbox/reader.h"
#include "mbox/rewrite.h"
#include "platform/posix/file_descriptor.h"
#include "store/folder_list.h"
#include "store/errors.h"
#include "store/paths.h"
#include "store/positions.h"
#include "store/serial_date.h"
#include "util/ascii.h"

namespace fennrow::mbox {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;
using store::Positions;
using store::SerialDateFromUnix;

constexpr std::u16string_view kSortOrder = u"[SentOn],[ReceivedTime],[Subject]";
constexpr uint32_t kNoSlot = std::numeric_limits<uint32_t>::max();
// A rewrite holds the moved messages it reads, up to this many bytes, for
// the trash, and reads the others again; it appends in writes of about
// kTrashWrite bytes.
constexpr uint64_t kTrashHeld = 2 << 20;
constexpr size_t kTrashWrite = 1 << 20;

std::u16string Number(int64_t n) { return headers::Utf8ToUtf16(std::to_string(n)); }

// Files a mail client keeps beside its mboxes: never folders.
bool IsClientFile(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kEndings = {
      ".msf", ".dat", ".html", ".json", ".lock", ".sqlite", ".js", ".txt", ".bak", ".sbd", "~", ".tmp"};
  if (name.empty() || name.front() == '.') return true;
  if (name.find(".fennrow-") != std::string_view::npos) return true;
  return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) {
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  });
}

bool IsMboxFile(SystemCalls& calls, const std::string& path) {
  struct stat status {};
  if (calls.Lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (status.st_size == 0) return true;
  FileDescriptor fd(calls, RetryOnInterrupt([&] { return calls.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0); }));
  if (!fd.valid()) return false;
  char start[5];
  const ssize_t n = RetryOnInterrupt([&] { return calls.Pread(fd.get(), start, sizeof start, 0); });
  return n == 5 && LooksLikeMbox(std::string_view(start, 5));
}

bool IsRealDirectory(SystemCalls& calls, const std::string& path) {
  struct stat status {};
  return calls.Lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    throw store::SystemError(u"cannot list the folder", directory, errno);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct FolderInfo {
  std::string path;     // the mbox, or the tree's directory
  bool hasFile = false; // false: a directory, or a NAME.sbd/ without its NAME
  bool isTrash = false;
};

// The folders of one directory (the tree's, or a NAME.sbd/), the trash
// left out.
std::vector<FolderInfo> FoldersIn(SystemCalls& calls, const std::string& directory, const std::string& trash) {
  std::vector<FolderInfo> folders;
  const std::vector<std::string> names = Names(directory);
  for (const std::string& name : names) {
    const std::string path = store::JoinPath(directory, name);
    if (path == trash) continue;
    if (!IsClientFile(name) && IsMboxFile(calls, path)) {
      folders.push_back({path, true, false});
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sbd") == 0 && name.front() != '.' &&
               IsRealDirectory(calls, path)) {
      const std::string base = path.substr(0, path.size() - 4);
      const std::string baseName = name.substr(0, name.size() - 4);
      if (!std::binary_search(names.begin(), names.end(), baseName) && base != trash) folders.push_back({base, false, false});
    }
  }
  std::sort(folders.begin(), folders.end(), [](const FolderInfo& a, const FolderInfo& b) { return a.path < b.path; });
  return folders;
}

class Collection;

struct StoreState {
  std::shared_ptr<SystemCalls> calls;
  std::string inbox, trash;
  bool tree = false;
  bool dryRun = true;
  bool messageIds = false;
  std::shared_ptr<MoveObserver> observer;
  // The Thunderbird profiles of the store and of the trash ("": none).
  std::vector<std::string> profiles;
  // The collections with moves not yet written, in the order of their
  // first move.
  std::vector<std::shared_ptr<Collection>> pending;
  std::vector<std::string> backups;

  // Rewrites every mbox with moves pending; a rewrite that fails is told
  // to the observer, and the others go on.
  void Flush();
  void CheckProfiles() const {
    for (const std::string& profile : profiles) CheckProfileLock(*calls, profile);
  }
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
  // `fd` and `lock`: the mbox as read for a real run, held until it is
  // rewritten.
  Collection(std::shared_ptr<StoreState> state, FolderInfo folder, MboxFile file, FileDescriptor fd = {},
             std::unique_ptr<MboxLock> lock = nullptr)
      : state_(std::move(state)), folder_(std::move(folder)), file_(std::move(file)), fd_(std::move(fd)),
        lock_(std::move(lock)) {
    if (file_.messages.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw store::StoreError(u"the mbox " + store::Quoted(folder_.path) + u" holds too many messages");
    }
    for (uint32_t m = 0; m < file_.messages.size(); ++m) order_.push_back(m);
    Renumber();
  }

  void Sort(const std::u16string& property, bool descending) override {
    if (property != kSortOrder) {
      throw RuntimeError(store::kInvalidArgument, u"the mbox store sorts only by \"" + std::u16string(kSortOrder) +
                                                      u"\", not by \"" + property + u"\"");
    }
    std::vector<uint32_t> live;
    for (uint32_t m = 0; m < file_.messages.size(); ++m) {
      if (slotOf_[m] != kNoSlot) live.push_back(m);
    }
    const MboxFile& file = file_;
    std::stable_sort(live.begin(), live.end(), [&](uint32_t a, uint32_t b) {
      const MboxMessage& x = file.messages[a];
      const MboxMessage& y = file.messages[b];
      if (x.sent != y.sent) return descending ? x.sent > y.sent : x.sent < y.sent;
      if (x.received != y.received) return descending ? x.received > y.received : x.received < y.received;
      if (const int c = file.Subject(a).compare(file.Subject(b)); c != 0) return descending ? c > 0 : c < 0;
      return x.offset < y.offset;
    });
    order_ = std::move(live);
    Renumber();
  }

  int32_t Count() override { return static_cast<int32_t>(positions_.Count()); }
  std::shared_ptr<host::Item> Item(int32_t index) override;
  bool KeepsProperties() override { return true; }
  host::PropertyView ViewProperties(int32_t index, host::MailProperties& out) override {
    const uint32_t at = MessageAt(index);
    const MboxMessage& m = file_.messages[at];
    if (!IsMailItem(m)) return host::PropertyView::NoMailItem;
    out.sentOn = SerialDateFromUnix(m.sent);
    out.receivedTime = SerialDateFromUnix(m.received);
    out.subject = file_.Subject(at);
    out.senderName = file_.SenderName(at);
    return host::PropertyView::MailItem;
  }

  static bool IsMailItem(const MboxMessage& m) { return m.isMail && !m.deleted; }
  const MboxMessage& Get(uint32_t m) const { return file_.messages[m]; }
  std::u16string_view SubjectOf(uint32_t m) const { return file_.Subject(m); }
  std::u16string_view SenderNameOf(uint32_t m) const { return file_.SenderName(m); }
  const std::string& Path() const { return folder_.path; }
  bool Of(const StoreState* state) const { return state_.get() == state; }

  std::string_view MessageIdAt(int32_t index) {
    const uint32_t at = MessageAt(index);
    if (!IsMailItem(file_.messages[at])) throw errors::TypeMismatch();
    return file_.MessageId(at);
  }

  std::vector<host::BodyPrint> ReadBodies(const std::vector<int32_t>& indexes) {
    std::vector<host::BodyPrint> prints(indexes.size());
    FileDescriptor fd(*state_->calls, RetryOnInterrupt([&] {
                        return state_->calls->Open(folder_.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
                      }));
    struct stat status {};
    // Another file by now: no body is read.
    if (!fd.valid() || state_->calls->Fstat(fd.get(), &status) != 0 || status.st_ino != file_.status.st_ino ||
        status.st_dev != file_.status.st_dev) {
      return prints;
    }
    for (size_t k = 0; k < indexes.size(); ++k) {
      const MboxMessage& m = file_.messages[MessageAt(indexes[k])];
      if (!IsMailItem(m)) throw errors::TypeMismatch();
      const headers::BodyPrint print = ReadBody(*state_->calls, fd.get(), folder_.path, m);
      prints[k].read = true;
      prints[k].size = print.size;
      prints[k].digest = print.digest;
    }
    return prints;
  }

  void Move(uint32_t m, const std::shared_ptr<host::MAPIFolder>& destination) {
    if (!destination) throw errors::ObjectNotSet();
    const auto* target = dynamic_cast<const Folder*>(destination.get());
    if (!target || !target->IsTrashOf(state_.get())) {
      throw RuntimeError(store::kInvalidArgument, u"the mbox store moves messages only into its trash");
    }
    const MboxMessage& message = file_.messages[m];
    if (folder_.isTrash) throw store::StoreError(u"the message is in the trash already");
    if (slotOf_[m] == kNoSlot) throw store::StoreError(u"the message has been moved already");
    if (!state_->dryRun) {
      if (!lock_) {
        throw store::StoreError(u"the mbox " + store::Quoted(folder_.path) +
                                u" has been rewritten already; run fennrow again for the rest");
      }
      if (moved_.empty()) state_->pending.push_back(shared_from_this());
      moved_.push_back(m);
    } else if (state_->observer) {
      state_->observer->Moved(folder_.path, message.offset);
    }
    positions_.Remove(slotOf_[m]);
    slotOf_[m] = kNoSlot;
  }

  // Writes the kept messages to a new file, the moved ones to the trash,
  // and puts the new file in the original's place, each step on the disk
  // before the next; the observer journals the rewrite before anything
  // but the new file exists. Throws RuntimeError when the file was not
  // rewritten; the trash is then as it was.
  void Rewrite();

 private:
  uint32_t MessageAt(int32_t index) const {
    if (index < 1 || static_cast<uint32_t>(index) > positions_.Count()) {
      throw RuntimeError(store::kBadIndex, u"there is no item at position " + Number(index) + u" of the mbox " +
                                               store::Quoted(folder_.path));
    }
    return order_[positions_.Find(static_cast<uint32_t>(index))];
  }

  void Renumber() {
    slotOf_.assign(file_.messages.size(), kNoSlot);
    for (uint32_t slot = 0; slot < order_.size(); ++slot) slotOf_[order_[slot]] = slot;
    positions_.Reset(static_cast<uint32_t>(order_.size()));
  }

  std::shared_ptr<StoreState> state_;
  FolderInfo folder_;
  MboxFile file_;
  std::vector<uint32_t> order_;   // slot -> message
  std::vector<uint32_t> slotOf_;  // message -> slot; kNoSlot once it has left
  Positions positions_;
  FileDescriptor fd_;
  std::unique_ptr<MboxLock> lock_;  // null in a dry run, and once rewritten
  std::vector<uint32_t> moved_;     // messages to move, in the order moved
};

// The name the original of `path` keeps until the run ends: NAME.fennrow-
// and the time, linked never over another file.
std::string LinkBackup(SystemCalls& calls, const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = path + ".fennrow-" + stamp;
  for (int n = 1;; ++n) {
    const std::string backup = n == 1 ? base : base + "-" + std::to_string(n);
    if (calls.LinkAt(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str()) == 0) return backup;
    if (errno != EEXIST || n >= 100) throw store::SystemError(u"cannot keep the original mbox as", backup, errno);
  }
}

void Collection::Rewrite() {
  SystemCalls& calls = *state_->calls;
  const std::string& path = folder_.path;
  std::vector<uint32_t> moved = std::move(moved_);
  moved_.clear();
  std::sort(moved.begin(), moved.end());
  const auto unchanged = [&] { return StillTheFile(calls, path, fd_.get(), file_.status); };
  const std::u16string leftAlone = u"the mbox " + store::Quoted(path) + u" was left as it is: ";
  if (!unchanged()) throw store::StoreError(leftAlone + u"another program changed it since it was read");
  state_->CheckProfiles();
  const auto size = static_cast<uint64_t>(file_.status.st_size);
  uint64_t at = 0;
  for (const MboxMessage& message : file_.messages) {
    if (message.offset != at) break;
    at += message.length;
  }
  if (at != size) throw store::StoreError(leftAlone + u"its messages do not cover the file");

  mbox::Rewrite r;
  r.file = path;
  r.size = size;
  r.mtime = file_.status.st_mtim;
  NewFile next(calls, path, file_.status.st_mode);
  std::vector<Span> spans;
  for (uint32_t m = 0, k = 0; m < file_.messages.size(); ++m) {
    const MboxMessage& message = file_.messages[m];
    const bool moves = k < moved.size() && moved[k] == m;
    if (moves) ++k;
    if (message.length == 0) continue;
    if (!moves && !spans.empty() && !spans.back().moves) {
      spans.back().length += message.length;
    } else {
      spans.push_back({message.offset, message.length, moves});
    }
  }
  Copied copied = CopyKept(calls, fd_.get(), path, spans, next, kTrashHeld);
  r.digest = std::move(copied.digest);
  for (const Span& span : spans) {
    if (span.moves) r.moved.push_back({span.offset, span.length, std::move(copied.digests[r.moved.size()]), 0});
  }
  next.Sync();
  r.newSize = next.size();
  r.newDigest = std::move(copied.newDigest);

  // The trash, locked while it grows. Each message starts on a line of its
  // own there: after one that ends without a line feed comes one.
  struct stat trashStatus {};
  const bool trashExisted = calls.Lstat(state_->trash.c_str(), &trashStatus) == 0;
  FileDescriptor trash = OpenForRewrite(calls, state_->trash, true);
  if (!trash.valid()) throw store::SystemError(u"cannot open the trash", state_->trash, errno);
  MboxLock trashLock(calls, state_->trash, trash.get());
  if (calls.Fstat(trash.get(), &trashStatus) != 0 || !S_ISREG(trashStatus.st_mode))
    throw store::SystemError(u"cannot examine the trash", state_->trash, errno);
  r.trashSize = static_cast<uint64_t>(trashStatus.st_size);
  bool endsLine = r.trashSize == 0 || ReadAt(calls, trash.get(), state_->trash, r.trashSize - 1, 1) == "\n";
  uint64_t trashEnd = r.trashSize;
  std::vector<bool> padded;
  for (size_t k = 0; k < r.moved.size(); ++k) {
    MovedMessage& m = r.moved[k];
    padded.push_back(!endsLine);
    if (!endsLine) ++trashEnd;
    m.trashOffset = trashEnd;
    trashEnd += m.length;
    endsLine = copied.endsLine[k];
  }
  r.backup = LinkBackup(calls, path);
  bool trashWritten = false;
  // Everything but the original and the journal, as before the rewrite.
  const auto undo = [&] {
    if (trashWritten) {
      if (calls.Ftruncate(trash.get(), static_cast<off_t>(r.trashSize)) != 0 ||
          RetryOnInterrupt([&] { return calls.Fsync(trash.get()); }) != 0)
        throw store::SystemError(u"cannot cut the trash back", state_->trash, errno);
    }
    next.Discard();
    (void)calls.Unlink(r.backup.c_str());
  };
  try {
    if (state_->observer) state_->observer->BeforeRewrite(r);
  } catch (...) {
    undo();
    throw;
  }
  try {
    trashWritten = true;
    // The moved messages the pass held, then the others read again, in
    // large writes.
    std::string bytes;
    const auto flush = [&] {
      for (std::string_view left = bytes; !left.empty();) {
        const ssize_t n = RetryOnInterrupt([&] { return calls.Write(trash.get(), left.data(), left.size()); });
        if (n < 0) throw store::SystemError(u"cannot write the trash", state_->trash, errno);
        left.remove_prefix(static_cast<size_t>(n));
      }
      bytes.clear();
    };
    const auto add = [&](std::string_view piece) {
      bytes += piece;
      if (bytes.size() >= kTrashWrite) flush();
    };
    uint64_t held = 0;
    for (size_t k = 0; k < r.moved.size(); ++k) {
      if (padded[k]) add("\n");
      if (k < copied.heldSpans) {
        add(std::string_view(copied.held).substr(static_cast<size_t>(held), static_cast<size_t>(r.moved[k].length)));
        held += r.moved[k].length;
      } else {
        ReadRange(calls, fd_.get(), path, r.moved[k].offset, r.moved[k].length, add);
      }
    }
    flush();
    if (RetryOnInterrupt([&] { return calls.Fsync(trash.get()); }) != 0)
      throw store::SystemError(u"cannot sync the trash", state_->trash, errno);
    if (!trashExisted) SyncFolder(calls, store::ParentPath(state_->trash));
    // A writer that ignores the locks is caught here: the rename would
    // lose what it wrote.
    if (!unchanged()) throw store::StoreError(leftAlone + u"another program wrote to it while it was rewritten");
    next.Replace();
  } catch (const RuntimeError&) {
    undo();
    if (state_->observer) state_->observer->AfterRewrite(r, false);
    throw;
  }
  // The new file is in place: whatever fails now, the rewrite stands,
  // and so does the original's second name.
  state_->backups.push_back(r.backup);
  std::optional<RuntimeError> unsynced;
  try {
    SyncFolder(calls, store::ParentPath(path));
  } catch (const RuntimeError& e) {
    unsynced = e;
  }
  if (state_->observer) state_->observer->AfterRewrite(r, true);
  // Thunderbird rebuilds the index it finds missing.
  (void)calls.Unlink(IndexFileName(path).c_str());
  lock_.reset();
  fd_.Reset();
  if (state_->observer) {
    for (const MovedMessage& m : r.moved) state_->observer->Moved(path, m.offset);
  }
  if (unsynced) {
    throw store::StoreError(u"the mbox " + store::Quoted(path) + u" was rewritten, but " + unsynced->Description() +
                            u": the original is kept as " + store::Quoted(r.backup));
  }
}

void StoreState::Flush() {
  std::vector<std::shared_ptr<Collection>> collections;
  std::swap(collections, pending);
  for (const std::shared_ptr<Collection>& collection : collections) {
    try {
      collection->Rewrite();
    } catch (const RuntimeError& e) {
      if (observer) observer->RewriteFailed(collection->Path(), e);
    }
  }
}

class MessageItem : public host::Item, public host::MailItem, public std::enable_shared_from_this<MessageItem> {
 public:
  MessageItem(std::shared_ptr<Collection> items, uint32_t index) : items_(std::move(items)), index_(index) {}
  std::shared_ptr<host::MailItem> AsMailItem() override {
    if (!Collection::IsMailItem(items_->Get(index_))) return nullptr;
    return shared_from_this();
  }
  double SentOn() override { return SerialDateFromUnix(items_->Get(index_).sent); }
  double ReceivedTime() override { return SerialDateFromUnix(items_->Get(index_).received); }
  std::u16string Subject() override { return std::u16string(items_->SubjectOf(index_)); }
  std::u16string SenderName() override { return std::u16string(items_->SenderNameOf(index_)); }
  void Move(const std::shared_ptr<host::MAPIFolder>& destination) override { items_->Move(index_, destination); }
  MessagePlace Place() const { return {items_->Path(), items_->Get(index_).offset, items_->Get(index_).length}; }

 private:
  std::shared_ptr<Collection> items_;
  uint32_t index_;
};

std::shared_ptr<host::Item> Collection::Item(int32_t index) {
  return std::make_shared<MessageItem>(shared_from_this(), MessageAt(index));
}

std::shared_ptr<host::Items> Folder::GetItems() {
  state_->Flush();
  MboxFile file;
  if (info_.hasFile && !state_->dryRun && !info_.isTrash) {
    SystemCalls& calls = *state_->calls;
    FileDescriptor fd = OpenForRewrite(calls, info_.path, false);
    if (!fd.valid()) throw store::SystemError(u"cannot open the mbox", info_.path, errno);
    auto lock = std::make_unique<MboxLock>(calls, info_.path, fd.get());
    file = ReadMbox(calls, fd.get(), info_.path, state_->messageIds);
    return std::make_shared<Collection>(state_, info_, std::move(file), std::move(fd), std::move(lock));
  }
  if (info_.hasFile) {
    SystemCalls& calls = *state_->calls;
    FileDescriptor fd(calls, RetryOnInterrupt([&] {
                        return calls.Open(info_.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
                      }));
    if (!fd.valid()) {
      // The trash that does not exist yet is empty.
      if (!(errno == ENOENT && info_.isTrash)) throw store::SystemError(u"cannot open the mbox", info_.path, errno);
    } else {
      file = ReadMbox(calls, fd.get(), info_.path, state_->messageIds);
    }
  }
  return std::make_shared<Collection>(state_, info_, std::move(file));
}

std::shared_ptr<host::Folders> Folder::GetFolders() {
  state_->Flush();
  if (info_.isTrash) return std::make_shared<FolderList>(state_, std::vector<FolderInfo>());
  const std::string directory = info_.hasFile ? info_.path + ".sbd" : (info_.path == state_->inbox && state_->tree ? info_.path : info_.path + ".sbd");
  return std::make_shared<FolderList>(state_, FoldersIn(*state_->calls, directory, state_->trash));
}

class MboxStore : public Store {
 public:
  MboxStore(std::shared_ptr<StoreState> state, std::shared_ptr<host::InboxAndTrash> nameSpace)
      : state_(std::move(state)), nameSpace_(std::move(nameSpace)) {}

  std::shared_ptr<host::Explorer> ActiveExplorer() override {
    throw store::StoreError(u"the command line has no explorer window");
  }
  std::shared_ptr<host::NameSpace> GetNamespace(const std::u16string& type) override {
    if (!ascii::EqualsIgnoringCase(type, u"MAPI")) {
      throw RuntimeError(store::kInvalidArgument, u"the mbox store has no name space \"" + type + u"\"");
    }
    return nameSpace_;
  }
  const std::string& InboxPath() const override { return state_->inbox; }
  const std::string& TrashPath() const override { return state_->trash; }
  bool IsTree() const override { return state_->tree; }
  void Finish() override { state_->Flush(); }
  const std::vector<std::string>& Backups() const override { return state_->backups; }
  void RemoveBackups() override {
    for (const std::string& backup : state_->backups) (void)state_->calls->Unlink(backup.c_str());
    state_->backups.clear();
  }
  std::string_view MessageId(host::Items& items, int32_t index) override { return Own(items).MessageIdAt(index); }
  std::vector<host::BodyPrint> ReadBodies(host::Items& items, const std::vector<int32_t>& indexes) override {
    return Own(items).ReadBodies(indexes);
  }

 private:
  Collection& Own(host::Items& items) {
    auto* collection = dynamic_cast<Collection*>(&items);
    if (!collection || !collection->Of(state_.get())) {
      throw RuntimeError(store::kInvalidArgument, u"the mbox store reads messages only of its own collections");
    }
    return *collection;
  }

  std::shared_ptr<StoreState> state_;
  std::shared_ptr<host::InboxAndTrash> nameSpace_;
};

}  // namespace

bool IsFolderTree(const std::string& path) {
  std::shared_ptr<SystemCalls> calls = platform::posix::RealSystemCalls();
  struct stat status {};
  if (calls->Lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  try {
    return !FoldersIn(*calls, store::AbsolutePath(path), "").empty();
  } catch (const RuntimeError&) {
    return false;
  }
}

std::shared_ptr<Store> OpenStore(const StoreOptions& options) {
  if (options.path.empty()) throw store::StoreError(u"no mbox given");
  auto state = std::make_shared<StoreState>();
  state->calls = options.systemCalls ? options.systemCalls : platform::posix::RealSystemCalls();
  state->inbox = store::AbsolutePath(options.path);
  state->dryRun = options.dryRun;
  state->messageIds = options.messageIds;
  state->observer = options.observer;
  struct stat status {};
  if (state->calls->Lstat(state->inbox.c_str(), &status) != 0) {
    throw store::SystemError(u"cannot open the mbox", state->inbox, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    state->tree = true;
  } else if (!S_ISREG(status.st_mode)) {
    throw store::StoreError(store::Quoted(state->inbox) + u" is neither an mbox file nor a folder of them");
  } else if (!IsMboxFile(*state->calls, state->inbox)) {
    throw store::StoreError(store::Quoted(state->inbox) + u" is not an mbox: it does not start with a \"From \" line");
  }
  state->trash = !options.trash.empty() ? store::AbsolutePath(options.trash)
                                        : store::JoinPath(state->tree ? state->inbox : store::ParentPath(state->inbox), "Trash");
  if (state->trash == state->inbox) throw store::StoreError(u"the trash " + store::Quoted(state->trash) + u" is the mbox scanned");
  struct stat trashStatus {};
  if (state->calls->Lstat(state->trash.c_str(), &trashStatus) == 0 &&
      (!S_ISREG(trashStatus.st_mode) || !IsMboxFile(*state->calls, state->trash))) {
    throw store::StoreError(u"the trash " + store::Quoted(state->trash) + u" is no mbox");
  }
  if (!state->dryRun) {
    // Thunderbird keeps its folders' indexes open: not while it runs.
    for (const std::string& folder : {state->tree ? state->inbox : store::ParentPath(state->inbox),
                                      store::ParentPath(state->trash)}) {
      const std::string profile = ProfileOf(*state->calls, folder);
      if (std::find(state->profiles.begin(), state->profiles.end(), profile) == state->profiles.end())
        state->profiles.push_back(profile);
    }
    state->CheckProfiles();
  }
  auto inbox = std::make_shared<Folder>(state, FolderInfo{state->inbox, !state->tree, false});
  auto trash = std::make_shared<Folder>(state, FolderInfo{state->trash, true, true});
  return std::make_shared<MboxStore>(state, std::make_shared<host::InboxAndTrash>(inbox, trash, u"mbox"));
}

std::optional<std::string> FolderPath(const host::MAPIFolder& folder) {
  const auto* ours = dynamic_cast<const Folder*>(&folder);
  if (!ours) return std::nullopt;
  return ours->Info().path;
}

std::optional<MessagePlace> MessagePlaceOf(const host::MailItem& mail) {
  const auto* ours = dynamic_cast<const MessageItem*>(&mail);
  if (!ours) return std::nullopt;
  return ours->Place();
}

}  // namespace fennrow::mbox
