#pragma once
// The options dialog: sets the comparison options modModule::SDT and
// modModule::RDT for as long as the add-in runs (layout:
// resources/frmOption.form). Created for one opening, discarded on
// closing; it never touches the settings file.

#include <memory>

#include "platform/forms.h"

namespace fennrow::options {

class frmOption {
 public:
  // Loads the form through the installed forms toolkit and runs
  // UserForm_Initialize.
  frmOption();

  // Shows the dialog modally; returns when it is closed.
  void Show();

  // chkSDT := SDT, chkRDT := RDT.
  void UserForm_Initialize();
  // Takes both check boxes into the flags and closes, when at least one is
  // checked; else says so and stays open with the flags unchanged.
  void cmdOK_Click();
  // Closes with the flags unchanged.
  void cmdCancel_Click();

  platform::FormControl& chkSDT() { return form_->Control(u"chkSDT"); }
  platform::FormControl& chkRDT() { return form_->Control(u"chkRDT"); }
  platform::Form& Form() { return *form_; }

 private:
  std::unique_ptr<platform::Form> form_;
};

}  // namespace fennrow::options
