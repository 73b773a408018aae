#include "imap/store.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <strings.h>
#include <unistd.h>

#include "headers/body.h"
#include "headers/header_parser.h"
#include "host/inbox_and_trash.h"
#include "imap/errors.h"
#include "store/folder_list.h"
#include "store/positions.h"
#include "store/serial_date.h"

namespace fennrow::imap {

using store::Positions;
using store::SerialDateFromUnix;
using platform::posix::Utf8ToUtf16;

namespace {

constexpr std::u16string_view kSortOrder = u"[SentOn],[ReceivedTime],[Subject]";
constexpr uint32_t kNoSlot = std::numeric_limits<uint32_t>::max();
// Header ranges on their way at once: one that the server works on while
// the other is read.
constexpr size_t kRangesAhead = 2;

bool IsInbox(const std::string& name) {
  return name.size() == 5 && ::strncasecmp(name.c_str(), "INBOX", 5) == 0;
}

// A mailbox as a folder of the tree.
struct FolderInfo {
  std::string name;
  bool selectable = false;
  bool isTrash = false;
};

// What every object of one store shares: the connection, the tree of
// mailboxes and the batch on its way to the trash.
class StoreState {
 public:
  StoreState(std::unique_ptr<Session> session, const StoreOptions& options)
      : session_(std::move(session)),
        connection_(options.connection),
        dryRun_(options.dryRun),
        batchSize_(std::max<size_t>(1, options.batchSize)),
        rangeSize_(std::max<uint32_t>(1, options.rangeSize)),
        messageIds_(options.messageIds),
        reconnectsLeft_(options.reconnects),
        observer_(options.observer),
        onLost_(options.onConnectionLost),
        onReconnected_(options.onReconnected) {}

  Session& session() { return *session_; }
  // Of every session of the run, the lost ones too.
  uint64_t RoundTrips() const { return retiredRoundTrips_ + session_->RoundTrips(); }
  bool dryRun() const { return dryRun_; }
  bool messageIds() const { return messageIds_; }

  // Runs `command`, noting a lost connection once.
  template <typename F>
  auto Guard(F&& command) -> decltype(command()) {
    try {
      return command();
    } catch (const RuntimeError&) {
      if (session_->Lost() && !lostReported_) {
        lostReported_ = true;
        if (onLost_) onLost_();
      }
      throw;
    }
  }

  // `wholeAccount`: the tree is the account's, with INBOX at its root.
  void SetTree(std::vector<MailboxInfo> boxes, std::string trash, const Namespaces& namespaces, bool wholeAccount) {
    trash_ = std::move(trash);
    wholeAccount_ = wholeAccount;
    for (MailboxInfo& box : boxes) {
      if (!box.delimiter) box.delimiter = delimiter_;
      delimiter_ = box.delimiter ? box.delimiter : delimiter_;
      // Every parent exists, if only through its children.
      if (box.delimiter) {
        for (size_t at = box.name.find(box.delimiter); at != std::string::npos; at = box.name.find(box.delimiter, at + 1))
          boxes_.try_emplace(box.name.substr(0, at), Box{});
      }
      Box& entry = boxes_[box.name];
      entry.selectable = box.selectable;
      // Views of other mailboxes' messages, the junk and what belongs to
      // other users are scanned only when named.
      entry.leftOut = box.view || box.junk || !Personal(box.name, namespaces);
    }
  }

  FolderInfo Info(const std::string& name) const {
    FolderInfo info;
    info.name = name;
    const auto found = boxes_.find(name);
    info.selectable = found != boxes_.end() && found->second.selectable;
    info.isTrash = name == trash_;
    return info;
  }

  // The mailboxes one level below `parent` by the hierarchy delimiter, and
  // nothing beside it; for the root of the whole account also the other
  // top-level mailboxes.
  std::vector<FolderInfo> Children(const std::string& parent) const {
    std::vector<FolderInfo> children;
    const std::string prefix = delimiter_ ? parent + delimiter_ : std::string();
    for (const auto& [name, box] : boxes_) {
      if (name == trash_ || name == parent || box.leftOut) continue;
      const bool below = delimiter_ && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                         name.find(delimiter_, prefix.size()) == std::string::npos;
      const bool topLevel = wholeAccount_ && IsInbox(parent) && !IsInbox(name) &&
                            (!delimiter_ || name.find(delimiter_) == std::string::npos);
      if (below || topLevel) children.push_back(Info(name));
    }
    std::sort(children.begin(), children.end(), [](const FolderInfo& a, const FolderInfo& b) { return a.name < b.name; });
    return children;
  }

