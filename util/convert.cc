#include "util/convert.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/ascii.h"
#include "util/date_time.h"
#include "util/error.h"

namespace fennrow {
namespace {

// A numeric text taken apart: the value is (-1)^negative * digits *
// 10^exponent, or, for the &H and &O forms, the 32-bit value radix_value.
struct NumberText {
  bool negative = false;
  std::string digits;  // the digits without leading zeros; empty for 0
  int32_t exponent = 0;
  bool radix = false;
  int32_t radix_value = 0;
};

// White space and the ideographic space, which the conversions skip.
bool IsBlank(char16_t c) { return ascii::IsSpace(c) || c == u'\u3000'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
using ascii::ToUpper;

// The &H / &O forms: up to 32 bits, the top bit giving a negative Long
// (&HFFFFFFFF is -1, &HFFFF is 65535).
std::optional<NumberText> ParseRadix(std::u16string_view s) {
  const uint32_t base = ToUpper(s[1]) == u'H' ? 16 : 8;
  s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : s) {
    uint32_t digit;
    if (IsDigit(c)) {
      digit = static_cast<uint32_t>(c - u'0');
    } else if (base == 16 && ToUpper(c) >= u'A' && ToUpper(c) <= u'F') {
      digit = static_cast<uint32_t>(ToUpper(c) - u'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  NumberText n;
  n.radix = true;
  n.radix_value = static_cast<int32_t>(static_cast<uint32_t>(value));
  return n;
}

// The grammar of a numeric text (see IsNumericText). Leaves the Double
// range check to the caller.
std::optional<NumberText> ParseNumberText(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  if (s.size() >= 2 && s[0] == u'&' && (ToUpper(s[1]) == u'H' || ToUpper(s[1]) == u'O')) {
    return ParseRadix(s);
  }
  NumberText n;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    n.negative = s[i] == u'-';
    ++i;
  }
  std::string all;  // every mantissa digit, leading zeros included
  size_t whole = 0;
  bool digit_before = false;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      all += static_cast<char>(s[i]);
      digit_before = true;
      ++whole;
      ++i;
    } else if (s[i] == u',' && digit_before) {
      // Grouping only between digits: one or more commas, then a digit.
      size_t j = i;
      while (j < s.size() && s[j] == u',') ++j;
      if (j >= s.size() || !IsDigit(s[j])) return std::nullopt;
      i = j;
    } else {
      break;
    }
  }
  size_t fraction = 0;
  if (i < s.size() && s[i] == u'.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      all += static_cast<char>(s[i]);
      ++fraction;
      ++i;
    }
    if (fraction == 0) return std::nullopt;
  }
  if (all.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (ToUpper(s[i]) == u'E' || ToUpper(s[i]) == u'D')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      exp_negative = s[i] == u'-';
      ++i;
    }
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) {
      // Saturate: any exponent this large is out of every range anyway.
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - u'0');
      ++i;
    }
    if (i == start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  // Trailing zeros stay: a Decimal keeps the scale the text gives it.
  size_t lead = all.find_first_not_of('0');
  if (lead != std::string::npos) {
    n.digits = all.substr(lead);
    n.exponent = static_cast<int32_t>(exponent - static_cast<int64_t>(fraction));
  }
  return n;
}

// The nearest Double of a parsed number, or nothing beyond the Double
// range.
std::optional<double> ToDoubleValue(const NumberText& n) {
  if (n.radix) return static_cast<double>(n.radix_value);
  if (n.digits.empty()) return n.negative ? -0.0 : 0.0;
  // Magnitude order of the leading digit: far out of range either way.
  int64_t order = static_cast<int64_t>(n.exponent) + static_cast<int64_t>(n.digits.size());
  if (order > 400) return std::nullopt;
  if (order < -400) return n.negative ? -0.0 : 0.0;
  std::string text = n.digits + "e" + std::to_string(n.exponent);
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the largest Double; a tiny value is simply zero.
    if (order > 0) return std::nullopt;
    value = 0;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return n.negative ? -value : value;
}

Decimal ToDecimalValue(const NumberText& n) {
  if (n.radix) return DecimalFromInt64(n.radix_value);
  return DecimalFromDigits(n.negative, n.digits, n.exponent);
}

