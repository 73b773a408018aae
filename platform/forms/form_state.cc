/*
 * Holds the live state of a form's controls and turns user input into state changes and handler
 * calls. A control's setters store the value, then report it through the form's ControlChanged,
 * while focus moves are reported through FocusChanged. Click, PressEnter and PressEscape all end
 * in Press, which toggles a check box and runs the registered handler. Show stays inside RunModal
 * until Hide or Unload clears visible_; a hidden form can be shown again, an unloaded one cannot.
 */
#include "platform/forms/form_state.h"

#include <algorithm>

namespace fennrow::platform::forms {

RuntimeError NotSupported() {
  return {438, u"オブジェクトは、このプロパティまたはメソッドをサポートしていません。"};
}
RuntimeError InvalidPropertyValue() { return {380, u"プロパティの値が不正です。"}; }
RuntimeError AlreadyShown() {
  return {400, u"フォームは既に表示されています。モーダル表示はできません。"};
}

ControlState::ControlState(StateForm& form, const ControlLayout& layout)
    : form_(form),
      layout_(layout),
      caption_(layout.caption),
      enabled_(layout.enabled),
      visible_(layout.visible),
      value_(layout.value) {}

void ControlState::Require(bool fits) const {
  if (!fits) throw NotSupported();
}

// Climbs the chain of parent frames by name, so one hidden or disabled frame cuts off everything
// inside it while those controls keep their own flags. Whether the form itself is shown is not
// tested here; Press and Click ask AcceptsInput for that.
bool ControlState::Reachable() const {
  if (!visible_ || !enabled_) return false;
  if (layout_.parent.empty()) return true;
  const ControlState* parent = form_.Find(layout_.parent);
  return parent != nullptr && parent->Reachable();
}

bool ControlState::TakesFocus() const {
  const ControlKind kind = layout_.kind;
  return (kind == ControlKind::kCommandButton || kind == ControlKind::kCheckBox ||
          kind == ControlKind::kComboBox) &&
         Reachable();
}

std::u16string ControlState::Caption() const {
  Require(layout_.kind != ControlKind::kComboBox && layout_.kind != ControlKind::kImage);
  return caption_;
}

void ControlState::SetCaption(std::u16string_view text) {
  Require(layout_.kind != ControlKind::kComboBox && layout_.kind != ControlKind::kImage);
  if (caption_ == text) return;
  caption_ = std::u16string(text);
  form_.ControlChanged(*this);
}

void ControlState::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  // The flag changes before the focus test because TakesFocus reads it. The test looks at the
  // focused control, not this one, so disabling a frame also moves the focus off a button inside
  // it.
  enabled_ = enabled;
  // The focus leaves a control that can no longer take it, as it does in
  // a dialog window.
  if (!enabled && form_.focus_ != nullptr && !form_.focus_->TakesFocus()) form_.MoveFocus(true);
  form_.ControlChanged(*this);
}

CheckValue ControlState::Value() const {
  Require(layout_.kind == ControlKind::kCheckBox);
  return value_;
}

void ControlState::SetValue(CheckValue value) {
  Require(layout_.kind == ControlKind::kCheckBox);
  if (value_ == value) return;
  value_ = value;
  form_.ControlChanged(*this);
}

void ControlState::Clear() {
  Require(layout_.kind == ControlKind::kComboBox);
  list_.clear();
  listIndex_ = -1;
  form_.ControlChanged(*this);
}

void ControlState::AddItem(std::u16string_view text) {
  Require(layout_.kind == ControlKind::kComboBox);
  list_.emplace_back(text);
  form_.ControlChanged(*this);
}

int32_t ControlState::ListCount() const {
  Require(layout_.kind == ControlKind::kComboBox);
  return static_cast<int32_t>(list_.size());
}

std::u16string ControlState::List(int32_t index) const {
  Require(layout_.kind == ControlKind::kComboBox);
  if (index < 0 || index >= ListCount()) throw InvalidPropertyValue();
  return list_[static_cast<size_t>(index)];
}

int32_t ControlState::ListIndex() const {
  Require(layout_.kind == ControlKind::kComboBox);
  return listIndex_;
}

void ControlState::SetListIndex(int32_t index) {
  Require(layout_.kind == ControlKind::kComboBox);
  // -1 stands for no selection: with three items -1 to 2 pass, with an empty list only -1 does.
  if (index < -1 || index >= ListCount()) throw InvalidPropertyValue();
  listIndex_ = index;
  form_.ControlChanged(*this);
}

StateForm::StateForm(const FormLayout& layout) : layout_(layout) {
  controls_.reserve(layout.controls.size());
  for (const ControlLayout& control : layout.controls) {
    // Each control has its own allocation, so focus_ and pointers from Find stay valid as long as
    // the form. The control keeps a reference to its layout entry, so the layout must outlive the
    // form.
    controls_.push_back(std::make_unique<ControlState>(*this, control));
  }
}

StateForm::~StateForm() = default;