  const std::string& trash() const { return trash_; }
  void SetMoveByCopy(bool byCopy) { moveByCopy_ = byCopy; }
  bool moveByCopy() const { return moveByCopy_; }

  // Selects `mailbox` for reading, after sending what is pending.
  Selection Open(const std::string& mailbox) {
    Flush();
    return Guard([&] {
      for (;;) {
        try {
          return session_->Select(mailbox, dryRun_);
        } catch (const RuntimeError& e) {
          Reconnect(e, mailbox, nullptr);
        }
      }
    });
  }

  // Reads the headers of the selected `mailbox`, as Open selected it, in
  // UID ranges of about rangeSize_ messages up to the UIDNEXT of the
  // selection (later arrivals are not part of the scan). After a
  // reconnect, `forget(uid)` is called before reading goes on from `uid`,
  // to drop what was read from there on.
  void ReadHeaders(const std::string& mailbox, const Selection& selection,
                   const std::function<void(const FetchedMessage&)>& each, const std::function<void(uint32_t)>& forget) {
    Guard([&] {
      if (selection.uidNext <= 1 || selection.exists == 0) {
        // The server did not say where its UIDs end: one command.
        for (;;) {
          try {
            return session_->FetchHeaderRange(1, 0, each, messageIds_);
          } catch (const RuntimeError& e) {
            Reconnect(e, mailbox, &selection);
            forget(1);
          }
        }
      }
      const uint64_t last = selection.uidNext - 1;
      // As many UIDs as hold about rangeSize_ messages where they are
      // spread as on average; then as the last range read showed. The
      // next range goes out before the one before it is read, so that the
      // server works on it meanwhile; a server may also answer both at
      // once, the messages of the later one before the end of the earlier.
      uint64_t width = std::max<uint64_t>(rangeSize_, uint64_t{rangeSize_} * last / selection.exists);
      struct Range {
        uint64_t first, last, found;
      };
      std::deque<Range> sent;  // on their way, oldest first
      uint64_t next = 1;       // the first UID not asked for yet
      const auto inSent = [&](const FetchedMessage& m) {
        // A server may add responses of its own; only the ranges are read.
        for (Range& range : sent) {
          if (m.uid < range.first || m.uid > range.last) continue;
          ++range.found;
          each(m);
          return;
        }
      };
      while (next <= last || !sent.empty()) {
        try {
          while (sent.size() < kRangesAhead && next <= last) {
            const Range range{next, std::min(last, next + width - 1), 0};
            session_->SendHeaderRange(static_cast<uint32_t>(range.first), static_cast<uint32_t>(range.last), messageIds_);
            sent.push_back(range);
            next = range.last + 1;
          }
          session_->ReadHeaderRange(inSent);
          // Every message of a range comes before the end of its answer.
          const Range range = sent.front();
          sent.pop_front();
          width = range.found == 0 ? width * 4
                                   : std::max<uint64_t>(1, (range.last - range.first + 1) * rangeSize_ / range.found);
        } catch (const RuntimeError& e) {
          const uint64_t from = sent.empty() ? next : sent.front().first;
          Reconnect(e, mailbox, &selection, static_cast<uint32_t>(from));
          sent.clear();
          next = from;
          forget(static_cast<uint32_t>(from));
        }
      }
    });
  }

  // Fetches the texts of `uids` of `mailbox`, selecting it again when
  // another is selected (it must keep `uidValidity`), after sending what
  // is pending. A connection lost meanwhile is made again as while
  // reading headers, and the texts are fetched again; `begin` is called
  // before each attempt.
  void ReadTexts(const std::string& mailbox, uint32_t uidValidity, const std::vector<uint32_t>& uids,
                 const std::function<void(const FetchedText&)>& each, const std::function<void()>& begin) {
    Flush();
    Guard([&] {
      Selection selection;
      selection.uidValidity = uidValidity;
      for (;;) {
        try {
          if (session_->Selected() != mailbox) {
            const Selection again = session_->Select(mailbox, dryRun_);
            if (again.uidValidity != uidValidity)
              throw Failure(session_->ServerName() + ": the UIDVALIDITY of " + mailbox +
                            " changed during the run; its messages' bodies were not compared");
          }
          begin();
          session_->FetchTexts(uids, each);
          return;
        } catch (const RuntimeError& e) {
          Reconnect(e, mailbox, &selection);
        }
      }
    });
  }

