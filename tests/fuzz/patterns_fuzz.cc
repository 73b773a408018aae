// The two pattern languages: the date format language writes any date
// with any pattern or refuses it with a run-time error, and dfLike matches
// every text against the pattern that spells it out literally.

#include <cstring>

#include "tests/fuzz/fuzz.h"
#include "util/convert.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/modSPF.h"

using fennrow::Variant;

namespace {

// Input: eight bytes of a serial date, then the pattern.
void CheckDateFormat(const uint8_t* data, size_t size) {
  double serial = 0;
  if (size >= sizeof serial) {
    std::memcpy(&serial, data, sizeof serial);
    data += sizeof serial;
    size -= sizeof serial;
  }
  const std::u16string pattern =
      fennrow::fuzz::Text16(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const std::u16string text = fennrow::FormatDate(serial, pattern);
    FENNROW_FUZZ_CHECK(text.size() <= 64 * (pattern.size() + 1));
  } catch (const fennrow::RuntimeError&) {
  }
}

// Input: value \x01 pattern.
void CheckLike(const uint8_t* data, size_t size) {
  const auto fields = fennrow::fuzz::Fields(data, size, '\x01', 2);
  const std::u16string value = fennrow::fuzz::Text16(fields[0]);
  const std::u16string pattern = fennrow::fuzz::Text16(fields[1]);
  modSPF::dfLike(Variant(value), Variant(pattern));

  // The value spelled out with every special character in brackets.
  std::u16string literal;
  for (const char16_t c : value) {
    if (c == u'?' || c == u'*' || c == u'#' || c == u'[') {
      literal += u'[';
      literal += c;
      literal += u']';
    } else {
      literal += c;
    }
  }
  FENNROW_FUZZ_CHECK(modSPF::dfLike(Variant(value), Variant(literal)));
  FENNROW_FUZZ_CHECK(modSPF::dfLike(Variant(value), Variant(u"*")));
  // Every character matched by ?, digits by #.
  const std::u16string trimmed = fennrow::Trim(value);
  std::u16string wildTrimmed;
  for (const char16_t c : trimmed) wildTrimmed += c >= u'0' && c <= u'9' ? u'#' : u'?';
  FENNROW_FUZZ_CHECK(modSPF::dfLike(Variant(value), Variant(wildTrimmed)));
}

}  // namespace

// Input: a selector byte (even: the date format language, odd: dfLike),
// then the input of that language.
FENNROW_FUZZ_TARGET(patterns) {
  if (size == 0) return;
  if (data[0] % 2 == 0) {
    CheckDateFormat(data + 1, size - 1);
  } else {
    CheckLike(data + 1, size - 1);
  }
}
