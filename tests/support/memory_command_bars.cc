#include "tests/support/memory_command_bars.h"

#include <algorithm>

namespace fennrow::testing {
namespace {

constexpr int16_t kPopup = 10;  // msoControlPopup
constexpr int32_t kHostError = static_cast<int32_t>(0x80020009);

class MemoryCommandBar : public host::CommandBar {
 public:
  MemoryCommandBar(std::shared_ptr<MemoryControls> controls, std::shared_ptr<StoreState> state,
                   std::u16string name)
      : controls_(std::move(controls)), state_(std::move(state)), name_(std::move(name)) {}

  std::shared_ptr<host::CommandBarControls> Controls() override {
    state_->faults.Hit(Member::CommandBarControls, name_);
    return controls_;
  }

 private:
  std::shared_ptr<MemoryControls> controls_;
  std::shared_ptr<StoreState> state_;
  std::u16string name_;
};

class MemorySubscription : public host::ClickSubscription {
 public:
  MemorySubscription(std::weak_ptr<MemoryControl> control, std::function<void(uint64_t)> remove,
                     uint64_t id)
      : control_(std::move(control)), remove_(std::move(remove)), id_(id) {}
  ~MemorySubscription() override {
    if (control_.lock()) remove_(id_);
  }

 private:
  std::weak_ptr<MemoryControl> control_;
  std::function<void(uint64_t)> remove_;
  uint64_t id_;
};

void CollectTagged(const MemoryControls& controls, const std::u16string& tag,
                   std::vector<std::shared_ptr<MemoryControl>>& found) {
  for (const auto& control : controls.List()) {
    if (control->Tag() == tag) found.push_back(control);
    if (control->Children()) CollectTagged(*control->Children(), tag, found);
  }
}

}  // namespace

MemoryControl::MemoryControl(int16_t type, std::u16string caption, std::shared_ptr<StoreState> state)
    : type_(type), caption_(std::move(caption)), state_(std::move(state)) {
  if (type_ == kPopup) children_ = std::make_shared<MemoryControls>(caption_, state_);
}

void MemoryControl::Click() {
  // A handler may unsubscribe while the click is raised.
  std::vector<std::function<void()>> handlers;
  for (const auto& [id, handler] : handlers_) handlers.push_back(handler);
  for (const auto& handler : handlers) handler();
}

void MemoryControl::SetBeginGroup(bool value) {
  Hit(Member::ControlSetBeginGroup);
  beginGroup_ = value;
}

void MemoryControl::SetCaption(const std::u16string& value) {
  Hit(Member::ControlSetCaption);
  caption_ = value;
}

void MemoryControl::SetTag(const std::u16string& value) {
  Hit(Member::ControlSetTag);
  tag_ = value;
}

void MemoryControl::SetOnAction(const std::u16string& value) {
  Hit(Member::ControlSetOnAction);
  onAction_ = value;
}

void MemoryControl::Delete() {
  Hit(Member::ControlDelete);
  if (!parent_) throw RuntimeError(kHostError, u"このコントロールは削除されています。");
  parent_->Remove(*this);
}

std::shared_ptr<host::CommandBarControls> MemoryControl::Controls() {
  Hit(Member::ControlControls);
  if (!children_) throw RuntimeError(438, u"オブジェクトは、このプロパティまたはメソッドをサポートしていません。");
  return children_;
}

std::shared_ptr<host::CommandBarButton> MemoryControl::AsButton() {
  if (type_ != host::msoControlButton) return nullptr;
  return std::static_pointer_cast<host::CommandBarButton>(shared_from_this());
}

std::unique_ptr<host::ClickSubscription> MemoryControl::AdviseClick(std::function<void()> onClick) {
  Hit(Member::ButtonAdviseClick);
  uint64_t id = nextHandler_++;
  handlers_.emplace(id, std::move(onClick));
  MemoryControl* self = this;
  return std::make_unique<MemorySubscription>(
      weak_from_this(), [self](uint64_t gone) { self->handlers_.erase(gone); }, id);
}

std::shared_ptr<MemoryControl> MemoryControls::AddPopup(std::u16string caption) {
  return Append(kPopup, std::move(caption));
}

std::shared_ptr<MemoryControl> MemoryControls::AddButton(std::u16string caption) {
  return Append(host::msoControlButton, std::move(caption));
}

std::shared_ptr<MemoryControl> MemoryControls::Append(int16_t type, std::u16string caption) {
  auto control = std::make_shared<MemoryControl>(type, std::move(caption), state_);
  control->parent_ = this;
  list_.push_back(control);
  return control;
}

void MemoryControls::Remove(MemoryControl& control) {
  control.parent_ = nullptr;
  std::erase_if(list_, [&](const auto& held) { return held.get() == &control; });
}

std::shared_ptr<host::CommandBarControl> MemoryControls::Item(const std::u16string& caption) {
  state_->faults.Hit(Member::ControlsItem, label_);
  for (const auto& control : list_) {
    if (control->Caption() == caption) return control;
  }
  throw RuntimeError(kHostError, u"\"" + caption + u"\" というコントロールはありません。");
}

std::shared_ptr<host::CommandBarControl> MemoryControls::Add(int16_t type) {
  state_->faults.Hit(Member::ControlsAdd, label_);
  if (type != host::msoControlButton && type != kPopup) {
    throw RuntimeError(5, u"プロシージャの呼び出し、または引数が不正です。");
  }
  return Append(addAs_ != 0 ? addAs_ : type, {});
}

std::shared_ptr<MemoryControls> MemoryCommandBars::AddBar(std::u16string name) {
  auto controls = std::make_shared<MemoryControls>(name, state_);
  bars_.emplace_back(std::move(name), controls);
  return controls;
}

std::shared_ptr<MemoryControls> MemoryCommandBars::Bar(const std::u16string& name) const {
  for (const auto& [barName, controls] : bars_) {
    if (barName == name) return controls;
  }
  return nullptr;
}

std::vector<std::shared_ptr<MemoryControl>> MemoryCommandBars::WithTag(const std::u16string& tag) const {
  std::vector<std::shared_ptr<MemoryControl>> found;
  for (const auto& [name, controls] : bars_) CollectTagged(*controls, tag, found);
  return found;
}

std::shared_ptr<host::CommandBarControl> MemoryCommandBars::FindControl(const std::u16string& tag) {
  state_->faults.Hit(Member::CommandBarsFindControl, {});
  std::vector<std::shared_ptr<MemoryControl>> found = WithTag(tag);
  if (found.empty()) return nullptr;
  return found.front();
}

std::shared_ptr<host::CommandBar> MemoryCommandBars::Item(const std::u16string& name) {
  state_->faults.Hit(Member::CommandBarsItem, name);
  if (auto controls = Bar(name)) return std::make_shared<MemoryCommandBar>(controls, state_, name);
  throw RuntimeError(kHostError, u"\"" + name + u"\" というコマンド バーはありません。");
}

std::shared_ptr<MemoryControl> ToolsMenu(const MemoryStore& store) {
  auto menuBar = store.CommandBars().Bar(u"Menu Bar");
  if (!menuBar) return nullptr;
  for (const auto& control : menuBar->List()) {
    if (control->Caption() == u"ツール(&T)") return control;
  }
  return nullptr;
}

}  // namespace fennrow::testing
