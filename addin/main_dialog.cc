#include "addin/main_dialog.h"

#include <memory>

#include "addin/connect.h"
#include "dedup/frmOfficeAddIn.h"

namespace fennrow::addin {
namespace {

// frmOfficeAddIn on the installed forms toolkit.
class FormMainDialog final : public MainDialog {
 public:
  void SetConnect(Connect* owner) override { form_.SetConnect(owner); }
  void SetAppInstance(const std::shared_ptr<host::Application>& application) override {
    form_.SetAppInstance(application);
  }
  void SetBusyIndicator(const std::u16string& caption) override {
    form_.lblProgless().SetCaption(caption);
  }
  void SetIncludeSubfolders(bool value) override {
    form_.chkSubFolder().SetValue(value ? platform::CheckValue::kChecked
                                        : platform::CheckValue::kUnchecked);
  }
  void SetOKEnabled(bool value) override { form_.cmdOK().SetEnabled(value); }
  void SetOptionEnabled(bool value) override { form_.cmdOption().SetEnabled(value); }
  void SetAboutEnabled(bool value) override { form_.cmdAbout().SetEnabled(value); }
  void ShowModal() override { form_.Show(); }
  void Hide() override { form_.Hide(); }
  void Unload() override { form_.Unload(); }

 private:
  dedup::frmOfficeAddIn form_;
};

}  // namespace

std::shared_ptr<MainDialog> CreateMainDialog() { return std::make_shared<FormMainDialog>(); }

}  // namespace fennrow::addin
