#include "platform/win32/forms_win32.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "platform/forms/form_state.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::platform::win32 {
namespace {

using forms::ControlKind;
using forms::ControlLayout;
using forms::ControlState;
using forms::FormLayout;

// Control ids start above IDOK (1) and IDCANCEL (2), so that nothing the
// dialog manager sends on its own reaches a control's handler.
constexpr int kFirstId = 100;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

RuntimeError LastError(const char16_t* what) {
  return RuntimeError(static_cast<int32_t>(HRESULT_FROM_WIN32(::GetLastError())), what);
}

class Win32Form;

}  // namespace

struct Win32Forms::Impl {
  HINSTANCE module = nullptr;
  // The screen's DPI, the font and the icon, made at the first Load (not
  // at installation, which a DLL may do under the loader lock).
  bool prepared = false;
  void Prepare();
  int dpi = 96;
  unique_hfont font;
  int fontHeight = 12;  // the font's cell height in pixels
  unique_hicon icon;
  std::vector<Win32Form*> loaded;  // forms with a window
  std::vector<Win32Form*> shown;   // the modal stack, lowest first
  std::exception_ptr pending;      // a handler's exception, to throw again

  int Px(double points) const { return static_cast<int>(std::lround(points * dpi / 72.0)); }
  Win32Form* FormOf(HWND window) const;
  void Dispatch(MSG& msg);
  void Rethrow() {
    if (pending) {
      std::exception_ptr error = pending;
      pending = nullptr;
      std::rethrow_exception(error);
    }
  }
};

namespace {

class Win32Form final : public forms::StateForm {
 public:
  Win32Form(const FormLayout& layout, Win32Forms::Impl& toolkit);
  ~Win32Form() override;

  HWND Window() const { return window_.get(); }
  // Puts the state's focus where the window's focus is.
  void SyncFocus();
  void Key(WPARAM key);
  bool ComboDropped() const;

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  void RunModal() override;
  void ControlChanged(const ControlState& control) override;
  void FocusChanged(const ControlState* control) override;
  void Hidden() override;
  void Unloaded() override;

 private:
  HWND ChildOf(const ControlState& control) const;
  const ControlState* ControlOf(HWND child) const;
  void CreateChildren();
  // Applies the state of `control` and of every control inside it.
  void Refresh(const ControlState& control);
  void Centre(HWND owner);
  void ReleaseOwner();
  void DestroyWindowNow();

