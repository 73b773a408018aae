// Fennrow.dll as Outlook meets it, in a prefix of its own: registered with
// regsvr32, found in Outlook's list of COM add-ins, created by its ProgID
// and driven through IDTExtensibility2 with a simulated Outlook behind real
// COM. The menu command is clicked through the connection point, the real
// main dialog is worked through its window's controls, and the moves are
// checked in the store; afterwards no host object keeps a reference and
// the DLL may be unloaded.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "addin/com/com_ptr.h"
#include "addin/com/bstr.h"
#include "addin/com/dispatch.h"
#include "addin/com/variant.h"
#include "addin/com/extensibility.h"
#include "platform/win32/unique_handle.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/support/window_driver.h"
#include "tests/wine/desktop_user.h"
#include "tests/wine/fennrow_dll.h"
#include "tests/wine/outlook_loader.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {
namespace {

using addin::com::com_ptr;
using addin::com::IDTExtensibility2;

constexpr wchar_t kMainDialogCaption[] = L"Outlook重複メール削除アドイン";
constexpr wchar_t kSettings[] = L"Software\\VB and VBA Program Settings\\Fennrow\\Settings";

std::wstring ReadText(HKEY root, const wchar_t* path, const wchar_t* name) {
  wchar_t text[256] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return text;
}

// The message box "Fennrow": its text, then OK.
std::wstring DismissMessageBox() {
  HWND box = WaitForWindow(L"Fennrow");
  if (box == nullptr) return L"<no message box>";
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return text;
}

class Addin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(Regsvr32(L""), 0u); }
  static void TearDownTestSuite() { EXPECT_EQ(Regsvr32(L"/u"), 0u); }

  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\Fennrow");
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // Outlook's load: the add-in by its ProgID, asked for IDTExtensibility2.
  com_ptr<IDTExtensibility2> CreateAddin() {
    const std::vector<std::wstring> to_load = AddinsToLoad();
    EXPECT_EQ(to_load, std::vector<std::wstring>{L"Fennrow.Connect"});
    if (to_load.empty()) return {};
    com_ptr<IUnknown> object;
    EXPECT_EQ(loader_.Create(to_load[0], object), S_OK);
    return object.try_query<IDTExtensibility2>(addin::com::IID_IDTExtensibility2);
  }

  static HRESULT DllCanUnloadNow() {
    HMODULE dll = GetModuleHandleW(L"Fennrow.dll");
    if (dll == nullptr) return S_OK;  // unloaded already
    auto* can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    return can_unload();
  }

  void ExpectNothingHeld() {
    EXPECT_EQ(outlook_.AdvisedSinks(), 0);
    EXPECT_EQ(outlook_.Host().Live(), 0) << "host objects still referenced";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }

  OutlookLoader loader_;
  sim::SimulatedOutlook outlook_;
};

