// The forms toolkits' shared part: the layout files and the rules of
// control state and user input, on the headless toolkit.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/forms/layout.h"
#include "tests/support/headless_forms.h"

namespace fennrow::testing {
namespace {

using platform::CheckValue;
using platform::forms::ControlKind;
using platform::forms::FormLayout;
using platform::forms::FormLayoutNamed;
using platform::forms::LayoutError;
using platform::forms::ParseFormLayout;

std::vector<std::u16string> FocusOrder(const FormLayout& layout) {
  std::vector<std::u16string> names;
  for (const auto* control : platform::forms::TabOrder(layout)) names.push_back(control->name);
  return names;
}

TEST(FormLayouts, TheBuiltInLayoutsParse) {
  const FormLayout& main = FormLayoutNamed(u"frmOfficeAddIn");
  EXPECT_EQ(main.caption, u"Outlook重複メール削除アドイン");
  EXPECT_EQ(main.width, 305.25);
  EXPECT_EQ(main.height, 93);
  EXPECT_EQ(main.controls.size(), 11u);
  EXPECT_EQ(FocusOrder(main),
            (std::vector<std::u16string>{u"Frame1", u"chkSubFolder", u"cmdOption", u"cmdAbout", u"Label1",
                                         u"cboFolder", u"Label2", u"Image1", u"lblProgless", u"cmdOK",
                                         u"cmdCancel"}));
  const auto* box = main.Find(u"chkSubFolder");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->height, 13.5);
  EXPECT_EQ(box->parent, u"Frame1");
  for (const auto& control : main.controls) {
    EXPECT_FALSE(control.isDefault || control.isCancel) << "no Enter/Esc binding in the main dialog";
  }

  const FormLayout& option = FormLayoutNamed(u"frmOption");
  EXPECT_EQ(FocusOrder(option), (std::vector<std::u16string>{u"cmdOK", u"cmdCancel", u"Frame1", u"chkRDT",
                                                             u"CheckBox2", u"CheckBox3", u"chkSDT"}));
  EXPECT_TRUE(option.Find(u"cmdOK")->isDefault);
  EXPECT_TRUE(option.Find(u"cmdCancel")->isCancel);

  const FormLayout& about = FormLayoutNamed(u"frmAbout");
  EXPECT_EQ(about.caption, u"Fennrow のバージョン情報");
  EXPECT_EQ(FocusOrder(about), (std::vector<std::u16string>{u"cmdOK", u"lblTitle", u"lblCopyright",
                                                            u"Label1", u"Label2", u"Image1"}));
  EXPECT_TRUE(about.Find(u"Image1")->icon);
  EXPECT_EQ(&FormLayoutNamed(u"frmAbout"), &about) << "parsed once";

  try {
    FormLayoutNamed(u"frmMissing");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), errors::kInvalidCall);
  }
}

