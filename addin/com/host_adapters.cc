/*
 * Puts the typed host interfaces over late-bound IDispatch calls. WrapApplication and
 * WrapCommandBarButton each start a tree with a fresh member table, and an adapter that returns
 * another object passes the same table on through Wrap, so objects reached from one root share
 * their resolved names. Calls go through Adapter::Call, and results come back as plain values or
 * newly wrapped objects. Click events run the other way: AdviseClick connects a ClickSink to the
 * button's connection point and returns a Subscription, whose destruction ends the events. A
 * process-wide counter follows the living sinks.
 */
#include "addin/com/host_adapters.h"

#include <ocidl.h>

#include <atomic>
#include <utility>

#include "addin/com/com_object.h"
#include "addin/com/dispatch.h"
#include "addin/com/host_iids.h"

namespace fennrow::addin::com {
namespace {

// Counted up in the sink's constructor and down in its destructor, so it follows the object's real
// life, host references included, and not that of the subscription.
std::atomic<long> sinksAlive{0};

// The members the add-in calls, each resolved once per wrapped tree.
struct Members {
  DispatchMember activeExplorer{u"ActiveExplorer"};
  DispatchMember getNamespace{u"GetNamespace"};
  DispatchMember commandBars{u"CommandBars"};
  DispatchMember getDefaultFolder{u"GetDefaultFolder"};
  DispatchMember folderItems{u"Items"};
  DispatchMember folderFolders{u"Folders"};
  // Count and Item occur several times in this table because a DISPID belongs to one interface:
  // the id found on Folders must not be used on Items or on Controls.
  DispatchMember foldersCount{u"Count"};
  DispatchMember foldersItem{u"Item"};
  DispatchMember itemsSort{u"Sort"};
  DispatchMember itemsCount{u"Count"};
  DispatchMember itemsItem{u"Item"};
  DispatchMember sentOn{u"SentOn"};
  DispatchMember receivedTime{u"ReceivedTime"};
  DispatchMember subject{u"Subject"};
  DispatchMember senderName{u"SenderName"};
  DispatchMember move{u"Move"};
  DispatchMember findControl{u"FindControl"};
  DispatchMember barsItem{u"Item"};
  DispatchMember barControls{u"Controls"};
  DispatchMember controlsItem{u"Item"};
  DispatchMember controlsAdd{u"Add"};
  DispatchMember beginGroup{u"BeginGroup"};
  DispatchMember caption{u"Caption"};
  DispatchMember tag{u"Tag"};
  DispatchMember onAction{u"OnAction"};
  DispatchMember deleteControl{u"Delete"};
  // Kept apart from barControls, which has the same name, because a popup control and a command
  // bar are different interfaces.
  DispatchMember popupControls{u"Controls"};
};
using MembersPtr = std::shared_ptr<Members>;

// What every adapter is: one reference to the host's object and the member
// names of its tree.
class Adapter {
 public:
  Adapter(com_ptr<IDispatch> object, MembersPtr members)
      : object_(std::move(object)), m_(std::move(members)) {}
  virtual ~Adapter() = default;
  // Hands out the member itself without a new reference, so a caller that needs the object longer
  // than the adapter must copy the com_ptr.
  const com_ptr<IDispatch>& Object() const { return object_; }

 protected:
  // Takes a pointer to a Members field instead of a name, so that the entry used is the tree's
  // shared one. Call(&Members::subject, CallKind::Get), for example, picks m_->subject and invokes
  // it on object_.
  variant Call(DispatchMember Members::*member, CallKind kind,
               std::initializer_list<variant> args = {}) {
    // The variants live until the caller's full expression ends, which covers this call, so a
    // pointer and a length are enough.
    return ((*m_).*member).Call(object_.get(), kind, {args.begin(), args.size()});
  }
  // An object result the member promises: Nothing is "object not set".
  com_ptr<IDispatch> CallObject(DispatchMember Members::*member, CallKind kind,
                                std::initializer_list<variant> args = {}) {
    com_ptr<IDispatch> result = Call(member, kind, args).ToDispatch();
    if (!result) throw errors::ObjectNotSet();
    return result;
  }
  // Gives the new adapter this adapter's table, so a name resolved for one mail item also serves
  // the next one.
  template <class A>
  std::shared_ptr<A> Wrap(com_ptr<IDispatch> object) const {
    return std::make_shared<A>(std::move(object), m_);
  }

