/*
 * Stands in for Outlook as a tree of COM objects laid over an in-memory store. A call arrives by
 * member name at an AutomationObject, which hands the facade the position of that member in its
 * Members() table. The facade's Get or Put checks the arguments, calls its host object through
 * Store(), and wraps an object result in a new facade. Facades and connection points share one
 * Shared, which holds the tracker, the advised click sinks and the folder objects alive. A click
 * travels the other way: ClickTagged clicks the host control, and the handler that Advise
 * registered invokes the sink.
 */
#include "tests/wine/simulated_outlook.h"

#include <ocidl.h>
#include <olectl.h>

#include <map>
#include <utility>

#include "addin/com/com_object.h"
#include "addin/com/host_iids.h"
#include "addin/com/ribbon.h"

// COM objects are destroyed by their own Release, never through an
// interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace fennrow::testing::sim {

using addin::com::DIID_CommandBarButtonEvents;
using addin::com::IID_CommandBarButton;
using addin::com::IID_CommandBarControl;
using addin::com::IID_Items;
using addin::com::IID_MailItem;
using addin::com::IID_MAPIFolder;
using addin::com::kDispidClick;

// Facades and connection points hold this by shared_ptr, so it outlives the SimulatedOutlook for
// as long as one of them is unreleased. A late Release can then still report to the tracker and
// remove its folder entry.
struct SimulatedOutlook::Shared {
  std::shared_ptr<Tracker> tracker;
  // Advised sinks by cookie, with the control they listen to. They belong
  // to the buttons, not to the connection-point objects handed out.
  struct Advice {
    // An identity to compare with in Unadvise; it is not dereferenced.
    const host::CommandBarControl* control;
    std::unique_ptr<host::ClickSubscription> subscription;
  };
  // An entry leaves only through Unadvise. Releasing the connection point or the control object
  // leaves the sink advised.
  std::map<DWORD, Advice> advised;
  // The folder objects alive, so that Move knows its argument without a
  // call that the counts would show.
  std::map<const IDispatch*, std::shared_ptr<host::MAPIFolder>> folders;
  // Grows by one with each successful Advise and is not wound back by Unadvise, so a stale cookie
  // does not match a later connection.
  DWORD nextCookie = 1;
  int64_t cancelDefaultChanged = 0;
};

namespace {

using SharedPtr = std::shared_ptr<SimulatedOutlook::Shared>;


// Runs a call on the store; its errors reach the caller as Outlook raises
// them, through EXCEPINFO.
template <class F>
auto Store(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const RuntimeError& error) {
    // A negative number is already an HRESULT and is kept. A positive one is put into the control
    // facility, as Automation errors are: 13 becomes 0x800A000D. Only the low 16 bits survive that
    // step.
    HRESULT code = error.Number() < 0
                       ? static_cast<HRESULT>(error.Number())
                       : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, error.Number() & 0xFFFF);
    throw MemberError{Fault{code, true, error.Description()}};
  }
}

// Each call makes a new COM object, so two reads of the same member give different pointers for
// one host object. State that must survive between reads therefore belongs in Shared or in the
// host object, not in the facade.
template <class T, class... A>
variant Object(A&&... args) {
  com_ptr<IDispatch> object = AutomationObject::Create<T>(std::forward<A>(args)...);
  return variant::Dispatch(object.get());
}

// A base that keeps the host object it stands for.
template <class Host>
class Facade : public AutomationObject {
 public:
  // The base is initialized first and reads shared->tracker, so shared may be moved into shared_
  // only afterwards.
  Facade(SharedPtr shared, std::u16string className, std::shared_ptr<Host> host,
         std::u16string label = {})
      : AutomationObject(shared->tracker, std::move(className), std::move(label)),
        shared_(std::move(shared)),
        host_(std::move(host)) {}
  const std::shared_ptr<Host>& HostObject() const { return host_; }

 protected:
  SharedPtr shared_;
  std::shared_ptr<Host> host_;
};

class FolderObject;
class ControlsObject;

