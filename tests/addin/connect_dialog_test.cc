// Connect with the real main dialog on the headless forms toolkit: the
// menu command opens it, OK scans the store, the ways the dialog closes
// decide what disconnection stores, and a second showing reuses it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addin/connect.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"
#include "platform/system_folders.h"
#include "tests/platform/layer.h"
#include "tests/support/fixed_system_folders.h"
#include "tests/support/headless_forms.h"
#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/support/memory_settings_store.h"
#include "tests/support/recording_message_box.h"
#include "tests/support/temp_folder.h"
#include "util/modModule.h"

namespace fennrow::addin {
namespace {

using platform::CheckValue;
using testing::HeadlessForm;
using testing::HeadlessForms;
using testing::ItemProperties;
using testing::MemorySettingsStore;
using testing::MemoryStore;
using testing::ToolsMenu;
using Labels = std::vector<std::u16string>;

const auto kDisplayOnConnect = MemorySettingsStore::At(u"Fennrow", u"Settings", u"DisplayOnConnect");
constexpr std::u16string_view kDialog = u"frmOfficeAddIn";

ItemProperties Mail(std::u16string subject) { return {1, 2, std::move(subject), u"山田"}; }

class ConnectDialogTest : public ::testing::Test {
 protected:
  ConnectDialogTest() {
    folders_.windowsFolder = windows_.path().u16string();
    modModule::SDT = false;
    modModule::RDT = true;
  }
  ~ConnectDialogTest() override { EXPECT_EQ(forms.Pending(), 0u) << "a queued user action never ran"; }

  void WhenShown(HeadlessForms::Action action) {
    forms.WhenShown(std::u16string(kDialog), std::move(action));
  }
  int Showings() const {
    int count = 0;
    for (const auto& name : forms.ShowLog()) count += name == kDialog ? 1 : 0;
    return count;
  }
  // A Connect on the real dialog, counting the dialogs it creates and
  // keeping sight of the last.
  std::shared_ptr<Connect> NewConnect() {
    return Connect::Create([this] {
      auto created = CreateMainDialog();
      ++dialogsCreated;
      lastDialog = created;
      return created;
    });
  }
  std::shared_ptr<testing::MemoryControl> MenuCommand() const {
    return ToolsMenu(store)->Children()->List().back();
  }

  MemoryStore store;
  HeadlessForms forms;
  int dialogsCreated = 0;
  std::weak_ptr<MainDialog> lastDialog;
  MemorySettingsStore settings;
  testing::RecordingMessageBox messages;
  testing::TempFolder windows_;