  // For a button or a mail item reached through AsButton or AsMailItem this is the pointer the
  // interface query returned, not the one the host first handed over.
  com_ptr<IDispatch> object_;
  MembersPtr m_;
};

// Common end of the DispatchOf overloads. The result is a copy with its own reference, so it stays
// valid after the adapter is gone.
com_ptr<IDispatch> AdapterObject(const void* object, const Adapter* adapter) {
  if (object == nullptr || adapter == nullptr) return {};
  return adapter->Object();
}

// The Click sink: the dispinterface _CommandBarButtonEvents of one
// subscription. The host holds it from Advise to Unadvise; the handler is
// dropped when the subscription ends, so a late event reaches nothing.
class ClickSink final : public ComObject<IDispatch> {
 public:
  explicit ClickSink(std::function<void()> onClick) : onClick_(std::move(onClick)) { ++sinksAlive; }
  ~ClickSink() override { --sinksAlive; }

  // Called by ~Subscription. An Invoke already under way works on its own copy of the handler, so
  // clearing this one does not destroy a function that is still running.
  void Disarm() { onClick_ = nullptr; }

  // Zero says that the sink offers no type information, which is why GetTypeInfo refuses whatever
  // index it is given.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // Only the first name can be the member; those after it name arguments, which are not known
  // here. For "Click" and "Ctrl" the ids become 1 and DISPID_UNKNOWN and the result is
  // DISP_E_UNKNOWNNAME. "click" alone gives 1 and S_OK, since the comparison ignores case.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      bool click = i == 0 && names[0] != nullptr && lstrcmpiW(names[0], L"Click") == 0;
      ids[i] = click ? kDispidClick : DISPID_UNKNOWN;
      if (!click) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  // Click(Ctrl, CancelDefault): neither argument is used, and CancelDefault
  // is left as the host passed it. Nothing the handler does escapes.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (id != kDispidClick) return DISP_E_MEMBERNOTFOUND;
    // The event has no return value, so a caller that asks for one gets an empty variant.
    if (result) VariantInit(result);
    // The handler may end the subscription, and the host may let the sink
    // go while it runs.
    com_ptr<IDispatch> self(this);
    // A copy, because Disarm sets onClick_ to null when the handler ends its own subscription;
    // calling the member directly would destroy the function object in the middle of its call.
    std::function<void()> handler = onClick_;
    // C++ exceptions must not cross a COM call into the host, so a handler that throws still ends
    // in S_OK.
    try {
      if (handler) handler();
    } catch (...) {
    }
    return S_OK;
  }

 protected:
  // A dispinterface is called through IDispatch, so the same pointer answers for the event
  // interface's id and for plain IDispatch.
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_CommandBarButtonEvents);
  }

 private:
  std::function<void()> onClick_;
};

// Owns the connection made by one AdviseClick. It holds its own references to the point and the
// sink, so the destructor can use both even if the button adapter has already gone.
class Subscription final : public host::ClickSubscription {
 public:
  Subscription(com_ptr<IConnectionPoint> point, com_ptr<ClickSink> sink, DWORD cookie)
      : point_(std::move(point)), sink_(std::move(sink)), cookie_(cookie) {}
  ~Subscription() override {
    // Disarm comes before Unadvise so that a click arriving during the disconnection, or after a
    // refused one, finds no handler.
    sink_->Disarm();
    // A host that refuses to let go has nothing more to say to the sink.
    (void)point_->Unadvise(cookie_);
  }

