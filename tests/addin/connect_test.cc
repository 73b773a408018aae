// Connect on the in-memory host: the connection modes, the menu command and
// its removal, the two error regimes, Show and Hide, the click binding and
// what is still held after disconnection.

#include "addin/connect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/settings_store.h"
#include "tests/addin/fake_main_dialog.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/support/memory_settings_store.h"
#include "tests/support/recording_message_box.h"

namespace fennrow::addin {
namespace {

using testing::FakeDialogs;
using testing::FakeMainDialog;
using testing::Member;
using testing::MemoryControl;
using testing::MemorySettingsStore;
using testing::MemoryStore;
using testing::RecordingMessageBox;
using testing::ToolsMenu;

const auto kDisplayOnConnect = MemorySettingsStore::At(u"Fennrow", u"Settings", u"DisplayOnConnect");
const RuntimeError kRefused(static_cast<int32_t>(0x80004005), u"拒否されました。");

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() : connect_(Connect::Create(dialogs_.Factory())) {}

  void Store(std::optional<std::u16string> text) {
    if (text) settings_.values[kDisplayOnConnect] = *text;
  }
  std::optional<std::u16string> Stored() const {
    auto found = settings_.values.find(kDisplayOnConnect);
    if (found == settings_.values.end()) return std::nullopt;
    return found->second;
  }

  // The controls tagged "Fennrow" anywhere in the explorer's bars.
  std::vector<std::shared_ptr<MemoryControl>> Tagged() const {
    return store_.CommandBars().WithTag(u"Fennrow");
  }
  const std::vector<std::shared_ptr<MemoryControl>>& ToolsControls() const {
    return ToolsMenu(store_)->Children()->List();
  }
  // A control with the add-in's tag, as a run that ended without
  // disconnection leaves it.
  std::shared_ptr<MemoryControl> AddStale(const std::u16string& caption) {
    auto stale = ToolsMenu(store_)->Children()->AddButton(caption);
    stale->SetTag(u"Fennrow");
    return stale;
  }

  int Shows() const {
    auto dialog = dialogs_.Last();
    return dialog ? dialog->Count("ShowModal") : 0;
  }
  std::vector<std::u16string> Messages() const {
    std::vector<std::u16string> texts;
    for (const auto& shown : boxes_.shown) texts.push_back(shown.text);
    return texts;
  }