  void Enqueue(const std::string& mailbox, uint32_t uidValidity, const BatchMessage& message) {
    if (!pending_.messages.empty() && (pending_.mailbox != mailbox || pending_.uidValidity != uidValidity)) Flush();
    pending_.mailbox = mailbox;
    pending_.uidValidity = uidValidity;
    pending_.messages.push_back(message);
    if (pending_.messages.size() >= batchSize_) Flush();
  }

  // After `lost` was thrown by a command of the reading: a new session in
  // place of the lost one, with `mailbox` selected again as before (the
  // same UIDVALIDITY as `selection`, when given), while the run has
  // reconnects left. Rethrows `lost` when it is not a lost connection, and
  // throws when no new session could be had.
  void Reconnect(const RuntimeError& lost, const std::string& mailbox, const Selection* selection,
                 uint32_t fromUid = 0) {
    if (!session_->Lost() || reconnectsLeft_ <= 0) throw lost;
    for (int attempt = 0;; ++attempt) {
      --reconnectsLeft_;
      try {
        std::unique_ptr<Session> fresh = Session::Open(connection_);
        if (selection) {
          const Selection again = fresh->Select(mailbox, dryRun_);
          if (again.uidValidity != selection->uidValidity)
            throw Failure(fresh->ServerName() + ": the UIDVALIDITY of " + mailbox +
                          " changed while reconnecting; its messages cannot be told apart from before");
        }
        retiredRoundTrips_ += session_->RoundTrips();
        session_ = std::move(fresh);
        break;
      } catch (const RuntimeError& e) {
        // The lost session stays, and says the connection is lost.
        if (reconnectsLeft_ <= 0 || !Lost(e)) throw;
      }
      ::sleep(static_cast<unsigned>(1 + attempt));
    }
    if (onReconnected_) {
      std::string note = platform::posix::Utf16ToUtf8(lost.Description()) + "; reconnected";
      if (fromUid) note += ", reading " + mailbox + " on from UID " + std::to_string(fromUid);
      onReconnected_(note);
    }
  }

  void Flush() {
    if (pending_.messages.empty()) return;
    MoveBatch batch;
    std::swap(batch, pending_);
    batch.trash = trash_;
    if (dryRun_) {
      if (observer_) observer_->BeforeMoves(batch);
      CopyResult result;
      result.uids = batch.Uids();
      result.trashUids.assign(result.uids.size(), 0);
      if (observer_) observer_->AfterMoves(batch, &result, nullptr);
      return;
    }
    Guard([&] { Send(batch); });
  }

 private:
  void Send(MoveBatch& batch) {
    Session& s = *session_;
    if (s.Selected() != batch.mailbox) {
      const Selection again = s.Select(batch.mailbox, false);
      if (again.uidValidity != batch.uidValidity)
        throw Failure(s.ServerName() + ": the UIDVALIDITY of " + batch.mailbox + " changed during the run; nothing moved");
    }
    batch.trashUidNext = trashUidNext_;
    batch.trashUidValidity = trashUidValidity_;
    if (observer_) observer_->BeforeMoves(batch);
    const std::vector<uint32_t> uids = batch.Uids();
    try {
      CopyResult result;
      if (!moveByCopy_) {
        result = s.Move(uids, batch.trash);
      } else {
        result = s.Copy(uids, batch.trash);
        if (observer_) observer_->Copied(batch, result);
        s.SetDeleted(uids, true);
        s.ExpungeUids(uids);
      }
      for (uint32_t uid : result.trashUids) trashUidNext_ = std::max(trashUidNext_, uid + 1);
      if (observer_) observer_->AfterMoves(batch, &result, nullptr);
    } catch (const RuntimeError& e) {
      if (!s.Lost() && observer_) observer_->AfterMoves(batch, nullptr, &e);
      throw;
    }
  }

