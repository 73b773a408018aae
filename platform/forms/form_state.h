#pragma once
// What both forms toolkits share: a loaded form's control state and the
// rules of user input (focus order, Enter and Esc, clicks, the close box),
// from the form's layout. A toolkit derives its form from StateForm, adds
// the modal loop (RunModal) and, when it draws windows, mirrors every
// change it is told of through the StateForm hooks.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms.h"
#include "platform/forms/layout.h"

namespace fennrow::platform::forms {

class StateForm;

class ControlState final : public FormControl {
 public:
  ControlState(StateForm& form, const ControlLayout& layout);

  const ControlLayout& Layout() const { return layout_; }
  const std::u16string& Name() const { return layout_.name; }
  ControlKind Kind() const { return layout_.kind; }
  // Whether the focus may rest on it now: a command button, check box or
  // combo box that is visible and enabled, inside a frame that is too.
  bool TakesFocus() const;
  // Whether a user's click reaches it now: the same test for any kind.
  bool Reachable() const;

  std::u16string Caption() const override;
  void SetCaption(std::u16string_view text) override;
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool enabled) override;
  bool Visible() const override { return visible_; }
  CheckValue Value() const override;
  void SetValue(CheckValue value) override;
  void Clear() override;
  void AddItem(std::u16string_view text) override;
  int32_t ListCount() const override;
  std::u16string List(int32_t index) const override;
  int32_t ListIndex() const override;
  void SetListIndex(int32_t index) override;

 private:
  void Require(bool fits) const;

  StateForm& form_;
  const ControlLayout& layout_;
  std::u16string caption_;
  bool enabled_;
  bool visible_;
  CheckValue value_;
  std::vector<std::u16string> list_;
  int32_t listIndex_ = -1;
};

class StateForm : public Form {
 public:
  explicit StateForm(const FormLayout& layout);
  ~StateForm() override;

  const FormLayout& Layout() const { return layout_; }
  // Every control, in the layout's order.
  const std::vector<std::unique_ptr<ControlState>>& Controls() const { return controls_; }
  ControlState* Find(std::u16string_view name);

  // Form
  ControlState& Control(std::u16string_view name) override;
  void OnClick(std::u16string_view name, std::function<void()> handler) override;
  void Show() override;
  void Hide() override;
  void Unload() override;
  bool Loaded() const override { return loaded_; }
  bool Visible() const override { return visible_; }

  // The user's input. Each does nothing while the form is hidden,
  // unloaded or disabled (another modal form above it).
  //
  // A click on the named control, as the mouse or BM_CLICK gives it.
  void Click(std::u16string_view name);
  // Enter: the focused command button, else the default button.
  void PressEnter();
  // Esc: the cancel button.
  void PressEscape();
  // The window's close box: unloads the form.
  void PressCloseBox();
  // Tab and Shift+Tab, through the controls that take the focus.
  void MoveFocus(bool forward);
  // Puts the focus on the named control if it takes it (a click does too).
  void SetFocus(std::u16string_view name);
  ControlState* Focus() const { return focus_; }

  // Whether user input reaches the form (false while a modal form that was
  // shown over it is open).
  bool InputEnabled() const { return inputEnabled_; }
  void SetInputEnabled(bool enabled) { inputEnabled_ = enabled; }

 protected:
  // Runs the modal loop: returns once Visible() is false. Called by Show
  // after the form is marked visible and the focus is on its first control.
  virtual void RunModal() = 0;
  // Hooks for a toolkit that mirrors the state in windows.
  virtual void ControlChanged(const ControlState&) {}
  virtual void FocusChanged(const ControlState*) {}
  virtual void Hidden() {}
  virtual void Unloaded() {}

 private:
  friend class ControlState;
  void Press(ControlState* control);
  ControlState* FirstFocus() const;
  // The command button carrying the default or the cancel mark, or nullptr.
  ControlState* Marked(bool ControlLayout::*mark) const;
  bool AcceptsInput() const { return loaded_ && visible_ && inputEnabled_; }

  const FormLayout& layout_;
  std::vector<std::unique_ptr<ControlState>> controls_;
  std::map<std::u16string, std::function<void()>, std::less<>> handlers_;
  ControlState* focus_ = nullptr;
  bool loaded_ = true;
  bool visible_ = false;
  bool inputEnabled_ = true;
};

// The run time's errors that forms raise.
RuntimeError NotSupported();          // 438
RuntimeError InvalidPropertyValue();  // 380
RuntimeError AlreadyShown();          // 400

}  // namespace fennrow::platform::forms