 private:
  com_ptr<IConnectionPoint> point_;
  com_ptr<ClickSink> sink_;
  // The value Advise gave for this connection; Unadvise needs it to know which one to end.
  DWORD cookie_;
};

class ButtonAdapter final : public Adapter, public host::CommandBarButton {
 public:
  using Adapter::Adapter;
  // Finds the button's connection point for its events and connects a new sink there. A failing
  // step throws before a Subscription exists, so the caller gets either a connected subscription
  // or an exception, never null. The caller must keep the result, because dropping it ends the
  // events at once.
  std::unique_ptr<host::ClickSubscription> AdviseClick(std::function<void()> onClick) override {
    auto container = object_.try_query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    if (!container) throw ErrorFromHResult(E_NOINTERFACE);
    com_ptr<IConnectionPoint> point;
    ThrowIfFailed(container->FindConnectionPoint(DIID_CommandBarButtonEvents, point.put()));
    auto sink = com_ptr<ClickSink>::Attach(new ClickSink(std::move(onClick)));
    DWORD cookie = 0;
    ThrowIfFailed(point->Advise(sink.get(), &cookie));
    return std::make_unique<Subscription>(std::move(point), std::move(sink), cookie);
  }
};

class ControlsAdapter;

class ControlAdapter final : public Adapter, public host::CommandBarControl {
 public:
  using Adapter::Adapter;
  void SetBeginGroup(bool value) override {
    Call(&Members::beginGroup, CallKind::Put, {variant::Bool(value)});
  }
  void SetCaption(const std::u16string& value) override {
    Call(&Members::caption, CallKind::Put, {variant::String(value)});
  }
  void SetTag(const std::u16string& value) override {
    Call(&Members::tag, CallKind::Put, {variant::String(value)});
  }
  void SetOnAction(const std::u16string& value) override {
    Call(&Members::onAction, CallKind::Put, {variant::String(value)});
  }
  // Delete([Temporary])
  void Delete() override { Call(&Members::deleteControl, CallKind::Method, {variant::Missing()}); }
  std::shared_ptr<host::CommandBarControls> Controls() override;
  // Null means that the control does not answer for the button interface, as with a popup. The
  // button adapter wraps the pointer from this query, so its calls go to the interface that was
  // tested.
  std::shared_ptr<host::CommandBarButton> AsButton() override {
    auto button = object_.try_query<IDispatch>(IID_CommandBarButton);
    if (!button) return nullptr;
    return Wrap<ButtonAdapter>(std::move(button));
  }
};

class ControlsAdapter final : public Adapter, public host::CommandBarControls {
 public:
  using Adapter::Adapter;
  // A caption without a match ends in an exception and not in null, whether the host reports an
  // error or returns Nothing.
  std::shared_ptr<host::CommandBarControl> Item(const std::u16string& caption) override {
    return Wrap<ControlAdapter>(
        CallObject(&Members::controlsItem, CallKind::Get, {variant::String(caption)}));
  }
  // Add([Type], [Id], [Parameter], [Before], [Temporary]), the type as the
  // 16-bit integer the host declares.
  std::shared_ptr<host::CommandBarControl> Add(int16_t type) override {
    // The optional arguments are passed as explicit Missing values, which leaves their defaults to
    // the host.
    return Wrap<ControlAdapter>(CallObject(
        &Members::controlsAdd, CallKind::Method,
        {variant::I2(type), variant::Missing(), variant::Missing(), variant::Missing(),
         variant::Missing()}));
  }
};

// Defined after both classes because Wrap needs the complete ControlsAdapter, while
// ControlsAdapter itself creates ControlAdapter objects.
std::shared_ptr<host::CommandBarControls> ControlAdapter::Controls() {
  return Wrap<ControlsAdapter>(CallObject(&Members::popupControls, CallKind::Get));
}

class BarAdapter final : public Adapter, public host::CommandBar {
 public:
  using Adapter::Adapter;
  std::shared_ptr<host::CommandBarControls> Controls() override {
    return Wrap<ControlsAdapter>(CallObject(&Members::barControls, CallKind::Get));
  }
};

