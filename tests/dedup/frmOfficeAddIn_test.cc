/*
 * Drives the main dialog through scripted user actions, with an in-memory mail store, a headless
 * forms toolkit and a recording message box in place of the real ones. A test queues an action
 * under a form's name and then shows the dialog through its owner; the action clicks buttons while
 * the form is up, and the test afterwards checks which labels were moved, how often the owner hid
 * the dialog and which messages appeared. A callback run at each message processing lets a test
 * act in the middle of a scan. The two option flags are globals, so their values outlive a dialog
 * and have to be set before the step that is measured.
 */
#include "dedup/frmOfficeAddIn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "tests/platform/layer.h"
#include "tests/support/fixed_system_folders.h"
#include "tests/support/headless_forms.h"
#include "tests/support/main_dialog_owner.h"
#include "tests/support/memory_host.h"
#include "tests/support/recording_message_box.h"
#include "util/modModule.h"

namespace fennrow::testing {
namespace {

using platform::CheckValue;
using Labels = std::vector<std::u16string>;

ItemProperties Mail(std::u16string subject, double received) {
  // Sent time and sender are fixed, so two mails from here differ only in subject and received
  // time.
  return {1, received, std::move(subject), u"山田"};
}

// n copies of one mail in the folder, labelled m0, m1, ...
void AddCopies(MemoryFolder& folder, int n) {
  for (int i = 0; i < n; ++i) {
    // The label takes a single character counted up from '0', so n must not exceed 10.
    folder.AddMail(Mail(u"s", 2), u"m" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  }
}

// Member order matters: the toolkit, message box and folders are declared before their installs,
// and the dialog and its owner come last. Destruction runs backwards, so the owner goes before the
// dialog it refers to, and the dialog goes while the services are still installed.
class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() {
    folders_.windowsFolder = windows_.path().u16string();
    // The flags are shared by the whole process; clearing them keeps one test's options out of the
    // next.
    modModule::SDT = false;
    modModule::RDT = false;
  }
  ~MainDialogTest() override { EXPECT_EQ(forms.Pending(), 0u) << "a queued user action never ran"; }

  // Takes effect only for a dialog created afterwards, because the options are loaded during
  // creation.
  void Settings(const std::string& text) { WriteAll(windows_ / "Fennrow.ini", text); }

  // Creates the dialog and its owner on first use, not in the fixture's constructor, so a test can
  // first write settings or preset the flags.
  dedup::frmOfficeAddIn& Dialog() {
    if (!dialog_) {
      dialog_.emplace();
      owner_.emplace(*dialog_, store.Application());
    }
    return *dialog_;
  }
  TestOwner& Owner() {
    // Called for its effect: it fills owner_, which must not be dereferenced while empty.
    Dialog();
    return *owner_;
  }
  void ShowAnd(HeadlessForms::Action action) {
    // Queued before showing, since the action has to run while the form is up, inside the Show
    // call.
    forms.WhenShown(u"frmOfficeAddIn", std::move(action));
    Owner().Show();
  }
  Labels Deleted() const { return store.DeletedItems()->Labels(); }

  MemoryStore store;
  HeadlessForms forms;
  RecordingMessageBox messages;

 private:
  TempFolder windows_;
  FixedSystemFolders folders_;
  platform::ScopedInstall<platform::FormsToolkit> installForms_{&forms};
  platform::ScopedInstall<platform::MessageBoxService> installMessages_{&messages};
  platform::ScopedInstall<platform::SystemFolders> installFolders_{&folders_};
  std::optional<dedup::frmOfficeAddIn> dialog_;
  std::optional<TestOwner> owner_;
};

TEST_F(MainDialogTest, CreationFillsTheFolderListAndLoadsTheOptions) {
  Settings("[Fennrow]\nSDT=1\nRDT=0\n");
  dedup::frmOfficeAddIn& dialog = Dialog();
  EXPECT_TRUE(modModule::SDT);
  EXPECT_FALSE(modModule::RDT);
  ASSERT_EQ(dialog.cboFolder().ListCount(), 1);
  EXPECT_EQ(dialog.cboFolder().List(0), u"受信トレイ");
  EXPECT_EQ(dialog.cboFolder().ListIndex(), 0);
  EXPECT_FALSE(dialog.cboFolder().Visible());
  EXPECT_EQ(dialog.Label2().Caption(), u">> 受信トレイ");
  EXPECT_FALSE(dialog.Form().Visible());
}

TEST_F(MainDialogTest, WithoutASettingsFileTheDefaultsApply) {
  // Starts from the opposite of the default, so the false seen below must come from the load; RDT
  // likewise goes from the fixture's false to true.
  modModule::SDT = true;
  Dialog();
  EXPECT_FALSE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
}

// A failing load reaches the creator, and there is no dialog.
TEST_F(MainDialogTest, AFailingInitialisationReachesTheCreator) {
  struct Row {
    const char* settings;
    bool sdtAfter, rdtAfter;  // from SDT=false, RDT=false
  };
  // Values are stored one by one, SDT first. In the first row SDT fails, so the valid RDT=1 is
  // never applied; in the second, -1 has already made SDT true when RDT fails, and it stays true.
  for (const Row& row : {Row{"[Fennrow]\nSDT=yes\nRDT=1\n", false, false},
                         Row{"[Fennrow]\nSDT=-1\nRDT=\n", true, false}}) {
    SCOPED_TRACE(row.settings);
    modModule::SDT = modModule::RDT = false;
    Settings(row.settings);
    std::optional<int32_t> number;
    try {
      // A local dialog, so the exception surfaces here and the fixture's own dialog stays
      // uncreated. Without an exception, number stays empty and the comparison below fails.
      dedup::frmOfficeAddIn dialog;
    } catch (const RuntimeError& e) {
      number = e.Number();
    }
    EXPECT_EQ(number, errors::kTypeMismatch);
    EXPECT_EQ(modModule::SDT, row.sdtAfter);
    EXPECT_EQ(modModule::RDT, row.rdtAfter);
  }
}

TEST_F(MainDialogTest, AnUnknownWindowsFolderReachesTheCreator) {
  FixedSystemFolders failing;
  failing.failure = RuntimeError(-2147024891, u"アクセスが拒否されました。");
  platform::ScopedInstall<platform::SystemFolders> install(&failing);
  modModule::RDT = false;
  try {
    dedup::frmOfficeAddIn dialog;
    ADD_FAILURE() << "created";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), -2147024891);
  }
  // The defaults would have made RDT true, so false shows that they were not applied either.
  EXPECT_FALSE(modModule::RDT);
}

