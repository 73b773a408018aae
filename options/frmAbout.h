#pragma once
// The about box: the add-in's name and version, fixed texts and its icon
// (layout: resources/frmAbout.form). Created for one opening and discarded
// by OK, Enter or the window's close box; it reads and changes nothing.

#include <memory>

#include "platform/forms.h"

namespace fennrow::options {

class frmAbout {
 public:
  // Loads the form through the installed forms toolkit.
  frmAbout();

  // Shows the box modally; returns when it is closed.
  void Show();

  // Closes and discards the box.
  void cmdOK_Click();

  platform::Form& Form() { return *form_; }

 private:
  std::unique_ptr<platform::Form> form_;
};

}  // namespace fennrow::options
