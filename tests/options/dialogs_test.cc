// The options dialog and the about box on the headless forms toolkit.

#include <gtest/gtest.h>

#include <string>

#include "options/frmAbout.h"
#include "options/frmOption.h"
#include "tests/support/headless_forms.h"
#include "tests/support/recording_message_box.h"
#include "util/modModule.h"

namespace fennrow::testing {
namespace {

using platform::CheckValue;

constexpr std::u16string_view kNeitherTime =
    u"送信日時／受信日時の少なくともいずれかを設定してください。";

class DialogsTest : public ::testing::Test {
 protected:
  ~DialogsTest() override { EXPECT_EQ(forms.Pending(), 0u) << "a queued user action never ran"; }

  // Opens the options dialog with the flags given, lets `user` act on it,
  // and returns once it is closed.
  void OpenOptions(bool sdt, bool rdt, HeadlessForms::Action user) {
    modModule::SDT = sdt;
    modModule::RDT = rdt;
    forms.WhenShown(u"frmOption", std::move(user));
    options::frmOption dialog;
    dialog.Show();
    EXPECT_FALSE(dialog.Form().Loaded()) << "discarded on closing";
  }

  HeadlessForms forms;
  RecordingMessageBox messages;

 private:
  platform::ScopedInstall<platform::FormsToolkit> installForms_{&forms};
  platform::ScopedInstall<platform::MessageBoxService> installMessages_{&messages};
};

TEST_F(DialogsTest, OptionsOpenWithTheFlagsAndTheFixedBoxes) {
  for (const bool sdt : {false, true}) {
    for (const bool rdt : {false, true}) {
      SCOPED_TRACE(std::to_string(sdt) + std::to_string(rdt));
      OpenOptions(sdt, rdt, [&](HeadlessForm& form) {
        EXPECT_EQ(form.ValueOf(u"chkSDT"), sdt ? CheckValue::kChecked : CheckValue::kUnchecked);
        EXPECT_EQ(form.ValueOf(u"chkRDT"), rdt ? CheckValue::kChecked : CheckValue::kUnchecked);
        for (const char16_t* fixed : {u"CheckBox2", u"CheckBox3"}) {
          EXPECT_EQ(form.ValueOf(fixed), CheckValue::kChecked);
          EXPECT_FALSE(form.EnabledOf(fixed));
        }
        EXPECT_EQ(form.FocusName(), u"cmdOK");
        form.Click(u"cmdCancel");
      });
    }
  }
}

TEST_F(DialogsTest, OptionsOkTakesTheBoxesIntoTheFlags) {
  OpenOptions(false, true, [](HeadlessForm& form) {
    form.Click(u"chkRDT");
    form.Click(u"chkSDT");
    form.Click(u"CheckBox2");  // disabled: stays ticked
    EXPECT_EQ(form.ValueOf(u"CheckBox2"), CheckValue::kChecked);
    form.Click(u"cmdOK");
  });
  EXPECT_TRUE(modModule::SDT);
  EXPECT_FALSE(modModule::RDT);
  // Enter presses OK, the default button, from where the focus starts.
  OpenOptions(true, false, [](HeadlessForm& form) {
    form.Click(u"chkRDT");
    form.SetFocus(u"cmdOK");
    form.PressEnter();
  });
  EXPECT_TRUE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(DialogsTest, OptionsOkWithNeitherTimeSaysSoAndStaysOpen) {
  OpenOptions(false, false, [&](HeadlessForm& form) {
    form.Click(u"cmdOK");
    EXPECT_TRUE(form.Visible());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, kNeitherTime);
    EXPECT_EQ(messages.shown[0].icon, platform::MessageIcon::kInformation);
    EXPECT_EQ(messages.shown[0].buttons, platform::MessageButtons::kOk);
    EXPECT_FALSE(modModule::SDT);
    EXPECT_FALSE(modModule::RDT);
    form.Click(u"cmdOK");
    EXPECT_EQ(messages.shown.size(), 2u);
    form.Click(u"chkRDT");
    form.Click(u"cmdOK");
  });
  EXPECT_FALSE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
  // Cancel keeps both false.
  OpenOptions(false, false, [](HeadlessForm& form) { form.Click(u"cmdCancel"); });
  EXPECT_FALSE(modModule::SDT);
  EXPECT_FALSE(modModule::RDT);
}

TEST_F(DialogsTest, OptionsEscapeAndTheCloseBoxChangeNothing) {
  const HeadlessForms::Action closes[] = {
      [](HeadlessForm& form) { form.PressEscape(); },
      [](HeadlessForm& form) { form.PressCloseBox(); },
      [](HeadlessForm& form) { form.Click(u"cmdCancel"); },
  };
  for (const auto& close : closes) {
    OpenOptions(false, true, [&](HeadlessForm& form) {
      form.Click(u"chkSDT");
      form.Click(u"chkRDT");
      close(form);
    });
    EXPECT_FALSE(modModule::SDT);
    EXPECT_TRUE(modModule::RDT);
    OpenOptions(false, true, [](HeadlessForm& form) {
      EXPECT_EQ(form.ValueOf(u"chkSDT"), CheckValue::kUnchecked);
      EXPECT_EQ(form.ValueOf(u"chkRDT"), CheckValue::kChecked);
      form.Click(u"cmdCancel");
    });
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(DialogsTest, AboutShowsItsFixedTextsAndClosesByOkEnterOrCloseBox) {
  const HeadlessForms::Action closes[] = {
      [](HeadlessForm& form) { form.Click(u"cmdOK"); },
      [](HeadlessForm& form) { form.PressEnter(); },
      [](HeadlessForm& form) { form.PressCloseBox(); },
  };
  for (const auto& close : closes) {
    forms.WhenShown(u"frmAbout", [&](HeadlessForm& form) {
      EXPECT_EQ(form.CaptionOf(u"lblTitle"), u"Fennrow Version 0.93");
      EXPECT_EQ(form.FocusName(), u"cmdOK");
      // No cancel button: Esc leaves the box open.
      form.PressEscape();
      EXPECT_TRUE(form.Visible());
      close(form);
    });
    options::frmAbout about;
    about.Show();
    EXPECT_FALSE(about.Form().Loaded());
  }
}

}  // namespace
}  // namespace fennrow::testing