TEST_F(MainDialogTest, OkScansTheInboxAndClosesThroughTheOwner) {
  store.Inbox()->AddMail(Mail(u"s", 2), u"m0");
  store.Inbox()->AddMail(Mail(u"s", 2), u"m1");
  store.Inbox()->AddFolder(u"A")->AddMail(Mail(u"s", 2), u"a0");
  store.Inbox()->AddMail(Mail(u"other", 2), u"m2");
  ShowAnd([](HeadlessForm& form) {
    EXPECT_EQ(form.FocusName(), u"chkSubFolder");
    form.Click(u"cmdOK");
  });
  // Mails are compared within their own folder only: a0 equals m0 but lies in A, so it stays, and
  // m2 differs in subject.
  EXPECT_EQ(Deleted(), (Labels{u"m1"}));
  EXPECT_EQ(Owner().hides, 1);
  EXPECT_TRUE(messages.shown.empty());
  // Nothing re-enables the buttons or clears the indicator but the owner.
  dedup::frmOfficeAddIn& dialog = Dialog();
  EXPECT_FALSE(dialog.Form().Visible());
  EXPECT_FALSE(dialog.cmdOK().Enabled());
  EXPECT_FALSE(dialog.cmdOption().Enabled());
  EXPECT_FALSE(dialog.cmdAbout().Enabled());
  EXPECT_TRUE(dialog.cmdCancel().Enabled());
  EXPECT_NE(dialog.lblProgless().Caption(), u"");
}

TEST_F(MainDialogTest, AScanFailureIsShownAndTheDialogStillCloses) {
  // The fault strikes at sorting, before any item is compared; its text and number must both
  // appear in the message.
  store.Faults().Fail(Member::ItemsSort, RuntimeError(-2147221233, u"並べ替えできません。"));
  ShowAnd([](HeadlessForm& form) { form.Click(u"cmdOK"); });
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, u"RDMAIL:並べ替えできません。(-2147221233)");
  EXPECT_EQ(messages.shown[0].icon, platform::MessageIcon::kInformation);
  EXPECT_EQ(Owner().hides, 1);
}

