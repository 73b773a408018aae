/*
 * Conversion works as a gate and a fallback: each function tests its argument, hands it to the
 * fennrow conversion rules, and turns a throw into its neutral value in its own catch. The numeric
 * functions share the gate FailsNumber, so Null and non-numeric values return early. dfCPNum and
 * dfRoundJ build on dfVntToDbl and inherit its 0 for bad input. dfIsInRange goes another way,
 * reading text forms through ReadNumber, so its idea of a number differs from that of the other
 * functions.
 */
#include "util/spf_convert.h"

#include <cmath>

#include "util/convert.h"
#include "util/date_time.h"
#include "util/error.h"

using fennrow::Variant;

namespace modSPF {
namespace {

bool IsListBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The number at the start of a text, as dfIsInRange reads it: blanks, tabs
// and line feeds are skipped wherever they stand, the reading stops at the
// first character that does not fit, and no number at all reads as 0. The
// longest prefix that fits is handed to the numeric-text rules.
double ReadNumber(const std::u16string& text) {
  std::u16string s;
  // Blanks go before any parsing, so digits on both sides of a blank join up: "1 2" reads as 12.
  for (char16_t c : text) {
    if (!IsListBlank(c)) s += c;
  }
  std::u16string prefix;
  size_t i = 0;
  // The base prefix counts only at the very start. "-&H1F" goes to the decimal branch, finds no
  // digit after its sign and reads as 0.
  if (s.size() >= 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
    bool hex = s[1] == u'H' || s[1] == u'h';
    i = 2;
    while (i < s.size() && (hex ? IsHexDigit(s[i]) : (s[i] >= u'0' && s[i] <= u'7'))) ++i;
    if (i == 2) return 0;
    prefix = s.substr(0, i);
  } else {
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    size_t digits = 0;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
      size_t point = i++;
      size_t fraction = 0;
      while (i < s.size() && IsAsciiDigit(s[i])) ++i, ++fraction;
      if (fraction == 0) i = point;  // "5." reads as 5
      digits += fraction;
    }
    // Digits on either side of the point count, so ".5" is a number, while "-", "." and "E5" stop
    // here as 0.
    if (digits == 0) return 0;
    size_t mantissa_end = i;
    if (i < s.size() && (s[i] == u'E' || s[i] == u'e' || s[i] == u'D' || s[i] == u'd')) {
      ++i;
      if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
      size_t start = i;
      while (i < s.size() && IsAsciiDigit(s[i])) ++i;
      // An exponent letter without digits after it is given back: "12E+" is cut to "12" instead of
      // failing as a whole.
      if (i == start) i = mantissa_end;
    }
    prefix = s.substr(0, i);
  }
  auto value = fennrow::NumericTextValue(prefix);
  // The throw ends in the catch of dfIsInRange, so one bound that is too large makes the range
  // test false.
  if (!value) throw fennrow::errors::Overflow();  // a number beyond the Double range
  return *value;
}

bool FailsNumber(const Variant& v) { return fennrow::IsNull(v) || !fennrow::IsNumeric(v); }

}  // namespace

std::u16string dfVntToStr(Variant StringVar) {
  try {
    if (fennrow::IsNull(StringVar)) return u"";
    return fennrow::TextForm(StringVar);
  } catch (...) {
    return u"";
  }
}

std::u16string dfVntToTrimStr(Variant StringVar) {
  try {
    if (fennrow::IsNull(StringVar)) return u"";
    return fennrow::Trim(fennrow::TextForm(StringVar));
  } catch (...) {
    return u"";
  }
}

std::u16string dfVntToDateStr(Variant DateVar, Variant FormatString) {
  try {
    if (fennrow::IsNull(DateVar) || !fennrow::IsDate(DateVar)) return u"";
    double serial = fennrow::ToDate(DateVar);
    // A Null pattern is taken as an empty one, so the date is still written.
    std::u16string pattern = fennrow::IsNull(FormatString) ? u"" : fennrow::TextForm(FormatString);
    return fennrow::FormatDate(serial, pattern);
  } catch (...) {
    return u"";
  }
}

bool dfVntToBln(Variant blnVar) {
  try {
    if (fennrow::IsNull(blnVar)) return false;
    return fennrow::ToBoolean(blnVar);
  } catch (...) {
    return false;
  }
}

