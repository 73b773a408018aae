// The add-in's ribbon button as Outlook 2010 and later meet it, in a prefix
// of their own, through real COM: the host asks the connected add-in for
// IRibbonExtensibility, reads the customUI XML for its explorer with
// MSXML, and calls the button's getImage and onAction callbacks by the
// names the XML gives, through the add-in's IDispatch; onAction opens the
// real main dialog, which scans. Other ribbons get nothing, the Tools-menu
// command stays, and a failing host object during the scan is reported by
// the scan's message while the callback returns to the host.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "addin/com/dispatch.h"
#include "addin/com/extensibility.h"
#include "addin/com/ribbon.h"
#include "addin/com/variant.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/wine/desktop_user.h"
#include "tests/wine/fennrow_dll.h"
#include "tests/wine/outlook_loader.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {
namespace {

using addin::com::com_ptr;
using addin::com::IDTExtensibility2;
using addin::com::IRibbonExtensibility;
using addin::com::variant;

constexpr char16_t kNamespace[] = u"http://schemas.microsoft.com/office/2009/07/customui";

std::u16string Text(BSTR text) { return addin::com::FromBstr(text); }

// The customUI XML in MSXML's document object.
class CustomUI {
 public:
  explicit CustomUI(const std::u16string& xml) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               document_.put_void()),
              S_OK);
    if (!document_) return;
    addin::com::PutProperty(document_.get(), u"async", variant::Bool(false));
    loaded_ = addin::com::CallMethod(document_.get(), u"loadXML", {variant::String(xml)}).ToBool();
    addin::com::CallMethod(document_.get(), u"setProperty",
                           {variant::String(u"SelectionNamespaces"),
                            variant::String(u"xmlns:c='" + std::u16string(kNamespace) + u"'")});
  }

  bool Loaded() const { return loaded_; }
  std::u16string RootNamespace() const {
    com_ptr<IDispatch> root =
        addin::com::GetProperty(document_.get(), u"documentElement").ToDispatch();
    return addin::com::GetProperty(root.get(), u"namespaceURI").ToString();
  }
  // The number of nodes an XPath over the c: namespace selects.
  int32_t Count(const std::u16string& path) const {
    com_ptr<IDispatch> nodes =
        addin::com::CallMethod(document_.get(), u"selectNodes", {variant::String(path)}).ToDispatch();
    return addin::com::GetProperty(nodes.get(), u"length").ToI4();
  }
  // An attribute of the node an XPath selects ("" when it has none).
  std::u16string Attribute(const std::u16string& path, const std::u16string& name) const {
    com_ptr<IDispatch> node =
        addin::com::CallMethod(document_.get(), u"selectSingleNode", {variant::String(path)})
            .ToDispatch();
    if (!node) return u"<no node>";
    variant value = addin::com::CallMethod(node.get(), u"getAttribute", {variant::String(name)});
    return V_VT(value.get()) == VT_BSTR ? value.ToString() : u"";
  }

 private:
  com_ptr<IDispatch> document_;
  bool loaded_ = false;
};

constexpr char16_t kButton[] = u"/c:customUI/c:ribbon/c:tabs/c:tab[@idMso='TabMail']/c:group/c:button";

// Calls `name` on `object` as Office calls a ribbon callback: the name
// resolved with GetIDsOfNames, DISPATCH_METHOD, the arguments reversed.
HRESULT CallBack(IDispatch* object, const std::u16string& name, std::vector<variant> args,
                 variant* result) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const wchar_t*>(name.c_str()))};
  DISPID id = DISPID_UNKNOWN;
  if (HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, 0x411, &id); FAILED(found)) {
    return found;
  }
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(id, IID_NULL, 0x411, DISPATCH_METHOD, &params, result->put(), nullptr,
                        nullptr);
}