 public:
  uint32_t trashUidNext_ = 0;
  uint32_t trashUidValidity_ = 0;

 private:
  // Whether a failure of Session::Open is worth another attempt: the
  // connection could not be made or was lost, not a refused login or an
  // untrusted certificate.
  static bool Lost(const RuntimeError& e) {
    const std::string text = platform::posix::Utf16ToUtf8(e.Description());
    return text.find("cannot connect") != std::string::npos || text.find("was lost") != std::string::npos;
  }

  std::unique_ptr<Session> session_;
  ConnectOptions connection_;
  bool dryRun_;
  size_t batchSize_;
  uint32_t rangeSize_;
  bool messageIds_;
  int reconnectsLeft_;
  std::shared_ptr<MoveObserver> observer_;
  std::function<void()> onLost_;
  std::function<void(const std::string&)> onReconnected_;
  bool lostReported_ = false;
  bool moveByCopy_ = false;
  uint64_t retiredRoundTrips_ = 0;
  // Whether `name` lies in a personal namespace: the one with the longest
  // prefix that the name (or the name and a delimiter) starts with. INBOX
  // is always personal.
  bool Personal(const std::string& name, const Namespaces& namespaces) const {
    if (IsInbox(name)) return true;
    const std::string withDelimiter = delimiter_ ? name + delimiter_ : name;
    size_t best = 0;
    bool matched = false, personal = true;
    const auto consider = [&](const std::vector<std::string>& prefixes, bool isPersonal) {
      for (const std::string& prefix : prefixes) {
        if (withDelimiter.compare(0, prefix.size(), prefix) != 0) continue;
        // The personal namespaces come first: a tie stays with them.
        if (matched && prefix.size() <= best) continue;
        matched = true;
        best = prefix.size();
        personal = isPersonal;
      }
    };
    consider(namespaces.personal, true);
    consider(namespaces.others, false);
    return personal;
  }

  struct Box {
    bool selectable = false;
    bool leftOut = false;  // never anyone's subfolder
  };
  char delimiter_ = 0;
  bool wholeAccount_ = false;
  std::map<std::string, Box> boxes_;  // in byte order of the names
  std::string trash_;
  MoveBatch pending_;
};

class Folder : public host::MAPIFolder {
 public:
  Folder(std::shared_ptr<StoreState> state, FolderInfo info) : state_(std::move(state)), info_(std::move(info)) {}

  std::shared_ptr<host::Items> GetItems() override;
  std::shared_ptr<host::Folders> GetFolders() override {
    state_->Flush();
    return std::make_shared<FolderList>(state_, state_->Children(info_.name));
  }

  bool IsTrashOf(const StoreState* state) const { return info_.isTrash && state_.get() == state; }
  const std::string& Name() const { return info_.name; }

 private:
  using FolderList = store::FolderList<Folder, StoreState, FolderInfo>;

