#include "tests/support/headless_forms.h"

#include <algorithm>
#include <stdexcept>

namespace fennrow::testing {
namespace {

std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

}  // namespace

HeadlessForm::HeadlessForm(const platform::forms::FormLayout& layout, HeadlessForms& toolkit)
    : StateForm(layout), toolkit_(toolkit) {}

HeadlessForm::~HeadlessForm() { toolkit_.Forget(*this); }

std::u16string HeadlessForm::FocusName() const { return Focus() == nullptr ? u"" : Focus()->Name(); }

void HeadlessForm::RunModal() { toolkit_.RunModal(*this); }

HeadlessForms::~HeadlessForms() = default;

void HeadlessForms::WhenShown(std::u16string name, Action action) {
  queue_.push_back({std::move(name), std::move(action)});
}

size_t HeadlessForms::Pending() const { return queue_.size(); }

std::unique_ptr<platform::Form> HeadlessForms::Load(std::u16string_view name) {
  return std::make_unique<HeadlessForm>(platform::forms::FormLayoutNamed(name), *this);
}

void HeadlessForms::ProcessMessages() {
  ++processings_;
  if (duringMessages) duringMessages(processings_, Top());
}

void HeadlessForms::RunModal(HeadlessForm& form) {
  const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Queued& q) { return q.form == form.Name(); });
  if (queued == queue_.end()) {
    form.Hide();
    throw std::logic_error("form " + Ascii(form.Name()) + " shown with no user action queued");
  }
  const Action action = std::move(queued->action);
  queue_.erase(queued);
  shown_.push_back(form.Name());

  // The form below a modal one takes no input until it closes.
  HeadlessForm* below = Top();
  if (below != nullptr) below->SetInputEnabled(false);
  stack_.push_back(&form);
  const auto restore = [&] {
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &form), stack_.end());
    if (below != nullptr && std::find(stack_.begin(), stack_.end(), below) != stack_.end()) {
      below->SetInputEnabled(true);
    }
  };
  try {
    action(form);
  } catch (...) {
    restore();
    form.Hide();
    throw;
  }
  restore();
  if (form.Visible()) {
    form.Hide();
    throw std::logic_error("form " + Ascii(form.Name()) + " still shown after its user action");
  }
}

void HeadlessForms::Forget(HeadlessForm& form) {
  stack_.erase(std::remove(stack_.begin(), stack_.end(), &form), stack_.end());
}

}  // namespace fennrow::testing