class Ribbon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u); }
  static void TearDownTestSuite() { EXPECT_EQ(Regsvr32(L"/u /n /i:user"), 0u); }

  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\Fennrow");
    const ItemProperties mail{38000.5, 38000.6, u"会議", u"山田"};
    outlook_.Store().Inbox()->AddMail(mail, u"mail");
    outlook_.Store().Inbox()->AddMail(mail, u"copy");
  }
  void TearDown() override { CoUninitialize(); }

  // Outlook's start: the add-in created, connected and told that start-up
  // is complete; then the host asks it for its ribbon.
  void Start() {
    com_ptr<IUnknown> object;
    ASSERT_EQ(loader_.Create(L"Fennrow.Connect", object), S_OK);
    addin_ = object.try_query<IDTExtensibility2>(addin::com::IID_IDTExtensibility2);
    ASSERT_TRUE(addin_);
    com_ptr<IDispatch> application = outlook_.Application();
    SAFEARRAY* custom = nullptr;
    ASSERT_EQ(addin_->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr, &custom),
              S_OK);
    ASSERT_EQ(addin_->OnStartupComplete(&custom), S_OK);
    ribbon_ = object.try_query<IRibbonExtensibility>(addin::com::IID_IRibbonExtensibility);
    ASSERT_TRUE(ribbon_) << "no IRibbonExtensibility";
    connect_ = object.try_query<IDispatch>(IID_IDispatch);
  }

  std::u16string CustomUIFor(const wchar_t* ribbon_id) {
    addin::com::bstr id(SysAllocString(ribbon_id)), xml;
    EXPECT_EQ(ribbon_->GetCustomUI(id.get(), xml.put()), S_OK) << ribbon_id;
    return Text(xml.get());
  }

  // Outlook's shut-down: afterwards nothing of the host is held and the
  // DLL may go.
  void Stop() {
    SAFEARRAY* custom = nullptr;
    EXPECT_EQ(addin_->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
    connect_.reset();
    ribbon_.reset();
    addin_.reset();
    EXPECT_EQ(outlook_.AdvisedSinks(), 0);
    EXPECT_EQ(outlook_.Host().Live(), 0) << "host objects still referenced";
    HMODULE dll = GetModuleHandleW(L"Fennrow.dll");
    ASSERT_NE(dll, nullptr);
    auto* can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    EXPECT_EQ(can_unload(), S_OK);
  }

  OutlookLoader loader_;
  sim::SimulatedOutlook outlook_;
  com_ptr<IDTExtensibility2> addin_;
  com_ptr<IRibbonExtensibility> ribbon_;
  com_ptr<IDispatch> connect_;
};

TEST_F(Ribbon, TheExplorerGetsOneButtonInAGroupOfItsOwnOnTheHomeTab) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::u16string xml = CustomUIFor(L"Microsoft.Outlook.Explorer");
  CustomUI ui(xml);
  ASSERT_TRUE(ui.Loaded()) << "MSXML does not read the customUI XML";
  EXPECT_EQ(ui.RootNamespace(), kNamespace);
  EXPECT_EQ(ui.Count(u"//c:tab"), 1);
  EXPECT_EQ(ui.Count(u"//c:group"), 1);
  EXPECT_EQ(ui.Count(u"//c:group/*"), 1) << "the group holds the button alone";
  EXPECT_EQ(ui.Count(kButton), 1);
  // The group is the add-in's own (an id, not one of Office's idMso).
  const std::u16string group = u"//c:tab[@idMso='TabMail']/c:group";
  EXPECT_NE(ui.Attribute(group, u"id"), u"");
  EXPECT_EQ(ui.Attribute(group, u"idMso"), u"");
  EXPECT_EQ(ui.Attribute(kButton, u"label"), u"重複メール削除");
  EXPECT_NE(ui.Attribute(kButton, u"getImage"), u"");
  EXPECT_NE(ui.Attribute(kButton, u"onAction"), u"");

  // The same through IRibbonExtensibility's own IDispatch.
  variant by_dispatch;
  EXPECT_EQ(CallBack(ribbon_.get(), u"GetCustomUI", {variant::String(u"Microsoft.Outlook.Explorer")},
                     &by_dispatch),
            S_OK);
  EXPECT_EQ(by_dispatch.ToString(), xml);

  // The inspectors' ribbons, and any other, get nothing.
  for (const wchar_t* other : {L"Microsoft.Outlook.Mail.Read", L"Microsoft.Outlook.Mail.Compose",
                               L"microsoft.outlook.explorer", L""}) {
    EXPECT_EQ(CustomUIFor(other), u"") << other;
  }

  // The Tools-menu command is there as before.
  const auto commands = outlook_.Store().CommandBars().WithTag(u"Fennrow");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->Caption(), u"重複メール削除");
  EXPECT_EQ(commands[0]->OnAction(), u"!<Fennrow.Connect>");
  EXPECT_EQ(outlook_.AdvisedSinks(), 1);
  Stop();
}

