#pragma once
// A forms toolkit without windows, for tests: it keeps every form's state
// by the same rules as the Win32 toolkit (platform/forms/form_state.h) and
// lets the test play the user.
//
// A modal form cannot wait for a user here, so the test queues beforehand
// what the user does on each showing: WhenShown(name, action) runs the
// action on the next showing of that form, inside Show, as a user acts on
// the shown form. The form must be hidden or unloaded when the action
// returns; Show throws std::logic_error otherwise (a real modal loop would
// wait forever), and so does a showing with nothing queued. DuringMessages
// plays the user inside ProcessMessages, which is where a click reaches a
// form while a handler (the scan) runs.
//
// Install it with platform::ScopedInstall<platform::FormsToolkit>.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/forms/form_state.h"

namespace fennrow::testing {

class HeadlessForms;

class HeadlessForm final : public platform::forms::StateForm {
 public:
  HeadlessForm(const platform::forms::FormLayout& layout, HeadlessForms& toolkit);
  ~HeadlessForm() override;

  const std::u16string& Name() const { return Layout().name; }
  // Shorthands for the state a test reads.
  std::u16string CaptionOf(std::u16string_view control) { return Control(control).Caption(); }
  bool EnabledOf(std::u16string_view control) { return Control(control).Enabled(); }
  platform::CheckValue ValueOf(std::u16string_view control) { return Control(control).Value(); }
  // The name of the control with the focus, or empty.
  std::u16string FocusName() const;

 protected:
  void RunModal() override;

 private:
  HeadlessForms& toolkit_;
};

class HeadlessForms final : public platform::FormsToolkit {
 public:
  using Action = std::function<void(HeadlessForm&)>;

  ~HeadlessForms() override;

  // What the user does on the next showing of the form `name`. Actions for
  // one form run in the order queued, one per showing.
  void WhenShown(std::u16string name, Action action);
  // What the user does during each ProcessMessages call: runs with the
  // call's 1-based number and the form shown on top (nullptr when none).
  std::function<void(int, HeadlessForm*)> duringMessages;

  // The names of the forms in the order they were shown, one per showing.
  const std::vector<std::u16string>& ShowLog() const { return shown_; }
  int MessageProcessings() const { return processings_; }
  // The form shown on top, or nullptr.
  HeadlessForm* Top() const { return stack_.empty() ? nullptr : stack_.back(); }
  // Actions queued and not yet run; a test ends with none.
  size_t Pending() const;

  // platform::FormsToolkit
  std::unique_ptr<platform::Form> Load(std::u16string_view name) override;
  void ProcessMessages() override;

 private:
  friend class HeadlessForm;
  void RunModal(HeadlessForm& form);
  void Forget(HeadlessForm& form);

  struct Queued {
    std::u16string form;
    Action action;
  };
  std::deque<Queued> queue_;
  std::vector<HeadlessForm*> stack_;
  std::vector<std::u16string> shown_;
  int processings_ = 0;
};

}  // namespace fennrow::testing