  std::shared_ptr<StoreState> state_;
  FolderInfo info_;
};

// The messages of one mailbox as the FETCH gave them.
struct Record {
  BatchMessage key;
  int64_t sent = 0;
  uint32_t textOffset = 0;
  uint32_t subjectSize = 0;
  uint32_t senderSize = 0;
  bool isMail = false;
};

class Collection : public host::Items, public std::enable_shared_from_this<Collection> {
 public:
  Collection(std::shared_ptr<StoreState> state, FolderInfo folder, uint32_t uidValidity, std::vector<Record> records,
             std::u16string texts, std::string ids, std::vector<uint32_t> idEnds)
      : state_(std::move(state)),
        folder_(std::move(folder)),
        uidValidity_(uidValidity),
        records_(std::move(records)),
        texts_(std::move(texts)),
        ids_(std::move(ids)),
        idEnds_(std::move(idEnds)) {
    if (records_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw RuntimeError(kStoreFailure, u"the mailbox holds too many messages");
    order_.resize(records_.size());
    for (uint32_t m = 0; m < records_.size(); ++m) order_[m] = m;
    slotOf_.assign(records_.size(), kNoSlot);
    Renumber();
  }

  void Sort(const std::u16string& property, bool descending) override {
    if (property != kSortOrder)
      throw RuntimeError(kInvalidArgument, u"the IMAP store sorts only by \"" + std::u16string(kSortOrder) +
                                               u"\", not by \"" + property + u"\"");
    std::vector<uint32_t> live;
    live.reserve(positions_.Count());
    for (uint32_t m = 0; m < records_.size(); ++m)
      if (slotOf_[m] != kNoSlot) live.push_back(m);
    std::sort(live.begin(), live.end(), [&](uint32_t a, uint32_t b) {
      const Record& x = records_[a];
      const Record& y = records_[b];
      if (x.sent != y.sent) return descending ? x.sent > y.sent : x.sent < y.sent;
      if (x.key.internalDate != y.key.internalDate)
        return descending ? x.key.internalDate > y.key.internalDate : x.key.internalDate < y.key.internalDate;
      if (const int c = Subject(a).compare(Subject(b)); c != 0) return descending ? c > 0 : c < 0;
      return x.key.uid < y.key.uid;
    });
    order_ = std::move(live);
    Renumber();
  }

  int32_t Count() override { return static_cast<int32_t>(positions_.Count()); }
  std::shared_ptr<host::Item> Item(int32_t index) override;
  // Every message's properties are in the records and texts already.
  bool KeepsProperties() override { return true; }
  host::PropertyView ViewProperties(int32_t index, host::MailProperties& out) override {
    const uint32_t m = MessageAt(index);
    if (!records_[m].isMail) return host::PropertyView::NoMailItem;
    out.sentOn = SerialDateFromUnix(records_[m].sent);
    out.receivedTime = SerialDateFromUnix(records_[m].key.internalDate);
    out.subject = Subject(m);
    out.senderName = Sender(m);
    return host::PropertyView::MailItem;
  }

  const Record& Get(uint32_t m) const { return records_[m]; }
  MessagePlace PlaceOf(uint32_t m) const { return {folder_.name, uidValidity_, records_[m].key.uid}; }
  std::u16string_view Subject(uint32_t m) const {
    return std::u16string_view(texts_).substr(records_[m].textOffset, records_[m].subjectSize);
  }
  std::u16string_view Sender(uint32_t m) const {
    return std::u16string_view(texts_).substr(records_[m].textOffset + records_[m].subjectSize, records_[m].senderSize);
  }

  bool Of(const StoreState* state) const { return state_.get() == state; }

  std::string_view MessageIdAt(int32_t index) const {
    const uint32_t m = MessageAt(index);
    // Read only where the store was asked to.
    if (idEnds_.size() != records_.size()) return {};
    const uint32_t from = m == 0 ? 0 : idEnds_[m - 1];
    return std::string_view(ids_).substr(from, idEnds_[m] - from);
  }

  std::vector<host::BodyPrint> ReadBodies(const std::vector<int32_t>& indexes) {
    std::vector<host::BodyPrint> prints(indexes.size());
    std::vector<uint32_t> messages;
    for (const int32_t index : indexes) messages.push_back(MessageAt(index));
    for (size_t k = 0; k < messages.size();) {
      // One command for as many as kTextsPerFetch texts of about
      // kTextBytesPerFetch bytes; a larger message goes alone.
      std::map<uint32_t, size_t> wanted;  // UID -> its place in `indexes`
      uint64_t bytes = 0;
      for (; k < messages.size() && wanted.size() < kTextsPerFetch; ++k) {
        const uint32_t size = records_[messages[k]].key.size;
        if (!wanted.empty() && bytes + size > kTextBytesPerFetch) break;
        bytes += size;
        wanted.emplace(records_[messages[k]].key.uid, k);
      }
      std::vector<uint32_t> uids;
      for (const auto& [uid, at] : wanted) uids.push_back(uid);
      std::vector<int> answers;  // per place: how many texts the server sent
      state_->ReadTexts(folder_.name, uidValidity_, uids, [&](const FetchedText& text) {
          const auto found = wanted.find(text.uid);
          // A server may add responses of its own; only those asked for count.
          if (found == wanted.end()) return;
          host::BodyPrint& print = prints[found->second];
          // Twice is once too often: neither text is the message's for sure.
          if (++answers[found->second] > 1 || !text.hasText ||
              text.text.size() > records_[messages[found->second]].key.size) {
            print = host::BodyPrint{};
            return;
          }
          const headers::BodyPrint body = headers::PrintBody(text.text);
          print.read = true;
          print.size = body.size;
          print.digest = body.digest;
        }, [&] {
          answers.assign(prints.size(), 0);
          for (const auto& [uid, at] : wanted) prints[at] = host::BodyPrint{};
        });
    }
    return prints;
  }

  void Move(uint32_t m, const std::shared_ptr<host::MAPIFolder>& destination) {
    if (!destination) throw errors::ObjectNotSet();
    const auto* target = dynamic_cast<const Folder*>(destination.get());
    if (!target || !target->IsTrashOf(state_.get()))
      throw RuntimeError(kInvalidArgument, u"the IMAP store moves messages only into its trash");
    const std::string uid = std::to_string(records_[m].key.uid);
    if (folder_.isTrash) throw Failure("message " + uid + " of " + folder_.name + " is in the trash already");
    if (slotOf_[m] == kNoSlot) throw Failure("message " + uid + " of " + folder_.name + " has been moved already");
    positions_.Remove(slotOf_[m]);
    slotOf_[m] = kNoSlot;
    state_->Enqueue(folder_.name, uidValidity_, records_[m].key);
  }

 private:
  // The message at 1-based `index`; throws for a position out of range.
  uint32_t MessageAt(int32_t index) const;

  void Renumber() {
    std::fill(slotOf_.begin(), slotOf_.end(), kNoSlot);
    for (uint32_t slot = 0; slot < order_.size(); ++slot) slotOf_[order_[slot]] = slot;
    positions_.Reset(static_cast<uint32_t>(order_.size()));
  }

  std::shared_ptr<StoreState> state_;
  FolderInfo folder_;
  uint32_t uidValidity_;
  std::vector<Record> records_;
  std::u16string texts_;
  // The Message-IDs, where they were read: that of record m ends at idEnds_[m].
  std::string ids_;
  std::vector<uint32_t> idEnds_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> slotOf_;
  Positions positions_;
};

class MessageItem : public host::Item, public host::MailItem, public std::enable_shared_from_this<MessageItem> {
 public:
  MessageItem(std::shared_ptr<Collection> items, uint32_t index) : items_(std::move(items)), index_(index) {}

