#pragma once
// The user at the desktop, for tests of the DLL: works the windows
// (tests/support/window_driver.h) on a thread of its own while the
// add-in's dialog or message box holds the user-interface thread, and
// reads and dismisses every message box captioned "Fennrow".

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennrow::testing {

// Runs `actions` on a thread of its own and waits for it when destroyed.
class User {
 public:
  explicit User(std::function<void()> actions) : thread_(std::move(actions)) {}
  ~User() { thread_.join(); }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

 private:
  std::thread thread_;
};

// The user's part of a scan: waits for the main dialog and presses its OK
// (or closes the dialog when it has none). Call it on a User's thread.
// Returns whether OK was pressed.
bool PressOkInTheMainDialog();

// While it lives, reads every message box "Fennrow" that appears and
// presses its OK button.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher();
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  // The texts of the boxes seen so far, in order.
  std::vector<std::wstring> Texts();

 private:
  void Watch();

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::wstring> texts_;
  std::thread thread_;
};

}  // namespace fennrow::testing