class CommandBarsAdapter final : public Adapter, public host::CommandBars {
 public:
  using Adapter::Adapter;
  // FindControl([Type], [Id], [Tag], [Visible]): Nothing when no control
  // has the tag.
  std::shared_ptr<host::CommandBarControl> FindControl(const std::u16string& tag) override {
    // Call and not CallObject, because no match is an ordinary answer here and goes back as null.
    // The tag is the third of four positional arguments, so the two before it are filled with
    // Missing.
    com_ptr<IDispatch> found =
        Call(&Members::findControl, CallKind::Method,
             {variant::Missing(), variant::Missing(), variant::String(tag), variant::Missing()})
            .ToDispatch();
    if (!found) return nullptr;
    return Wrap<ControlAdapter>(std::move(found));
  }
  std::shared_ptr<host::CommandBar> Item(const std::u16string& name) override {
    return Wrap<BarAdapter>(CallObject(&Members::barsItem, CallKind::Get, {variant::String(name)}));
  }
};

class ExplorerAdapter final : public Adapter, public host::Explorer {
 public:
  using Adapter::Adapter;
  std::shared_ptr<host::CommandBars> GetCommandBars() override {
    return Wrap<CommandBarsAdapter>(CallObject(&Members::commandBars, CallKind::Get));
  }
};

class FolderAdapter;

class MailAdapter final : public Adapter, public host::MailItem {
 public:
  using Adapter::Adapter;
  // Dates stay in OLE Automation form: days since 30 December 1899, with the time of day as the
  // fraction. 1.5 is noon on 31 December 1899.
  double SentOn() override { return Call(&Members::sentOn, CallKind::Get).ToDate(); }
  double ReceivedTime() override { return Call(&Members::receivedTime, CallKind::Get).ToDate(); }
  std::u16string Subject() override { return Call(&Members::subject, CallKind::Get).ToString(); }
  std::u16string SenderName() override {
    return Call(&Members::senderName, CallKind::Get).ToString();
  }
  // Move(DestFldr): the moved item the host returns is let go at once.
  void Move(const std::shared_ptr<host::MAPIFolder>& destination) override;
};

class ItemAdapter final : public Adapter, public host::Item {
 public:
  using Adapter::Adapter;
  // A folder can hold items that are not mail; for those the query fails and the result is null,
  // so callers must test it before use.
  std::shared_ptr<host::MailItem> AsMailItem() override {
    auto mail = object_.try_query<IDispatch>(IID_MailItem);
    if (!mail) return nullptr;
    return Wrap<MailAdapter>(std::move(mail));
  }
};

class ItemsAdapter final : public Adapter, public host::Items {
 public:
  using Adapter::Adapter;
  // Sort(Property, [Descending]), on this collection object only.
  void Sort(const std::u16string& property, bool descending) override {
    // Descending is passed only when it is true; otherwise it is left out and the host's default
    // order applies.
    Call(&Members::itemsSort, CallKind::Method,
         {variant::String(property), descending ? variant::Bool(true) : variant::Missing()});
  }
  int32_t Count() override { return Call(&Members::itemsCount, CallKind::Get).ToI4(); }
  // The index goes to the host unchanged. Outlook collections count from 1, so the valid range is
  // 1 to Count.
  std::shared_ptr<host::Item> Item(int32_t index) override {
    return Wrap<ItemAdapter>(CallObject(&Members::itemsItem, CallKind::Method, {variant::I4(index)}));
  }
};

class FoldersAdapter final : public Adapter, public host::Folders {
 public:
  using Adapter::Adapter;
  int32_t Count() override { return Call(&Members::foldersCount, CallKind::Get).ToI4(); }
  std::shared_ptr<host::MAPIFolder> Item(int32_t index) override;
};