TEST_F(MainDialogTest, CancelWhileIdleHidesAndTheNextShowingIsTheSameDialog) {
  store.Inbox()->AddMail(Mail(u"s", 2), u"m0");
  store.Inbox()->AddMail(Mail(u"s", 2), u"m1");
  ShowAnd([](HeadlessForm& form) {
    form.Click(u"chkSubFolder");
    form.Click(u"cmdCancel");
  });
  EXPECT_EQ(Owner().hides, 1);
  EXPECT_TRUE(Deleted().empty());
  // A change of the options lasts across hiding and showing.
  modModule::SDT = true;
  ShowAnd([](HeadlessForm& form) {
    // The click in the first showing cleared the box; a newly initialised form would have it
    // ticked again.
    EXPECT_EQ(form.ValueOf(u"chkSubFolder"), CheckValue::kUnchecked);
    form.Click(u"cmdCancel");
  });
  EXPECT_TRUE(modModule::SDT);
  EXPECT_EQ(Owner().hides, 2);
}

TEST_F(MainDialogTest, EnterAndEscapeAreBoundToNoButton) {
  store.Inbox()->AddMail(Mail(u"s", 2), u"m0");
  store.Inbox()->AddMail(Mail(u"s", 2), u"m1");
  ShowAnd([&](HeadlessForm& form) {
    ASSERT_EQ(form.FocusName(), u"chkSubFolder");
    form.PressEnter();
    form.PressEscape();
    EXPECT_TRUE(form.Visible());
    // No message processing means that Enter started no scan; the two equal mails would otherwise
    // have lost one.
    EXPECT_EQ(forms.MessageProcessings(), 0);
    EXPECT_EQ(Owner().hides, 0);
    form.Click(u"cmdCancel");
  });
  EXPECT_TRUE(Deleted().empty());
}

TEST_F(MainDialogTest, FocusMovesThroughTheTabOrder) {
  ShowAnd([](HeadlessForm& form) {
    std::vector<std::u16string> seen{form.FocusName()};
    // Five controls take part, so the fifth move comes back to the first.
    for (int i = 0; i < 5; ++i) {
      form.MoveFocus(true);
      seen.push_back(form.FocusName());
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"chkSubFolder", u"cmdOption", u"cmdAbout", u"cmdOK",
                                                 u"cmdCancel", u"chkSubFolder"}));
    form.Click(u"cmdCancel");
  });
}

// Cancel during the scan raises the request; the scan stops after the
// message processing that handled it, and the moves so far stay.
TEST_F(MainDialogTest, CancelDuringTheScanStopsItAndKeepsTheMoves) {
  AddCopies(*store.Inbox(), 6);
  auto a = store.Inbox()->AddFolder(u"A");
  a->AddMail(Mail(u"s", 2), u"a0");
  a->AddMail(Mail(u"s", 2), u"a1");
  forms.duringMessages = [&](int number, HeadlessForm* top) {
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->Visible());
    EXPECT_FALSE(top->EnabledOf(u"cmdOK"));
    // Unticking the box here also keeps folder A out of the second scan below, which is why a1 is
    // missing from the final list.
    if (number == 1) top->Click(u"chkSubFolder");
    if (number == 3) {
      top->Click(u"cmdCancel");
      EXPECT_TRUE(top->Visible()) << "the dialog stays until the scan has returned";
      EXPECT_EQ(Owner().hides, 0);
    }
  };
  ShowAnd([](HeadlessForm& form) { form.Click(u"cmdOK"); });
  EXPECT_EQ(forms.MessageProcessings(), 3);
  // The walk goes from the last item to the first and processes messages before it decides on an
  // item: m5 and m4 are moved after processings 1 and 2, and the request in the third comes before
  // m3 is decided.
  EXPECT_EQ(Deleted(), (Labels{u"m5", u"m4"}));
  EXPECT_EQ(Owner().hides, 1);
  EXPECT_TRUE(messages.shown.empty());

  // The next OK clears the request, and the scan runs to its end.
  forms.duringMessages = nullptr;
  ShowAnd([](HeadlessForm& form) { form.Click(u"cmdOK"); });
  EXPECT_EQ(Deleted(), (Labels{u"m5", u"m4", u"m3", u"m2", u"m1"}));
}