// Both bases derive from IUnknown, so the three IUnknown methods are overridden here to send
// callers of either interface to one implementation and one reference count.
class ControlObject final : public Facade<host::CommandBarControl>,
                            public IConnectionPointContainer {
 public:
  ControlObject(SharedPtr shared, std::shared_ptr<host::CommandBarControl> control)
      : Facade(std::move(shared), u"CommandBarControl", std::move(control)),
        memory_(std::dynamic_pointer_cast<MemoryControl>(host_)),
        button_(host_->AsButton()) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return AutomationObject::QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AutomationObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return AutomationObject::Release(); }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  std::span<const MemberInfo> Members() const override {
    // The order is a contract with Get and Put, which switch on the position in this table. The
    // four entries marked true are the ones Put handles, at positions 0 to 3; a new entry placed
    // before them would shift every case.
    static const MemberInfo members[] = {
        {u"BeginGroup", MemberKind::Property, true}, {u"Caption", MemberKind::Property, true},
        {u"Tag", MemberKind::Property, true},        {u"OnAction", MemberKind::Property, true},
        {u"Delete", MemberKind::Method},             {u"Controls", MemberKind::Property},
    };
    return members;
  }
  variant Get(size_t index, Arguments args) override;
  void Put(size_t index, Arguments, const VARIANT& value) override {
    switch (index) {
      case 0: return Store([&] { host_->SetBeginGroup(ArgBool(&value)); });
      case 1: return Store([&] { host_->SetCaption(ArgString(&value)); });
      case 2: return Store([&] { host_->SetTag(ArgString(&value)); });
      default: return Store([&] { host_->SetOnAction(ArgString(&value)); });
    }
  }
  // The casts matter because the result is a bare void*: with two interface bases the object has
  // two interface addresses, and the caller must get the one that belongs to the requested iid.
  void* QueryOther(REFIID iid) override {
    if (IsEqualIID(iid, IID_CommandBarControl)) return static_cast<IDispatch*>(this);
    // A control that is no button, such as a popup, stops here and answers neither the button
    // interface nor the connection-point container.
    if (!button_) return nullptr;
    if (IsEqualIID(iid, IID_CommandBarButton)) return static_cast<IDispatch*>(this);
    if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
      return static_cast<IConnectionPointContainer*>(this);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<MemoryControl> memory_;
  std::shared_ptr<host::CommandBarButton> button_;
};

