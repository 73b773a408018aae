/*
 * Shows a modal form until a click on OK unloads it.
 */
#include "options/frmAbout.h"

namespace fennrow::options {

frmAbout::frmAbout() : form_(platform::Use<platform::FormsToolkit>().Load(u"frmAbout")) {
  // The handler keeps `this`, so the object must not be moved.
  form_->OnClick(u"cmdOK", [this] { cmdOK_Click(); });
}

void frmAbout::Show() { form_->Show(); }

void frmAbout::cmdOK_Click() { form_->Unload(); }

}  // namespace fennrow::options
