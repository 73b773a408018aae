#pragma once
// What Connect needs of its main dialog: creation (which initialises it),
// the two references it hands over, the controls it resets before each
// showing, and showing it modally, hiding and unloading it. The dialog
// frmOfficeAddIn stands behind it in the add-in (CreateMainDialog); tests
// may put a dialog of their own in its place to make any of these steps
// fail.

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

namespace fennrow::addin {

class Connect;

class MainDialog {
 public:
  virtual ~MainDialog() = default;

  // The dialog's Connect and AppInstance references. Connect owns the
  // dialog, so the dialog's reference to it does not own: it cannot outlive
  // Connect, and no cycle keeps either alive.
  virtual void SetConnect(Connect* owner) = 0;
  virtual void SetAppInstance(const std::shared_ptr<host::Application>& application) = 0;

  // The caption of lblProgless (the busy indicator), the value of
  // chkSubFolder (include subfolders), the Enabled state of cmdOK,
  // cmdOption and cmdAbout.
  virtual void SetBusyIndicator(const std::u16string& caption) = 0;
  virtual void SetIncludeSubfolders(bool value) = 0;
  virtual void SetOKEnabled(bool value) = 0;
  virtual void SetOptionEnabled(bool value) = 0;
  virtual void SetAboutEnabled(bool value) = 0;

  // Shows the dialog modally: returns once it is hidden or closed.
  virtual void ShowModal() = 0;
  // Hides the dialog; it stays loaded, with its state, for the next showing.
  virtual void Hide() = 0;
  // Unloads the dialog and its window.
  virtual void Unload() = 0;
};

// Creates and initialises a main dialog. Throws fennrow::RuntimeError when
// the initialisation fails; no dialog exists then.
using MainDialogFactory = std::function<std::shared_ptr<MainDialog>()>;

// The add-in's main dialog, frmOfficeAddIn, loaded on the installed forms
// toolkit (platform::FormsToolkit). Throws what its initialisation raises.
std::shared_ptr<MainDialog> CreateMainDialog();

}  // namespace fennrow::addin
