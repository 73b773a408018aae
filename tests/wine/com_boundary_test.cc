// Faults at the COM boundary: Fennrow.dll driven as Outlook drives it, with
// host objects that raise an error from one member at a time (with and
// without EXCEPINFO) at connection, menu installation, the scan and
// disconnection. Whatever fails, every notification succeeds, the add-in
// shows exactly the message its handler reports or none, no reference to a
// host object is left once the host lets go of the add-in, and the DLL may
// then be unloaded.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addin/com/com_ptr.h"
#include "addin/com/dispatch.h"
#include "addin/com/extensibility.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/support/window_driver.h"
#include "tests/wine/desktop_user.h"
#include "tests/wine/fennrow_dll.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {
namespace {

using addin::com::com_ptr;
using addin::com::IDTExtensibility2;

enum class Moment { Connection, MenuInstallation, Scan, Disconnection };

const char* Name(Moment moment) {
  switch (moment) {
    case Moment::Connection: return "connection";
    case Moment::MenuInstallation: return "menu installation";
    case Moment::Scan: return "scan";
    case Moment::Disconnection: return "disconnection";
  }
  return "";
}

// The handler whose message reports a failure of the row's member, or none
// when the failure is skipped silently.
enum class Reported { None, OnConnection, RDMail };

struct Row {
  const char16_t* member;
  Moment moment;
  Reported reported;
  // False for the connection-point calls, which are no dispatch calls and
  // fail with their result code alone.
  bool dispatched = true;
};

// Every member the add-in calls on a host object, at the moment it calls
// it. Menu installation and removal skip a failing step without a word;
// the connection handler reports what it meets itself; the scan reports
// through its own message.
const Row kRows[] = {
    {u"ConnectionPointContainer.FindConnectionPoint", Moment::Connection, Reported::OnConnection, false},
    {u"ConnectionPoint.Advise", Moment::Connection, Reported::OnConnection, false},

    {u"Application.ActiveExplorer", Moment::MenuInstallation, Reported::None},
    {u"Explorer.CommandBars", Moment::MenuInstallation, Reported::None},
    {u"CommandBars.FindControl", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.Delete", Moment::MenuInstallation, Reported::None},
    {u"CommandBars.Item", Moment::MenuInstallation, Reported::None},
    {u"CommandBar.Controls", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControls.Item", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.Controls", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControls.Add", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.BeginGroup=", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.Caption=", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.Tag=", Moment::MenuInstallation, Reported::None},
    {u"CommandBarControl.OnAction=", Moment::MenuInstallation, Reported::None},

    {u"Application.GetNamespace", Moment::Scan, Reported::RDMail},
    {u"NameSpace.GetDefaultFolder", Moment::Scan, Reported::RDMail},
    {u"MAPIFolder.Items", Moment::Scan, Reported::RDMail},
    {u"Items.Sort", Moment::Scan, Reported::RDMail},
    {u"Items.Count", Moment::Scan, Reported::RDMail},
    {u"Items.Item", Moment::Scan, Reported::RDMail},
    {u"MailItem.SentOn", Moment::Scan, Reported::RDMail},
    {u"MailItem.ReceivedTime", Moment::Scan, Reported::RDMail},
    {u"MailItem.Subject", Moment::Scan, Reported::RDMail},
    {u"MailItem.SenderName", Moment::Scan, Reported::RDMail},
    {u"MailItem.Move", Moment::Scan, Reported::RDMail},
    {u"MAPIFolder.Folders", Moment::Scan, Reported::RDMail},
    {u"Folders.Count", Moment::Scan, Reported::RDMail},
    {u"Folders.Item", Moment::Scan, Reported::RDMail},

    {u"Application.ActiveExplorer", Moment::Disconnection, Reported::None},
    {u"Explorer.CommandBars", Moment::Disconnection, Reported::None},
    {u"CommandBars.FindControl", Moment::Disconnection, Reported::None},
    {u"CommandBarControl.Delete", Moment::Disconnection, Reported::None},
    {u"ConnectionPoint.Unadvise", Moment::Disconnection, Reported::None, false},
};

constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040109);
constexpr char16_t kRefusedText[] = u"ホストがこの操作を拒否しました。";
constexpr wchar_t kMainDialogCaption[] = L"Outlook重複メール削除アドイン";

std::wstring Wide(const std::u16string& text) { return {text.begin(), text.end()}; }

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class ComBoundary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  // Each row starts without the setting an earlier one stored, so that no
  // start-up shows the dialog.
  static void ForgetSettings() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\Fennrow");
  }
  void TearDown() override { CoUninitialize(); }

  com_ptr<IDTExtensibility2> CreateAddin() {
    com_ptr<IClassFactory> factory;
    EXPECT_EQ(dll_.GetClassObject(GuidFromText(kClsidConnect), IID_IClassFactory,
                                  factory.put_void()),
              S_OK);
    com_ptr<IDTExtensibility2> addin;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, addin::com::IID_IDTExtensibility2,
                                        addin.put_void()),
                S_OK);
    }
    return addin;
  }

  void Run(const Row& row, bool excepInfo);
  void RunRows(bool scan);

  FennrowDll dll_;
};

