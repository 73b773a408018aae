#pragma once
// An in-memory mail store behind the host object model, standing in for
// Outlook in the tests and the benchmarks.
//
// It behaves as the scan expects of a real store: Items objects are live
// views that a sort orders and a move shrinks (the items below a moved one
// keep their positions), each Item(i) call hands out a new item object as
// COM does, and any member can be made to raise a given error. It also
// counts calls and the item objects open at once, so tests can see how the
// scan used it.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace fennrow::testing {

// The members of the store that count calls and can be made to fail.
enum class Member {
  ApplicationGetNamespace,
  NameSpaceGetDefaultFolder,
  FolderItems,
  FolderFolders,
  FoldersCount,
  FoldersItem,
  ItemsSort,
  ItemsCount,
  ItemsItem,
  MailSentOn,
  MailReceivedTime,
  MailSubject,
  MailSenderName,
  MailMove,
  ApplicationActiveExplorer,
  ExplorerCommandBars,
  CommandBarsFindControl,
  CommandBarsItem,
  CommandBarControls,
  ControlsItem,
  ControlsAdd,
  ControlSetBeginGroup,
  ControlSetCaption,
  ControlSetTag,
  ControlSetOnAction,
  ControlDelete,
  ControlControls,
  ButtonAdviseClick,
  kCount
};

// The sortable properties of an item. Items of other classes have them too,
// so they take their place in a sort, but they are no MailItem.
struct ItemProperties {
  double SentOn = 0;
  double ReceivedTime = 0;
  std::u16string Subject;
  std::u16string SenderName;
};

class MemoryFolder;
class MemoryItems;
struct MemoryItemData;
class MemoryCommandBars;

// How the store orders dates in a sort: as doubles (0 and -0 alike), with
// a NaN in IEEE total order.
std::strong_ordering CompareDates(double a, double b);

// Planned failures and call counts, shared by every object of one store.
class FaultPlan {
 public:
  // Makes calls of `member` raise `error`: on objects labelled `label` only
  // (a folder's name; an item's label, which defaults to its subject), or
  // on any object when `label` is empty; only the `nth` such call (1-based)
  // when `nth` > 0, else every such call.
  void Fail(Member member, RuntimeError error, std::u16string label = {}, int nth = 0);
  // Makes the calls chosen as for Fail run `action` on the caller's thread
  // before they do their work, so that a test can hold the scan at a known
  // point (or change the store there). The action must not change the plan.
  void Before(Member member, std::function<void()> action, std::u16string label = {}, int nth = 0);
  void Clear() { rules_.clear(); }

  // Counts the call, runs the planned actions and raises the planned
  // error, if any.
  void Hit(Member member, const std::u16string& label);

  int64_t Calls(Member member) const { return calls_[static_cast<size_t>(member)]; }

 private:
  struct Rule {
    Member member;
    std::optional<RuntimeError> error;  // none: a rule that runs `action`
    std::function<void()> action;
    std::u16string label;
    int nth;
    int seen = 0;
  };
  std::vector<Rule> rules_;
  std::array<int64_t, static_cast<size_t>(Member::kCount)> calls_{};
};

// Item objects handed out and not yet released; the scan should hold few.
struct OpenItemCounter {
  int64_t open = 0;
  int64_t peak = 0;
};

// What every object of one store shares.
struct StoreState {
  FaultPlan faults;
  OpenItemCounter open;
  uint64_t nextId = 1;
  bool explorerOpen = true;
  bool keepsProperties = false;
};

// A store with an Inbox and a Deleted Items folder under one root.
class MemoryStore {
 public:
  MemoryStore();
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  std::shared_ptr<host::Application> Application() const { return application_; }
  const std::shared_ptr<MemoryFolder>& Inbox() const { return inbox_; }
  const std::shared_ptr<MemoryFolder>& DeletedItems() const { return deleted_; }
  FaultPlan& Faults() { return state_->faults; }
  const OpenItemCounter& OpenItems() const { return state_->open; }

  // The active explorer's command bars (tests/support/memory_command_bars.h):
  // a "Menu Bar" with a "ツール(&T)" pop-up, as Outlook's explorer has.
  MemoryCommandBars& CommandBars() const { return *commandBars_; }
  // Without an explorer window, ActiveExplorer raises, as Outlook's does
  // when it runs with none.
  void SetExplorerOpen(bool open) { state_->explorerOpen = open; }
  // What the store's collections answer to KeepsProperties: false, as
  // Outlook's do, unless set, so that a test can run the scan either way.
  // Reading a property counts as a call either way.
  void SetKeepsProperties(bool keeps) { state_->keepsProperties = keeps; }

 private:
  std::shared_ptr<StoreState> state_;
  std::shared_ptr<MemoryFolder> inbox_;
  std::shared_ptr<MemoryFolder> deleted_;
  std::shared_ptr<MemoryCommandBars> commandBars_;
  std::shared_ptr<host::Application> application_;
};

// The label of a mail item of a memory store (see MemoryFolder::AddMail);
// empty for an object of another host.
std::u16string LabelOf(const host::MailItem& mail);

class MemoryFolder : public host::MAPIFolder, public std::enable_shared_from_this<MemoryFolder> {
 public:
  MemoryFolder(std::u16string name, std::shared_ptr<StoreState> state);
  ~MemoryFolder() override;

  const std::u16string& Name() const { return name_; }

  // Adds a subfolder at the end of the host's order.
  std::shared_ptr<MemoryFolder> AddFolder(std::u16string name);
  // Adds an element to Folders that is not a folder.
  void AddNonFolderChild();
  // Adds an element to Folders that holds nothing: Item gives nullptr.
  void AddNothingChild();

  // Adds a mail item, or an item of another class, at the end of the
  // folder's unsorted order. The label names the item in fault plans and
  // in Labels(); it defaults to the subject.
  void AddMail(ItemProperties properties, std::u16string label = {});
  void AddOther(ItemProperties properties, std::u16string label = {});

  // What other clients do while a scan runs, as a live collection shows
  // it: Deliver adds a mail item that every open collection of the folder
  // then holds at 1-based `position` (after its last item when `position`
  // is beyond it), moving the items from there on up one place; Delete
  // takes the first item labelled `label` out of the folder, so that the
  // items after it move down one place.
  void Deliver(ItemProperties properties, std::u16string label, int32_t position);
  void Delete(const std::u16string& label);

  // The labels of the items now in the folder, in the order they arrived.
  std::vector<std::u16string> Labels() const;
  size_t Size() const;

  // host::MAPIFolder
  std::shared_ptr<host::Items> GetItems() override;
  std::shared_ptr<host::Folders> GetFolders() override;

 private:
  friend class MemoryItems;
  friend class MemoryItemHandle;
  friend class MemoryFolders;
  std::shared_ptr<MemoryItemData> Add(bool isMail, ItemProperties properties, std::u16string label);
  void Remove(std::shared_ptr<MemoryItemData> item);
  void Insert(std::shared_ptr<MemoryItemData> item);

  std::u16string name_;
  std::shared_ptr<StoreState> state_;
  std::vector<std::shared_ptr<MemoryItemData>> items_;  // may hold items moved away
  size_t live_ = 0;
  std::vector<std::shared_ptr<MemoryItemData>> removed_;  // items moved away, in order
  struct Child {
    std::shared_ptr<MemoryFolder> folder;  // null: an element that is no folder, or nothing
    bool nothing = false;
  };
  std::vector<Child> children_;
  std::vector<MemoryItems*> views_;                       // the collections open on the folder
};

}  // namespace fennrow::testing
