#pragma once
// The command bars of the in-memory store's explorer window: bars by name,
// controls with caption, tag, action and group mark, pop-ups with controls
// of their own, and buttons whose clicks a test can raise. Every member
// counts its calls and can be made to fail through the store's FaultPlan
// (bars are labelled by name, controls by caption).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/memory_host.h"

namespace fennrow::testing {

class MemoryControls;

class MemoryControl : public host::CommandBarControl,
                      public host::CommandBarButton,
                      public std::enable_shared_from_this<MemoryControl> {
 public:
  MemoryControl(int16_t type, std::u16string caption, std::shared_ptr<StoreState> state);

  int16_t Type() const { return type_; }
  bool BeginGroup() const { return beginGroup_; }
  const std::u16string& Caption() const { return caption_; }
  const std::u16string& Tag() const { return tag_; }
  const std::u16string& OnAction() const { return onAction_; }
  // The pop-up's own controls; null for a button.
  const std::shared_ptr<MemoryControls>& Children() const { return children_; }
  // Whether the control is still on a bar.
  bool OnABar() const { return parent_ != nullptr; }

  // The user clicks the button: every subscriber is called, in the order
  // they subscribed.
  void Click();
  size_t Subscribers() const { return handlers_.size(); }

  // host::CommandBarControl
  void SetBeginGroup(bool value) override;
  void SetCaption(const std::u16string& value) override;
  void SetTag(const std::u16string& value) override;
  void SetOnAction(const std::u16string& value) override;
  void Delete() override;
  std::shared_ptr<host::CommandBarControls> Controls() override;
  std::shared_ptr<host::CommandBarButton> AsButton() override;

  // host::CommandBarButton
  std::unique_ptr<host::ClickSubscription> AdviseClick(std::function<void()> onClick) override;

 private:
  friend class MemoryControls;
  void Hit(Member member) { state_->faults.Hit(member, caption_); }

  int16_t type_;
  bool beginGroup_ = false;
  std::u16string caption_;
  std::u16string tag_;
  std::u16string onAction_;
  std::shared_ptr<MemoryControls> children_;
  MemoryControls* parent_ = nullptr;
  std::map<uint64_t, std::function<void()>> handlers_;
  uint64_t nextHandler_ = 1;
  std::shared_ptr<StoreState> state_;
};

class MemoryControls : public host::CommandBarControls,
                       public std::enable_shared_from_this<MemoryControls> {
 public:
  MemoryControls(std::u16string label, std::shared_ptr<StoreState> state)
      : label_(std::move(label)), state_(std::move(state)) {}

  // Adds a pop-up (msoControlPopup) or a button with a caption, as the host
  // has them before the add-in comes.
  std::shared_ptr<MemoryControl> AddPopup(std::u16string caption);
  std::shared_ptr<MemoryControl> AddButton(std::u16string caption);
  const std::vector<std::shared_ptr<MemoryControl>>& List() const { return list_; }
  // Makes Add append a control of `type` whatever it is asked for, as a
  // host would whose added control is of another kind.
  void AddAs(int16_t type) { addAs_ = type; }

  // host::CommandBarControls
  std::shared_ptr<host::CommandBarControl> Item(const std::u16string& caption) override;
  std::shared_ptr<host::CommandBarControl> Add(int16_t type) override;

 private:
  friend class MemoryControl;
  std::shared_ptr<MemoryControl> Append(int16_t type, std::u16string caption);
  void Remove(MemoryControl& control);

  std::u16string label_;
  std::shared_ptr<StoreState> state_;
  std::vector<std::shared_ptr<MemoryControl>> list_;
  int16_t addAs_ = 0;
};

class MemoryCommandBars : public host::CommandBars {
 public:
  explicit MemoryCommandBars(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

  // Adds a bar and returns its controls.
  std::shared_ptr<MemoryControls> AddBar(std::u16string name);
  // The controls of a bar, or null.
  std::shared_ptr<MemoryControls> Bar(const std::u16string& name) const;
  // Every control whose tag is `tag`, on any bar, depth first.
  std::vector<std::shared_ptr<MemoryControl>> WithTag(const std::u16string& tag) const;

  // host::CommandBars
  std::shared_ptr<host::CommandBarControl> FindControl(const std::u16string& tag) override;
  std::shared_ptr<host::CommandBar> Item(const std::u16string& name) override;

 private:
  std::shared_ptr<StoreState> state_;
  std::vector<std::pair<std::u16string, std::shared_ptr<MemoryControls>>> bars_;
};

// The "ツール(&T)" pop-up of the "Menu Bar", or null when a test removed it.
std::shared_ptr<MemoryControl> ToolsMenu(const MemoryStore& store);

}  // namespace fennrow::testing