TEST_F(Ribbon, TheButtonShowsTheIconAndRunsTheScan) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CustomUI ui(CustomUIFor(L"Microsoft.Outlook.Explorer"));
  ASSERT_TRUE(ui.Loaded());
  com_ptr<IDispatch> control = outlook_.RibbonControl(ui.Attribute(kButton, u"id"));

  variant image;
  ASSERT_EQ(CallBack(connect_.get(), ui.Attribute(kButton, u"getImage"),
                     {variant::Dispatch(control.get())}, &image),
            S_OK);
  com_ptr<IDispatch> picture_dispatch = image.ToDispatch();
  ASSERT_TRUE(picture_dispatch) << "no picture";
  auto picture = picture_dispatch.try_query<IPicture>(IID_IPicture);
  ASSERT_TRUE(picture) << "not an IPictureDisp";
  EXPECT_TRUE(picture_dispatch.try_query<IPictureDisp>(IID_IPictureDisp));
  SHORT type = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);
  EXPECT_EQ(picture->get_Width(&width), S_OK);
  EXPECT_EQ(picture->get_Height(&height), S_OK);
  // 32 pixels at 96 dots per inch, in hundredths of a millimetre.
  EXPECT_EQ(width, MulDiv(32, 2540, 96));
  EXPECT_EQ(height, MulDiv(32, 2540, 96));
  picture.reset();
  picture_dispatch.reset();
  image.reset();

  std::atomic<bool> pressed{false};
  {
    User user([&] { pressed = PressOkInTheMainDialog(); });
    variant none;
    EXPECT_EQ(CallBack(connect_.get(), ui.Attribute(kButton, u"onAction"),
                       {variant::Dispatch(control.get())}, &none),
              S_OK);
  }
  EXPECT_TRUE(pressed) << "onAction opened no main dialog";
  EXPECT_EQ(outlook_.Store().Inbox()->Labels(), std::vector<std::u16string>{u"mail"});
  EXPECT_EQ(outlook_.Store().DeletedItems()->Labels(), std::vector<std::u16string>{u"copy"});
  control.reset();
  Stop();
}

// A host object that fails under the button's scan: the scan's message
// "RDMAIL:" + description + "(" + number + ")", and the callback returns to
// the host with success.
TEST_F(Ribbon, AFailingHostObjectIsReportedAndTheCallbackReturns) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CustomUI ui(CustomUIFor(L"Microsoft.Outlook.Explorer"));
  ASSERT_TRUE(ui.Loaded());
  com_ptr<IDispatch> control = outlook_.RibbonControl(ui.Attribute(kButton, u"id"));
  const HRESULT refused = static_cast<HRESULT>(0x80040109);
  const std::u16string text = u"ホストがこの操作を拒否しました。";
  for (const char16_t* member : {u"Items.Sort", u"MailItem.Move"}) {
    SCOPED_TRACE(std::string(member, member + std::char_traits<char16_t>::length(member)));
    outlook_.Host().Fail(member, sim::Fault{refused, true, text});
    std::vector<std::wstring> messages;
    {
      MessageBoxWatcher watcher;
      User user([] { PressOkInTheMainDialog(); });
      variant none;
      EXPECT_EQ(CallBack(connect_.get(), ui.Attribute(kButton, u"onAction"),
                         {variant::Dispatch(control.get())}, &none),
                S_OK);
      Sleep(50);
      messages = watcher.Texts();
    }
    outlook_.Host().ClearFaults();
    EXPECT_EQ(messages, std::vector<std::wstring>{L"RDMAIL:" + std::wstring(text.begin(), text.end()) +
                                                  L"(" + std::to_wstring(static_cast<int32_t>(refused)) +
                                                  L")"});
  }
  // Nothing was moved.
  EXPECT_EQ(outlook_.Store().Inbox()->Labels(), (std::vector<std::u16string>{u"mail", u"copy"}));
  control.reset();
  Stop();
}

}  // namespace
}  // namespace fennrow::testing