  Win32Forms::Impl& toolkit_;
  unique_hwnd window_;
  std::vector<HWND> children_;  // by the index of Controls()
  HWND owner_ = nullptr;
  bool ownerDisabled_ = false;
};

Win32Form::Win32Form(const FormLayout& layout, Win32Forms::Impl& toolkit)
    : StateForm(layout), toolkit_(toolkit) {
  // A dialog window from an empty template: the dialog manager's colours,
  // keyboard navigation and focus restoring come with it; the controls are
  // added below in pixels.
  struct alignas(4) Template {
    DLGTEMPLATE dialog;
    WORD menu, windowClass, title;
  } empty{};
  empty.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPSIBLINGS;
  window_.reset(CreateDialogIndirectParamW(toolkit.module, &empty.dialog, nullptr, &Win32Form::Procedure,
                                           reinterpret_cast<LPARAM>(this)));
  if (!window_) throw LastError(u"フォームのウィンドウを作成できません。");
  toolkit_.loaded.push_back(this);
  SetWindowTextW(window_.get(), Wide(layout.caption).c_str());
  SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(toolkit_.font.get()), FALSE);
  RECT frame{0, 0, toolkit_.Px(layout.width), toolkit_.Px(layout.height)};
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window_.get(), GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window_.get(), GWL_EXSTYLE));
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  SetWindowPos(window_.get(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  try {
    CreateChildren();
  } catch (...) {
    DestroyWindowNow();
    throw;
  }
}

Win32Form::~Win32Form() {
  ReleaseOwner();
  DestroyWindowNow();
}

void Win32Form::DestroyWindowNow() {
  toolkit_.loaded.erase(std::remove(toolkit_.loaded.begin(), toolkit_.loaded.end(), this),
                        toolkit_.loaded.end());
  toolkit_.shown.erase(std::remove(toolkit_.shown.begin(), toolkit_.shown.end(), this),
                       toolkit_.shown.end());
  if (window_) {
    // The window's last messages find no form.
    SetWindowLongPtrW(window_.get(), DWLP_USER, 0);
    window_.reset();
  }
  std::fill(children_.begin(), children_.end(), nullptr);
}

void Win32Form::CreateChildren() {
  const auto& controls = Controls();
  children_.assign(controls.size(), nullptr);
  const auto indexOf = [&](const ControlLayout* layout) {
    for (size_t i = 0; i < controls.size(); ++i) {
      if (&controls[i]->Layout() == layout) return i;
    }
    return controls.size();
  };
  // A control's place on the form: its frame's client origin plus its own
  // position. A frame's client area lies inside its etched border, below
  // its caption when it has one.
  const auto origin = [&](const auto& self, const ControlLayout& control) -> POINT {
    if (control.parent.empty()) return {0, 0};
    const ControlLayout& frame = *Layout().Find(control.parent);
    const POINT outer = self(self, frame);
    const int inset = 2;
    return {outer.x + toolkit_.Px(frame.left) + inset,
            outer.y + toolkit_.Px(frame.top) + (frame.caption.empty() ? inset : toolkit_.fontHeight)};
  };
  // Created in focus order: the z-order of a dialog's children is the
  // order in which Tab visits them.
  for (const ControlLayout* layout : forms::TabOrder(Layout())) {
    const size_t index = indexOf(layout);
    DWORD style = WS_CHILD;
    const wchar_t* windowClass = L"BUTTON";
    int extraHeight = 0;
    switch (layout->kind) {
      case ControlKind::kFrame: style |= BS_GROUPBOX; break;
      case ControlKind::kLabel:
        windowClass = L"STATIC";
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::kCommandButton:
        style |= WS_TABSTOP | (layout->isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
      // Not an automatic box: a click toggles it through the form's state.
      case ControlKind::kCheckBox: style |= WS_TABSTOP | BS_3STATE; break;
      case ControlKind::kComboBox:
        windowClass = L"COMBOBOX";
        style |= WS_TABSTOP | WS_VSCROLL | (layout->dropList ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
        extraHeight = toolkit_.Px(120);  // the drop-down list
        break;
      case ControlKind::kImage:
        windowClass = L"STATIC";
        style |= SS_ICON | SS_CENTERIMAGE;
        break;
    }
    const POINT at = origin(origin, *layout);
    const int x = at.x + toolkit_.Px(layout->left);
    const int y = at.y + toolkit_.Px(layout->top);
    HWND child = CreateWindowExW(0, windowClass, Wide(layout->caption).c_str(), style, x, y,
                                 toolkit_.Px(layout->width), toolkit_.Px(layout->height) + extraHeight,
                                 window_.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + index)),
                                 toolkit_.module, nullptr);
    if (child == nullptr) throw LastError(u"コントロールのウィンドウを作成できません。");
    children_[index] = child;
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(toolkit_.font.get()), FALSE);
    if (layout->kind == ControlKind::kImage && layout->icon) {
      SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(toolkit_.icon.get()), 0);
    }
  }
  for (const auto& control : controls) {
    if (control->Layout().parent.empty()) Refresh(*control);
  }
}

HWND Win32Form::ChildOf(const ControlState& control) const {
  const auto& controls = Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].get() == &control) return children_[i];
  }
  return nullptr;
}

const ControlState* Win32Form::ControlOf(HWND child) const {
  const auto& controls = Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    // A combo box's focus may rest on its edit or list part.
    if (child != nullptr && (children_[i] == child || IsChild(children_[i], child))) {
      return controls[i].get();
    }
  }
  return nullptr;
}

