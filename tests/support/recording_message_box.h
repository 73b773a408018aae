#pragma once
// A message box that records what it was asked to show and can be told to
// fail, for tests of code that reports through message boxes. Install it
// with fennrow::platform::ScopedInstall<MessageBoxService>.

#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "util/error.h"

namespace fennrow::testing {

class RecordingMessageBox final : public platform::MessageBoxService {
 public:
  struct Shown {
    std::u16string text;
    platform::MessageIcon icon;
    platform::MessageButtons buttons;
  };

  platform::MessageResult Show(std::u16string_view text, platform::MessageIcon icon,
                               platform::MessageButtons buttons) override {
    shown.push_back({std::u16string(text), icon, buttons});
    if (failures_left > 0) {
      --failures_left;
      throw failure;
    }
    return platform::MessageResult::kOk;
  }

  // Makes the next `count` boxes throw `error` (after being recorded).
  void FailNext(int count, RuntimeError error) {
    failures_left = count;
    failure = std::move(error);
  }

  std::vector<Shown> shown;

 private:
  int failures_left = 0;
  RuntimeError failure{0, u""};
};

}  // namespace fennrow::testing
