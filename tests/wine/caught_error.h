#pragma once
// The run-time error a call raises, for tests; a call that raises nothing
// is a test failure.

#include <gtest/gtest.h>

#include <functional>

#include "util/error.h"

namespace fennrow::testing {

inline RuntimeError CaughtError(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& error) {
    return error;
  }
  ADD_FAILURE() << "no error raised";
  return RuntimeError(0, u"");
}

}  // namespace fennrow::testing