  std::shared_ptr<host::MailItem> AsMailItem() override {
    if (!items_->Get(index_).isMail) return nullptr;
    return shared_from_this();
  }
  double SentOn() override { return SerialDateFromUnix(items_->Get(index_).sent); }
  double ReceivedTime() override { return SerialDateFromUnix(items_->Get(index_).key.internalDate); }
  std::u16string Subject() override { return std::u16string(items_->Subject(index_)); }
  std::u16string SenderName() override { return std::u16string(items_->Sender(index_)); }
  void Move(const std::shared_ptr<host::MAPIFolder>& destination) override { items_->Move(index_, destination); }
  MessagePlace Place() const { return items_->PlaceOf(index_); }

 private:
  std::shared_ptr<Collection> items_;
  uint32_t index_;
};

std::shared_ptr<host::Item> Collection::Item(int32_t index) {
  return std::make_shared<MessageItem>(shared_from_this(), MessageAt(index));
}

uint32_t Collection::MessageAt(int32_t index) const {
  if (index < 1 || static_cast<uint32_t>(index) > positions_.Count())
    throw RuntimeError(kBadIndex, u"there is no item at position " + Utf8ToUtf16(std::to_string(index)) +
                                      u" of the mailbox " + Utf8ToUtf16(folder_.name));
  return order_[positions_.Find(static_cast<uint32_t>(index))];
}

std::shared_ptr<host::Items> Folder::GetItems() {
  std::vector<Record> records;
  std::u16string texts;
  std::string ids;
  std::vector<uint32_t> idEnds;
  const bool messageIds = state_->messageIds();
  uint32_t uidValidity = 0;
  if (info_.selectable) {
    const Selection selection = state_->Open(info_.name);
    uidValidity = selection.uidValidity;
    if (selection.exists > 0) {
      records.reserve(selection.exists);
      headers::HeaderParser parser;
      // The texts of forgotten messages stay behind unused: a range or
      // two, a few times a run at most. The Message-IDs are packed again.
      const auto forget = [&](uint32_t from) {
        size_t kept = 0;
        std::string keptIds;
        std::vector<uint32_t> keptEnds;
        for (size_t i = 0; i < records.size(); ++i) {
          if (records[i].key.uid >= from) continue;
          if (messageIds) {
            const uint32_t start = i == 0 ? 0 : idEnds[i - 1];
            keptIds.append(ids, start, idEnds[i] - start);
            keptEnds.push_back(static_cast<uint32_t>(keptIds.size()));
          }
          records[kept++] = records[i];
        }
        records.resize(kept);
        if (messageIds) {
          ids = std::move(keptIds);
          idEnds = std::move(keptEnds);
        }
      };
      state_->ReadHeaders(info_.name, selection, [&](const FetchedMessage& message) {
          Record r;
          r.key.uid = message.uid;
          r.key.size = message.size;
          r.key.internalDate = message.internalDate;
          r.key.fingerprint = Fingerprint(message.header);
          r.textOffset = static_cast<uint32_t>(texts.size());
          const headers::HeaderSummary fields =
              messageIds ? parser.ParseInto(message.header, texts, ids) : parser.ParseInto(message.header, texts);
          r.isMail = true;
          r.sent = fields.hasDate ? fields.date : message.internalDate;
          r.subjectSize = static_cast<uint32_t>(fields.subjectSize);
          r.senderSize = static_cast<uint32_t>(fields.senderSize);
          if (messageIds) idEnds.push_back(static_cast<uint32_t>(ids.size()));
          records.push_back(r);
        }, forget);
      std::vector<uint32_t> uids(records.size());
      for (size_t i = 0; i < records.size(); ++i) uids[i] = records[i].key.uid;
      std::sort(uids.begin(), uids.end());
      if (std::adjacent_find(uids.begin(), uids.end()) != uids.end())
        throw Failure(state_->session().ServerName() + ": the server gave message " +
                      std::to_string(*std::adjacent_find(uids.begin(), uids.end())) + " of " + info_.name +
                      " twice; the mailbox is not scanned");
    }
  } else {
    state_->Flush();
  }
  return std::make_shared<Collection>(state_, info_, uidValidity, std::move(records), std::move(texts), std::move(ids),
                                      std::move(idEnds));
}

class ImapStore : public Store {
 public:
  ImapStore(std::shared_ptr<StoreState> state, std::shared_ptr<host::InboxAndTrash> nameSpace, std::string address,
            std::string inbox, bool created)
      : state_(std::move(state)),
        nameSpace_(std::move(nameSpace)),
        address_(std::move(address)),
        inbox_(std::move(inbox)),
        created_(created) {}