class FolderAdapter final : public Adapter, public host::MAPIFolder {
 public:
  using Adapter::Adapter;
  // Asks the host anew on each call and keeps nothing. Since a sort belongs to one collection
  // object, a caller must go on reading from the Items object it sorted.
  std::shared_ptr<host::Items> GetItems() override {
    return Wrap<ItemsAdapter>(CallObject(&Members::folderItems, CallKind::Get));
  }
  std::shared_ptr<host::Folders> GetFolders() override {
    return Wrap<FoldersAdapter>(CallObject(&Members::folderFolders, CallKind::Get));
  }
};

std::shared_ptr<host::MAPIFolder> FoldersAdapter::Item(int32_t index) {
  com_ptr<IDispatch> element =
      CallObject(&Members::foldersItem, CallKind::Method, {variant::I4(index)});
  // The query serves only as a test: its pointer is dropped and the element is wrapped as
  // received. Something that is no folder fails here and not in a later member call.
  if (!element.try_query<IUnknown>(IID_MAPIFolder)) throw errors::TypeMismatch();
  return Wrap<FolderAdapter>(std::move(element));
}

void MailAdapter::Move(const std::shared_ptr<host::MAPIFolder>& destination) {
  // host::MAPIFolder and Adapter are separate bases of FolderAdapter, so this casts across the
  // complete object. A null destination also gives null, so it ends in the same type mismatch as a
  // folder that is no adapter.
  auto* folder = dynamic_cast<const Adapter*>(destination.get());
  if (folder == nullptr) throw errors::TypeMismatch();
  Call(&Members::move, CallKind::Method, {variant::Dispatch(folder->Object().get())});
}

class NameSpaceAdapter final : public Adapter, public host::NameSpace {
 public:
  using Adapter::Adapter;
  // The folder number is passed on without a range check; one the host does not accept comes back
  // as the host's error.
  std::shared_ptr<host::MAPIFolder> GetDefaultFolder(int32_t folderType) override {
    return Wrap<FolderAdapter>(
        CallObject(&Members::getDefaultFolder, CallKind::Method, {variant::I4(folderType)}));
  }
};

class ApplicationAdapter final : public Adapter, public host::Application {
 public:
  using Adapter::Adapter;
  // Outlook returns Nothing when no explorer window is open; CallObject turns that into the
  // object-not-set error, so the result is never null.
  std::shared_ptr<host::Explorer> ActiveExplorer() override {
    return Wrap<ExplorerAdapter>(CallObject(&Members::activeExplorer, CallKind::Method));
  }
  std::shared_ptr<host::NameSpace> GetNamespace(const std::u16string& type) override {
    return Wrap<NameSpaceAdapter>(
        CallObject(&Members::getNamespace, CallKind::Method, {variant::String(type)}));
  }
};

}  // namespace

// Each call builds its own member table, so two wraps of the same application share no resolved
// names.
std::shared_ptr<host::Application> WrapApplication(IDispatch* application) {
  if (application == nullptr) return nullptr;
  return std::make_shared<ApplicationAdapter>(com_ptr<IDispatch>(application),
                                              std::make_shared<Members>());
}

std::shared_ptr<host::CommandBarButton> WrapCommandBarButton(IDispatch* button) {
  if (button == nullptr) return nullptr;
  return std::make_shared<ButtonAdapter>(com_ptr<IDispatch>(button), std::make_shared<Members>());
}

com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::Application>& object) {
  return AdapterObject(object.get(), dynamic_cast<const Adapter*>(object.get()));
}

com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::CommandBarButton>& object) {
  return AdapterObject(object.get(), dynamic_cast<const Adapter*>(object.get()));
}

com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::CommandBarControl>& object) {
  return AdapterObject(object.get(), dynamic_cast<const Adapter*>(object.get()));
}

// CanUnloadNow reads this and keeps the DLL loaded while it is above zero, since the host could
// still call into a sink's code.
long ClickSinksAlive() noexcept { return sinksAlive.load(); }

}  // namespace fennrow::addin::com
