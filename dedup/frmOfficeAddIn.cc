/*
 * Runs the main dialog on a toolkit form and serves as the context of the duplicate scan it
 * starts. Control access goes through Form(), which loads a form when none is loaded, while the
 * scan's callbacks test Loaded() first and use form_ directly. Clicks and callbacks share
 * cancelRequested_ and form_: a Cancel click handled inside ProcessMessages sets the flag that the
 * scan then reads through CancelRequested.
 */
#include "dedup/frmOfficeAddIn.h"

#include "options/comparison_options.h"
#include "options/frmAbout.h"
#include "options/frmOption.h"
#include "platform/message_box.h"
#include "platform/system_folders.h"
#include "util/modModule.h"

namespace fennrow::dedup {

frmOfficeAddIn::frmOfficeAddIn() { LoadForm(); }

frmOfficeAddIn::~frmOfficeAddIn() = default;

void frmOfficeAddIn::LoadForm() {
  std::unique_ptr<platform::Form> form = platform::Use<platform::FormsToolkit>().Load(u"frmOfficeAddIn");
  form->OnClick(u"cmdOK", [this] { cmdOK_Click(); });
  form->OnClick(u"cmdCancel", [this] { cmdCancel_Click(); });
  form->OnClick(u"cmdOption", [this] { cmdOption_Click(); });
  form->OnClick(u"cmdAbout", [this] { cmdAbout_Click(); });
  // An unloaded form may still be on the stack (its Show, a handler of
  // its own), so it stays until the next reload.
  retired_ = std::move(form_);
  // Must be in place before UserForm_Initialize, whose cboFolder() goes through Form(): with no
  // loaded form there, Form() would call LoadForm again, without end.
  form_ = std::move(form);
  cancelRequested_ = false;
  try {
    UserForm_Initialize();
  } catch (...) {
    // Dropping the half-initialised form makes Loaded() false, so the next use starts over with a
    // fresh load.
    form_.reset();
    throw;
  }
}

platform::Form& frmOfficeAddIn::Form() {
  if (!Loaded()) LoadForm();
  return *form_;
}

platform::FormControl& frmOfficeAddIn::Control(std::u16string_view name) { return Form().Control(name); }

void frmOfficeAddIn::Show() { Form().Show(); }

void frmOfficeAddIn::Hide() {
  if (Loaded()) form_->Hide();
}

void frmOfficeAddIn::Unload() {
  if (form_) form_->Unload();
}

void frmOfficeAddIn::UserForm_Initialize() {
  platform::FormControl& folders = cboFolder();
  folders.Clear();
  folders.AddItem(u"受信トレイ");
  folders.SetListIndex(0);
  settingsPath_ =
      modModule::dfCompleteFolder(Variant(platform::Use<platform::SystemFolders>().WindowsFolder())) +
      u"Fennrow" + u".ini";
  // Runs on each load, so a reload after the close box also replaces SDT and RDT with what this
  // call reads.
  options::LoadComparisonOptions(settingsPath_, modModule::SDT, modModule::RDT);
}

// The disabled OK button doubles as the mark of a running scan, which cmdCancel_Click reads to
// choose between hiding and cancelling.
void frmOfficeAddIn::cmdOK_Click() {
  cmdOK().SetEnabled(false);
  cmdOption().SetEnabled(false);
  cmdAbout().SetEnabled(false);
  cancelRequested_ = false;
  RDMail(nullptr);
  if (connect_ == nullptr) throw errors::ObjectNotSet();
  connect_->Hide();
}

void frmOfficeAddIn::cmdCancel_Click() {
  if (cmdOK().Enabled()) {
    if (connect_ == nullptr) throw errors::ObjectNotSet();
    connect_->Hide();
  } else {
    cancelRequested_ = true;
  }
}

void frmOfficeAddIn::cmdOption_Click() {
  options::frmOption dialog;
  dialog.Show();
}

void frmOfficeAddIn::cmdAbout_Click() {
  options::frmAbout dialog;
  dialog.Show();
}

void frmOfficeAddIn::RDMail(const std::shared_ptr<host::MAPIFolder>& objFolder) {
  // Qualified because the member of the same name hides the namespace's function.
  dedup::RDMail(appInstance_, ComparisonOptions{modModule::SDT, modModule::RDT}, *this, objFolder);
}

// While the scan runs, the user may close the window by its close box,
// which discards the form: the scan then stops and touches no control.
bool frmOfficeAddIn::CancelRequested() { return cancelRequested_ || !Loaded(); }

CheckState frmOfficeAddIn::IncludeSubfolders() {
  // Going through Control() here would load a new form in mid-scan, and CancelRequested would no
  // longer see that the window was closed.
  if (!Loaded()) return CheckState::Unchecked;
  switch (form_->Control(u"chkSubFolder").Value()) {
    case platform::CheckValue::kChecked: return CheckState::Checked;
    case platform::CheckValue::kNull: return CheckState::Undetermined;
    case platform::CheckValue::kUnchecked: break;
  }
  return CheckState::Unchecked;
}

void frmOfficeAddIn::SetBusyIndicator(const std::u16string& glyph) {
  if (Loaded()) form_->Control(u"lblProgless").SetCaption(glyph);
}

void frmOfficeAddIn::ProcessMessages() { platform::Use<platform::FormsToolkit>().ProcessMessages(); }

void frmOfficeAddIn::ShowInformation(const std::u16string& text) {
  platform::Use<platform::MessageBoxService>().Show(text, platform::MessageIcon::kInformation);
}

}  // namespace fennrow::dedup
