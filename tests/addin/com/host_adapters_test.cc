#include "addin/com/host_adapters.h"

#include <gtest/gtest.h>
#include <olectl.h>

#include <random>

#include "addin/com/dispatch.h"
#include "dedup/scan.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/recording_context.h"
#include "tests/wine/caught_error.h"
#include "tests/wine/simulated_outlook.h"

namespace fennrow::addin::com {
namespace {

using testing::ItemProperties;
using testing::MemoryFolder;
using testing::RecordingContext;
using testing::sim::Fault;
using testing::sim::SimulatedOutlook;

// Every object handed out by the simulated host has been let go again.
void ExpectNothingHeld(SimulatedOutlook& outlook) {
  std::u16string names;
  for (const auto& name : outlook.Host().LiveNames()) names += name + u" ";
  EXPECT_EQ(outlook.Host().Live(), 0) << std::string(names.begin(), names.end());
  EXPECT_EQ(ClickSinksAlive(), 0);
}

using testing::CaughtError;

std::shared_ptr<host::CommandBarControls> ToolsControls(host::Application& application) {
  return application.ActiveExplorer()
      ->GetCommandBars()
      ->Item(u"Menu Bar")
      ->Controls()
      ->Item(u"ツール(&T)")
      ->Controls();
}

TEST(HostAdapters, InstallFindAndDeleteAMenuCommand) {
  SimulatedOutlook outlook;
  {
    auto application = WrapApplication(outlook.Application().get());
    EXPECT_EQ(application->ActiveExplorer()->GetCommandBars()->FindControl(u"Fennrow"), nullptr);
    auto control = ToolsControls(*application)->Add(host::msoControlButton);
    control->SetBeginGroup(true);
    control->SetCaption(u"重複メール削除");
    control->SetTag(u"Fennrow");
    control->SetOnAction(u"!<Fennrow.Connect>");

    auto added = testing::ToolsMenu(outlook.Store())->Children()->List().back();
    EXPECT_EQ(added->Type(), host::msoControlButton);
    EXPECT_TRUE(added->BeginGroup());
    EXPECT_EQ(added->Caption(), u"重複メール削除");
    EXPECT_EQ(added->Tag(), u"Fennrow");
    EXPECT_EQ(added->OnAction(), u"!<Fennrow.Connect>");

    auto found = application->ActiveExplorer()->GetCommandBars()->FindControl(u"Fennrow");
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->AsButton(), nullptr);
    // The pop-up is no button.
    EXPECT_EQ(application->ActiveExplorer()->GetCommandBars()->Item(u"Menu Bar")->Controls()
                  ->Item(u"ツール(&T)")->AsButton(),
              nullptr);
    found->Delete();
    EXPECT_FALSE(added->OnABar());
    EXPECT_EQ(application->ActiveExplorer()->GetCommandBars()->FindControl(u"Fennrow"), nullptr);

    // DispatchOf gives the wrapped objects back, and nothing for others.
    com_ptr<IDispatch> back = DispatchOf(application);
    EXPECT_EQ(CallMethod(back.get(), u"ActiveExplorer").vt(), VT_DISPATCH);
    EXPECT_TRUE(DispatchOf(control));
    EXPECT_FALSE(DispatchOf(outlook.Store().Application()));
    EXPECT_FALSE(DispatchOf(std::shared_ptr<host::CommandBarControl>()));
    EXPECT_EQ(WrapApplication(nullptr), nullptr);
    EXPECT_EQ(WrapCommandBarButton(nullptr), nullptr);
  }
  ExpectNothingHeld(outlook);
  // Each of the 13 members was resolved once for the whole tree, and once
  // more for the one-off call above.
  EXPECT_EQ(outlook.Host().Counts().getIdsOfNames, 14);
  EXPECT_EQ(outlook.Host().Calls(u"Application.ActiveExplorer"), 6);
}

TEST(HostAdapters, ClickSinkCallsTheHandlerUntilTheSubscriptionEnds) {
  SimulatedOutlook outlook;
  {
    auto application = WrapApplication(outlook.Application().get());
    auto control = ToolsControls(*application)->Add(host::msoControlButton);
    control->SetTag(u"Fennrow");
    // A button handed in by a COM caller subscribes the same way.
    auto button = WrapCommandBarButton(DispatchOf(control).get());
    int clicks = 0;
    std::unique_ptr<host::ClickSubscription> subscription =
        button->AdviseClick([&] { ++clicks; });
    EXPECT_EQ(outlook.AdvisedSinks(), 1);
    EXPECT_EQ(outlook.ClickTagged(u"Fennrow"), 1);
    EXPECT_EQ(clicks, 1);

    // A handler that throws, or ends its own subscription, harms nothing.
    auto throwing = control->AsButton()->AdviseClick([] { throw RuntimeError(5, u"x"); });
    std::unique_ptr<host::ClickSubscription> self;
    self = control->AsButton()->AdviseClick([&] { self.reset(); });
    outlook.ClickTagged(u"Fennrow");
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(outlook.AdvisedSinks(), 2);
    throwing.reset();

    subscription.reset();
    EXPECT_EQ(outlook.AdvisedSinks(), 0);
    outlook.ClickTagged(u"Fennrow");
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(outlook.CancelDefaultChanged(), 0);
  }
  ExpectNothingHeld(outlook);
}

TEST(HostAdapters, SubscriptionFailuresAreRunTimeErrors) {
  struct Row {
    const char16_t* member;
    HRESULT result;
  };
  const Row rows[] = {
      {u"ConnectionPointContainer.FindConnectionPoint", CONNECT_E_NOCONNECTION},
      {u"ConnectionPoint.Advise", CONNECT_E_ADVISELIMIT},
  };
  for (const Row& row : rows) {
    SimulatedOutlook outlook;
    {
      auto application = WrapApplication(outlook.Application().get());
      auto button = ToolsControls(*application)->Add(host::msoControlButton)->AsButton();
      outlook.Host().Fail(row.member, Fault{row.result});
      EXPECT_EQ(CaughtError([&] { button->AdviseClick([] {}); }).Number(), row.result);
    }
    ExpectNothingHeld(outlook);
  }
  // Unadvise refused: the host keeps the sink it was not allowed to drop,
  // but the sink has let go of its handler, so a late click reaches nothing.
  SimulatedOutlook outlook;
  int clicks = 0;
  {
    auto application = WrapApplication(outlook.Application().get());
    auto control = ToolsControls(*application)->Add(host::msoControlButton);
    control->SetTag(u"Fennrow");
    auto subscription = control->AsButton()->AdviseClick([&] { ++clicks; });
    outlook.Host().Fail(u"ConnectionPoint.Unadvise", Fault{E_UNEXPECTED});
    subscription.reset();
  }
  EXPECT_EQ(ClickSinksAlive(), 1);
  EXPECT_EQ(outlook.ClickTagged(u"Fennrow"), 1);
  EXPECT_EQ(clicks, 0);
}

// The same store twice: once reached directly, once through COM.
struct TwinStores {
  SimulatedOutlook outlook;
  testing::MemoryStore direct;

