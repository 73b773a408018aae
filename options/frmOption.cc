#include "options/frmOption.h"

#include "platform/message_box.h"
#include "util/modModule.h"

namespace fennrow::options {
namespace {

platform::CheckValue ValueOf(bool flag) {
  return flag ? platform::CheckValue::kChecked : platform::CheckValue::kUnchecked;
}

// A check box read as a Boolean: only a tick counts as true (null, which
// the user cannot set here, reads as false).
bool Ticked(platform::FormControl& box) { return box.Value() == platform::CheckValue::kChecked; }

}  // namespace

frmOption::frmOption() : form_(platform::Use<platform::FormsToolkit>().Load(u"frmOption")) {
  form_->OnClick(u"cmdOK", [this] { cmdOK_Click(); });
  form_->OnClick(u"cmdCancel", [this] { cmdCancel_Click(); });
  UserForm_Initialize();
}

void frmOption::Show() { form_->Show(); }

void frmOption::UserForm_Initialize() {
  chkSDT().SetValue(ValueOf(modModule::SDT));
  chkRDT().SetValue(ValueOf(modModule::RDT));
}

void frmOption::cmdOK_Click() {
  const bool sdt = Ticked(chkSDT());
  const bool rdt = Ticked(chkRDT());
  if (!sdt && !rdt) {
    platform::Use<platform::MessageBoxService>().Show(
        u"送信日時／受信日時の少なくともいずれかを設定してください。",
        platform::MessageIcon::kInformation);
    return;
  }
  modModule::SDT = sdt;
  modModule::RDT = rdt;
  form_->Unload();
}

void frmOption::cmdCancel_Click() { form_->Unload(); }

}  // namespace fennrow::options