TEST_F(Addin, RunsAScanFromTheToolsMenuAndLeavesNothingBehind) {
  // Two copies in the Inbox and one in a subfolder, beside mail that stays.
  auto& store = outlook_.Store();
  const ItemProperties first{38000.5, 38000.6, u"会議", u"山田"};
  const ItemProperties second{38001.5, 38001.6, u"報告", u"佐藤"};
  store.Inbox()->AddMail(first, u"first");
  store.Inbox()->AddMail(second, u"second");
  store.Inbox()->AddMail(first, u"first copy");
  store.Inbox()->AddOther(first, u"report");
  auto sub = store.Inbox()->AddFolder(u"Sub");
  sub->AddMail(second, u"second in Sub");
  sub->AddMail(second, u"second in Sub, copy");

  com_ptr<IDTExtensibility2> addin = CreateAddin();
  ASSERT_TRUE(addin);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  {
    com_ptr<IDispatch> application = outlook_.Application();
    SAFEARRAY* custom = nullptr;
    EXPECT_EQ(addin->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr, &custom),
              S_OK);
    EXPECT_EQ(addin->OnStartupComplete(&custom), S_OK);
  }

  // The command, last in the Tools menu, opening a group.
  std::shared_ptr<MemoryControl> tools = ToolsMenu(store);
  ASSERT_TRUE(tools);
  ASSERT_FALSE(tools->Children()->List().empty());
  const std::shared_ptr<MemoryControl> command = tools->Children()->List().back();
  EXPECT_EQ(command->Type(), 1);
  EXPECT_TRUE(command->BeginGroup());
  EXPECT_EQ(command->Caption(), u"重複メール削除");
  EXPECT_EQ(command->Tag(), u"Fennrow");
  EXPECT_EQ(command->OnAction(), u"!<Fennrow.Connect>");
  EXPECT_EQ(outlook_.AdvisedSinks(), 1);

  // The click opens the main dialog; the user ticks the subfolder box and
  // presses OK; the scan runs and the dialog closes.
  std::atomic<bool> worked{false};
  {
    User user([&] {
      HWND dialog = WaitForWindow(kMainDialogCaption);
      if (dialog == nullptr) return;
      HWND subfolders = ChildByText(dialog, L"サブフォルダを含む");
      HWND ok = ChildByText(dialog, L"OK");
      if (subfolders == nullptr || ok == nullptr) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
      }
      SendMessageW(subfolders, BM_CLICK, 0, 0);
      worked = SendMessageW(subfolders, BM_GETCHECK, 0, 0) == BST_CHECKED;
      PostMessageW(ok, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(outlook_.ClickTagged(u"Fennrow"), 1);
  }
  EXPECT_TRUE(worked) << "the dialog's subfolder box did not take the click";
  EXPECT_EQ(outlook_.CancelDefaultChanged(), 0);

  EXPECT_EQ(store.Inbox()->Labels(), (std::vector<std::u16string>{u"first", u"second", u"report"}));
  EXPECT_EQ(sub->Labels(), std::vector<std::u16string>{u"second in Sub"});
  EXPECT_EQ(store.DeletedItems()->Labels(),
            (std::vector<std::u16string>{u"first copy", u"second in Sub, copy"}));

  {
    SAFEARRAY* custom = nullptr;
    EXPECT_EQ(addin->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
  }
  EXPECT_TRUE(store.CommandBars().WithTag(u"Fennrow").empty());
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kSettings, L"DisplayOnConnect"), L"0");

  addin.reset();
  ExpectNothingHeld();
}

// A host that calls the notifications through IDispatch, connecting after
// its start-up; the dialog that was open at the last disconnection opens
// again at once, and Cancel closes it.
TEST_F(Addin, ConnectedLateByInvokeReopensTheDialogLeftOpen) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kSettings, L"DisplayOnConnect", REG_SZ, L"1",
                            2 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  com_ptr<IDTExtensibility2> addin = CreateAddin();
  ASSERT_TRUE(addin);
  auto dispatch = addin.try_query<IDispatch>(IID_IDispatch);

  std::atomic<bool> shown{false};
  {
    User user([&] {
      HWND dialog = WaitForWindow(kMainDialogCaption);
      if (dialog == nullptr) return;
      shown = true;
      if (HWND cancel = ChildByText(dialog, L"キャンセル")) {
        PostMessageW(cancel, BM_CLICK, 0, 0);
      } else {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
    });
    com_ptr<IDispatch> application = outlook_.Application();
    SAFEARRAY* custom_array = nullptr;
    VARIANT arguments[4];
    for (VARIANT& argument : arguments) VariantInit(&argument);
    // Reversed: custom, AddInInst, ConnectMode, Application.
    V_VT(&arguments[0]) = VT_ARRAY | VT_VARIANT | VT_BYREF;
    V_ARRAYREF(&arguments[0]) = &custom_array;
    V_VT(&arguments[1]) = VT_DISPATCH;
    V_DISPATCH(&arguments[1]) = nullptr;
    V_VT(&arguments[2]) = VT_I4;
    V_I4(&arguments[2]) = addin::com::ext_cm_AfterStartup;
    V_VT(&arguments[3]) = VT_DISPATCH;
    V_DISPATCH(&arguments[3]) = application.get();
    DISPPARAMS params = {arguments, nullptr, 4, 0};
    LPOLESTR name = const_cast<LPOLESTR>(L"OnConnection");
    DISPID id = 0;
    ASSERT_EQ(addin->GetIDsOfNames(IID_NULL, &name, 1, 0x411, &id), S_OK);
    EXPECT_EQ(addin->Invoke(id, IID_NULL, 0x411, DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr),
              S_OK);
  }
  EXPECT_TRUE(shown) << "no main dialog at the connection";
  EXPECT_EQ(ToolsMenu(outlook_.Store())->Children()->List().back()->Tag(), u"Fennrow");

  SAFEARRAY* custom_array = nullptr;
  VARIANT arguments[2];
  VariantInit(&arguments[0]);
  VariantInit(&arguments[1]);
  V_VT(&arguments[0]) = VT_ARRAY | VT_VARIANT | VT_BYREF;
  V_ARRAYREF(&arguments[0]) = &custom_array;
  V_VT(&arguments[1]) = VT_I4;
  V_I4(&arguments[1]) = addin::com::ext_dm_UserClosed;
  DISPPARAMS params = {arguments, nullptr, 2, 0};
  EXPECT_EQ(addin->Invoke(addin::com::kDispidOnDisconnection, IID_NULL, 0x411, DISPATCH_METHOD,
                          &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kSettings, L"DisplayOnConnect"), L"0");
  EXPECT_TRUE(outlook_.Store().CommandBars().WithTag(u"Fennrow").empty());

  dispatch.reset();
  addin.reset();
  ExpectNothingHeld();
}

