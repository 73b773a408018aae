#pragma once
// Drives real windows from another thread, as an automation tool does:
// finds a shown top-level window by its caption and its controls by their
// texts, reads them, and clicks with BM_CLICK. Windows builds only.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace fennrow::testing {

inline std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Polls `done` every few milliseconds for up to five seconds.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Calls `visit` for each top-level window (parent nullptr) or each child
// of `parent`, until it returns false.
inline void ForEachWindow(HWND parent, const std::function<bool(HWND)>& visit) {
  struct Call {
    static BOOL CALLBACK Next(HWND window, LPARAM data) {
      return (*reinterpret_cast<const std::function<bool(HWND)>*>(data))(window) ? TRUE : FALSE;
    }
  };
  const LPARAM data = reinterpret_cast<LPARAM>(&visit);
  if (parent == nullptr) {
    EnumWindows(&Call::Next, data);
  } else {
    EnumChildWindows(parent, &Call::Next, data);
  }
}

// The shown top-level window with that caption, or nullptr.
inline HWND ShownWindow(const std::wstring& caption) {
  HWND found = nullptr;
  ForEachWindow(nullptr, [&](HWND window) {
    if (IsWindowVisible(window) && TextOf(window) == caption) found = window;
    return found == nullptr;
  });
  return found;
}

// Waits for the shown window with that caption.
inline HWND WaitForWindow(const std::wstring& caption) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = ShownWindow(caption)) != nullptr; });
  return found;
}

// The child of `parent` with that text, or nullptr.
inline HWND ChildByText(HWND parent, const std::wstring& text) {
  HWND found = nullptr;
  ForEachWindow(parent, [&](HWND window) {
    if (TextOf(window) == text) found = window;
    return found == nullptr;
  });
  return found;
}

// The control with the keyboard focus on the thread that owns `window`.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// A key as the keyboard gives it: posted to the control with the focus.
inline void PostKey(HWND window, WPARAM key) {
  HWND target = FocusOf(window);
  PostMessageW(target != nullptr ? target : window, WM_KEYDOWN, key, 1);
  PostMessageW(target != nullptr ? target : window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

// A child's rectangle in the client coordinates of `form`.
inline RECT RectIn(HWND child, HWND form) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace fennrow::testing