// A numeric text's parse, or the type mismatch.
NumberText RequireNumber(const std::u16string& s) {
  auto n = ParseNumberText(s);
  if (!n || !ToDoubleValue(*n)) throw errors::TypeMismatch();
  return *n;
}

double RequireDoubleOfText(const std::u16string& s) { return *ToDoubleValue(RequireNumber(s)); }

int32_t WholeToLong(double rounded) {
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) throw errors::Overflow();
  return static_cast<int32_t>(rounded);
}

// The Double (Currency, Decimal: the exact value) of any number kind, or
// of a numeric text; Empty and Boolean as numbers; mismatch otherwise.
double NumberOf(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Empty: return 0;
    case VariantKind::Boolean: return v.AsBoolean() ? -1 : 0;
    case VariantKind::Integer: return v.AsInteger();
    case VariantKind::Long: return v.AsLong();
    case VariantKind::Single: return v.AsSingle();
    case VariantKind::Double: return v.AsDouble();
    case VariantKind::Currency: return static_cast<double>(v.AsCurrency()) / 10000.0;
    case VariantKind::Decimal: return DecimalToDouble(v.AsDecimal());
    case VariantKind::Date: return v.AsDate();
    case VariantKind::String: return RequireDoubleOfText(v.AsString());
    case VariantKind::Object: return NumberOf(DefaultValueOf(v));
    case VariantKind::Null:
    case VariantKind::Error: break;
  }
  throw errors::TypeMismatch();
}

// The significant digits of a finite, non-zero |value| rounded to
// `precision` places, an exact half away from zero as Windows rounds it
// (645213507528018.5 gives 645213507528019), without trailing zeros; and
// the decimal exponent of the first digit.
void RoundedDigits(double value, int precision, std::string& digits, int& exponent) {
  // The exact expansion: a Double has at most 767 significant digits.
  static constexpr int kExact = 780;
  char buf[kExact + 16];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, kExact);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string exact;
  for (char c : sci.substr(0, e)) {
    if (c != '.') exact += c;
  }
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  digits = exact.substr(0, static_cast<size_t>(precision));
  if (exact[static_cast<size_t>(precision)] >= '5') {
    int i = precision - 1;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');  // 9.99..95 becomes 10.0..0
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// The text of a floating number with `precision` significant digits: plain
// digits while they fit in that many places, else d.dddE+xx.
std::u16string FloatText(double value, int precision) {
  if (!std::isfinite(value)) throw errors::Overflow();
  if (value == 0) return u"0";
  const bool negative = value < 0;
  std::string digits;
  int exponent = 0;
  RoundedDigits(value, precision, digits, exponent);

  const int n = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (exponent >= 0 && exponent < precision) {
    if (n <= exponent + 1) {
      out += digits + std::string(static_cast<size_t>(exponent + 1 - n), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<size_t>(exponent + 1));
    }
  } else if (exponent < 0 && -exponent - 1 + n <= precision) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    std::string mag = std::to_string(exponent < 0 ? -exponent : exponent);
    if (mag.size() < 2) mag.insert(0, "0");
    out += (exponent < 0 ? "E-" : "E+") + mag;
  }
  return std::u16string(out.begin(), out.end());
}

std::u16string CurrencyText(int64_t cy) {
  uint64_t magnitude = cy < 0 ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy);
  std::string out = (cy < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return std::u16string(out.begin(), out.end());
}

int64_t CurrencyFromDouble(double value) {
  double scaled = RoundHalfEven(value * 10000.0);
  // The range is symmetric: +-922,337,203,685,477.5807.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) throw errors::Overflow();
  return static_cast<int64_t>(scaled);
}

int64_t CurrencyFromDecimal(const Decimal& d) {
  Decimal r = DecimalRound(d, 4);
  // Brought to exactly four decimals; the mantissa then counts
  // ten-thousandths.
  Decimal unit = r;
  unit.scale = 0;
  int64_t count = DecimalToInt64(unit);
  for (int i = r.scale; i < 4; ++i) {
    if (count > INT64_MAX / 10 || count < -(INT64_MAX / 10)) throw errors::Overflow();
    count *= 10;
  }
  if (count == INT64_MIN) throw errors::Overflow();
  return count;
}

}  // namespace