 private:
  testing::FixedSystemFolders folders_;
  platform::ScopedInstall<platform::FormsToolkit> installForms_{&forms};
  platform::ScopedInstall<platform::MessageBoxService> installMessages_{&messages};
  platform::ScopedInstall<platform::SystemFolders> installFolders_{&folders_};
  platform::ScopedInstall<platform::SettingsStore> installSettings_{&settings};
};

TEST_F(ConnectDialogTest, TheMenuCommandOpensTheDialogAndOkMovesTheDuplicates) {
  store.Inbox()->AddMail(Mail(u"会議"), u"m0");
  store.Inbox()->AddMail(Mail(u"会議"), u"m1");
  store.Inbox()->AddMail(Mail(u"別件"), u"m2");
  auto connect = Connect::Create();
  connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
  EXPECT_EQ(Showings(), 0);

  WhenShown([&](HeadlessForm& form) {
    EXPECT_TRUE(connect->FormDisplayed());
    form.Click(u"cmdOK");
  });
  MenuCommand()->Click();

  EXPECT_EQ(Showings(), 1);
  EXPECT_EQ(store.DeletedItems()->Labels(), (Labels{u"m1"}));
  EXPECT_EQ(store.Inbox()->Labels(), (Labels{u"m0", u"m2"}));
  EXPECT_FALSE(connect->FormDisplayed());
  EXPECT_TRUE(messages.shown.empty());
  connect->AddinInstance_OnDisconnection();
}

TEST_F(ConnectDialogTest, HowTheDialogClosedDecidesWhetherTheNextConnectionShowsIt) {
  struct Case {
    const char* how;
    HeadlessForms::Action user;
    std::u16string stored;
    int shownAtNextConnection;
  } cases[] = {
      {"OK", [](HeadlessForm& f) { f.Click(u"cmdOK"); }, u"0", 0},
      {"Cancel", [](HeadlessForm& f) { f.Click(u"cmdCancel"); }, u"0", 0},
      {"close box", [](HeadlessForm& f) { f.PressCloseBox(); }, u"1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const int before = Showings();
    {
      auto connect = NewConnect();
      connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
      WhenShown(c.user);
      connect->Show();
      connect->AddinInstance_OnDisconnection();
      EXPECT_EQ(settings.values[kDisplayOnConnect], c.stored);
    }
    auto next = NewConnect();
    if (c.shownAtNextConnection) WhenShown([](HeadlessForm& f) { f.Click(u"cmdCancel"); });
    next->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
    EXPECT_EQ(Showings() - before, 1 + c.shownAtNextConnection);
    next->AddinInstance_OnDisconnection();
    EXPECT_EQ(settings.values[kDisplayOnConnect], u"0");
  }
}

TEST_F(ConnectDialogTest, ASecondShowReusesTheDialogResetAndKeepsTheOptions) {
  testing::WriteAll(windows_.path() / "Fennrow.ini", "[Fennrow]\nSDT=1\nRDT=1\n");
  auto connect = NewConnect();
  connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
  WhenShown([](HeadlessForm& form) {
    form.Click(u"chkSubFolder");
    form.Click(u"cmdOK");  // leaves the buttons disabled and the indicator set
  });
  store.Inbox()->AddMail(Mail(u"s"), u"m0");
  connect->Show();
  ASSERT_TRUE(modModule::SDT);

  // What the options dialog would have changed, and a changed file: the
  // reused dialog reads neither.
  modModule::SDT = false;
  testing::WriteAll(windows_.path() / "Fennrow.ini", "[Fennrow]\nSDT=1\nRDT=0\n");
  WhenShown([](HeadlessForm& form) {
    EXPECT_EQ(form.CaptionOf(u"lblProgless"), u"");
    EXPECT_EQ(form.ValueOf(u"chkSubFolder"), CheckValue::kUnchecked);
    EXPECT_TRUE(form.EnabledOf(u"cmdOK"));
    EXPECT_TRUE(form.EnabledOf(u"cmdOption"));
    EXPECT_TRUE(form.EnabledOf(u"cmdAbout"));
    form.Click(u"cmdCancel");
  });
  connect->Show();
  EXPECT_EQ(dialogsCreated, 1);
  EXPECT_FALSE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
  EXPECT_EQ(Showings(), 2);
  connect->AddinInstance_OnDisconnection();
}

TEST_F(ConnectDialogTest, AfterDisconnectionTheDialogIsGoneAndNoHostObjectIsHeld) {
  const long applicationHolders = store.Application().use_count();
  auto connect = NewConnect();
  connect->AddinInstance_OnConnection(store.Application(), ext_cm_AfterStartup);
  std::weak_ptr<testing::MemoryControl> command = MenuCommand();
  WhenShown([](HeadlessForm& form) { form.Click(u"cmdOK"); });
  MenuCommand()->Click();
  ASSERT_FALSE(lastDialog.expired());

  connect->AddinInstance_OnDisconnection();

  EXPECT_TRUE(lastDialog.expired());
  EXPECT_EQ(forms.Top(), nullptr);
  EXPECT_EQ(store.Application().use_count(), applicationHolders);
  EXPECT_TRUE(store.CommandBars().WithTag(u"Fennrow").empty());
  // The deleted command goes when the host lets go of Connect.
  EXPECT_FALSE(command.expired());
  connect.reset();
  EXPECT_TRUE(command.expired());
}

}  // namespace
}  // namespace fennrow::addin
