#pragma once
// The host object model: the Outlook and Office objects the add-in works
// through, with exactly the members it calls.
//
// Three implementations stand behind these interfaces: the IDispatch
// adapters over a real Outlook, the in-memory store of the tests
// (tests/support/memory_host.h) and the Maildir store of the command-line
// tool (maildir/).
//
// Ownership: every object is held by std::shared_ptr. A caller keeps an
// object alive for as long as it holds the pointer and lets go of it by
// resetting the holder; an implementation never hands out a null pointer
// except where a member says "or nullptr". Objects are not thread-safe: all
// calls come from one thread (the host's user-interface thread).
//
// Errors: every member may throw fennrow::RuntimeError (a number and a
// description) when the host refuses the call: no explorer window, no menu
// bar of that name, a store that refuses a move, and so on. No member
// throws anything else.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace fennrow::host {

class Application;
class Explorer;
class NameSpace;
class MAPIFolder;
class Folders;
class Items;
class Item;
class MailItem;
class CommandBars;
class CommandBar;
class CommandBarControls;
class CommandBarControl;
class CommandBarButton;

// OlDefaultFolders values the add-in asks for.
inline constexpr int32_t olFolderDeletedItems = 3;
inline constexpr int32_t olFolderInbox = 6;

// MsoControlType of a plain button.
inline constexpr int16_t msoControlButton = 1;

// The properties of a mail item as a collection that keeps them shows
// them (Items::ViewProperties): the texts are views into the collection,
// valid until it next changes (Sort, a move out of it).
struct MailProperties {
  double sentOn = 0;
  double receivedTime = 0;
  std::u16string_view subject;
  std::u16string_view senderName;
};
enum class PropertyView : uint8_t { Unavailable, NoMailItem, MailItem };

// Outlook's application object.
class Application {
 public:
  virtual ~Application() = default;
  // The explorer window that is active. Throws when there is none.
  virtual std::shared_ptr<Explorer> ActiveExplorer() = 0;
  // The name space of the message store; the add-in passes "MAPI".
  // Throws for a name the host does not know.
  virtual std::shared_ptr<NameSpace> GetNamespace(const std::u16string& type) = 0;
};

// An explorer window.
class Explorer {
 public:
  virtual ~Explorer() = default;
  // The window's command bars (menus and tool bars).
  virtual std::shared_ptr<CommandBars> GetCommandBars() = 0;
};

// The message store's name space.
class NameSpace {
 public:
  virtual ~NameSpace() = default;
  // The default folder of the given kind (olFolderInbox, olFolderDeletedItems).
  // Throws for a kind the store does not have.
  virtual std::shared_ptr<MAPIFolder> GetDefaultFolder(int32_t folderType) = 0;
};

// A mail folder.
class MAPIFolder {
 public:
  virtual ~MAPIFolder() = default;
  // The folder's item collection. Each call gives a new collection object;
  // a sort applies to the object it was made on only.
  virtual std::shared_ptr<Items> GetItems() = 0;
  // The folder's direct subfolders, in the host's order.
  virtual std::shared_ptr<Folders> GetFolders() = 0;
};

// The direct subfolders of a folder.
class Folders {
 public:
  virtual ~Folders() = default;
  virtual int32_t Count() = 0;
  // The subfolder at 1-based position `index`. Throws for a position out of
  // range, and with a type mismatch (13) when the element is not a folder.
  virtual std::shared_ptr<MAPIFolder> Item(int32_t index) = 0;
};

