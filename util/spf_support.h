#pragma once
// Pieces shared by the library functions. Their failure regime: every failure inside a
// function is caught and the function returns its neutral result, the
// value-initialised result (the empty text, 0, false, Empty).

#include <cstdint>
#include <string>

#include "util/error.h"

namespace fennrow::modspf {

template <class Result, class Body>
Result Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return Result();
  }
}

// The failure being handled, as a run-time error: itself when it is one,
// "out of memory" (7) for a failed allocation, and an invalid call (5) for
// anything else. Call only inside a catch block.
RuntimeError CurrentFailure();

// A whole number in decimal digits, with a minus sign when negative.
std::u16string DecimalText(int32_t number);

}  // namespace fennrow::modspf
