#pragma once
// The owner of one object that a C library or the system hands out and
// frees with a function of its own (libetpan's sessions, sets and response
// lists, GnuTLS's certificates and trust lists, getaddrinfo's results;
// Win32's handles, as platform/win32/unique_handle.h names them): freed
// however its owner is left, moves only. The value that names nothing
// (null, unless a kind says otherwise) is the empty state, and the free
// function is never called with it.
//
//   UniqueObject<clist*, &mailimap_fetch_list_free> result;
//   mailimap_uid_fetch(imap, set, type, result.put());
//
// A free function that takes more than the object goes through a small
// function of one argument.

#include <utility>

namespace fennrow::platform {

// The empty value of most libraries: null, or zero.
template <class Handle>
struct ZeroIsEmpty {
  static constexpr Handle value() noexcept { return Handle{}; }
};

// `Handle`: the library's pointer type (or a typedef of one, such as
// gnutls_x509_crt_t), or any handle type. `Free`: the function that frees
// one. `Empty::value()`: the value that names nothing.
template <class Handle, auto Free, class Empty = ZeroIsEmpty<Handle>>
class UniqueObject {
 public:
  UniqueObject() noexcept = default;
  // Takes ownership of `object` (may be empty: holds nothing).
  explicit UniqueObject(Handle object) noexcept : object_(object) {}
  ~UniqueObject() { reset(); }

  UniqueObject(UniqueObject&& other) noexcept : object_(other.release()) {}
  UniqueObject& operator=(UniqueObject&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueObject(const UniqueObject&) = delete;
  UniqueObject& operator=(const UniqueObject&) = delete;

  Handle get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return !(object_ == Empty::value()); }

  // Frees the object held and gives the slot to a function that writes a
  // new one there: the object is owned from the moment the call returns.
  Handle* put() noexcept {
    reset();
    return &object_;
  }
  // Frees the object held and takes ownership of `object`.
  void reset(Handle object = Empty::value()) noexcept {
    Handle old = std::exchange(object_, object);
    if (!(old == Empty::value())) Free(old);
  }
  // Gives up ownership without freeing, for a call that takes the object
  // over.
  [[nodiscard]] Handle release() noexcept { return std::exchange(object_, Empty::value()); }

 private:
  Handle object_ = Empty::value();
};

}  // namespace fennrow::platform