int16_t dfVntToInt(Variant intVar) {
  try {
    if (FailsNumber(intVar)) return 0;
    int32_t whole = fennrow::ToLong(intVar);
    // The value is converted at 32 bits first, since a bare cast would wrap. 40000 fits a Long but
    // not 16 bits, so it throws to the catch below and gives 0.
    if (whole < INT16_MIN || whole > INT16_MAX) throw fennrow::errors::Overflow();
    return static_cast<int16_t>(whole);
  } catch (...) {
    return 0;
  }
}

int32_t dfVntToLng(Variant lngVar) {
  try {
    if (FailsNumber(lngVar)) return 0;
    return fennrow::ToLong(lngVar);
  } catch (...) {
    return 0;
  }
}

double dfVntToDbl(Variant dblVar) {
  try {
    if (FailsNumber(dblVar)) return 0;
    return fennrow::ToDouble(dblVar);
  } catch (...) {
    return 0;
  }
}

float dfVntToSng(Variant sngVar) {
  try {
    if (FailsNumber(sngVar)) return 0;
    return fennrow::ToSingle(sngVar);
  } catch (...) {
    return 0;
  }
}

double dfVntToCur(Variant curVar) {
  try {
    if (FailsNumber(curVar)) return 0;
    // The currency value is a whole count of ten-thousandths: 1.5 arrives as 15000 and leaves as
    // 1.5.
    return static_cast<double>(fennrow::ToCurrency(curVar)) / 10000.0;
  } catch (...) {
    return 0;
  }
}

Variant dfVntToDec(Variant decVar) {
  try {
    // Failure gives Empty here, not 0, so a caller can tell it from a real zero.
    if (FailsNumber(decVar)) return Variant();
    return Variant(fennrow::ToDecimal(decVar));
  } catch (...) {
    return Variant();
  }
}

Variant dfVntToDate(Variant DateVar) {
  try {
    if (fennrow::IsNull(DateVar) || !fennrow::IsDate(DateVar)) return Variant::Date(0);
    // Through the text of the calendar day, which drops the time.
    std::u16string day = fennrow::FormatDate(fennrow::ToDate(DateVar), u"yyyy/mm/dd");
    // Reading the text back gives a whole day: 2004-01-05 18:30 becomes "2004/01/05" and then that
    // day at midnight.
    return Variant::Date(fennrow::ToDate(Variant(day)));
  } catch (...) {
    return Variant::Date(0);
  }
}

Variant dfNZ(Variant vntVariable, Variant vntValIfNull) {
  Variant result;
  try {
    // The fallback is stored first, so it is what goes out if the Null test throws; the empty
    // catch then falls through to the return.
    result = vntValIfNull;
    if (!fennrow::IsNull(vntVariable)) result = vntVariable;
  } catch (...) {
  }
  return result;
}

Variant dfCPNum(Variant vntVar) {
  try {
    double v = dfVntToDbl(vntVar);
    // A failed conversion arrives as 0, so bad input, zero and negative numbers all come out as
    // Empty.
    return v > 0 ? Variant(v) : Variant();
  } catch (...) {
    return Variant();
  }
}

double dfRoundJ(Variant dblValue) {
  try {
    double x = dfVntToDbl(dblValue);
    // The sign is taken off before the half is added, because floor rounds downwards. For -2.5 the
    // steps are 2.5, 3.0, 3 and then -3; flooring -2.5 + 0.5 directly would give -2.
    double s = x > 0 ? 1 : (x < 0 ? -1 : 0);
    double b = std::fabs(x) + 0.5;
    return std::floor(b) * s;
  } catch (...) {
    return 0;
  }
}

bool dfIsInRange(Variant vntNum, Variant vntMin, Variant vntMax) {
  try {
    // All three are tested before any reading, because ReadNumber turns unreadable text into 0,
    // which could fall inside the range.
    if (!fennrow::IsNumeric(vntMin) || !fennrow::IsNumeric(vntMax) || !fennrow::IsNumeric(vntNum)) {
      return false;
    }
    double lo = ReadNumber(fennrow::TextForm(vntMin));
    double hi = ReadNumber(fennrow::TextForm(vntMax));
    double n = ReadNumber(fennrow::TextForm(vntNum));
    return n >= lo && n <= hi;
  } catch (...) {
    return false;
  }
}

double dfmmToTwips(double dblmm) {
  try {
    // 1440 twips per inch over 25.4 mm, both as whole numbers: 57.
    int32_t factor = 1440 / fennrow::ToLong(Variant(25.4));
    // The integer division cuts 57.6 to 57, so 10 mm gives 570 twips. A finer factor would shift
    // every length computed with this function.
    return factor * dblmm;
  } catch (...) {
    return 0;
  }
}

}  // namespace modSPF