Variant DefaultValueOf(const Variant& v) {
  Variant value = v;
  // A default value that is itself an object is followed, a bounded
  // number of times so that an object answering itself cannot loop.
  for (int depth = 0; value.Kind() == VariantKind::Object; ++depth) {
    const auto& object = value.AsObject();
    if (!object) throw errors::ObjectNotSet();
    if (depth == 16) throw errors::TypeMismatch();
    value = object->DefaultValue();
  }
  return value;
}

bool IsNull(const Variant& v) noexcept { return v.IsNull(); }

bool IsNumeric(const Variant& v) noexcept {
  switch (v.Kind()) {
    case VariantKind::Empty:
    case VariantKind::Boolean:
    case VariantKind::Integer:
    case VariantKind::Long:
    case VariantKind::Single:
    case VariantKind::Double:
    case VariantKind::Currency:
    case VariantKind::Decimal:
      return true;
    case VariantKind::String:
      return IsNumericText(v.AsString());
    case VariantKind::Object:
      try {
        return IsNumeric(DefaultValueOf(v));
      } catch (...) {
        return false;
      }
    case VariantKind::Null:
    case VariantKind::Date:
    case VariantKind::Error:
      break;
  }
  return false;
}

bool IsNumericText(std::u16string_view text) noexcept { return NumericTextValue(text).has_value(); }

std::optional<double> NumericTextValue(std::u16string_view text) noexcept {
  try {
    auto n = ParseNumberText(text);
    if (!n) return std::nullopt;
    return ToDoubleValue(*n);
  } catch (...) {
    return std::nullopt;  // out of memory for a huge text
  }
}

bool IsDate(const Variant& v) noexcept {
  try {
    switch (v.Kind()) {
      case VariantKind::Date:
        return true;
      case VariantKind::String:
        return ParseDateText(v.AsString()).has_value();
      default:  // objects included: the date test does not look at default values
        return false;
    }
  } catch (...) {
    return false;
  }
}

std::u16string DoubleText(double value) { return FloatText(value, 15); }

std::u16string SingleText(float value) { return FloatText(value, 7); }

std::u16string TextForm(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Empty: return u"";
    case VariantKind::Boolean: return v.AsBoolean() ? u"True" : u"False";
    case VariantKind::Integer: {
      std::string s = std::to_string(v.AsInteger());
      return std::u16string(s.begin(), s.end());
    }
    case VariantKind::Long: {
      std::string s = std::to_string(v.AsLong());
      return std::u16string(s.begin(), s.end());
    }
    case VariantKind::Single: return SingleText(v.AsSingle());
    case VariantKind::Double: return DoubleText(v.AsDouble());
    case VariantKind::Currency: return CurrencyText(v.AsCurrency());
    case VariantKind::Decimal: return DecimalToText(v.AsDecimal());
    case VariantKind::Date: return DateText(v.AsDate());
    case VariantKind::String: return v.AsString();
    case VariantKind::Object: return TextForm(DefaultValueOf(v));
    case VariantKind::Null:
    case VariantKind::Error: break;
  }
  throw errors::TypeMismatch();
}

double RoundHalfEven(double value) noexcept {
  // By hand rather than with nearbyint, so that no caller's floating-point
  // rounding mode matters.
  double whole = std::floor(value);
  double diff = value - whole;  // exact for every Double
  if (diff > 0.5) return whole + 1;
  if (diff < 0.5) return whole;
  return std::fmod(whole, 2.0) == 0 ? whole : whole + 1;
}

