#pragma once
// The subfolders of a store's folder as host::Folders: what the store knows
// of each child (`Info`), made into its `Folder` (constructed from the
// state the store's objects share and that info) when asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "store/errors.h"

namespace fennrow::store {

template <typename Folder, typename State, typename Info>
class FolderList : public host::Folders {
 public:
  FolderList(std::shared_ptr<State> state, std::vector<Info> children)
      : state_(std::move(state)), children_(std::move(children)) {}

  int32_t Count() override { return static_cast<int32_t>(children_.size()); }

  std::shared_ptr<host::MAPIFolder> Item(int32_t index) override {
    if (index < 1 || static_cast<size_t>(index) > children_.size()) {
      const std::string digits = std::to_string(index);
      throw RuntimeError(kBadIndex,
                         u"there is no subfolder at position " + std::u16string(digits.begin(), digits.end()));
    }
    return std::make_shared<Folder>(state_, children_[static_cast<size_t>(index - 1)]);
  }

 private:
  std::shared_ptr<State> state_;
  std::vector<Info> children_;
};

}  // namespace fennrow::store
