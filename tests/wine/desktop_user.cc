/*
 * Plays the person at the screen: one thread polls for message boxes, records their text under a
 * mutex and posts OK, while a separate helper answers the main dialog.
 */
#include "tests/wine/desktop_user.h"

#include "tests/support/window_driver.h"

namespace fennrow::testing {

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
    HWND box = ShownWindow(L"Fennrow");
    if (box == nullptr) {
      Sleep(5);
      continue;
    }
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    }
    // Posted only after the text is stored, so code that resumes when the box closes already finds
    // it in Texts().
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The same box is not read twice.
    while (IsWindow(box)) Sleep(5);
  }
}

bool PressOkInTheMainDialog() {
  HWND dialog = WaitForWindow(L"Outlook重複メール削除アドイン");
  if (dialog == nullptr) return false;
  if (HWND ok = ChildByText(dialog, L"OK")) {
    PostMessageW(ok, BM_CLICK, 0, 0);
    return true;
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  return false;
}

}  // namespace fennrow::testing
