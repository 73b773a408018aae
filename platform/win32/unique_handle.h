#pragma once
// Owners of Win32 handles: one template over the function that frees the
// handle and the value that means "no handle" (null for most kinds,
// INVALID_HANDLE_VALUE for a file from CreateFile). Moves only; the invalid
// value is the empty state. Every layer of the Windows build frees what it
// holds through one of these, so that no handle is freed by hand, and each
// kind is freed only by its own function: a device context from GetDC and
// one from CreateCompatibleDC are different owners.

#include <windows.h>

#include "platform/unique_object.h"

namespace fennrow::platform::win32 {

// The invalid-value settings.
template <class Handle>
using null_is_invalid = ZeroIsEmpty<Handle>;
struct invalid_handle_value_is_invalid {
  static HANDLE value() noexcept { return INVALID_HANDLE_VALUE; }
};

// The owner every layer uses for a library's objects, under the name the
// Windows layers give their owners: get, put, reset, release.
template <class Handle, auto Close, class Invalid = null_is_invalid<Handle>>
using unique_handle = UniqueObject<Handle, Close, Invalid>;

// Kernel objects: a process, a thread, an event (null when absent), and a
// file from CreateFile (INVALID_HANDLE_VALUE when absent).
using unique_kernel_handle = unique_handle<HANDLE, &CloseHandle>;
using unique_file_handle = unique_handle<HANDLE, &CloseHandle, invalid_handle_value_is_invalid>;

using unique_hkey = unique_handle<HKEY, &RegCloseKey>;
using unique_hmodule = unique_handle<HMODULE, &FreeLibrary>;
// Memory that a function allocated with LocalAlloc for its caller
// (FormatMessage's FORMAT_MESSAGE_ALLOCATE_BUFFER).
using unique_hlocal_string = unique_handle<wchar_t*, &LocalFree>;

using unique_hwnd = unique_handle<HWND, &DestroyWindow>;
using unique_hfont = unique_handle<HFONT, &DeleteObject>;
using unique_hbitmap = unique_handle<HBITMAP, &DeleteObject>;
using unique_hicon = unique_handle<HICON, &DestroyIcon>;

// A device context from GetDC, with the window it belongs to: ReleaseDC
// needs both, and DeleteDC must never see it.
struct window_dc {
  HWND window = nullptr;
  HDC dc = nullptr;
  friend bool operator==(const window_dc&, const window_dc&) = default;
};
inline void ReleaseWindowDc(window_dc held) noexcept { ReleaseDC(held.window, held.dc); }
using unique_window_dc = unique_handle<window_dc, &ReleaseWindowDc>;

// GetDC(window), null for the whole screen; empty when GetDC fails.
inline unique_window_dc GetWindowDc(HWND window) noexcept {
  HDC dc = GetDC(window);
  return dc != nullptr ? unique_window_dc(window_dc{window, dc}) : unique_window_dc();
}

// A device context made by CreateCompatibleDC or CreateDC, freed by DeleteDC.
using unique_memory_dc = unique_handle<HDC, &DeleteDC>;

}  // namespace fennrow::platform::win32