  MemoryStore store_;
  MemorySettingsStore settings_;
  RecordingMessageBox boxes_;
  platform::ScopedInstall<platform::SettingsStore> installSettings_{&settings_};
  platform::ScopedInstall<platform::MessageBoxService> installBoxes_{&boxes_};
  FakeDialogs dialogs_;
  std::shared_ptr<Connect> connect_;
};

TEST_F(ConnectTest, EachConnectModeWithEachStoredText) {
  struct Case {
    int32_t mode;
    std::optional<std::u16string> stored;
    bool command;
    int shows;
  } cases[] = {
      {0, std::nullopt, true, 0}, {0, u"0", true, 0},     {0, u"1", true, 1},
      {0, u" 1", true, 0},        {0, u"01", true, 0},    {0, u"true", true, 0},
      {0, u"1 ", true, 0},        {1, u"1", true, 0},     {1, std::nullopt, true, 0},
      {2, std::nullopt, false, 1}, {2, u"1", false, 1},   {3, u"1", true, 0},
      {3, std::nullopt, true, 0}, {7, u"1", true, 0},     {-1, u"1", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", stored \"" +
                 (c.stored ? Narrow(*c.stored) : std::string("(nothing)")) + "\"");
    MemoryStore store;
    MemorySettingsStore settings;
    platform::ScopedInstall<platform::SettingsStore> install(&settings);
    if (c.stored) settings.values[kDisplayOnConnect] = *c.stored;
    FakeDialogs dialogs;
    auto connect = Connect::Create(dialogs.Factory());

    connect->AddinInstance_OnConnection(store.Application(), c.mode);

    EXPECT_EQ(connect->AppInstance(), store.Application());
    EXPECT_EQ(store.CommandBars().WithTag(u"Fennrow").size(), c.command ? 1u : 0u);
    EXPECT_EQ(connect->EventHandler() != nullptr, c.command);
    auto dialog = dialogs.Last();
    EXPECT_EQ(dialog ? dialog->Count("ShowModal") : 0, c.shows);
    EXPECT_EQ(connect->FormDisplayed(), c.shows > 0);
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

TEST_F(ConnectTest, StartupCompleteShowsTheDialogOnlyForTheTextOneExactly) {
  struct Case {
    std::optional<std::u16string> stored;
    int shows;
  } cases[] = {
      {std::nullopt, 0}, {u"0", 0}, {u"1", 1}, {u" 1", 0}, {u"01", 0}, {u"true", 0}, {u"１", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? Narrow(*c.stored) : std::string("(nothing)"));
    MemorySettingsStore settings;
    platform::ScopedInstall<platform::SettingsStore> install(&settings);
    if (c.stored) settings.values[kDisplayOnConnect] = *c.stored;
    FakeDialogs dialogs;
    auto connect = Connect::Create(dialogs.Factory());
    MemoryStore store;
    connect->AddinInstance_OnConnection(store.Application(), ext_cm_Startup);
    EXPECT_EQ(dialogs.Last(), nullptr);

    connect->AddinInstance_OnStartupComplete();

    auto dialog = dialogs.Last();
    EXPECT_EQ(dialog ? dialog->Count("ShowModal") : 0, c.shows);
  }
}

TEST_F(ConnectTest, InstallsTheCommandAtTheEndOfTheToolsMenuAndAClickShowsTheDialog) {
  const size_t before = ToolsControls().size();
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);

  ASSERT_EQ(ToolsControls().size(), before + 1);
  const auto& button = ToolsControls().back();
  EXPECT_EQ(button->Type(), host::msoControlButton);
  EXPECT_TRUE(button->BeginGroup());
  EXPECT_EQ(button->Caption(), u"重複メール削除");
  EXPECT_EQ(button->Tag(), u"Fennrow");
  EXPECT_EQ(button->OnAction(), u"!<Fennrow.Connect>");
  EXPECT_EQ(connect_->EventHandler(), button->AsButton());
  EXPECT_EQ(button->Subscribers(), 1u);
  EXPECT_EQ(Shows(), 0);

  button->Click();
  EXPECT_EQ(Shows(), 1);
  button->Click();
  EXPECT_EQ(Shows(), 2);
  EXPECT_EQ(dialogs_.created.size(), 1u);
}

TEST_F(ConnectTest, AddToAddInCommandBarReturnsTheButtonOrNothing) {
  connect_->SetAppInstance(store_.Application());
  auto control = connect_->AddToAddInCommandBar(u"重複メール削除");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control, std::static_pointer_cast<host::CommandBarControl>(ToolsControls().back()));

  connect_->SetAppInstance(nullptr);
  EXPECT_EQ(connect_->AddToAddInCommandBar(u"重複メール削除"), nullptr);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ConnectTest, ABindingFailureIsReportedUnderTheHandlersNameAndWhatWasDoneStays) {
  Store(u"1");
  store_.Faults().Fail(Member::ButtonAdviseClick, kRefused);

  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);

  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"AddinInstance_OnConnection:拒否されました。(-2147467259)"});
  EXPECT_EQ(boxes_.shown[0].icon, platform::MessageIcon::kNone);
  EXPECT_EQ(connect_->AppInstance(), store_.Application());
  ASSERT_EQ(Tagged().size(), 1u);
  EXPECT_EQ(Tagged()[0]->Subscribers(), 0u);
  EXPECT_EQ(connect_->EventHandler(), nullptr);
  EXPECT_EQ(dialogs_.Last(), nullptr);
  EXPECT_FALSE(connect_->FormDisplayed());

  // The command kept since connection is what disconnection deletes when
  // the lookup cannot run.
  store_.SetExplorerOpen(false);
  connect_->AddinInstance_OnDisconnection();
  EXPECT_TRUE(Tagged().empty());
}

TEST_F(ConnectTest, AnInstalledControlThatIsNoButtonIsReportedAndLeftUnbound) {
  Store(u"1");
  ToolsMenu(store_)->Children()->AddAs(10);  // msoControlPopup
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"AddinInstance_OnConnection:型が一致しません。(13)"});
  ASSERT_EQ(Tagged().size(), 1u);
  EXPECT_EQ(connect_->EventHandler(), nullptr);
  EXPECT_EQ(dialogs_.Last(), nullptr);
  connect_->AddinInstance_OnDisconnection();
  EXPECT_TRUE(Tagged().empty());
}

TEST_F(ConnectTest, ReadFailuresAreReportedUnderEachHandlersName) {
  settings_.readFailure = kRefused;
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  connect_->AddinInstance_OnStartupComplete();
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{
                            u"AddinInstance_OnConnection:拒否されました。(-2147467259)",
                            u"AddinInstance_OnStartupComplete:拒否されました。(-2147467259)"}));
  EXPECT_EQ(Tagged().size(), 1u);
  EXPECT_NE(connect_->EventHandler(), nullptr);
}

