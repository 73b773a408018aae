#pragma once
// The message box: a text, an icon and buttons, always captioned with the
// application title. The core never gives a caption of its own.

#include <string_view>

#include "platform/services.h"

namespace fennrow::platform {

inline constexpr std::u16string_view kApplicationTitle = u"Fennrow";

enum class MessageIcon { kNone, kInformation, kExclamation, kCritical };
enum class MessageButtons { kOk, kOkCancel };
enum class MessageResult { kOk, kCancel };

// Named ...Service because <windows.h> makes a macro of MessageBox.
class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;

  // Shows text and returns the button that dismissed it, once it is
  // dismissed. May throw fennrow::RuntimeError when it cannot be shown.
  virtual MessageResult Show(std::u16string_view text, MessageIcon icon = MessageIcon::kNone,
                             MessageButtons buttons = MessageButtons::kOk) = 0;
};

}  // namespace fennrow::platform