void Win32Form::Refresh(const ControlState& control) {
  HWND child = ChildOf(control);
  if (child == nullptr) return;
  // Enabled and shown only inside an enabled and shown frame, so that the
  // dialog manager never puts the focus where the state puts none.
  bool enabled = true, visible = true;
  for (const ControlState* at = &control; at != nullptr;
       at = at->Layout().parent.empty() ? nullptr : const_cast<Win32Form*>(this)->Find(at->Layout().parent)) {
    enabled = enabled && at->Enabled();
    visible = visible && at->Visible();
  }
  switch (control.Kind()) {
    case ControlKind::kFrame:
    case ControlKind::kLabel:
    case ControlKind::kCommandButton:
    case ControlKind::kCheckBox: {
      const std::wstring text = Wide(control.Caption());
      wchar_t current[512] = {};
      GetWindowTextW(child, current, 512);
      if (text != current) SetWindowTextW(child, text.c_str());
      break;
    }
    case ControlKind::kComboBox:
    case ControlKind::kImage: break;
  }
  if (control.Kind() == ControlKind::kCheckBox) {
    const WPARAM check = control.Value() == CheckValue::kChecked ? BST_CHECKED
                         : control.Value() == CheckValue::kNull  ? BST_INDETERMINATE
                                                                  : BST_UNCHECKED;
    SendMessageW(child, BM_SETCHECK, check, 0);
  }
  if (control.Kind() == ControlKind::kComboBox) {
    SendMessageW(child, CB_RESETCONTENT, 0, 0);
    for (int32_t i = 0; i < control.ListCount(); ++i) {
      SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(control.List(i)).c_str()));
    }
    SendMessageW(child, CB_SETCURSEL, static_cast<WPARAM>(control.ListIndex()), 0);
  }
  if ((IsWindowEnabled(child) != FALSE) != enabled) EnableWindow(child, enabled);
  if ((GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0 ? !visible : visible) {
    ShowWindow(child, visible ? SW_SHOWNA : SW_HIDE);
  }
  if (control.Kind() == ControlKind::kFrame) {
    for (const auto& inner : Controls()) {
      if (inner->Layout().parent == control.Name()) Refresh(*inner);
    }
  }
}

void Win32Form::ControlChanged(const ControlState& control) {
  if (window_ && !children_.empty()) Refresh(control);
}