  void AddTo(const std::vector<std::shared_ptr<MemoryFolder>>& folders, bool mail,
             const ItemProperties& p, const std::u16string& label) {
    for (const auto& folder : folders) mail ? folder->AddMail(p, label) : folder->AddOther(p, label);
  }
};

TEST(HostAdapters, ScanThroughComMovesWhatTheDirectScanMoves) {
  std::mt19937 rng(9);
  static const std::u16string subjects[] = {u"会議", u"a", u"A", u""};
  static const double times[] = {0.0, 1.0, 1.5, 38000.25};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TwinStores twins;
    std::vector<std::shared_ptr<MemoryFolder>> inbox = {twins.outlook.Store().Inbox(),
                                                        twins.direct.Inbox()};
    std::vector<std::shared_ptr<MemoryFolder>> sub = {inbox[0]->AddFolder(u"sub"),
                                                      inbox[1]->AddFolder(u"sub")};
    if (round % 3 == 0) {
      inbox[0]->AddNonFolderChild();
      inbox[1]->AddNonFolderChild();
    }
    for (int k = 0; k < 30; ++k) {
      ItemProperties p{times[pick(4)], times[pick(4)], subjects[pick(4)], pick(2) ? u"x" : u"山田"};
      std::string label = "m" + std::to_string(k);
      twins.AddTo(pick(2) ? inbox : sub, pick(8) != 0, p, {label.begin(), label.end()});
    }
    options::ComparisonOptions options{round % 2 == 1, true};
    RecordingContext viaCom, direct;
    viaCom.subfolders = direct.subfolders = dedup::CheckState::Checked;
    {
      auto application = WrapApplication(twins.outlook.Application().get());
      dedup::RDMail(application, options, viaCom);
    }
    dedup::RDMail(twins.direct.Application(), options, direct);
    EXPECT_EQ(twins.outlook.Store().DeletedItems()->Labels(), twins.direct.DeletedItems()->Labels());
    EXPECT_EQ(inbox[0]->Labels(), inbox[1]->Labels());
    EXPECT_EQ(sub[0]->Labels(), sub[1]->Labels());
    EXPECT_EQ(viaCom.glyphs, direct.glyphs);
    // The element that is no folder fails the walk of the subfolders the
    // same way in both: a type mismatch.
    EXPECT_EQ(viaCom.messages, direct.messages);
    ExpectNothingHeld(twins.outlook);
    if (HasFailure()) return;
  }
}

