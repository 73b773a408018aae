#pragma once
// A main dialog that records what Connect does with it, can be made to
// fail at any step, and plays the user while it is shown.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "addin/connect.h"
#include "addin/main_dialog.h"
#include "util/error.h"

namespace fennrow::testing {

class FakeMainDialog final : public addin::MainDialog {
 public:
  // Every call, by name ("SetConnect", "ShowModal", ...), with the value
  // passed where there is one ("SetBusyIndicator:", "SetOKEnabled:1").
  std::vector<std::string> calls;
  // Calls (by name) that raise instead of doing their work.
  std::map<std::string, RuntimeError> failures;
  // Runs while the dialog is shown, with the dialog's Connect reference:
  // the user's OK, Cancel or close box.
  std::function<void(addin::Connect&)> whileShown;

  addin::Connect* owner = nullptr;
  std::shared_ptr<host::Application> application;
  bool shown = false;
  bool loaded = true;

  void SetConnect(addin::Connect* value) override {
    Call("SetConnect");
    owner = value;
  }
  void SetAppInstance(const std::shared_ptr<host::Application>& value) override {
    Call("SetAppInstance");
    application = value;
  }
  void SetBusyIndicator(const std::u16string& caption) override {
    Call("SetBusyIndicator", caption.empty() ? "" : "text");
  }
  void SetIncludeSubfolders(bool value) override { Call("SetIncludeSubfolders", Flag(value)); }
  void SetOKEnabled(bool value) override { Call("SetOKEnabled", Flag(value)); }
  void SetOptionEnabled(bool value) override { Call("SetOptionEnabled", Flag(value)); }
  void SetAboutEnabled(bool value) override { Call("SetAboutEnabled", Flag(value)); }
  void ShowModal() override {
    Call("ShowModal");
    shown = true;
    if (whileShown && owner) whileShown(*owner);
    shown = false;
  }
  void Hide() override {
    Call("Hide");
    shown = false;
  }
  void Unload() override {
    Call("Unload");
    loaded = false;
  }

  int Count(const std::string& name) const {
    int count = 0;
    for (const std::string& call : calls) count += call == name ? 1 : 0;
    return count;
  }

 private:
  static std::string Flag(bool value) { return value ? "1" : "0"; }

  void Call(const std::string& name) {
    calls.push_back(name);
    auto failure = failures.find(name);
    if (failure != failures.end()) throw failure->second;
  }
  void Call(const std::string& name, const std::string& value) {
    Call(name);
    calls.back() += ":" + value;
  }
};

// The dialogs a Connect created, newest last; the factory hands them out.
struct FakeDialogs {
  std::vector<std::weak_ptr<FakeMainDialog>> created;
  // Called before each creation; may throw to make it fail.
  std::function<void()> beforeCreate;
  // Set up each new dialog (failures, the user's actions).
  std::function<void(FakeMainDialog&)> prepare;

  addin::MainDialogFactory Factory() {
    return [this]() -> std::shared_ptr<addin::MainDialog> {
      if (beforeCreate) beforeCreate();
      auto dialog = std::make_shared<FakeMainDialog>();
      if (prepare) prepare(*dialog);
      created.push_back(dialog);
      return dialog;
    };
  }

  std::shared_ptr<FakeMainDialog> Last() const {
    return created.empty() ? nullptr : created.back().lock();
  }
};

}  // namespace fennrow::testing
