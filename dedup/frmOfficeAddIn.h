#pragma once
// The main dialog: OK scans the Inbox (and its subfolders when the box is
// ticked) for duplicates, with the busy indicator lblProgless and Cancel;
// Options and About open the other two dialogs (layout:
// resources/frmOfficeAddIn.form).
//
// Its owner (Connect) creates it once, and before every showing sets
// Connect and AppInstance, clears lblProgless, unticks chkSubFolder and
// enables cmdOK, cmdOption and cmdAbout; the dialog relies on that, since
// it never re-enables the buttons after a scan itself. It closes itself by
// calling its owner's Hide.
//
// The window's close box unloads the form (the toolkit's rule): a running
// scan then stops at its next cancel test, and the dialog's next use (a
// control, Show) loads a new form and runs UserForm_Initialize again, as a
// form referenced after its unloading does.

#include <memory>
#include <string>

#include "dedup/scan.h"
#include "host/host.h"
#include "platform/forms.h"

namespace fennrow::dedup {

// What the main dialog calls on its owner.
class MainDialogOwner {
 public:
  // Hides the dialog (by its Hide) and marks it as no longer displayed;
  // lets the owner's showing return. Never throws.
  virtual void Hide() = 0;

 protected:
  ~MainDialogOwner() = default;
};

class frmOfficeAddIn final : private ScanContext {
 public:
  // Loads the form through the installed forms toolkit and runs
  // UserForm_Initialize. Throws what that raises (error 13 from a bad
  // settings file, the platform's error when the Windows folder is
  // unknown); no dialog exists then.
  frmOfficeAddIn();
  ~frmOfficeAddIn() override;
  frmOfficeAddIn(const frmOfficeAddIn&) = delete;
  frmOfficeAddIn& operator=(const frmOfficeAddIn&) = delete;

  // The owner, not owned; set before each showing.
  MainDialogOwner* Connect() const { return connect_; }
  void SetConnect(MainDialogOwner* owner) { connect_ = owner; }
  // The host application the scan works on; set before each showing.
  const std::shared_ptr<host::Application>& AppInstance() const { return appInstance_; }
  void SetAppInstance(std::shared_ptr<host::Application> application) {
    appInstance_ = std::move(application);
  }

  // The controls, as the toolkit gives them.
  platform::FormControl& cmdOK() { return Control(u"cmdOK"); }
  platform::FormControl& cmdCancel() { return Control(u"cmdCancel"); }
  platform::FormControl& Frame1() { return Control(u"Frame1"); }
  platform::FormControl& cmdOption() { return Control(u"cmdOption"); }
  platform::FormControl& chkSubFolder() { return Control(u"chkSubFolder"); }
  platform::FormControl& lblProgless() { return Control(u"lblProgless"); }
  platform::FormControl& cmdAbout() { return Control(u"cmdAbout"); }
  platform::FormControl& Image1() { return Control(u"Image1"); }
  platform::FormControl& Label1() { return Control(u"Label1"); }
  platform::FormControl& cboFolder() { return Control(u"cboFolder"); }
  platform::FormControl& Label2() { return Control(u"Label2"); }

  // Shows the dialog modally; returns when it is hidden or closed.
  void Show();
  // Hides it, keeping all its state. Nothing happens once it is unloaded.
  void Hide();
  // Discards the form; its next use loads a new one.
  void Unload();
  // Whether the form is loaded (false after Unload or the close box).
  bool Loaded() const { return form_ && form_->Loaded(); }
  platform::Form& Form();

  // The duplicate scan of objFolder, or of the Inbox when it is null, with
  // this dialog as its context. Never throws: failures end in a message box.
  void RDMail(const std::shared_ptr<host::MAPIFolder>& objFolder = nullptr);

  // cboFolder holding "受信トレイ", then the comparison options from
  // Fennrow.ini in the Windows folder. (The busy indicator's characters
  // are the scan engine's kSpinner table.)
  void UserForm_Initialize();
  // Disables OK, Options and About, clears the cancel request, scans the
  // Inbox, then calls the owner's Hide.
  void cmdOK_Click();
  // Idle: the owner's Hide. During a scan: raises the cancel request.
  void cmdCancel_Click();
  void cmdOption_Click();
  void cmdAbout_Click();

 private:
  platform::FormControl& Control(std::u16string_view name);
  void LoadForm();

  // ScanContext
  bool CancelRequested() override;
  CheckState IncludeSubfolders() override;
  void SetBusyIndicator(const std::u16string& glyph) override;
  void ProcessMessages() override;
  void ShowInformation(const std::u16string& text) override;

  MainDialogOwner* connect_ = nullptr;
  std::shared_ptr<host::Application> appInstance_;
  bool cancelRequested_ = false;
  std::u16string settingsPath_;
  std::unique_ptr<platform::Form> form_;
  std::unique_ptr<platform::Form> retired_;
};

}  // namespace fennrow::dedup