// The _CommandBarButtonEvents connection point of one button object.
class ConnectionPoint final : public addin::com::ComObject<IConnectionPoint> {
 public:
  // The reference to the container keeps the control object alive for as long as the connection
  // point is held.
  ConnectionPoint(SharedPtr shared, com_ptr<IConnectionPointContainer> container,
                  std::shared_ptr<host::CommandBarControl> control)
      : shared_(std::move(shared)), container_(std::move(container)), control_(std::move(control)) {
    // This class is not an AutomationObject, so it reports its own birth and death to the tracker.
    // Without the pair, a leaked connection point would be missing from the live objects.
    shared_->tracker->Born(this, u"ConnectionPoint");
  }
  ~ConnectionPoint() override { shared_->tracker->Died(this); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = DIID_CommandBarButtonEvents;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
    if (out == nullptr) return E_POINTER;
    container_.copy_to(out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    // Null arguments are turned away before Planned, so such a call is neither counted nor matched
    // against the fault plan.
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    if (HRESULT planned = Planned(u"ConnectionPoint.Advise"); FAILED(planned)) return planned;
    // The source talks to the sink through the event interface it offers.
    auto events = com_ptr<IUnknown>(sink).try_query<IDispatch>(DIID_CommandBarButtonEvents);
    if (!events) return CONNECT_E_CANNOTCONNECT;
    // The result is used without a null check: FindConnectionPoint creates a connection point only
    // for a control that has a button.
    std::shared_ptr<host::CommandBarButton> button = control_->AsButton();
    // The button keeps the handler: it refers to the button and the shared
    // state weakly, so that neither keeps itself alive through it.
    std::weak_ptr<SimulatedOutlook::Shared> weakShared = shared_;
    std::weak_ptr<host::CommandBarControl> weakControl = control_;
    // The handler captures events by value, which holds the reference to the sink until the
    // handler is destroyed.
    auto subscription = button->AdviseClick([weakShared, weakControl, events] {
      // Locked for the length of the event, so that a sink releasing its last objects cannot take
      // the control or the shared state away mid-call. If either is already gone, the click is
      // dropped.
      SharedPtr shared = weakShared.lock();
      std::shared_ptr<host::CommandBarControl> control = weakControl.lock();
      if (!shared || !control) return;
      // The sink gets a fresh control object, not the one it advised through. It dies when the
      // handler returns unless the sink took its own reference.
      com_ptr<IDispatch> ctrl = AutomationObject::Create<ControlObject>(shared, control);
      VARIANT_BOOL cancel = VARIANT_FALSE;
      // IDispatch takes positional arguments last to first, so Click(Ctrl, CancelDefault) has Ctrl
      // in args[1] and CancelDefault in args[0]. The array only borrows the pointer; ctrl owns the
      // reference.
      VARIANT args[2];
      args[1].vt = VT_DISPATCH;
      args[1].pdispVal = ctrl.get();
      args[0].vt = VT_BOOL | VT_BYREF;
      args[0].pboolVal = &cancel;
      DISPPARAMS params{args, nullptr, 2, 0};
      // The returned HRESULT is ignored, so a sink that fails does not disturb the click.
      events->Invoke(kDispidClick, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                     nullptr);
      // Each subscription has its own cancel flag, so two sinks that both set it during one click
      // add 2.
      if (cancel != VARIANT_FALSE) ++shared->cancelDefaultChanged;
    });
    *cookie = shared_->nextCookie++;
    shared_->advised.emplace(*cookie, SimulatedOutlook::Shared::Advice{control_.get(), std::move(subscription)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    // A planned failure returns before the lookup, so the sink stays advised and still counts in
    // AdvisedSinks.
    if (HRESULT planned = Planned(u"ConnectionPoint.Unadvise"); FAILED(planned)) return planned;
    auto found = shared_->advised.find(cookie);
    // The comparison is by host control, not by COM object, so a connection point obtained later
    // from another control object of the same button can end the connection. A cookie issued for a
    // different button is refused.
    if (found == shared_->advised.end() || found->second.control != control_.get()) {
      return CONNECT_E_NOCONNECTION;
    }
    shared_->advised.erase(found);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  // The call is recorded before the plan is consulted, so a call made to fail is still counted.
  HRESULT Planned(const std::u16string& member) {
    shared_->tracker->Called(member);
    const Fault* fault = shared_->tracker->Check(member, {});
    return fault ? fault->result : S_OK;
  }

  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_IConnectionPoint); }

  SharedPtr shared_;
  com_ptr<IConnectionPointContainer> container_;
  std::shared_ptr<host::CommandBarControl> control_;
};

HRESULT ControlObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  GetTracker()->Called(u"ConnectionPointContainer.FindConnectionPoint");
  if (const Fault* fault = GetTracker()->Check(u"ConnectionPointContainer.FindConnectionPoint", {})) {
    return fault->result;
  }
  // Only the click event interface on a button has a connection point. The out pointer was cleared
  // above, so each failure from there on leaves the caller with null.
  if (!IsEqualIID(iid, DIID_CommandBarButtonEvents) || !button_) return CONNECT_E_NOCONNECTION;
  *out = new ConnectionPoint(shared_, com_ptr<IConnectionPointContainer>(this), host_);
  return S_OK;
}

class ControlsObject final : public Facade<host::CommandBarControls> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Item", MemberKind::Property},
                                         {u"Add", MemberKind::Method}};
    return members;
  }
  variant Get(size_t index, Arguments args) override {
    if (index == 0) {
      if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
      std::u16string caption = ArgString(args[0]);
      return Object<ControlObject>(shared_, Store([&] { return host_->Item(caption); }));
    }
    // Add([Type], [Id], [Parameter], [Before], [Temporary]): the type must
    // come as the 16-bit integer the library declares.
    if (args.empty() || args.size() > 5) Raise(DISP_E_BADPARAMCOUNT);
    // There is no coercion: the value 1 sent as VT_I4 is refused, while the same value as VT_I2 is
    // accepted.
    if (args[0]->vt != VT_I2) Raise(DISP_E_TYPEMISMATCH);
    // The optional arguments may be present only as missing placeholders, so a caller that passes
    // a real Temporary value gets a type mismatch.
    for (size_t i = 1; i < args.size(); ++i) {
      if (!IsMissing(args[i])) Raise(DISP_E_TYPEMISMATCH);
    }
    int16_t type = args[0]->iVal;
    return Object<ControlObject>(shared_, Store([&] { return host_->Add(type); }));
  }
};

