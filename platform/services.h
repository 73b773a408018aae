#pragma once
// The registry through which the portable core reaches the platform.
//
// The core never names an implementation: it asks for a service by its
// interface, Use<CodePage932>(), and gets whatever the front end installed.
// A front end (the DLL, the command-line tool, a test program) installs the
// implementations of its target once at its start, by InstallSystemServices()
// from the platform library it links (fennrow::platform_posix or
// fennrow::platform_win32), and may replace any single service later with
// Install<Interface>(), which tests do to capture message boxes.
//
// Ownership: the registry holds plain pointers and owns nothing; an installed
// object must outlive its installation. Not thread-safe: installation happens
// before the core runs, and all calls come from one thread.

#include "util/error.h"

namespace fennrow::platform {

namespace internal {
template <class Interface>
inline Interface* installed = nullptr;
}  // namespace internal

// The installed implementation of Interface. Throws fennrow::RuntimeError
// (invalid call) when the front end installed none, so that a library
// function returns its neutral result instead of dereferencing nothing.
template <class Interface>
Interface& Use() {
  if (internal::installed<Interface> == nullptr) {
    throw RuntimeError(errors::kInvalidCall,
                       u"プラットフォームのサービスが組み込まれていません。");
  }
  return *internal::installed<Interface>;
}

// Installs implementation (or nullptr, to remove it) and returns the
// previous one.
template <class Interface>
Interface* Install(Interface* implementation) {
  Interface* previous = internal::installed<Interface>;
  internal::installed<Interface> = implementation;
  return previous;
}

// Installs an implementation for as long as it lives, then puts back the
// one it replaced. For tests.
template <class Interface>
class ScopedInstall {
 public:
  explicit ScopedInstall(Interface* implementation) : previous_(Install(implementation)) {}
  ~ScopedInstall() { Install(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  Interface* previous_;
};

// Installs every service of the target the program is built for. Defined by
// the platform library the program links; calling it again is harmless.
void InstallSystemServices();

}  // namespace fennrow::platform