TEST(FormLayouts, AFileOffTheFormatNamesItsLine) {
  const std::u16string head = u"form f\ncaption \"c\"\nsize 10 10\n";
  struct Row {
    std::u16string text;
    const char* line;  // expected in what()
  };
  const Row rows[] = {
      {u"caption \"c\"\n", "line 1"},
      {head + u"control a widget - 0 0 1 1 0 \"\"\n", "line 4: unknown kind"},
      {head + u"control a label - 0 0 1 1 0 \"\" default\n", "line 4: setting 'default'"},
      {head + u"control a label - 0 0 1 1 0 \"\" sparkly\n", "unknown setting"},
      {head + u"control a label b 0 0 1 1 0 \"\"\n", "parent"},
      {head + u"control a label - 0 0 1 1 0 \"\"\ncontrol b label a 0 0 1 1 0 \"\"\n", "line 5: the parent"},
      {head + u"control a label - 0 0 1 1 0 \"\"\ncontrol a label - 0 0 1 1 1 \"\"\n", "repeated"},
      {head + u"control a label - 0 0 1 1 0 \"\"\ncontrol b label - 0 0 1 1 0 \"\"\n", "tab place"},
      {head + u"control a label - 0 x 1 1 0 \"\"\n", "bad number 'x'"},
      {head + u"control a label - 0 -1 1 1 0 \"\"\n", "bad number"},
      {head + u"control a label - 0 0 1 1 0.5 \"\"\n", "whole number"},
      {head + u"control a label - 0 0 1 1 0 caption\n", "quoted"},
      {head + u"control a label - 0 0 1 1 0 \"open\n", "unclosed quote"},
      {head + u"control a label - 0 0 1 1\n", "at least 9"},
      {u"form f\nsize 10 10\n", "caption and size"},
      {head + u"form g\n", "second form"},
      {head + u"colour red\n", "unknown statement"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    try {
      ParseFormLayout(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const LayoutError& e) {
      EXPECT_NE(std::string(e.what()).find(row.line), std::string::npos) << e.what();
    }
  }
  const FormLayout parsed = ParseFormLayout(head + u"# note\n\ncontrol a checkbox - 1.5 2 3 4 0 \"x y\" null disabled\n");
  ASSERT_EQ(parsed.controls.size(), 1u);
  EXPECT_EQ(parsed.controls[0].caption, u"x y");
  EXPECT_EQ(parsed.controls[0].left, 1.5);
  EXPECT_EQ(parsed.controls[0].value, CheckValue::kNull);
  EXPECT_FALSE(parsed.controls[0].enabled);
}

std::optional<int32_t> ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return std::nullopt;
}

TEST(FormState, MembersThatDoNotFitTheKindAndBadValuesRaise) {
  HeadlessForms forms;
  auto form = forms.Load(u"frmOfficeAddIn");
  auto& label = form->Control(u"Label1");
  auto& combo = form->Control(u"cboFolder");
  EXPECT_EQ(ErrorOf([&] { label.Value(); }), 438);
  EXPECT_EQ(ErrorOf([&] { label.AddItem(u"x"); }), 438);
  EXPECT_EQ(ErrorOf([&] { combo.SetCaption(u"x"); }), 438);
  EXPECT_EQ(ErrorOf([&] { form->OnClick(u"Label1", [] {}); }), 438);
  EXPECT_EQ(ErrorOf([&] { combo.SetListIndex(0); }), 380);
  combo.AddItem(u"a");
  EXPECT_EQ(ErrorOf([&] { combo.SetListIndex(1); }), 380);
  EXPECT_EQ(ErrorOf([&] { combo.SetListIndex(0); }), std::nullopt);
  combo.Clear();
  EXPECT_EQ(combo.ListIndex(), -1);
  EXPECT_EQ(ErrorOf([&] { form->Control(u"nothing"); }), errors::kInvalidCall);

  forms.WhenShown(u"frmOfficeAddIn", [&](HeadlessForm& shown) {
    EXPECT_EQ(ErrorOf([&] { shown.Show(); }), 400);
    shown.Unload();
  });
  form->Show();
  EXPECT_EQ(ErrorOf([&] { form->Control(u"Label1"); }), errors::kObjectNotSet);
  EXPECT_EQ(ErrorOf([&] { form->Show(); }), errors::kObjectNotSet);
}

TEST(FormState, ClicksReachOnlyReachableControls) {
  HeadlessForms forms;
  auto form = forms.Load(u"frmOfficeAddIn");
  int clicks = 0;
  form->OnClick(u"cmdOK", [&] { ++clicks; });
  form->OnClick(u"chkSubFolder", [&] { ++clicks; });
  auto& box = form->Control(u"chkSubFolder");
  forms.WhenShown(u"frmOfficeAddIn", [&](HeadlessForm& shown) {
    shown.Click(u"chkSubFolder");
    EXPECT_EQ(box.Value(), CheckValue::kChecked);
    shown.Click(u"chkSubFolder");
    EXPECT_EQ(box.Value(), CheckValue::kUnchecked);
    box.SetValue(CheckValue::kNull);
    shown.Click(u"chkSubFolder");
    EXPECT_EQ(box.Value(), CheckValue::kChecked);
    EXPECT_EQ(clicks, 3);

    // Disabled: neither the control nor the controls of a disabled frame.
    shown.Control(u"cmdOK").SetEnabled(false);
    shown.Click(u"cmdOK");
    shown.Control(u"Frame1").SetEnabled(false);
    shown.Click(u"chkSubFolder");
    EXPECT_EQ(box.Value(), CheckValue::kChecked);
    EXPECT_EQ(clicks, 3);

    // Enter presses the focused command button.
    shown.Control(u"cmdOK").SetEnabled(true);
    shown.SetFocus(u"cmdOK");
    shown.PressEnter();
    EXPECT_EQ(clicks, 4);
    shown.Hide();
  });
  form->Show();
  // A hidden form takes no input.
  static_cast<HeadlessForm&>(*form).Click(u"cmdOK");
  EXPECT_EQ(clicks, 4);
}

TEST(HeadlessForms, AFormLeftOpenOrShownWithoutAnActionFailsLoudly) {
  HeadlessForms forms;
  auto form = forms.Load(u"frmAbout");
  EXPECT_THROW(form->Show(), std::logic_error);
  EXPECT_FALSE(form->Visible());
  forms.WhenShown(u"frmAbout", [](HeadlessForm&) {});
  EXPECT_THROW(form->Show(), std::logic_error);
  EXPECT_FALSE(form->Visible());
}

}  // namespace
}  // namespace fennrow::testing
