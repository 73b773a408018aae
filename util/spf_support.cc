/*
 * Turns the exception being handled into a run-time error, and whole numbers into UTF-16 text.
 */
#include "util/spf_support.h"

#include <exception>
#include <new>

namespace fennrow::modspf {

RuntimeError CurrentFailure() {
  try {
    // With no exception being handled, this rethrow ends in std::terminate.
    throw;
  } catch (const RuntimeError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return {7, u"メモリが不足しています。"};
  } catch (...) {
    return errors::InvalidCall();
  }
}

std::u16string DecimalText(int32_t number) {
  const std::string digits = std::to_string(number);
  return {digits.begin(), digits.end()};
}

}  // namespace fennrow::modspf