// Defined after ControlsObject because Controls creates one, while ControlsObject in turn creates
// ControlObjects. The four property reads go to memory_ directly, outside Store(), and give False
// or empty text when there is none.
variant ControlObject::Get(size_t index, Arguments args) {
  switch (index) {
    case 0: return variant::Bool(memory_ && memory_->BeginGroup());
    case 1: return variant::String(memory_ ? memory_->Caption() : u"");
    case 2: return variant::String(memory_ ? memory_->Tag() : u"");
    case 3: return variant::String(memory_ ? memory_->OnAction() : u"");
    case 4:
      // Delete([Temporary])
      if (args.size() > 1) Raise(DISP_E_BADPARAMCOUNT);
      Store([&] { host_->Delete(); });
      return {};
    default:
      return Object<ControlsObject>(shared_, u"CommandBarControls",
                                    Store([&] { return host_->Controls(); }));
  }
}

class BarObject final : public Facade<host::CommandBar> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Controls", MemberKind::Property}};
    return members;
  }
  variant Get(size_t, Arguments) override {
    return Object<ControlsObject>(shared_, u"CommandBarControls",
                                  Store([&] { return host_->Controls(); }));
  }
};

class CommandBarsObject final : public Facade<host::CommandBars> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"FindControl", MemberKind::Method},
                                         {u"Item", MemberKind::Property}};
    return members;
  }
  variant Get(size_t index, Arguments args) override {
    if (index == 0) {
      // FindControl([Type], [Id], [Tag], [Visible]): only the tag is used.
      if (args.size() < 3 || args.size() > 4) Raise(DISP_E_BADPARAMCOUNT);
      // Type and Id must be sent as missing placeholders. A fourth argument, Visible, is accepted
      // whatever it holds and ignored.
      for (size_t i : {size_t{0}, size_t{1}}) {
        if (!IsMissing(args[i])) Raise(DISP_E_TYPEMISMATCH);
      }
      std::u16string tag = ArgString(args[2]);
      auto found = Store([&] { return host_->FindControl(tag); });
      // Finding nothing is a success with a null object, which a caller must test for; it is not
      // an error.
      if (!found) return variant::Dispatch(nullptr);
      return Object<ControlObject>(shared_, found);
    }
    if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
    std::u16string name = ArgString(args[0]);
    return Object<BarObject>(shared_, u"CommandBar", Store([&] { return host_->Item(name); }));
  }
};

class ExplorerObject final : public Facade<host::Explorer> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"CommandBars", MemberKind::Property}};
    return members;
  }
  variant Get(size_t, Arguments) override {
    return Object<CommandBarsObject>(shared_, u"CommandBars",
                                     Store([&] { return host_->GetCommandBars(); }));
  }
};

// The IRibbonControl Office passes to a ribbon callback: the control's id,
// its context (the explorer window whose ribbon it is on) and its tag.
class RibbonControlObject final : public Facade<host::Explorer> {
 public:
  RibbonControlObject(SharedPtr shared, std::shared_ptr<host::Explorer> explorer,
                      std::u16string id)
      : Facade(std::move(shared), u"IRibbonControl", std::move(explorer), id), id_(std::move(id)) {}

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Id", MemberKind::Property},
                                         {u"Context", MemberKind::Property},
                                         {u"Tag", MemberKind::Property}};
    return members;
  }
  variant Get(size_t index, Arguments) override {
    switch (index) {
      case 0: return variant::String(id_);
      case 1: return Object<ExplorerObject>(shared_, u"Explorer", host_);
      default: return variant::String(u"");
    }
  }
  void* QueryOther(REFIID iid) override {
    return IsEqualIID(iid, addin::com::IID_IRibbonControl) ? static_cast<IDispatch*>(this)
                                                           : nullptr;
  }

 private:
  std::u16string id_;
};

class ItemObject final : public Facade<host::Item> {
 public:
  // Delegates so that AsMailItem is asked once and its answer is at hand when the base needs the
  // class name. A null answer makes the object a ReportItem.
  ItemObject(SharedPtr shared, const std::shared_ptr<host::Item>& item)
      : ItemObject(std::move(shared), item->AsMailItem(), item) {}
  ItemObject(SharedPtr shared, std::shared_ptr<host::MailItem> mail,
             std::shared_ptr<host::Item> item)
      : Facade(std::move(shared), mail ? u"MailItem" : u"ReportItem", std::move(item)),
        mail_(std::move(mail)) {}

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {
        {u"SentOn", MemberKind::Property},  {u"ReceivedTime", MemberKind::Property},
        {u"Subject", MemberKind::Property}, {u"SenderName", MemberKind::Property},
        {u"Move", MemberKind::Method},
    };
    return members;
  }
  variant Get(size_t index, Arguments args) override;
  void* QueryOther(REFIID iid) override {
    return mail_ && IsEqualIID(iid, IID_MailItem) ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  std::shared_ptr<host::MailItem> mail_;
};

