#pragma once
// Plays the main dialog's owner as Connect does: prepares and shows the
// dialog modally, and hides it when the dialog asks.

#include <memory>

#include "dedup/frmOfficeAddIn.h"
#include "host/host.h"

namespace fennrow::testing {

class TestOwner final : public dedup::MainDialogOwner {
 public:
  TestOwner(dedup::frmOfficeAddIn& dialog, std::shared_ptr<host::Application> application)
      : dialog_(dialog), application_(std::move(application)) {}

  // What the owner does before every showing, then the showing; returns
  // when the dialog is hidden or closed.
  void Show() {
    dialog_.SetConnect(this);
    dialog_.SetAppInstance(application_);
    dialog_.lblProgless().SetCaption(u"");
    dialog_.chkSubFolder().SetValue(platform::CheckValue::kUnchecked);
    dialog_.cmdOK().SetEnabled(true);
    dialog_.cmdOption().SetEnabled(true);
    dialog_.cmdAbout().SetEnabled(true);
    dialog_.Show();
  }
  void Hide() override {
    ++hides;
    dialog_.Hide();
  }

  int hides = 0;

 private:
  dedup::frmOfficeAddIn& dialog_;
  std::shared_ptr<host::Application> application_;
};

}  // namespace fennrow::testing