  ~ImapStore() override {
    try {
      if (!state_->session().Lost()) state_->session().Logout();
    } catch (const RuntimeError&) {
      // Leaving: nothing is pending any more.
    }
  }

  std::shared_ptr<host::Explorer> ActiveExplorer() override {
    throw Failure("the command line has no explorer window");
  }
  std::shared_ptr<host::NameSpace> GetNamespace(const std::u16string& type) override {
    if (type.size() != 4 || (type != u"MAPI" && type != u"mapi"))
      throw RuntimeError(kInvalidArgument, u"the IMAP store has no name space \"" + type + u"\"");
    return nameSpace_;
  }
  const std::string& Address() const override { return address_; }
  const std::string& InboxName() const override { return inbox_; }
  const std::string& TrashName() const override { return state_->trash(); }
  bool TrashCreated() const override { return created_; }
  std::string MoveMethod() const override {
    return state_->moveByCopy() ? "UID COPY + UID STORE + UID EXPUNGE" : "UID MOVE";
  }
  void Finish() override { state_->Flush(); }
  bool Lost() const override { return state_->session().Lost(); }
  uint64_t RoundTrips() const override { return state_->RoundTrips(); }

  std::string_view MessageId(host::Items& items, int32_t index) override { return Own(items).MessageIdAt(index); }
  std::vector<host::BodyPrint> ReadBodies(host::Items& items, const std::vector<int32_t>& indexes) override {
    return Own(items).ReadBodies(indexes);
  }

 private:
  Collection& Own(host::Items& items) {
    auto* collection = dynamic_cast<Collection*>(&items);
    if (!collection || !collection->Of(state_.get()))
      throw RuntimeError(kInvalidArgument, u"the IMAP store reads messages only of its own collections");
    return *collection;
  }

