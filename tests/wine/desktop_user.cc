#include "tests/wine/desktop_user.h"

namespace fennrow::testing {

HWND WaitForWindow(const wchar_t* className, const wchar_t* caption, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    HWND window = FindWindowW(className, caption);
    if (window != nullptr && IsWindowVisible(window)) return window;
    Sleep(10);
  }
  return nullptr;
}

bool PressButton(HWND window, const wchar_t* caption) {
  HWND button = FindWindowExW(window, nullptr, L"Button", caption);
  if (button == nullptr) return false;
  PostMessageW(button, BM_CLICK, 0, 0);
  return true;
}

MessageBoxWatcher::MessageBoxWatcher() : thread_([this] { Watch(); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
  stop_ = true;
  thread_.join();
}

std::vector<std::wstring> MessageBoxWatcher::Texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

void MessageBoxWatcher::Watch() {
  while (!stop_) {
    HWND box = FindWindowW(L"#32770", L"Fennrow");
    if (box == nullptr || !IsWindowVisible(box)) {
      Sleep(5);
      continue;
    }
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The same box is not read twice.
    while (IsWindow(box)) Sleep(5);
  }
}

}  // namespace fennrow::testing