void Win32Form::FocusChanged(const ControlState* control) {
  if (!window_ || control == nullptr || !IsWindowVisible(window_.get())) return;
  HWND child = ChildOf(*control);
  if (child != nullptr && GetFocus() != child) {
    SendMessageW(window_.get(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(child), TRUE);
  }
}

void Win32Form::SyncFocus() {
  const ControlState* focused = ControlOf(GetFocus());
  if (focused != nullptr && focused != Focus()) SetFocus(focused->Name());
}

bool Win32Form::ComboDropped() const {
  const ControlState* focused = ControlOf(GetFocus());
  return focused != nullptr && focused->Kind() == ControlKind::kComboBox &&
         SendMessageW(ChildOf(*focused), CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void Win32Form::Key(WPARAM key) {
  SyncFocus();
  if (key == VK_RETURN) {
    PressEnter();
  } else {
    PressEscape();
  }
}

void Win32Form::Centre(HWND owner) {
  RECT area{};
  if (owner != nullptr && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT own{};
  GetWindowRect(window_.get(), &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  RECT screen{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  x = std::max<int>(screen.left, std::min<int>(x, screen.right - width));
  y = std::max<int>(screen.top, std::min<int>(y, screen.bottom - height));
  SetWindowPos(window_.get(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Form::ReleaseOwner() {
  if (ownerDisabled_ && owner_ != nullptr && IsWindow(owner_)) EnableWindow(owner_, TRUE);
  ownerDisabled_ = false;
}

void Win32Form::Hidden() {
  // The owner is enabled before the form disappears, so that the window
  // manager activates the owner rather than some other window.
  const HWND owner = owner_;
  ReleaseOwner();
  if (window_) ShowWindow(window_.get(), SW_HIDE);
  if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  // A handler run by a sent message (a BM_CLICK from another thread) hides
  // the form inside GetMessage, which goes on waiting for a posted
  // message: give it one, so that the modal loop sees the form hidden.
  PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void Win32Form::Unloaded() {
  Hidden();
  DestroyWindowNow();
}

void Win32Form::RunModal() {
  Win32Form* below = toolkit_.shown.empty() ? nullptr : toolkit_.shown.back();
  owner_ = below != nullptr ? below->Window() : GetActiveWindow();
  if (owner_ == window_.get()) owner_ = nullptr;
  SetWindowLongPtrW(window_.get(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner_));
  Centre(owner_);
  if (owner_ != nullptr && IsWindowEnabled(owner_)) {
    EnableWindow(owner_, FALSE);
    ownerDisabled_ = true;
  }
  if (below != nullptr) below->SetInputEnabled(false);
  toolkit_.shown.push_back(this);
  struct Restore {
    Win32Form& form;
    Win32Form* below;
    ~Restore() {
      auto& shown = form.toolkit_.shown;
      shown.erase(std::remove(shown.begin(), shown.end(), &form), shown.end());
      if (below != nullptr) below->SetInputEnabled(true);
      if (form.Visible()) form.Hide();
      form.ReleaseOwner();
    }
  } restore{*this, below};

  ShowWindow(window_.get(), SW_SHOW);
  SetForegroundWindow(window_.get());
  FocusChanged(Focus());
  UpdateWindow(window_.get());
  while (Visible()) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) throw LastError(u"メッセージを受け取れません。");
    if (got == 0) {
      // The thread is ending: leave the loop and let the caller see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      Hide();
      break;
    }
    toolkit_.Dispatch(msg);
    toolkit_.Rethrow();
  }
}

INT_PTR CALLBACK Win32Form::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    return FALSE;
  }
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(window, DWLP_USER));
  if (form == nullptr) return FALSE;
  // A handler's exception must not unwind through the window manager's
  // frames: keep it for the loop that dispatched this message.
  try {
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED) {
          const int index = LOWORD(wparam) - kFirstId;
          if (index >= 0 && static_cast<size_t>(index) < form->Controls().size()) {
            form->SyncFocus();
            form->Click(form->Controls()[static_cast<size_t>(index)]->Name());
          }
          return TRUE;
        }
        break;
      case WM_CLOSE:
        form->PressCloseBox();
        return TRUE;
      default: break;
    }
  } catch (...) {
    form->toolkit_.pending = std::current_exception();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

Win32Form* Win32Forms::Impl::FormOf(HWND window) const {
  for (Win32Form* form : loaded) {
    if (form->Window() == window) return form;
  }
  return nullptr;
}

void Win32Forms::Impl::Dispatch(MSG& msg) {
  Win32Form* form = msg.hwnd != nullptr ? FormOf(GetAncestor(msg.hwnd, GA_ROOT)) : nullptr;
  if (form != nullptr) {
    // Enter and Esc follow the form's marks, never the dialog manager's
    // IDOK and IDCANCEL (except inside an open drop-down list).
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
        !form->ComboDropped()) {
      form->Key(msg.wParam);
      return;
    }
    if (IsDialogMessageW(form->Window(), &msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void Win32Forms::Impl::Prepare() {
  if (prepared) return;
  prepared = true;
  const unique_window_dc screen = GetWindowDc(nullptr);
  dpi = GetDeviceCaps(screen.get().dc, LOGPIXELSY);
  if (dpi <= 0) dpi = 96;
  font.reset(CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     L"MS UI Gothic"));
  if (font) {
    HGDIOBJ previous = SelectObject(screen.get().dc, font.get());
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(screen.get().dc, &metrics)) fontHeight = metrics.tmHeight;
    SelectObject(screen.get().dc, previous);
  }

  icon = LoadAddinIcon();
}

unique_hicon LoadAddinIcon() {
  // The icon file holds one image; its directory entry says where.
  const std::span<const unsigned char> file = forms::AddinIconFile();
  if (file.size() < 22) return {};
  const auto dword = [&](size_t at) {
    return static_cast<DWORD>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                              static_cast<DWORD>(file[at + 3]) << 24);
  };
  const DWORD size = dword(14), offset = dword(18);
  if (offset >= file.size() || size > file.size() - offset) return {};
  return unique_hicon(CreateIconFromResourceEx(const_cast<PBYTE>(file.data() + offset), size, TRUE,
                                               0x00030000, 32, 32, LR_DEFAULTCOLOR));
}

Win32Forms::Win32Forms(void* module) : impl_(std::make_unique<Impl>()) {
  impl_->module = module != nullptr ? static_cast<HINSTANCE>(module) : GetModuleHandleW(nullptr);
}

Win32Forms::~Win32Forms() = default;

std::unique_ptr<Form> Win32Forms::Load(std::u16string_view name) {
  impl_->Prepare();
  return std::make_unique<Win32Form>(forms::FormLayoutNamed(name), *impl_);
}

void Win32Forms::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    impl_->Dispatch(msg);
    impl_->Rethrow();
  }
}

namespace {
std::unique_ptr<Win32Forms>& Installed() {
  static std::unique_ptr<Win32Forms> toolkit;
  return toolkit;
}
}  // namespace

void InstallForms(void* module) {
  if (!Installed()) Installed() = std::make_unique<Win32Forms>(module);
  Install<FormsToolkit>(Installed().get());
}

void UninstallForms() {
  if (internal::installed<FormsToolkit> == Installed().get()) Install<FormsToolkit>(nullptr);
  Installed().reset();
}

void* WindowOf(Form& form) {
  auto* win32 = dynamic_cast<Win32Form*>(&form);
  return win32 != nullptr ? win32->Window() : nullptr;
}

}  // namespace fennrow::platform::win32