// A store with copies to move in the Inbox and in a subfolder, and the
// command of an earlier session left in the Tools menu, so that every
// member above is called.
void Fill(sim::SimulatedOutlook& outlook) {
  MemoryStore& store = outlook.Store();
  for (int copy = 0; copy < 2; ++copy) {
    store.Inbox()->AddMail({38000.5, 38000.6, u"会議", u"山田"});
    store.Inbox()->AddMail({38001.5, 38001.6, u"報告", u"鈴木"});
  }
  std::shared_ptr<MemoryFolder> sub = store.Inbox()->AddFolder(u"sub");
  sub->AddMail({38002.5, 38002.6, u"a", u"b"});
  sub->AddMail({38002.5, 38002.6, u"a", u"b"});
  auto leftover = ToolsMenu(store)->Children()->AddButton(u"重複メール削除");
  leftover->SetTag(u"Fennrow");
}

// The user clicks the command, ticks the subfolder box and presses OK; the
// dialog hides itself after the scan.
void ScanThroughTheDialog(sim::SimulatedOutlook& outlook) {
  User user([] {
    HWND dialog = WaitForWindow(kMainDialogCaption);
    ASSERT_NE(dialog, nullptr) << "no main dialog";
    HWND subfolders = ChildByText(dialog, L"サブフォルダを含む");
    HWND ok = ChildByText(dialog, L"OK");
    if (subfolders == nullptr || ok == nullptr) {
      ADD_FAILURE() << "no subfolder box or OK in the main dialog";
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      return;
    }
    SendMessageW(subfolders, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(subfolders, BM_GETCHECK, 0, 0), BST_CHECKED);
    PostMessageW(ok, BM_CLICK, 0, 0);
  });
  EXPECT_EQ(outlook.ClickTagged(u"Fennrow"), 1);
}

// One row, once: the member fails from the row's moment until the end of
// that moment (to the end, for disconnection).
void ComBoundary::Run(const Row& row, bool excepInfo) {
  SCOPED_TRACE(::testing::Message() << Narrow(row.member) << " at " << Name(row.moment)
                                    << (excepInfo ? ", with EXCEPINFO" : ", plain HRESULT"));
  ForgetSettings();
  auto outlook = std::make_unique<sim::SimulatedOutlook>();
  Fill(*outlook);
  const sim::Fault fault{kRefused, excepInfo, kRefusedText};
  auto failAt = [&](Moment moment) {
    if (row.moment == moment) outlook->Host().Fail(row.member, fault);
  };
  std::vector<std::wstring> messages;
  {
    MessageBoxWatcher watcher;
    com_ptr<IDTExtensibility2> addin = CreateAddin();
    ASSERT_TRUE(addin);
    SAFEARRAY* custom = nullptr;
    {
      com_ptr<IDispatch> application = outlook->Application();
      failAt(Moment::Connection);
      failAt(Moment::MenuInstallation);
      EXPECT_EQ(addin->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr,
                                    &custom),
                S_OK);
      EXPECT_EQ(addin->OnStartupComplete(&custom), S_OK);
    }
    outlook->Host().ClearFaults();
    if (row.moment == Moment::Scan) {
      ASSERT_EQ(outlook->AdvisedSinks(), 1);
      failAt(Moment::Scan);
      ScanThroughTheDialog(*outlook);
      outlook->Host().ClearFaults();
    }
    failAt(Moment::Disconnection);
    EXPECT_EQ(addin->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
    EXPECT_EQ(addin->OnBeginShutdown(&custom), S_OK);
    addin.reset();
    // The last box, if any, has been read.
    Sleep(50);
    messages = watcher.Texts();
  }

  std::vector<std::wstring> expected;
  const std::u16string description = excepInfo ? std::u16string(kRefusedText)
                                               : addin::com::ErrorFromHResult(kRefused).Description();
  const std::wstring reported =
      Wide(description) + L"(" + std::to_wstring(static_cast<int32_t>(kRefused)) + L")";
  if (row.reported == Reported::OnConnection) {
    expected.push_back(L"AddinInstance_OnConnection:" + reported);
  } else if (row.reported == Reported::RDMail) {
    expected.push_back(L"RDMAIL:" + reported);
  }
  EXPECT_EQ(messages, expected);

  // Nothing of the host is held by the add-in once the host lets go of it.
  // A refused Unadvise leaves the host's record of the sink, which is the
  // host's to drop.
  EXPECT_EQ(outlook->Host().Live(), 0);
  EXPECT_EQ(outlook->AdvisedSinks(), std::u16string(row.member) == u"ConnectionPoint.Unadvise");
  outlook.reset();
  EXPECT_EQ(dll_.CanUnloadNow(), S_OK);
}

void ComBoundary::RunRows(bool scan) {
  for (const Row& row : kRows) {
    if ((row.moment == Moment::Scan) != scan) continue;
    for (bool excepInfo : {true, false}) {
      if (excepInfo && !row.dispatched) continue;
      Run(row, excepInfo);
      if (HasFailure()) return;
    }
  }
}

TEST_F(ComBoundary, FailuresAtConnectionMenuInstallationAndDisconnection) { RunRows(false); }

TEST_F(ComBoundary, FailuresDuringTheScan) { RunRows(true); }

}  // namespace
}  // namespace fennrow::testing