  std::shared_ptr<StoreState> state_;
  std::shared_ptr<host::InboxAndTrash> nameSpace_;
  std::string address_, inbox_;
  bool created_;
};

// Whether the header line at `line` starts a Message-ID: field.
bool StartsMessageId(std::string_view line) {
  constexpr std::string_view name = "message-id";
  if (line.size() < name.size() || ::strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return !line.empty() && line.front() == ':';
}

}  // namespace

std::vector<uint32_t> MoveBatch::Uids() const {
  std::vector<uint32_t> uids;
  uids.reserve(messages.size());
  for (const BatchMessage& m : messages) uids.push_back(m.uid);
  return uids;
}

uint64_t Fingerprint(std::string_view header) {
  uint64_t hash = 14695981039346656037ull;
  // Line by line; a Message-ID: field and the lines folded into it are
  // left out.
  bool skipping = false;
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find('\n', at);
    end = end == std::string_view::npos ? header.size() : end + 1;
    const std::string_view line = header.substr(at, end - at);
    at = end;
    const bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded) skipping = StartsMessageId(line);
    if (skipping) continue;
    for (char c : line) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

std::optional<std::string> MailboxName(const host::MAPIFolder& folder) {
  const auto* own = dynamic_cast<const Folder*>(&folder);
  if (!own) return std::nullopt;
  return own->Name();
}

std::shared_ptr<Store> OpenStore(const StoreOptions& options) {
  std::unique_ptr<Session> session = Session::Open(options.connection);
  Session& s = *session;
  const bool canMove = s.Has("MOVE");
  const bool canCopy = s.Has("UIDPLUS");
  if (!options.dryRun && !canMove && !canCopy)
    throw Failure(s.ServerName() +
                  ": the server offers neither MOVE nor UIDPLUS, so fennrow cannot move exactly the duplicates "
                  "(a plain EXPUNGE would also remove every message marked deleted); nothing was changed. "
                  "--dry-run still shows what would move");
  auto state = std::make_shared<StoreState>(std::move(session), options);
  state->SetMoveByCopy(!canMove);

  std::vector<MailboxInfo> boxes = s.List();
  const bool wholeAccount = options.connection.account.mailbox.empty();
  std::string inbox = wholeAccount ? std::string("INBOX") : options.connection.account.mailbox;
  std::string trash = options.trash;
  const MailboxInfo* listedInbox = nullptr;
  for (const MailboxInfo& box : boxes) {
    if (box.name == inbox || (IsInbox(inbox) && IsInbox(box.name))) listedInbox = &box;
    if (trash.empty() && box.trash) trash = box.name;
  }
  if (!listedInbox) throw Failure(s.ServerName() + ": there is no mailbox " + inbox);
  inbox = listedInbox->name;
  if (trash.empty()) trash = "Trash";
  if (trash == inbox) throw Failure(s.ServerName() + ": the mailbox " + inbox + " is the trash; it is never scanned");
  const bool exists = std::any_of(boxes.begin(), boxes.end(), [&](const MailboxInfo& b) { return b.name == trash; });
  bool created = false;
  if (!exists && !options.dryRun) {
    s.Create(trash);
    created = true;
    MailboxInfo made;
    made.name = trash;
    made.delimiter = boxes.empty() ? '/' : boxes.front().delimiter;
    made.trash = true;
    boxes.push_back(made);
  }
  if (!options.dryRun) {
    // The trash's UIDNEXT tells undo where to look for the messages of a
    // batch whose answer never came.
    const Selection t = s.Select(trash, true);
    state->trashUidNext_ = t.uidNext;
    state->trashUidValidity_ = t.uidValidity;
  }
  state->SetTree(std::move(boxes), trash, s.ListNamespaces(), wholeAccount);
  auto nameSpace = std::make_shared<host::InboxAndTrash>(std::make_shared<Folder>(state, state->Info(inbox)),
                                                   std::make_shared<Folder>(state, state->Info(trash)), u"IMAP");
  return std::make_shared<ImapStore>(state, std::move(nameSpace), options.connection.account.Address(), inbox, created);
}

std::optional<MessagePlace> MessagePlaceOf(const host::MailItem& mail) {
  const auto* ours = dynamic_cast<const MessageItem*>(&mail);
  if (!ours) return std::nullopt;
  return ours->Place();
}

}  // namespace fennrow::imap
