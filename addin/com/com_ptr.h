#pragma once
// The one owner of COM interface pointers. Every AddRef and Release of the
// add-in outside an object's own IUnknown happens here.

#include <windows.h>
#include <unknwn.h>

#include <concepts>
#include <cstddef>
#include <utility>

namespace fennrow::addin::com {

template <class T>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly, as for pointers
  // Shares `pointer`: AddRef now, Release when let go.
  explicit com_ptr(T* pointer) noexcept : p_(pointer) {
    if (p_) p_->AddRef();
  }
  // Adopts a reference the caller already holds: no AddRef, Release when let go.
  static com_ptr Attach(T* pointer) noexcept {
    com_ptr result;
    result.p_ = pointer;
    return result;
  }
  ~com_ptr() { reset(); }

  // From a pointer to a derived interface or implementation class.
  template <class U>
    requires std::convertible_to<U*, T*>
  com_ptr(com_ptr<U> other) noexcept : p_(other.detach()) {}  // NOLINT: as pointers convert

  com_ptr(const com_ptr& other) noexcept : com_ptr(other.p_) {}
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(const com_ptr& other) noexcept {
    com_ptr(other).swap(*this);
    return *this;
  }
  com_ptr& operator=(com_ptr&& other) noexcept {
    com_ptr(std::move(other)).swap(*this);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the pointer held and gives the slot for an out parameter.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  // Releases the pointer held; the holder is empty afterwards.
  void reset() noexcept {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // Gives up the reference without releasing it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  // Hands an AddRef'ed copy to an out parameter of a COM method.
  void copy_to(T** out) const noexcept {
    if (p_) p_->AddRef();
    *out = p_;
  }
  void swap(com_ptr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for `iid`: the interface as U, or null when the object
  // does not have it. One reference taken on success.
  template <class U>
  com_ptr<U> try_query(REFIID iid) const noexcept {
    void* out = nullptr;
    // A failed QueryInterface owes nothing, whatever it left in `out`.
    if (!p_ || FAILED(p_->QueryInterface(iid, &out))) return {};
    return com_ptr<U>::Attach(static_cast<U*>(out));
  }

  friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace fennrow::addin::com
