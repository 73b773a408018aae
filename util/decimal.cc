#include "util/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "util/error.h"

namespace fennrow {
namespace {

// The mantissa as three words, lowest first, for the long arithmetic.
struct Words {
  uint32_t w[3] = {0, 0, 0};
};

Words WordsOf(const Decimal& d) { return {{d.lo, d.mid, d.hi}}; }

bool IsZero(const Words& m) { return m.w[0] == 0 && m.w[1] == 0 && m.w[2] == 0; }

// m = m * mul + add; false when the result does not fit in 96 bits (m is
// then unspecified).
bool MulAdd(Words& m, uint32_t mul, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& word : m.w) {
    uint64_t t = static_cast<uint64_t>(word) * mul + carry;
    word = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  return carry == 0;
}

// m = m / div; returns the remainder.
uint32_t DivMod(Words& m, uint32_t div) {
  uint64_t rem = 0;
  for (int i = 2; i >= 0; --i) {
    uint64_t t = (rem << 32) | m.w[i];
    m.w[i] = static_cast<uint32_t>(t / div);
    rem = t % div;
  }
  return static_cast<uint32_t>(rem);
}

// The decimal digits of the mantissa, most significant first; "0" for 0.
std::string MantissaDigits(Words m) {
  if (IsZero(m)) return "0";
  std::string out;
  while (!IsZero(m)) out.insert(out.begin(), static_cast<char>('0' + DivMod(m, 10)));
  return out;
}

Decimal Make(const Words& m, uint8_t scale, bool negative) {
  Decimal d;
  d.lo = m.w[0];
  d.mid = m.w[1];
  d.hi = m.w[2];
  d.scale = scale;
  d.negative = negative && !IsZero(m);
  return d;
}

}  // namespace

std::u16string DecimalToText(const Decimal& d) {
  std::string digits = MantissaDigits(WordsOf(d));
  size_t scale = d.scale;
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = (d.negative && !d.IsZero()) ? "-" : "";
  text += whole;
  if (!fraction.empty()) text += "." + fraction;
  return std::u16string(text.begin(), text.end());
}

double DecimalToDouble(const Decimal& d) {
  // Through the digits, so that the Double is the nearest one.
  std::string text = MantissaDigits(WordsOf(d)) + "e-" + std::to_string(d.scale);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return d.negative ? -value : value;
}

Decimal DecimalFromDigits(bool negative, std::string_view digits, int32_t exponent) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == '0' && exponent < 0) {
    // Trailing zeros of the fraction are kept, as far as the scale allows.
    if (exponent >= -static_cast<int32_t>(kDecimalMaxScale)) break;
    digits.remove_suffix(1);
    ++exponent;
  }
  if (digits.empty()) return Decimal{};

  // The whole part beyond 29 digits cannot fit whatever happens below.
  if (exponent > 0 && digits.size() + static_cast<size_t>(exponent) > 29) throw errors::Overflow();

  int64_t scale = exponent < 0 ? -static_cast<int64_t>(exponent) : 0;
  // Digits to drop at the end: those beyond the largest scale first, then
  // more while the mantissa does not fit in 96 bits.
  int64_t drop = scale > kDecimalMaxScale ? scale - kDecimalMaxScale : 0;
  const int64_t count = static_cast<int64_t>(digits.size());
  for (;; ++drop) {
    if (scale - drop < 0) throw errors::Overflow();
    Words m;
    bool fits = true;
    int64_t keep = count - drop;
    for (int64_t i = 0; i < keep && fits; ++i) {
      fits = MulAdd(m, 10, static_cast<uint32_t>(digits[static_cast<size_t>(i)] - '0'));
    }
    if (fits && exponent > 0) {
      for (int32_t i = 0; i < exponent && fits; ++i) fits = MulAdd(m, 10, 0);
    }
    if (!fits) continue;
    if (drop > 0 && keep >= 0) {
      // Round half to even on the dropped digits.
      char first = keep < count ? digits[static_cast<size_t>(keep)] : '0';
      bool rest = false;
      for (int64_t i = keep + 1; i < count; ++i) rest = rest || digits[static_cast<size_t>(i)] != '0';
      bool odd = (m.w[0] & 1u) != 0;
      if (first > '5' || (first == '5' && (rest || odd))) {
        if (!MulAdd(m, 1, 1)) continue;
      }
    }
    // keep < 0: every digit lies below half a unit of the last place kept.
    return Make(m, static_cast<uint8_t>(scale - drop), negative);
  }
}

Decimal DecimalFromDouble(double value) {
  if (!(value - value == 0)) throw errors::Overflow();  // infinite or NaN
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int32_t exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return DecimalFromDigits(negative, digits, exponent - static_cast<int32_t>(digits.size()) + 1);
}

Decimal DecimalFromInt64(int64_t value, uint8_t scale) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  Words m;
  m.w[0] = static_cast<uint32_t>(magnitude);
  m.w[1] = static_cast<uint32_t>(magnitude >> 32);
  return Make(m, scale, value < 0);
}

Decimal DecimalRound(const Decimal& d, uint8_t scale) {
  if (scale >= d.scale) return d;
  Words m = WordsOf(d);
  uint32_t last = 0;
  bool rest = false;
  for (int i = d.scale; i > scale; --i) {
    rest = rest || last != 0;
    last = DivMod(m, 10);
  }
  bool odd = (m.w[0] & 1u) != 0;
  if (last > 5 || (last == 5 && (rest || odd))) MulAdd(m, 1, 1);  // cannot overflow after a division
  return Make(m, scale, d.negative);
}

int64_t DecimalToInt64(const Decimal& d) {
  Decimal r = DecimalRound(d, 0);
  if (r.hi != 0) throw errors::Overflow();
  uint64_t magnitude = (static_cast<uint64_t>(r.mid) << 32) | r.lo;
  if (r.negative) {
    if (magnitude > (uint64_t{1} << 63)) throw errors::Overflow();
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude >= (uint64_t{1} << 63)) throw errors::Overflow();
  return static_cast<int64_t>(magnitude);
}

int CompareDecimal(const Decimal& a, const Decimal& b) {
  bool a_neg = a.negative && !a.IsZero();
  bool b_neg = b.negative && !b.IsZero();
  if (a_neg != b_neg) return a_neg ? -1 : 1;
  // Compare the magnitudes digit by digit, aligned at the decimal point.
  std::string da = MantissaDigits(WordsOf(a));
  std::string db = MantissaDigits(WordsOf(b));
  int64_t ia = static_cast<int64_t>(da.size()) - a.scale;  // whole digits
  int64_t ib = static_cast<int64_t>(db.size()) - b.scale;
  if (a.IsZero()) ia = INT64_MIN;
  if (b.IsZero()) ib = INT64_MIN;
  int magnitude = 0;
  if (ia != ib) {
    magnitude = ia < ib ? -1 : 1;
  } else if (!a.IsZero()) {
    size_t n = std::max(da.size(), db.size());
    da.resize(n, '0');
    db.resize(n, '0');
    magnitude = da < db ? -1 : (da > db ? 1 : 0);
  }
  return a_neg ? -magnitude : magnitude;
}

}  // namespace fennrow