class ItemsObject final : public Facade<host::Items> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Sort", MemberKind::Method},
                                         {u"Count", MemberKind::Property},
                                         {u"Item", MemberKind::Method}};
    return members;
  }
  variant Get(size_t index, Arguments args) override {
    switch (index) {
      case 0: {
        // Sort(Property, [Descending])
        if (args.empty() || args.size() > 2) Raise(DISP_E_BADPARAMCOUNT);
        std::u16string property = ArgString(args[0]);
        // Descending needs a second argument that is both present and true; leaving it out or
        // sending a missing placeholder sorts ascending.
        bool descending = args.size() == 2 && !IsMissing(args[1]) && ArgBool(args[1]);
        Store([&] { host_->Sort(property, descending); });
        return {};
      }
      case 1:
        if (!args.empty()) Raise(DISP_E_BADPARAMCOUNT);
        return variant::I4(Store([&] { return host_->Count(); }));
      default: {
        if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
        // The position goes to the store unchecked, so its range and what lies outside it are
        // decided there.
        int32_t position = ArgI4(args[0]);
        return Object<ItemObject>(shared_, Store([&] { return host_->Item(position); }));
      }
    }
  }
  void* QueryOther(REFIID iid) override {
    return IsEqualIID(iid, IID_Items) ? static_cast<IDispatch*>(this) : nullptr;
  }
};

class FoldersObject final : public Facade<host::Folders> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Count", MemberKind::Property},
                                         {u"Item", MemberKind::Method}};
    return members;
  }
  variant Get(size_t index, Arguments args) override;
};

class FolderObject final : public Facade<host::MAPIFolder> {
 public:
  FolderObject(SharedPtr shared, std::shared_ptr<host::MAPIFolder> folder, std::u16string name)
      : Facade(std::move(shared), u"MAPIFolder", std::move(folder), std::move(name)) {
    // Registers the object by its IDispatch address, which is how Move recognizes its argument.
    // The map holds no COM reference, so the destructor must remove the entry, or a later object
    // at the same address could be taken for this folder.
    shared_->folders[this] = host_;
  }
  ~FolderObject() override { shared_->folders.erase(this); }

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"Items", MemberKind::Property},
                                         {u"Folders", MemberKind::Property},
                                         {u"Name", MemberKind::Property}};
    return members;
  }
  // The label is the folder's name as read when this object was created. Name returns it without
  // asking the store again, and the Items and Folders objects inherit it as their own label.
  variant Get(size_t index, Arguments) override {
    switch (index) {
      case 0:
        return Object<ItemsObject>(shared_, u"Items", Store([&] { return host_->GetItems(); }),
                                   Label());
      case 1:
        return Object<FoldersObject>(shared_, u"Folders",
                                     Store([&] { return host_->GetFolders(); }), Label());
      default:
        return variant::String(Label());
    }
  }
  void* QueryOther(REFIID iid) override {
    if (IsEqualIID(iid, IID_MAPIFolder)) {
      return static_cast<IDispatch*>(this);
    }
    return nullptr;
  }
};

std::u16string FolderName(const std::shared_ptr<host::MAPIFolder>& folder) {
  auto memory = std::dynamic_pointer_cast<MemoryFolder>(folder);
  return memory ? memory->Name() : u"";
}

variant Folder(const SharedPtr& shared, std::shared_ptr<host::MAPIFolder> folder) {
  // Taken in a statement of its own, before folder is moved into the new object.
  std::u16string name = FolderName(folder);
  return Object<FolderObject>(shared, std::move(folder), std::move(name));
}

variant FoldersObject::Get(size_t index, Arguments args) {
  if (index == 0) return variant::I4(Store([&] { return host_->Count(); }));
  if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
  int32_t position = ArgI4(args[0]);
  try {
    // Called directly and not through Store(), which would turn the RuntimeError into a
    // MemberError before the handler below could look at its number.
    return Folder(shared_, host_->Item(position));
  } catch (const RuntimeError& error) {
    // The store's element that is no folder: an object of another kind.
    if (error.Number() != errors::kTypeMismatch) throw;
    return Object<PlainObject>(GetTracker());
  }
}

