#pragma once
// Owners of the Win32 and OLE handles the COM layer uses: one template over
// the close function, moves only. A null handle is the empty state.

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace fennrow::addin::com {

template <class Handle, auto Close>
class unique_handle {
 public:
  unique_handle() noexcept = default;
  // Takes ownership of `handle`.
  explicit unique_handle(Handle handle) noexcept : handle_(handle) {}
  ~unique_handle() { reset(); }

  unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Handle{}; }

  // Closes the handle held and gives the slot for a function that writes a
  // new one.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }
  // Closes the handle held and takes ownership of `handle`.
  void reset(Handle handle = Handle{}) noexcept {
    Handle old = std::exchange(handle_, handle);
    if (old != Handle{}) Close(old);
  }
  // Gives up ownership without closing.
  [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Handle{}); }

 private:
  Handle handle_{};
};

using unique_hkey = unique_handle<HKEY, &RegCloseKey>;
using unique_hmodule = unique_handle<HMODULE, &FreeLibrary>;
using unique_safearray = unique_handle<SAFEARRAY*, &SafeArrayDestroy>;

}  // namespace fennrow::addin::com