TEST(HostAdapters, HostFailuresReachTheCallerWithTheHostsNumberAndText) {
  constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040109);
  struct Row {
    const char16_t* member;
    std::function<void(host::Application&)> call;
  };
  auto inbox = [](host::Application& a) {
    return a.GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox);
  };
  auto firstMail = [=](host::Application& a) { return inbox(a)->GetItems()->Item(1)->AsMailItem(); };
  const Row rows[] = {
      {u"Application.ActiveExplorer", [](host::Application& a) { a.ActiveExplorer(); }},
      {u"Application.GetNamespace", [](host::Application& a) { a.GetNamespace(u"MAPI"); }},
      {u"Explorer.CommandBars", [](host::Application& a) { a.ActiveExplorer()->GetCommandBars(); }},
      {u"NameSpace.GetDefaultFolder", [=](host::Application& a) { inbox(a); }},
      {u"MAPIFolder.Items", [=](host::Application& a) { inbox(a)->GetItems(); }},
      {u"MAPIFolder.Folders", [=](host::Application& a) { inbox(a)->GetFolders(); }},
      {u"Folders.Count", [=](host::Application& a) { inbox(a)->GetFolders()->Count(); }},
      {u"Folders.Item", [=](host::Application& a) { inbox(a)->GetFolders()->Item(1); }},
      {u"Items.Sort", [=](host::Application& a) { inbox(a)->GetItems()->Sort(u"[SentOn]"); }},
      {u"Items.Count", [=](host::Application& a) { inbox(a)->GetItems()->Count(); }},
      {u"Items.Item", [=](host::Application& a) { inbox(a)->GetItems()->Item(1); }},
      {u"MailItem.SentOn", [=](host::Application& a) { firstMail(a)->SentOn(); }},
      {u"MailItem.ReceivedTime", [=](host::Application& a) { firstMail(a)->ReceivedTime(); }},
      {u"MailItem.Subject", [=](host::Application& a) { firstMail(a)->Subject(); }},
      {u"MailItem.SenderName", [=](host::Application& a) { firstMail(a)->SenderName(); }},
      {u"MailItem.Move",
       [=](host::Application& a) {
         firstMail(a)->Move(a.GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems));
       }},
      {u"CommandBars.FindControl",
       [](host::Application& a) { a.ActiveExplorer()->GetCommandBars()->FindControl(u"Fennrow"); }},
      {u"CommandBars.Item",
       [](host::Application& a) { a.ActiveExplorer()->GetCommandBars()->Item(u"Menu Bar"); }},
      {u"CommandBar.Controls",
       [](host::Application& a) {
         a.ActiveExplorer()->GetCommandBars()->Item(u"Menu Bar")->Controls();
       }},
      {u"CommandBarControls.Item", [](host::Application& a) { ToolsControls(a); }},
      {u"CommandBarControls.Add", [](host::Application& a) { ToolsControls(a)->Add(1); }},
      {u"CommandBarControl.Controls", [](host::Application& a) { ToolsControls(a); }},
      {u"CommandBarControl.BeginGroup=",
       [](host::Application& a) { ToolsControls(a)->Add(1)->SetBeginGroup(true); }},
      {u"CommandBarControl.Caption=",
       [](host::Application& a) { ToolsControls(a)->Add(1)->SetCaption(u"c"); }},
      {u"CommandBarControl.Tag=",
       [](host::Application& a) { ToolsControls(a)->Add(1)->SetTag(u"t"); }},
      {u"CommandBarControl.OnAction=",
       [](host::Application& a) { ToolsControls(a)->Add(1)->SetOnAction(u"o"); }},
      {u"CommandBarControl.Delete", [](host::Application& a) { ToolsControls(a)->Add(1)->Delete(); }},
  };
  for (bool excepInfo : {true, false}) {
    for (const Row& row : rows) {
      std::u16string member = row.member;
      SCOPED_TRACE(::testing::Message() << std::string(member.begin(), member.end())
                                        << (excepInfo ? " with EXCEPINFO" : " plain"));
      SimulatedOutlook outlook;
      outlook.Store().Inbox()->AddMail({1, 1, u"s", u"x"});
      outlook.Store().Inbox()->AddFolder(u"sub");
      outlook.Host().Fail(row.member, Fault{kRefused, excepInfo, u"ホストが拒否しました。"});
      {
        auto application = WrapApplication(outlook.Application().get());
        RuntimeError error = CaughtError([&] { row.call(*application); });
        EXPECT_EQ(error.Number(), kRefused);
        EXPECT_EQ(error.Description(),
                  excepInfo ? u"ホストが拒否しました。" : ErrorFromHResult(kRefused).Description());
      }
      ExpectNothingHeld(outlook);
    }
  }
}

}  // namespace
}  // namespace fennrow::addin::com
