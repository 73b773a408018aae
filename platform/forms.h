#pragma once
// The forms toolkit the dialogs run on: user forms built from a layout
// kept under resources/ (one file per form, read by every toolkit), shown
// modally, hidden and unloaded, with controls whose state the dialog reads
// and writes and whose clicks run the dialog's handlers.
//
// Two toolkits implement it: real Win32 windows (platform/win32/forms_win32.h)
// and a headless one for tests (tests/support/headless_forms.h). Both keep
// the same rules, from platform/forms/form_state.h:
// - the focus moves through the controls that can take it in the layout's
//   tab order and starts on the first of them at each showing;
// - Enter presses the command button that has the focus, else the form's
//   default button; Esc presses the form's cancel button; a form without
//   such marks does nothing on those keys;
// - a click on a disabled or hidden control does nothing; a click on a
//   check box turns it to checked (from unchecked or null) or unchecked,
//   then runs its handler;
// - the window's close box unloads the form.
//
// Threads: everything on the one user-interface thread. Errors are
// fennrow::RuntimeError.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace fennrow::platform {

// A check box's value: true, false or null (undetermined).
enum class CheckValue { kUnchecked, kChecked, kNull };

// One control of a loaded form. Members that do not fit the control's kind
// (a list on a label, a value on a button) raise the run time's error 438.
class FormControl {
 public:
  virtual ~FormControl() = default;

  // The text of a label, frame, command button or check box.
  virtual std::u16string Caption() const = 0;
  virtual void SetCaption(std::u16string_view text) = 0;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Whether the control is shown on its form (false for a control the
  // layout hides, even while the form itself is hidden).
  virtual bool Visible() const = 0;

  // A check box's value.
  virtual CheckValue Value() const = 0;
  virtual void SetValue(CheckValue value) = 0;

  // A combo box's list. ListIndex is the selected entry, 0-based, or -1
  // for none; setting it outside -1 .. ListCount() - 1 raises error 380.
  virtual void Clear() = 0;
  virtual void AddItem(std::u16string_view text) = 0;
  virtual int32_t ListCount() const = 0;
  virtual std::u16string List(int32_t index) const = 0;
  virtual int32_t ListIndex() const = 0;
  virtual void SetListIndex(int32_t index) = 0;
};

// A user form. It is created loaded and hidden; Unload discards its state
// and windows for good (a dialog wanting it again loads a new one).
class Form {
 public:
  virtual ~Form() = default;

  // The control of that name. Raises error 5 for a name the layout lacks
  // and error 91 once the form is unloaded.
  virtual FormControl& Control(std::u16string_view name) = 0;

  // Makes a click on the named command button or check box run `handler`
  // (replacing an earlier one). A handler's exception goes to whoever
  // caused the click: the test that clicked, or the Show or
  // ProcessMessages call during which the click was handled.
  virtual void OnClick(std::u16string_view name, std::function<void()> handler) = 0;

  // Shows the form modally, centred over the form shown before it (or the
  // thread's active window), which stays disabled meanwhile; returns when
  // the form is hidden or unloaded. Raises error 400 when the form is
  // shown already and 91 when it is unloaded.
  virtual void Show() = 0;
  // Hides the form, keeping its state; lets Show return. Nothing happens
  // when it is hidden already.
  virtual void Hide() = 0;
  // Hides the form and discards it; lets Show return. Harmless when done.
  virtual void Unload() = 0;

  virtual bool Loaded() const = 0;
  virtual bool Visible() const = 0;
};

class FormsToolkit {
 public:
  virtual ~FormsToolkit() = default;

  // Loads the form whose layout is resources/<name>.form, hidden. Raises
  // error 5 for a name without a layout.
  virtual std::unique_ptr<Form> Load(std::u16string_view name) = 0;

  // Handles the user's input that is waiting (clicks, keys, painting) and
  // returns when none is left. Called from inside a running handler, it
  // lets the user reach the form meanwhile: this is how Cancel stops a
  // scan.
  virtual void ProcessMessages() = 0;
};

}  // namespace fennrow::platform