// The box is read when a folder's own items are done: ticked during the
// Inbox's walk, it takes the subfolders in.
TEST_F(MainDialogTest, TickingTheSubfolderBoxDuringTheScanTakesEffect) {
  for (const bool tick : {false, true}) {
    SCOPED_TRACE(tick);
    MemoryStore local;
    local.Inbox()->AddMail(Mail(u"s", 2), u"m0");
    local.Inbox()->AddMail(Mail(u"s", 2), u"m1");
    auto a = local.Inbox()->AddFolder(u"A");
    a->AddMail(Mail(u"t", 3), u"a0");
    a->AddMail(Mail(u"t", 3), u"a1");
    // The count runs on over both passes, so the first processing of this pass is number before +
    // 1.
    const int before = forms.MessageProcessings();
    forms.duringMessages = [&](int number, HeadlessForm* top) {
      if (tick && number == before + 1) top->Click(u"chkSubFolder");
    };
    Dialog().SetAppInstance(local.Application());
    forms.WhenShown(u"frmOfficeAddIn", [](HeadlessForm& form) { form.Click(u"cmdOK"); });
    Dialog().SetConnect(&Owner());
    // The dialog is shared by both passes and its box starts out ticked, so it is cleared each
    // time. OK is enabled by hand because Show is called on the dialog directly, not through the
    // owner, and the previous scan left the button disabled.
    Dialog().chkSubFolder().SetValue(CheckValue::kUnchecked);
    Dialog().cmdOK().SetEnabled(true);
    Dialog().Show();
    EXPECT_EQ(local.DeletedItems()->Labels(), tick ? (Labels{u"m1", u"a1"}) : (Labels{u"m1"}));
  }
}

TEST_F(MainDialogTest, OptionsAndAboutOpenTheirDialogsWhileIdleOnly) {
  modModule::SDT = false;
  // Queued ahead because these two dialogs open from inside the main dialog's own action, where
  // the test cannot step in.
  forms.WhenShown(u"frmOption", [](HeadlessForm& form) {
    EXPECT_EQ(form.ValueOf(u"chkSDT"), CheckValue::kUnchecked);
    form.Click(u"chkSDT");
    form.Click(u"cmdOK");
  });
  forms.WhenShown(u"frmAbout", [](HeadlessForm& form) { form.PressEnter(); });
  store.Inbox()->AddMail(Mail(u"s", 2), u"m0");
  forms.duringMessages = [&](int, HeadlessForm* top) {
    // Disabled during the scan: these clicks open nothing.
    top->Click(u"cmdOption");
    top->Click(u"cmdAbout");
  };
  ShowAnd([](HeadlessForm& form) {
    form.Click(u"cmdOption");
    form.Click(u"cmdAbout");
    EXPECT_TRUE(form.Visible());
    form.Click(u"cmdOK");
  });
  // One entry for each dialog: the clicks made during the scan added none.
  EXPECT_EQ(forms.ShowLog(), (std::vector<std::u16string>{u"frmOfficeAddIn", u"frmOption", u"frmAbout"}));
  EXPECT_TRUE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
}

// The close box discards the form: a running scan stops, and the next
// showing loads and initialises a new form, reading the settings again.
TEST_F(MainDialogTest, TheCloseBoxDiscardsTheFormAndStopsAScan) {
  AddCopies(*store.Inbox(), 4);
  forms.duringMessages = [&](int number, HeadlessForm* top) {
    if (number == 2) top->PressCloseBox();
  };
  ShowAnd([](HeadlessForm& form) { form.Click(u"cmdOK"); });
  EXPECT_EQ(forms.MessageProcessings(), 2);
  // Processing 1 belongs to m3, which is then moved; the form closes in processing 2, before m2 is
  // decided.
  EXPECT_EQ(Deleted(), (Labels{u"m3"}));
  EXPECT_FALSE(Dialog().Loaded());

  forms.duringMessages = nullptr;
  // There is no settings file, so a fresh load must turn this back to false, whereas a form that
  // was merely hidden would leave it true.
  modModule::SDT = true;
  ShowAnd([](HeadlessForm& form) {
    EXPECT_TRUE(form.EnabledOf(u"cmdOK"));
    form.PressCloseBox();
  });
  EXPECT_FALSE(modModule::SDT) << "initialised again";
  EXPECT_EQ(Dialog().cboFolder().ListCount(), 1);
}

}  // namespace
}  // namespace fennrow::testing