TEST_F(ConnectTest, AMessageBoxThatCannotBeShownDoesNotReachTheHost) {
  settings_.readFailure = kRefused;
  boxes_.FailNext(2, kRefused);
  connect_->AddinInstance_OnStartupComplete();
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{
                            u"AddinInstance_OnStartupComplete:拒否されました。(-2147467259)",
                            u"拒否されました。(-2147467259)"}));
}

TEST_F(ConnectTest, HostsWhereTheCommandCannotBeInstalledGetNoCommandAndNoMessage) {
  struct Case {
    const char* name;
    std::function<void(MemoryStore&)> arrange;
  } cases[] = {
      {"no explorer", [](MemoryStore& s) { s.SetExplorerOpen(false); }},
      {"another language", [](MemoryStore& s) { ToolsMenu(s)->SetCaption(u"Tools(&T)"); }},
      {"no menu bar", [](MemoryStore& s) { s.Faults().Fail(Member::CommandBarsItem, kRefused, u"Menu Bar"); }},
      {"lookup by tag fails", [](MemoryStore& s) { s.Faults().Fail(Member::CommandBarsFindControl, kRefused); }},
      {"command bars refused", [](MemoryStore& s) { s.Faults().Fail(Member::ExplorerCommandBars, kRefused); }},
      {"add refused", [](MemoryStore& s) { s.Faults().Fail(Member::ControlsAdd, kRefused); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    auto menuBar = store.CommandBars().Bar(u"Menu Bar");
    const size_t controlsBefore = ToolsMenu(store)->Children()->List().size();
    c.arrange(store);
    FakeDialogs dialogs;
    auto connect = Connect::Create(dialogs.Factory());

    connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);

    EXPECT_EQ(connect->AppInstance(), store.Application());
    EXPECT_EQ(connect->EventHandler(), nullptr);
    EXPECT_TRUE(store.CommandBars().WithTag(u"Fennrow").empty());
    // The pop-up is the fourth control of the menu bar, whatever its caption.
    EXPECT_EQ(menuBar->List()[3]->Children()->List().size(), controlsBefore);
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

TEST_F(ConnectTest, AFailureWhileSettingUpTheButtonLeavesItAsFarAsItGotAndUnbound) {
  struct Case {
    Member failing;
    bool beginGroup;
    std::u16string caption, tag, onAction;
  } cases[] = {
      {Member::ControlSetBeginGroup, false, u"", u"", u""},
      {Member::ControlSetCaption, true, u"", u"", u""},
      {Member::ControlSetTag, true, u"重複メール削除", u"", u""},
      {Member::ControlSetOnAction, true, u"重複メール削除", u"Fennrow", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    MemoryStore store;
    store.Faults().Fail(c.failing, kRefused);
    auto connect = Connect::Create(dialogs_.Factory());

    connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);

    const auto& last = ToolsMenu(store)->Children()->List().back();
    EXPECT_EQ(last->BeginGroup(), c.beginGroup);
    EXPECT_EQ(last->Caption(), c.caption);
    EXPECT_EQ(last->Tag(), c.tag);
    EXPECT_EQ(last->OnAction(), c.onAction);
    EXPECT_EQ(last->Subscribers(), 0u);
    EXPECT_EQ(connect->EventHandler(), nullptr);
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

TEST_F(ConnectTest, StaleCommandsAreReplacedOneAtATime) {
  auto first = AddStale(u"古い1");
  auto second = AddStale(u"古い2");

  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_Startup);
  EXPECT_FALSE(first->OnABar());
  ASSERT_EQ(Tagged().size(), 2u);
  EXPECT_EQ(Tagged()[0], second);
  EXPECT_EQ(Tagged()[1], ToolsControls().back());

  connect_->AddinInstance_OnDisconnection();
  ASSERT_EQ(Tagged().size(), 1u);
  EXPECT_EQ(Tagged()[0], ToolsControls().back());
}

TEST_F(ConnectTest, DisconnectionGoesOnPastEachFailingStep) {
  struct Case {
    const char* name;
    std::function<void(MemoryStore&, MemorySettingsStore&)> arrange;
    size_t taggedAfter;  // the installed command is the only tagged control
    std::optional<std::u16string> stored;
  } cases[] = {
      {"nothing fails", [](MemoryStore&, MemorySettingsStore&) {}, 0, u"1"},
      {"no explorer", [](MemoryStore& s, MemorySettingsStore&) { s.SetExplorerOpen(false); }, 0, u"1"},
      {"lookup fails", [](MemoryStore& s, MemorySettingsStore&) { s.Faults().Fail(Member::CommandBarsFindControl, kRefused); }, 0, u"1"},
      {"delete fails", [](MemoryStore& s, MemorySettingsStore&) { s.Faults().Fail(Member::ControlDelete, kRefused); }, 1, u"1"},
      {"store refuses the write", [](MemoryStore&, MemorySettingsStore& t) { t.writeFailure = kRefused; }, 0, u"0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    MemorySettingsStore settings;
    settings.values.emplace(kDisplayOnConnect, u"0");
    platform::ScopedInstall<platform::SettingsStore> install(&settings);
    FakeDialogs dialogs;
    auto connect = Connect::Create(dialogs.Factory());
    connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
    connect->Show();
    auto dialog = dialogs.Last();
    c.arrange(store, settings);

    connect->AddinInstance_OnDisconnection();

    EXPECT_EQ(store.CommandBars().WithTag(u"Fennrow").size(), c.taggedAfter);
    EXPECT_EQ(settings.values[kDisplayOnConnect], *c.stored);
    EXPECT_EQ(dialog->Count("Unload"), 1);
    EXPECT_EQ(connect->AppInstance(), nullptr);
  }
}

TEST_F(ConnectTest, ASuccessfulLookupThatFindsNothingDeletesNothing) {
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  auto button = ToolsControls().back();
  button->SetTag(u"");  // someone else retagged it
  connect_->AddinInstance_OnDisconnection();
  EXPECT_TRUE(button->OnABar());
  EXPECT_EQ(store_.Faults().Calls(Member::ControlDelete), 0);
}

TEST_F(ConnectTest, DisconnectionStoresWhetherTheDialogWasLeftDisplayed) {
  struct Case {
    const char* how;
    std::function<void(Connect&)> user;
    bool show;
    std::u16string stored;
    int shownAtNextConnection;
  } cases[] = {
      {"never shown", nullptr, false, u"0", 0},
      {"OK", [](Connect& c) { c.Hide(); }, true, u"0", 0},
      {"Cancel", [](Connect& c) { c.Hide(); }, true, u"0", 0},
      {"close box", [](Connect&) {}, true, u"1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    MemorySettingsStore settings;
    platform::ScopedInstall<platform::SettingsStore> install(&settings);
    {
      FakeDialogs dialogs;
      dialogs.prepare = [&](FakeMainDialog& dialog) { dialog.whileShown = c.user; };
      auto connect = Connect::Create(dialogs.Factory());
      connect->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
      if (c.show) connect->Show();
      connect->AddinInstance_OnDisconnection();
      EXPECT_EQ(settings.values[kDisplayOnConnect], c.stored);
    }
    FakeDialogs next;
    auto connect = Connect::Create(next.Factory());
    connect->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
    auto dialog = next.Last();
    EXPECT_EQ(dialog ? dialog->Count("ShowModal") : 0, c.shownAtNextConnection);
    connect->AddinInstance_OnDisconnection();
  }
}

TEST_F(ConnectTest, ShowReusesOneDialogAndResetsItBeforeEachShowing) {
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  connect_->Show();
  connect_->Show();
  ASSERT_EQ(dialogs_.created.size(), 1u);
  auto dialog = dialogs_.Last();
  const std::vector<std::string> once = {
      "SetConnect",     "SetAppInstance",     "SetBusyIndicator:", "SetIncludeSubfolders:0",
      "SetOKEnabled:1", "SetOptionEnabled:1", "SetAboutEnabled:1", "ShowModal"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(dialog->calls, twice);
  EXPECT_EQ(dialog->owner, connect_.get());
  EXPECT_EQ(dialog->application, store_.Application());
  EXPECT_TRUE(connect_->FormDisplayed());
}

TEST_F(ConnectTest, ShowGoesOnPastEachFailingStep) {
  for (const char* failing : {"SetConnect", "SetAppInstance", "SetBusyIndicator",
                              "SetIncludeSubfolders", "SetOKEnabled", "SetOptionEnabled",
                              "SetAboutEnabled", "ShowModal"}) {
    SCOPED_TRACE(failing);
    FakeDialogs dialogs;
    dialogs.prepare = [&](FakeMainDialog& dialog) { dialog.failures.emplace(failing, kRefused); };
    auto connect = Connect::Create(dialogs.Factory());
    connect->SetAppInstance(store_.Application());
    connect->Show();
    auto dialog = dialogs.Last();
    EXPECT_EQ(dialog->calls.size(), 8u);
    EXPECT_EQ(dialog->Count("ShowModal"), 1);
    EXPECT_TRUE(connect->FormDisplayed());
    EXPECT_EQ(dialog->owner != nullptr, std::string(failing) != "SetConnect");
    EXPECT_EQ(dialog->application != nullptr, std::string(failing) != "SetAppInstance");
    connect->AddinInstance_OnDisconnection();
  }
}

TEST_F(ConnectTest, ADialogThatCannotBeCreatedIsTriedAgainAtTheNextShow) {
  int attempts = 0;
  dialogs_.beforeCreate = [&] {
    if (++attempts == 1) throw kRefused;
  };
  connect_->Show();
  EXPECT_TRUE(connect_->FormDisplayed());
  EXPECT_EQ(dialogs_.created.size(), 0u);
  connect_->Show();
  ASSERT_EQ(dialogs_.created.size(), 1u);
  EXPECT_EQ(Shows(), 1);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ConnectTest, HideClearsTheMarkAndKeepsTheDialogLoaded) {
  connect_->SetFormDisplayed(true);
  connect_->Hide();  // before any Show: nothing to hide
  EXPECT_FALSE(connect_->FormDisplayed());
  EXPECT_TRUE(dialogs_.created.empty());

  connect_->Show();
  auto dialog = dialogs_.Last();
  dialog->failures.emplace("Hide", kRefused);
  connect_->Hide();
  EXPECT_FALSE(connect_->FormDisplayed());
  EXPECT_EQ(dialog->Count("Hide"), 1);
  EXPECT_TRUE(dialog->loaded);
}

TEST_F(ConnectTest, AssigningEventHandlerMovesTheClickSubscription) {
  auto tools = ToolsMenu(store_)->Children();
  auto a = tools->AddButton(u"A");
  auto b = tools->AddButton(u"B");

  connect_->SetEventHandler(a->AsButton());
  EXPECT_EQ(a->Subscribers(), 1u);
  connect_->SetEventHandler(b->AsButton());
  EXPECT_EQ(a->Subscribers(), 0u);
  EXPECT_EQ(b->Subscribers(), 1u);
  a->Click();
  EXPECT_EQ(Shows(), 0);
  b->Click();
  EXPECT_EQ(Shows(), 1);

  // The same button again: still one subscription.
  connect_->SetEventHandler(b->AsButton());
  EXPECT_EQ(b->Subscribers(), 1u);

  // A refused subscription keeps the button held before, still bound.
  store_.Faults().Fail(Member::ButtonAdviseClick, kRefused, u"A");
  EXPECT_THROW(connect_->SetEventHandler(a->AsButton()), RuntimeError);
  EXPECT_EQ(connect_->EventHandler(), b->AsButton());
  EXPECT_EQ(b->Subscribers(), 1u);

  connect_->SetEventHandler(nullptr);
  EXPECT_EQ(b->Subscribers(), 0u);
  EXPECT_EQ(connect_->EventHandler(), nullptr);
}

TEST_F(ConnectTest, AfterDisconnectionNothingButTheHostHoldsItsObjects) {
  const long applicationHolders = store_.Application().use_count();
  std::weak_ptr<Connect> weakConnect = connect_;
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  std::weak_ptr<MemoryControl> button = ToolsControls().back();
  connect_->Show();
  std::weak_ptr<FakeMainDialog> dialog = dialogs_.Last();
  ASSERT_FALSE(dialog.expired());

  connect_->AddinInstance_OnDisconnection();

  EXPECT_TRUE(dialog.expired());  // unloaded and released, with its references
  EXPECT_EQ(connect_->AppInstance(), nullptr);
  EXPECT_EQ(store_.Application().use_count(), applicationHolders);
  // The deleted command is held as EventHandler until the host lets go of
  // Connect, and then by nobody.
  ASSERT_FALSE(button.expired());
  EXPECT_FALSE(button.lock()->OnABar());
  connect_.reset();
  EXPECT_TRUE(weakConnect.expired());
  EXPECT_TRUE(button.expired());
}

TEST_F(ConnectTest, AConnectReleasedWithoutDisconnectionTakesItsDialogAlong) {
  const long applicationHolders = store_.Application().use_count();
  connect_->AddinInstance_OnConnection(store_.Application(), ext_cm_AfterStartup);
  connect_->Show();
  std::weak_ptr<FakeMainDialog> dialog = dialogs_.Last();
  std::weak_ptr<Connect> weakConnect = connect_;
  connect_.reset();
  EXPECT_TRUE(weakConnect.expired());
  EXPECT_TRUE(dialog.expired());
  EXPECT_EQ(store_.Application().use_count(), applicationHolders);
  EXPECT_EQ(ToolsControls().back()->Subscribers(), 0u);
}

}  // namespace
}  // namespace fennrow::addin
