#pragma once
// A form's layout as data: what resources/<name>.form says, for every
// toolkit. The file format, one statement per line ('#' starts a comment
// line; a text in double quotes may hold blanks, and has no escapes):
//
//   form <name>
//   caption "<text>"
//   size <width> <height>                      client area, in points
//   control <name> <kind> <parent> <left> <top> <width> <height> <tab> "<caption>" [settings...]
//
// kind: frame, label, button, checkbox, combobox, image. parent: "-" for
// the form, else an earlier frame. Geometry in points, relative to the
// parent's client area. tab: the control's place in its parent's tab
// order (0 first). Settings: etched (border of a frame), hidden, disabled,
// checked, unchecked, null (a check box's value), default, cancel (a
// command button's marks), droplist (combo box style), icon (an image
// showing the add-in's icon).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms.h"

namespace fennrow::platform::forms {

enum class ControlKind { kFrame, kLabel, kCommandButton, kCheckBox, kComboBox, kImage };

struct ControlLayout {
  std::u16string name;
  ControlKind kind = ControlKind::kLabel;
  std::u16string parent;  // empty: the form
  double left = 0, top = 0, width = 0, height = 0;
  int tabIndex = 0;
  std::u16string caption;
  bool visible = true;
  bool enabled = true;
  CheckValue value = CheckValue::kUnchecked;
  bool isDefault = false;
  bool isCancel = false;
  bool etched = false;
  bool dropList = false;
  bool icon = false;
};

struct FormLayout {
  std::u16string name;
  std::u16string caption;
  double width = 0, height = 0;
  std::vector<ControlLayout> controls;  // in the file's order

  // The control of that name, or nullptr.
  const ControlLayout* Find(std::u16string_view control) const;
};

// A layout file that does not follow the format; what() names the line.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a layout file's text. Throws LayoutError for an unknown statement,
// kind or setting, a bad number, a missing or repeated name, a parent that
// is no earlier frame, or two controls with one tab place in one parent.
FormLayout ParseFormLayout(std::u16string_view text);

// The layout of resources/<name>.form, parsed once and kept; built into
// the program from the files (fennrow::form_layouts). Throws
// fennrow::RuntimeError (5) for a name without a file.
const FormLayout& FormLayoutNamed(std::u16string_view name);

// The text of resources/<name>.form as built in, or nullptr.
const char16_t* FormLayoutText(std::u16string_view name);

// The add-in's icon (resources/fennrow.ico) as the bytes of an .ico file:
// one 32 x 32 image in 16 colours. An image with the icon setting shows it.
std::span<const unsigned char> AddinIconFile();

// The controls of `layout` in focus order: the form's controls by tab
// place, each frame followed by its own controls by tab place.
std::vector<const ControlLayout*> TabOrder(const FormLayout& layout);

}  // namespace fennrow::platform::forms