variant ItemObject::Get(size_t index, Arguments args) {
  // Without a mail item there is nothing to read from, so every member of a ReportItem fails here,
  // although the table lists them.
  if (!mail_) Raise(DISP_E_MEMBERNOTFOUND);
  switch (index) {
    case 0: return variant::Date(Store([&] { return mail_->SentOn(); }));
    case 1: return variant::Date(Store([&] { return mail_->ReceivedTime(); }));
    case 2: return variant::String(Store([&] { return mail_->Subject(); }));
    case 3: return variant::String(Store([&] { return mail_->SenderName(); }));
    default: {
      // Move(DestFldr): the destination must be one of this store's folders;
      // the result is the moved item.
      if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
      com_ptr<IDispatch> target = ArgDispatch(args[0]);
      // The lookup is by pointer, so any live folder object of this simulation will do, whichever
      // read produced it. A null or foreign object is not in the map and gives a type mismatch.
      auto folder = shared_->folders.find(target.get());
      if (folder == shared_->folders.end()) Raise(DISP_E_TYPEMISMATCH);
      // A copy of the pointer, so the destination stays alive through the move even if its folder
      // object is released meanwhile.
      std::shared_ptr<host::MAPIFolder> destination = folder->second;
      Store([&] { mail_->Move(destination); });
      return Object<ItemObject>(shared_, host_);
    }
  }
}

class NameSpaceObject final : public Facade<host::NameSpace> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"GetDefaultFolder", MemberKind::Method}};
    return members;
  }
  variant Get(size_t, Arguments args) override {
    if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
    int32_t kind = ArgI4(args[0]);
    return Folder(shared_, Store([&] { return host_->GetDefaultFolder(kind); }));
  }
};

class ApplicationObject final : public Facade<host::Application> {
 public:
  using Facade::Facade;

 protected:
  std::span<const MemberInfo> Members() const override {
    static const MemberInfo members[] = {{u"ActiveExplorer", MemberKind::Method},
                                         {u"GetNamespace", MemberKind::Method}};
    return members;
  }
  variant Get(size_t index, Arguments args) override {
    if (index == 0) {
      if (!args.empty()) Raise(DISP_E_BADPARAMCOUNT);
      return Object<ExplorerObject>(shared_, u"Explorer",
                                    Store([&] { return host_->ActiveExplorer(); }));
    }
    if (args.size() != 1) Raise(DISP_E_BADPARAMCOUNT);
    std::u16string type = ArgString(args[0]);
    return Object<NameSpaceObject>(shared_, u"NameSpace",
                                   Store([&] { return host_->GetNamespace(type); }));
  }
};

}  // namespace

SimulatedOutlook::SimulatedOutlook()
    : store_(std::make_unique<MemoryStore>()),
      tracker_(std::make_shared<Tracker>()),
      shared_(std::make_shared<Shared>()) {
  // Must be set before the first object is created, since each facade takes its tracker from here.
  // It is the same tracker that Host() returns, so tests see the calls and faults of these
  // objects.
  shared_->tracker = tracker_;
}

SimulatedOutlook::~SimulatedOutlook() = default;

com_ptr<IDispatch> SimulatedOutlook::Application() {
  return AutomationObject::Create<ApplicationObject>(shared_, u"Application",
                                                     store_->Application());
}

com_ptr<IDispatch> SimulatedOutlook::RibbonControl(const std::u16string& id) {
  return AutomationObject::Create<RibbonControlObject>(shared_, store_->Application()->ActiveExplorer(),
                                                       id);
}

int SimulatedOutlook::ClickTagged(const std::u16string& tag) {
  int clicked = 0;
  // Counts controls, not deliveries: a tagged button with no advised sink still adds 1, and an
  // unknown tag gives 0.
  for (const auto& control : store_->CommandBars().WithTag(tag)) {
    control->Click();
    ++clicked;
  }
  return clicked;
}

// A value above zero after the code under test has shut down means that an Advise was not matched
// by an Unadvise.
int64_t SimulatedOutlook::AdvisedSinks() const {
  return static_cast<int64_t>(shared_->advised.size());
}
// A running total over the life of this simulation; nothing resets it, so compare values from
// before and after a click.
int64_t SimulatedOutlook::CancelDefaultChanged() const { return shared_->cancelDefaultChanged; }

}  // namespace fennrow::testing::sim