ControlState* StateForm::Find(std::u16string_view name) {
  for (const auto& control : controls_) {
    if (control->Name() == name) return control.get();
  }
  return nullptr;
}

ControlState& StateForm::Control(std::u16string_view name) {
  if (!loaded_) throw errors::ObjectNotSet();
  ControlState* control = Find(name);
  if (control == nullptr) throw errors::InvalidCall();
  return *control;
}

void StateForm::OnClick(std::u16string_view name, std::function<void()> handler) {
  const ControlState& control = Control(name);
  if (control.Kind() != ControlKind::kCommandButton && control.Kind() != ControlKind::kCheckBox) {
    throw NotSupported();
  }
  handlers_.insert_or_assign(std::u16string(name), std::move(handler));
}

void StateForm::Show() {
  if (!loaded_) throw errors::ObjectNotSet();
  if (visible_) throw AlreadyShown();
  // Must be set before RunModal, which returns once the form is not visible. The focus is chosen
  // anew on each Show, so a form hidden and shown again starts at its first control.
  visible_ = true;
  focus_ = FirstFocus();
  FocusChanged(focus_);
  RunModal();
}

void StateForm::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (loaded_) Hidden();
}

void StateForm::Unload() {
  if (!loaded_) return;
  visible_ = false;
  // Nothing sets this back to true, so a later Show or Control throws. Both flags are cleared
  // before the Unloaded hook, and a repeated Unload returns early.
  loaded_ = false;
  focus_ = nullptr;
  handlers_.clear();
  Unloaded();
}

ControlState* StateForm::FirstFocus() const {
  for (const ControlLayout* layout : TabOrder(layout_)) {
    for (const auto& control : controls_) {
      if (&control->Layout() == layout && control->TakesFocus()) return control.get();
    }
  }
  return nullptr;
}

void StateForm::MoveFocus(bool forward) {
  std::vector<ControlState*> order;
  for (const ControlLayout* layout : TabOrder(layout_)) {
    for (const auto& control : controls_) {
      if (&control->Layout() == layout) order.push_back(control.get());
    }
  }
  if (order.empty()) return;
  if (!forward) std::reverse(order.begin(), order.end());
  auto at = std::find(order.begin(), order.end(), focus_);
  // The order includes controls that cannot take the focus, so one just disabled still marks the
  // place to go on from. With no focus, start is the last index and step 1 lands on index 0. With
  // four controls and the focus on index 3, step 1 gives (3 + 1) % 4 = 0. The last step returns to
  // the start itself, so a lone focusable control keeps the focus.
  const size_t start = at == order.end() ? order.size() - 1 : static_cast<size_t>(at - order.begin());
  for (size_t step = 1; step <= order.size(); ++step) {
    ControlState* candidate = order[(start + step) % order.size()];
    if (candidate->TakesFocus()) {
      focus_ = candidate;
      FocusChanged(focus_);
      return;
    }
  }
  focus_ = nullptr;
  FocusChanged(nullptr);
}

void StateForm::SetFocus(std::u16string_view name) {
  ControlState* control = Find(name);
  if (control == nullptr || !control->TakesFocus() || !AcceptsInput()) return;
  focus_ = control;
  FocusChanged(focus_);
}

void StateForm::Press(ControlState* control) {
  if (control == nullptr || !control->Reachable() || !AcceptsInput()) return;
  if (control->Kind() == ControlKind::kCheckBox) {
    // Toggled before the handler runs, so the handler reads the new value. kNull is not kChecked,
    // so it becomes kChecked.
    control->SetValue(control->Value() == CheckValue::kChecked ? CheckValue::kUnchecked
                                                                : CheckValue::kChecked);
  }
  const auto handler = handlers_.find(control->Name());
  if (handler == handlers_.end()) return;
  // The handler may unload the form, which clears the table: run a copy.
  const std::function<void()> run = handler->second;
  run();
}

void StateForm::Click(std::u16string_view name) {
  ControlState* control = Find(name);
  if (control == nullptr || !AcceptsInput()) return;
  if (control->TakesFocus()) {
    focus_ = control;
    FocusChanged(focus_);
  }
  if (control->Kind() == ControlKind::kCommandButton || control->Kind() == ControlKind::kCheckBox) {
    Press(control);
  }
}

ControlState* StateForm::Marked(bool ControlLayout::*mark) const {
  for (const auto& control : controls_) {
    if (control->Layout().*mark) return control.get();
  }
  return nullptr;
}

void StateForm::PressEnter() {
  if (!AcceptsInput()) return;
  // Enter on a focused check box or combo box goes to the default button instead. Press ignores
  // the nullptr that Marked returns when no control carries the mark.
  if (focus_ != nullptr && focus_->Kind() == ControlKind::kCommandButton) {
    Press(focus_);
  } else {
    Press(Marked(&ControlLayout::isDefault));
  }
}

void StateForm::PressEscape() {
  if (AcceptsInput()) Press(Marked(&ControlLayout::isCancel));
}

void StateForm::PressCloseBox() {
  if (!AcceptsInput()) return;
  Unload();
}

}  // namespace fennrow::platform::forms