// Automation clients reach Connect's properties through _Connect: the host
// objects come back as themselves, and a failure comes back as an
// exception with its number and description.
TEST_F(Addin, ConnectPropertiesHandBackTheHostObjectsAndReportFailures) {
  com_ptr<IDTExtensibility2> addin = CreateAddin();
  ASSERT_TRUE(addin);
  com_ptr<IDispatch> application = outlook_.Application();
  SAFEARRAY* custom = nullptr;
  ASSERT_EQ(addin->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr, &custom),
            S_OK);
  auto connect = addin.try_query<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(connect);

  const auto get = [&](DISPID id) {
    addin::com::variant value;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(connect->Invoke(id, IID_NULL, 0x411, DISPATCH_PROPERTYGET, &none, value.put(),
                              nullptr, nullptr),
              S_OK);
    return value.ToDispatch();
  };
  const auto identity = [](const com_ptr<IDispatch>& object) {
    return object.try_query<IUnknown>(IID_IUnknown).get();
  };
  com_ptr<IDispatch> app_instance = get(0x40030001);
  EXPECT_EQ(identity(app_instance), identity(application));
  com_ptr<IDispatch> button = get(0x40030004);
  ASSERT_TRUE(button);
  EXPECT_EQ(addin::com::GetProperty(button.get(), u"Tag").ToString(), u"Fennrow");

  const HRESULT refused = CONNECT_E_CANNOTCONNECT;
  outlook_.Host().Fail(u"ConnectionPoint.Advise", sim::Fault{refused});
  addin::com::variant argument = addin::com::variant::Dispatch(button.get());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {argument.get(), &put, 1, 1};
  addin::com::excepinfo exception;
  EXPECT_EQ(connect->Invoke(0x40030004, IID_NULL, 0x411, DISPATCH_PROPERTYPUTREF, &params,
                            nullptr, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, refused);
  EXPECT_EQ(addin::com::FromBstr(exception.bstrDescription),
            addin::com::ErrorFromHResult(refused).Description());
  outlook_.Host().ClearFaults();
  // The subscription that was refused changed nothing: the button is still
  // the one held, and its clicks still arrive.
  EXPECT_EQ(identity(get(0x40030004)), identity(button));
  EXPECT_EQ(outlook_.AdvisedSinks(), 1);

  EXPECT_EQ(addin->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
  argument.reset();
  button.reset();
  app_instance.reset();
  application.reset();
  connect.reset();
  addin.reset();
  ExpectNothingHeld();
}

// A failure inside the connection reaches the user in a real message box,
// never the host.
TEST_F(Addin, ConnectionFailureIsShownAndNotReturned) {
  // The subscription to the button's clicks is refused.
  const HRESULT refused = CONNECT_E_CANNOTCONNECT;
  outlook_.Host().Fail(u"ConnectionPoint.Advise", sim::Fault{refused});
  com_ptr<IDTExtensibility2> addin = CreateAddin();
  ASSERT_TRUE(addin);
  std::wstring message;
  {
    User user([&] { message = DismissMessageBox(); });
    com_ptr<IDispatch> application = outlook_.Application();
    SAFEARRAY* custom = nullptr;
    EXPECT_EQ(addin->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr, &custom),
              S_OK);
  }
  const std::u16string description = addin::com::ErrorFromHResult(refused).Description();
  ASSERT_FALSE(description.empty());
  EXPECT_EQ(message, L"AddinInstance_OnConnection:" +
                         std::wstring(description.begin(), description.end()) + L"(" +
                         std::to_wstring(static_cast<int32_t>(refused)) + L")");
  // What the connection did before the failure stays: the command is there.
  EXPECT_EQ(outlook_.Store().CommandBars().WithTag(u"Fennrow").size(), 1u);

  SAFEARRAY* custom = nullptr;
  EXPECT_EQ(addin->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
  addin.reset();
  ExpectNothingHeld();
}

}  // namespace
}  // namespace fennrow::testing