// The items of one folder, as one collection object.
class Items {
 public:
  virtual ~Items() = default;
  // Orders this collection by the listed properties, for example
  // "[SentOn],[ReceivedTime],[Subject]", ascending unless `descending`.
  // Afterwards Item(1) ... Item(Count()) of this object are in that order.
  // Throws for a property the host cannot sort by.
  virtual void Sort(const std::u16string& property, bool descending = false) = 0;
  // The number of items now in the collection.
  virtual int32_t Count() = 0;
  // The item at 1-based position `index`. When the item at position i has
  // left the collection (MailItem::Move), the items below i keep their
  // positions. Throws for a position out of range.
  virtual std::shared_ptr<host::Item> Item(int32_t index) = 0;
  // Whether this collection holds every item's properties in memory, so
  // that reading them again costs no call to the host. A caller that needs
  // a property a second time then reads it again rather than keeping a
  // copy of its own. Never throws.
  virtual bool KeepsProperties() { return false; }
  // For a collection that keeps its items' properties: those of the item at
  // `index` in `out`, as its MailItem gives them, without an object or a
  // copy. NoMailItem where AsMailItem gives nullptr; Unavailable where the
  // collection offers no such view, and its items are to be asked. Throws
  // what Item and the item's properties throw.
  virtual PropertyView ViewProperties(int32_t index, MailProperties& out) {
    (void)index;
    (void)out;
    return PropertyView::Unavailable;
  }
  // Views the properties of the items at positions 1 ... `count` as
  // ViewProperties does, handing each to `view` with its position and
  // whether it is a mail item (never Unavailable), where the collection
  // can do that on several threads at once: `view` may be called from
  // several threads at once, for the positions in any order, and must not
  // throw. Throws what ViewProperties throws for the highest position that
  // fails, once no call of `view` is running. False, having called
  // nothing, where the collection offers no such view.
  using PropertyVisitor = std::function<void(int32_t index, PropertyView shown, const MailProperties& properties)>;
  virtual bool ViewAllProperties(int32_t count, const PropertyVisitor& view) {
    (void)count;
    (void)view;
    return false;
  }
};

// An item of any class: mail, meeting request, report, ...
class Item {
 public:
  virtual ~Item() = default;
  // The same item as a MailItem, or nullptr when it is of another class.
  // This is the test "is a MailItem"; it never throws.
  virtual std::shared_ptr<MailItem> AsMailItem() = 0;
};

// A mail item. Date-times are serial dates: days since 1899-12-30 as a
// double, the fraction being the time of day.
class MailItem {
 public:
  virtual ~MailItem() = default;
  virtual double SentOn() = 0;
  virtual double ReceivedTime() = 0;
  virtual std::u16string Subject() = 0;
  virtual std::u16string SenderName() = 0;
  // Moves the item into `destination`; it leaves the collection it was taken
  // from. The object the host returns for the moved item is not passed on.
  // Throws when the store refuses the move; the item then stays where it was.
  virtual void Move(const std::shared_ptr<MAPIFolder>& destination) = 0;
};

// The command bars of an explorer window.
class CommandBars {
 public:
  virtual ~CommandBars() = default;
  // The first control anywhere in these bars whose tag is `tag`, or nullptr.
  // (The add-in passes only the tag; type, id and visibility are omitted.)
  virtual std::shared_ptr<CommandBarControl> FindControl(const std::u16string& tag) = 0;
  // The bar named `name`, such as "Menu Bar". Throws when there is none.
  virtual std::shared_ptr<CommandBar> Item(const std::u16string& name) = 0;
};

class CommandBar {
 public:
  virtual ~CommandBar() = default;
  virtual std::shared_ptr<CommandBarControls> Controls() = 0;
};

// The controls of a bar or of a pop-up.
class CommandBarControls {
 public:
  virtual ~CommandBarControls() = default;
  // The control whose caption is `caption`, such as "ツール(&T)". Throws
  // when there is none.
  virtual std::shared_ptr<CommandBarControl> Item(const std::u16string& caption) = 0;
  // Appends a new control of `type` (msoControlButton) and returns it.
  virtual std::shared_ptr<CommandBarControl> Add(int16_t type) = 0;
};

class CommandBarControl {
 public:
  virtual ~CommandBarControl() = default;
  virtual void SetBeginGroup(bool value) = 0;
  virtual void SetCaption(const std::u16string& value) = 0;
  virtual void SetTag(const std::u16string& value) = 0;
  virtual void SetOnAction(const std::u16string& value) = 0;
  // Removes this control from its bar.
  virtual void Delete() = 0;
  // The controls of a pop-up control. Throws for a control that is not a
  // pop-up.
  virtual std::shared_ptr<CommandBarControls> Controls() = 0;
  // The same control as a button whose clicks can be subscribed to, or
  // nullptr when it is no button. Never throws.
  virtual std::shared_ptr<CommandBarButton> AsButton() = 0;
};

// A subscription to a button's Click event; destroying it unsubscribes.
class ClickSubscription {
 public:
  virtual ~ClickSubscription() = default;
};

class CommandBarButton {
 public:
  virtual ~CommandBarButton() = default;
  // Calls `onClick` each time the user clicks the button, until the returned
  // subscription is destroyed. The event's arguments (the control and the
  // CancelDefault flag) are not passed on: the add-in uses neither.
  // Throws when the host refuses the subscription.
  virtual std::unique_ptr<ClickSubscription> AdviseClick(std::function<void()> onClick) = 0;
};

}  // namespace fennrow::host
