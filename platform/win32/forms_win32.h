#pragma once
// The forms toolkit of real Win32 windows (platform/forms.h), built from the
// layouts under resources/.
//
// Each form is a dialog window (class "#32770", made from an empty
// template) with a caption and a close box; its controls are windows of
// the standard classes BUTTON (command
// buttons, check boxes, frames as group boxes), STATIC (labels, the icon)
// and COMBOBOX, so that accessibility and automation tools see each control
// with its text, and a BM_CLICK sent to a button or check box acts as a
// click. Geometry: points to pixels at the screen's DPI (px = pt * dpi / 72);
// every control's text in "MS UI Gothic", 9 pt, charset 128 (SHIFTJIS).
// The child windows are created in the layout's focus order with
// WS_TABSTOP on those that take the focus, so Tab follows the tab order.
// Enter and Esc never reach IsDialogMessage: the toolkit applies the
// form's own rule (platform/forms/form_state.h), so a form without default
// and cancel marks does nothing on them.
//
// Show runs a modal loop that disables the owner (the form shown before, or
// the thread's active window, e.g. the host's main window) and returns when
// the form is hidden or unloaded (a WM_QUIT ends it too, and is posted
// again). ProcessMessages is a PeekMessage pump for a running handler: each
// message goes to IsDialogMessage of its form, else TranslateMessage and
// DispatchMessage; a WM_QUIT it meets is posted again and ends it.
//
// Entry points for a program or DLL, all on its user-interface thread:
//   InstallForms(module)   once, after InstallSystemServices(): makes the
//                          toolkit (windows created in `module`, the DLL's
//                          own HINSTANCE, or nullptr for the program) and
//                          installs it as the FormsToolkit service. It
//                          creates no window and no GDI object (the font
//                          and the icon come with the first form), so it
//                          may run in DllMain;
//   UninstallForms()       before the module goes (best when the DLL's
//                          last object is released, outside DllMain):
//                          removes the service and frees the font and the
//                          icon; no form may be loaded then.
// Under Xvfb (no window manager) Wine waits up to 2 s at each hiding of a
// managed window: programs that show forms there are best left unmanaged
// (tools/setup does so for the forms tests).
// A handler's exception is caught at the window procedure (it never
// crosses Win32's frames) and thrown again from the Show or ProcessMessages
// call that dispatched the message.

#include <memory>
#include <string_view>

#include "platform/forms.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::platform::win32 {

class Win32Forms final : public FormsToolkit {
 public:
  // `module`: an HINSTANCE; nullptr for the program's own module.
  explicit Win32Forms(void* module);
  ~Win32Forms() override;
  Win32Forms(const Win32Forms&) = delete;
  Win32Forms& operator=(const Win32Forms&) = delete;

  std::unique_ptr<Form> Load(std::u16string_view name) override;
  void ProcessMessages() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

void InstallForms(void* module = nullptr);
void UninstallForms();

// The add-in's icon (resources/fennrow.ico, 32 x 32), as the dialogs and
// the ribbon button show it; empty when it cannot be made.
unique_hicon LoadAddinIcon();

// The top-level window of a form loaded by this toolkit (an HWND), or
// nullptr for another form or an unloaded one. For screenshots and tests.
void* WindowOf(Form& form);

}  // namespace fennrow::platform::win32