int32_t ToLong(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Currency: {
      int64_t cy = v.AsCurrency();
      int64_t q = cy / 10000;
      int64_t r = cy % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      if (q < INT32_MIN || q > INT32_MAX) throw errors::Overflow();
      return static_cast<int32_t>(q);
    }
    case VariantKind::Decimal: {
      int64_t q = DecimalToInt64(v.AsDecimal());
      if (q < INT32_MIN || q > INT32_MAX) throw errors::Overflow();
      return static_cast<int32_t>(q);
    }
    case VariantKind::String: {
      NumberText n = RequireNumber(v.AsString());
      if (n.radix) return n.radix_value;
      return WholeToLong(RoundHalfEven(*ToDoubleValue(n)));
    }
    case VariantKind::Object:
      return ToLong(DefaultValueOf(v));
    default:
      return WholeToLong(RoundHalfEven(NumberOf(v)));
  }
}

int16_t ToInteger(const Variant& v) {
  int32_t value = ToLong(v);
  if (value < INT16_MIN || value > INT16_MAX) throw errors::Overflow();
  return static_cast<int16_t>(value);
}

double ToDouble(const Variant& v) { return NumberOf(v); }

float ToSingle(const Variant& v) {
  double value = NumberOf(v);
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) throw errors::Overflow();
  return static_cast<float>(value);
}

int64_t ToCurrency(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Currency: return v.AsCurrency();
    case VariantKind::Decimal: return CurrencyFromDecimal(v.AsDecimal());
    case VariantKind::String: return CurrencyFromDecimal(ToDecimalValue(RequireNumber(v.AsString())));
    case VariantKind::Object: return ToCurrency(DefaultValueOf(v));
    default: return CurrencyFromDouble(NumberOf(v));
  }
}

Decimal ToDecimal(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Empty: return Decimal{};
    case VariantKind::Boolean: return DecimalFromInt64(v.AsBoolean() ? -1 : 0);
    case VariantKind::Integer: return DecimalFromInt64(v.AsInteger());
    case VariantKind::Long: return DecimalFromInt64(v.AsLong());
    case VariantKind::Currency: return DecimalFromInt64(v.AsCurrency(), 4);
    case VariantKind::Decimal: return v.AsDecimal();
    case VariantKind::Single: {
      // The seven digits a Single holds, through its text form.
      std::u16string text = SingleText(v.AsSingle());
      return ToDecimalValue(RequireNumber(text));
    }
    case VariantKind::Double: return DecimalFromDouble(v.AsDouble());
    case VariantKind::Date: return DecimalFromDouble(v.AsDate());
    case VariantKind::String: return ToDecimalValue(RequireNumber(v.AsString()));
    case VariantKind::Object: return ToDecimal(DefaultValueOf(v));
    case VariantKind::Null:
    case VariantKind::Error: break;
  }
  throw errors::TypeMismatch();
}

bool ToBoolean(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Empty: return false;
    case VariantKind::Boolean: return v.AsBoolean();
    case VariantKind::Currency: return v.AsCurrency() != 0;
    case VariantKind::Decimal: return !v.AsDecimal().IsZero();
    case VariantKind::String: {
      const std::u16string& s = v.AsString();
      auto equals_word = [&s](std::u16string_view word) {
        if (s.size() != word.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
          if (ToUpper(s[i]) != ToUpper(word[i])) return false;
        }
        return true;
      };
      if (equals_word(u"TRUE")) return true;
      if (equals_word(u"FALSE")) return false;
      return RequireDoubleOfText(s) != 0;
    }
    case VariantKind::Object: return ToBoolean(DefaultValueOf(v));
    case VariantKind::Null:
    case VariantKind::Error: throw errors::TypeMismatch();
    default: return NumberOf(v) != 0;
  }
}

double ToDate(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Date: return v.AsDate();
    case VariantKind::String: {
      auto serial = ParseDateText(v.AsString());
      if (!serial) throw errors::TypeMismatch();
      return *serial;
    }
    case VariantKind::Object: return ToDate(DefaultValueOf(v));
    default: {
      double serial = NumberOf(v);
      if (!(serial > kMinDateSerial - 1 && serial < kMaxDateSerial + 1)) throw errors::Overflow();
      return serial;
    }
  }
}

std::u16string Trim(std::u16string_view text) {
  size_t begin = text.find_first_not_of(u' ');
  if (begin == std::u16string_view::npos) return u"";
  size_t end = text.find_last_not_of(u' ');
  return std::u16string(text.substr(begin, end - begin + 1));
}

}  // namespace fennrow
