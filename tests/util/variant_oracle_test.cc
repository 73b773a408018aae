// Our conversion rules against oleaut32 under Wine, on thousands of
// generated inputs: the text forms of Double and Single, the whole-number
// conversion with its rounding and overflow, the Boolean conversion of
// texts and the numeric-text test.
//
// Where our rules and Wine's oleaut32 differ on purpose, ours hold; each
// such difference is a named exclusion with a predicate that recognises
// exactly that case, and is counted. Any other difference fails the test.
// Each comparison prints "Api: agreeing/total agree, n excluded: ..." and
// records the same line as a test property in the XML report.

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/util/variant_rows.h"
#include "util/convert.h"
#include "util/error.h"

namespace fennrow {
namespace {

constexpr LCID kJapanese = 0x411;
constexpr int kCount = 10000;

std::u16string FromBstr(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

// A BSTR holding a text for the duration of one call.
class Bstr {
 public:
  explicit Bstr(const std::u16string& s)
      : b_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// One named, deliberate difference from Wine, and the predicate that
// recognises it on one input.
template <typename Case>
struct Exclusion {
  const char* reason;
  bool (*applies)(const Case&);
};

// Counts agreements, named exclusions and failures of one comparison.
class Tally {
 public:
  explicit Tally(const char* api) : api_(api) {}

  void Agree() { ++total_, ++agree_; }
  void Exclude(const char* reason) { ++total_, ++excluded_[reason]; }
  void Disagree(const std::string& detail) {
    ++total_;
    if (++failures_ <= 20) ADD_FAILURE() << api_ << ": " << detail;
  }

  ~Tally() {
    std::string line = std::string(api_) + ": " + std::to_string(agree_) + "/" + std::to_string(total_) + " agree";
    int excluded = 0;
    for (const auto& [reason, n] : excluded_) excluded += n;
    line += ", " + std::to_string(excluded) + " excluded";
    const char* sep = ": ";
    for (const auto& [reason, n] : excluded_) {
      line += sep + std::string(reason) + " (" + std::to_string(n) + ")";
      sep = "; ";
    }
    if (failures_) line += ", " + std::to_string(failures_) + " DIFFER";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ::testing::Test::RecordProperty(api_, line);
  }

 private:
  const char* api_;
  int total_ = 0;
  int agree_ = 0;
  int failures_ = 0;
  std::map<std::string, int> excluded_;
};

template <typename Case>
const char* FindExclusion(const std::vector<Exclusion<Case>>& exclusions, const Case& c) {
  for (const auto& e : exclusions) {
    if (e.applies(c)) return e.reason;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Generators. Fixed seeds: every run sees the same inputs.

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double Unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  bool Chance(double p) { return Unit() < p; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[static_cast<size_t>(Int(0, static_cast<int>(N) - 1))];
  }

  double FromText(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  // Doubles of every shape the text form meets: any bit pattern, short
  // decimals, full-precision values around the switch to exponent form,
  // whole numbers and halves.
  double TextDouble() {
    double d;
    switch (Int(0, 3)) {
      case 0:
        do {
          uint64_t bits = Bits();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      case 1:
        d = FromText(std::to_string(Int(1, 999999)) + "e" + std::to_string(Int(-25, 25)));
        break;
      case 2:
        d = std::pow(10.0, Int(-17, 17)) * (1.0 + Unit());
        break;
      default:
        d = std::floor(Unit() * std::pow(10.0, Int(0, 16))) + (Chance(0.3) ? 0.5 : 0.0);
        break;
    }
    return Chance(0.5) ? -d : d;
  }

  float TextSingle() {
    float f;
    switch (Int(0, 3)) {
      case 0:
        do {
          uint32_t bits = static_cast<uint32_t>(Bits());
          std::memcpy(&f, &bits, sizeof f);
        } while (!std::isfinite(f));
        return f;
      case 1:
        f = static_cast<float>(FromText(std::to_string(Int(1, 9999)) + "e" + std::to_string(Int(-12, 12))));
        break;
      case 2:
        f = static_cast<float>(std::pow(10.0, Int(-10, 9)) * (1.0 + Unit()));
        break;
      default:
        f = static_cast<float>(std::floor(Unit() * std::pow(10.0, Int(0, 7))) + (Chance(0.3) ? 0.5 : 0.0));
        break;
    }
    return Chance(0.5) ? -f : f;
  }

  // Doubles around the whole numbers of a range [-limit, limit - 1]: exact
  // halves, the edges of the range, fractions and far-out values.
  double WholeNumberInput(double limit) {
    switch (Int(0, 4)) {
      case 0:
        return std::floor((Unit() * 2 - 1) * (limit + 2)) + 0.5;
      case 1: {
        static const double kOffsets[] = {-1.0, -0.5000001, -0.5, -0.4999999, 0.0, 0.4999999, 0.5, 0.5000001, 1.0};
        double edge = Chance(0.5) ? limit - 1 : -limit;
        return edge + Pick(kOffsets);
      }
      case 2:
        return (Unit() * 2 - 1) * limit * 1.5;
      case 3:
        return Int(-40, 40) * 0.25;
      default: {
        static const double kFar[] = {1e10, -1e10, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), 0.0, -0.0, 5e-324};
        return Pick(kFar);
      }
    }
  }

  std::u16string Digits(int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s += static_cast<char16_t>(u'0' + Int(0, 9));
    return s;
  }

  // Texts around the numeric-text grammar: well-formed numbers of every
  // form, then some with one character inserted, dropped or replaced.
  std::u16string NumberText() {
    static const char16_t* const kBlanks[] = {u"", u"", u"", u" ", u"  ", u"\t", u"\u3000", u"\n"};
    std::u16string s = Pick(kBlanks);
    if (Chance(0.1)) {
      static const char16_t* const kRadix[] = {u"&H", u"&h", u"&O", u"&o"};
      if (Chance(0.1)) s += Chance(0.5) ? u"-" : u"+";
      std::u16string prefix = Pick(kRadix);
      s += prefix;
      bool hex = prefix[1] == u'H' || prefix[1] == u'h';
      static const char16_t kHex[] = u"0123456789ABCDEFabcdef";
      int n = Int(0, hex ? 9 : 12);
      for (int i = 0; i < n; ++i) s += hex ? kHex[Int(0, 21)] : static_cast<char16_t>(u'0' + Int(0, 7));
    } else {
      bool parens = Chance(0.03);
      if (parens) s += u"(";
      if (Chance(0.3)) s += Chance(0.5) ? u"-" : u"+";
      int whole = Int(0, 18);
      for (int i = 0; i < whole; ++i) {
        s += static_cast<char16_t>(u'0' + Int(0, 9));
        if (i + 1 < whole && Chance(0.15)) s += Chance(0.9) ? u"," : u",,";
      }
      if (Chance(0.03)) s += u",";
      if (Chance(0.5)) {
        s += u".";
        s += Digits(Int(whole ? 0 : 1, 18));
        if (Chance(0.02)) s += u",1";
      }
      if (Chance(0.3)) {
        static const char16_t* const kExp[] = {u"E", u"e", u"E", u"D", u"d"};
        s += Pick(kExp);
        if (Chance(0.5)) s += Chance(0.5) ? u"-" : u"+";
        s += Digits(Int(0, 3));
      }
      if (Chance(0.03)) s += Chance(0.5) ? u"-" : u"+";
      if (parens) s += u")";
    }
    s += Pick(kBlanks);
    if (Chance(0.15) && !s.empty()) {
      static const char16_t kAlphabet[] = u" ,.+-eEdD&HhOo0123456789()$x\t";
      size_t at = static_cast<size_t>(Int(0, static_cast<int>(s.size()) - 1));
      switch (Int(0, 2)) {
        case 0: s.insert(at, 1, kAlphabet[Int(0, 28)]); break;
        case 1: s.erase(at, 1); break;
        default: s[at] = kAlphabet[Int(0, 28)]; break;
      }
    }
    return s;
  }

  // Texts for the Boolean conversion: the two words in every letter case,
  // near misses, the platform's #TRUE# forms, numbers and other words.
  std::u16string BooleanText() {
    switch (Int(0, 2)) {
      case 0: {
        std::u16string word = Chance(0.5) ? u"true" : u"false";
        for (char16_t& c : word) {
          if (Chance(0.5)) c = static_cast<char16_t>(c - 32);
        }
        switch (Int(0, 5)) {
          case 0: return u" " + word;
          case 1: return word + u" ";
          case 2: return u"#" + word + u"#";
          case 3: return word.substr(0, word.size() - 1);
          default: return word;
        }
      }
      case 1:
        return NumberText();
      default: {
        static const char16_t* const kWords[] = {u"yes", u"no", u"on", u"off", u"真", u"偽", u"",
                                                 u" ", u"t", u"f", u"1a", u"truefalse", u"#1#"};
        return Pick(kWords);
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

std::string Show(const std::u16string& s) { return "\"" + Utf8(s) + "\""; }

std::string Show(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// ---------------------------------------------------------------------------
// Text forms of Double and Single.

struct TextCase {
  double value;
  std::u16string ours, theirs;
};

bool Has(const std::u16string& s, char16_t c) { return s.find(c) != std::u16string::npos; }

// Below 1, Windows writes plain digits while they fit in the 15 (Single:
// 7) places of the text form, 0.000000000056789 and 3.33333333333333E-02;
// Wine switches to the exponent form below 1E-04 whatever the digits, like
// printf's %G. Same digits, other layout.
bool SmallValueLayout(const TextCase& c) {
  return std::fabs(c.value) < 1 && Has(c.ours, u'E') != Has(c.theirs, u'E') &&
         NumericTextValue(c.ours) == NumericTextValue(c.theirs);
}

const std::vector<Exclusion<TextCase>> kTextExclusions = {
    {"values below 1 laid out by their digits, not at 1E-05 as Wine's %G does", SmallValueLayout},
};

template <typename T, typename Make, typename Ours, typename Theirs>
void CompareTextForms(const char* api, Make make, Ours ours, Theirs theirs) {
  Tally tally(api);
  for (int i = 0; i < kCount; ++i) {
    T value = make();
    BSTR b = nullptr;
    HRESULT hr = theirs(value, &b);
    TextCase c{static_cast<double>(value), ours(value), FromBstr(b)};
    SysFreeString(b);
    if (FAILED(hr)) {
      tally.Disagree("failed for " + Show(c.value));
    } else if (c.ours == c.theirs) {
      tally.Agree();
    } else if (const char* reason = FindExclusion(kTextExclusions, c)) {
      tally.Exclude(reason);
    } else {
      tally.Disagree(Show(c.value) + ": ours " + Show(c.ours) + ", Wine " + Show(c.theirs));
    }
  }
}

TEST(Oracle, DoubleTextForm) {
  Generator g(1);
  CompareTextForms<double>(
      "VarBstrFromR8", [&] { return g.TextDouble(); }, [](double d) { return DoubleText(d); },
      [](double d, BSTR* b) { return VarBstrFromR8(d, kJapanese, 0, b); });
}

TEST(Oracle, SingleTextForm) {
  Generator g(2);
  CompareTextForms<float>(
      "VarBstrFromR4", [&] { return g.TextSingle(); }, [](float f) { return SingleText(f); },
      [](float f, BSTR* b) { return VarBstrFromR4(f, kJapanese, 0, b); });
}

// ---------------------------------------------------------------------------
// Whole-number conversion: rounding half to even and the range checks.

// A result or the overflow, from either side.
struct Whole {
  bool overflow;
  int32_t value;
  bool operator==(const Whole&) const = default;
};

std::string Show(const Whole& w) { return w.overflow ? "overflow" : std::to_string(w.value); }

template <typename Ours, typename Theirs>
void CompareWholeNumbers(const char* api, uint64_t seed, double limit, Ours ours, Theirs theirs) {
  Generator g(seed);
  Tally tally(api);
  for (int i = 0; i < kCount; ++i) {
    double d = g.WholeNumberInput(limit);
    Whole mine{false, 0};
    try {
      mine.value = ours(d);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), errors::kOverflow);
      mine.overflow = true;
    }
    Whole wine{false, 0};
    HRESULT hr = theirs(d, &wine.value);
    if (hr == DISP_E_OVERFLOW) {
      wine = Whole{true, 0};
    } else if (FAILED(hr)) {
      tally.Disagree("error " + std::to_string(hr) + " for " + Show(d));
      continue;
    }
    if (mine == wine) {
      tally.Agree();
    } else {
      tally.Disagree(Show(d) + ": ours " + Show(mine) + ", Wine " + Show(wine));
    }
  }
}

TEST(Oracle, LongFromDouble) {
  CompareWholeNumbers(
      "VarI4FromR8", 3, 2147483648.0, [](double d) { return ToLong(Variant(d)); },
      [](double d, int32_t* out) {
        LONG l = 0;
        HRESULT hr = VarI4FromR8(d, &l);
        *out = static_cast<int32_t>(l);
        return hr;
      });
}

TEST(Oracle, IntegerFromDouble) {
  CompareWholeNumbers(
      "VarI2FromR8", 4, 32768.0, [](double d) { return static_cast<int32_t>(ToInteger(Variant(d))); },
      [](double d, int32_t* out) {
        SHORT s = 0;
        HRESULT hr = VarI2FromR8(d, &s);
        *out = s;
        return hr;
      });
}

// ---------------------------------------------------------------------------
// Numeric texts (VarR8FromStr) and the Boolean conversion of texts.

struct NumberCase {
  std::u16string text;
  std::optional<double> ours, theirs;
};

bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Trimmed(const std::u16string& s) {
  size_t b = s.find_first_not_of(u" \t\n\u3000");
  if (b == std::u16string::npos) return u"";
  size_t e = s.find_last_not_of(u" \t\n\u3000");
  return s.substr(b, e - b + 1);
}

bool OursOnly(const NumberCase& c) { return c.ours && !c.theirs; }
bool WineOnly(const NumberCase& c) { return !c.ours && c.theirs; }
bool IsRadix(const std::u16string& t) { return t.find(u'&') != std::u16string::npos; }

// The exponent D (1D2 is 100) is ours; Wine knows only E.
bool DExponent(const NumberCase& c) {
  std::u16string t = Trimmed(c.text);
  return OursOnly(c) && !IsRadix(t) && (Has(t, u'D') || Has(t, u'd'));
}

// Grouping separators stand only between two digits of the whole part
// here; Wine also takes them at its end (1,), before the point (1,.5), in
// the fraction (1.2,3) and in the exponent.
bool GroupingNotBetweenDigits(const NumberCase& c) {
  if (!WineOnly(c)) return false;
  std::u16string t = Trimmed(c.text);
  bool point = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == u'.' || t[i] == u'E' || t[i] == u'e' || t[i] == u'D' || t[i] == u'd') point = true;
    if (t[i] != u',') continue;
    size_t j = i;
    while (j < t.size() && t[j] == u',') ++j;
    bool between = i > 0 && IsDigitChar(t[i - 1]) && j < t.size() && IsDigitChar(t[j]);
    if (point || !between) return true;
    i = j - 1;
  }
  return false;
}

// A decimal separator must be followed by digits here (1. is no number);
// Wine takes it bare.
bool PointWithoutDigits(const NumberCase& c) {
  if (!WineOnly(c)) return false;
  std::u16string t = Trimmed(c.text);
  size_t p = t.find(u'.');
  return p != std::u16string::npos && (p + 1 == t.size() || !IsDigitChar(t[p + 1]));
}

// A trailing sign (1-) and parentheses ((1)) are left open to us and
// refused; Wine takes them as signs.
bool TrailingSignOrParentheses(const NumberCase& c) {
  if (!WineOnly(c)) return false;
  std::u16string t = Trimmed(c.text);
  return !t.empty() && (t.back() == u'-' || t.back() == u'+' || t.back() == u')' || t.front() == u'(');
}

// A sign before &H or &O: refused here; Wine skips it and any blanks
// after it (-&H10 is 16).
bool SignedRadix(const NumberCase& c) {
  std::u16string t = Trimmed(c.text);
  if (!WineOnly(c) || t.empty() || (t[0] != u'-' && t[0] != u'+')) return false;
  return Trimmed(t.substr(1)).starts_with(u"&");
}

// &H and &O forms fill 32 bits here, the top bit giving the sign
// (&HFFFFFFFF is -1), left open to us; Wine's Double overflows above
// &H7FFFFFFF.
bool TopBitRadix(const NumberCase& c) { return OursOnly(c) && IsRadix(Trimmed(c.text)) && *c.ours < 0; }

// The sign stands right before the digits here; Wine lets blanks come
// between (+ 1 is 1).
bool BlankAfterSign(const NumberCase& c) {
  std::u16string t = Trimmed(c.text);
  return WineOnly(c) && t.size() > 1 && (t[0] == u'-' || t[0] == u'+') && Trimmed(t.substr(1)) != t.substr(1);
}

// An exponent of ten or more digits is beyond every Double here (not
// numeric); Wine's exponent wraps around in 32 bits and gives some number.
bool HugeExponent(const NumberCase& c) {
  if (!WineOnly(c)) return false;
  std::u16string t = Trimmed(c.text);
  size_t e = t.find_first_of(u"Ee");
  if (e == std::u16string::npos || IsRadix(t)) return false;
  size_t start = e + 1;
  if (start < t.size() && (t[start] == u'+' || t[start] == u'-')) ++start;
  size_t end = start;
  while (end < t.size() && IsDigitChar(t[end])) ++end;
  return end - start >= 10;
}

// Wine builds the Double of a long digit string with rounding errors in
// its last places; ours is the nearest Double of the digits. The 64-bit
// oleaut32 errs further (7 places seen on a 29-digit text) than the 32-bit
// one, whose sums run in the x87 unit's wider registers.
#ifdef _WIN64
constexpr double kWineLastPlaces = 8;
#else
constexpr double kWineLastPlaces = 4;
#endif
bool LastPlaces(const NumberCase& c) {
  if (!c.ours || !c.theirs) return false;
  double a = *c.ours, b = *c.theirs;
  return std::fabs(a - b) <=
         kWineLastPlaces * (std::nextafter(std::fabs(a), INFINITY) - std::fabs(a));
}

const std::vector<Exclusion<NumberCase>> kNumberExclusions = {
    {"last places of long digit strings (Wine's Double is not the nearest)", LastPlaces},
    {"exponent D (Wine knows only E)", DExponent},
    {"grouping separator not between two digits of the whole part (Wine takes 1, 1,.5 1.2,3)",
     GroupingNotBetweenDigits},
    {"decimal separator without digits after it (Wine takes 1.)", PointWithoutDigits},
    {"trailing sign or parentheses, refused here (Wine takes 1- and (1))", TrailingSignOrParentheses},
    {"sign before &H/&O, refused here (Wine ignores it)", SignedRadix},
    {"blanks between the sign and the digits (Wine takes + 1)", BlankAfterSign},
    {"exponent of ten or more digits, beyond the Double range here (Wine's wraps around)", HugeExponent},
    {"&H/&O with the top of 32 bits set: a negative Long here, an overflow in Wine", TopBitRadix},
};

std::string Show(const std::optional<double>& v) { return v ? Show(*v) : "not numeric"; }

TEST(Oracle, NumericText) {
  Generator g(5);
  Tally tally("VarR8FromStr");
  for (int i = 0; i < kCount; ++i) {
    NumberCase c{g.NumberText(), std::nullopt, std::nullopt};
    c.ours = NumericTextValue(c.text);
    EXPECT_EQ(IsNumericText(c.text), c.ours.has_value());
    Bstr b(c.text);
    double d = 0;
    HRESULT hr = VarR8FromStr(b.get(), kJapanese, 0, &d);
    if (SUCCEEDED(hr)) c.theirs = d;
    if (c.ours == c.theirs) {
      tally.Agree();
    } else if (const char* reason = FindExclusion(kNumberExclusions, c)) {
      tally.Exclude(reason);
    } else {
      tally.Disagree(Show(c.text) + ": ours " + Show(c.ours) + ", Wine " + Show(c.theirs));
    }
  }
}

struct BooleanCase {
  std::u16string text;
  std::optional<bool> ours, theirs;
};

// #TRUE# and #FALSE# are the platform's own spellings; the Boolean texts
// here are True and False only.
bool HashWords(const BooleanCase& c) { return !c.ours && c.theirs && Trimmed(c.text).starts_with(u"#"); }

// A text that is no word goes through the numeric-text rules: where those
// differ from Wine on purpose, the Boolean conversion does too.
bool NumericTextDifference(const BooleanCase& c) {
  NumberCase n{c.text, NumericTextValue(c.text), std::nullopt};
  Bstr b(c.text);
  double d = 0;
  if (SUCCEEDED(VarR8FromStr(b.get(), kJapanese, 0, &d))) n.theirs = d;
  if (n.ours == n.theirs || FindExclusion(kNumberExclusions, n) == nullptr) return false;
  // Both sides must be the Boolean of their own number.
  auto truth = [](const std::optional<double>& v) { return v ? std::optional<bool>(*v != 0) : std::nullopt; };
  return c.ours == truth(n.ours) && c.theirs == truth(n.theirs);
}

const std::vector<Exclusion<BooleanCase>> kBooleanExclusions = {
    {"#TRUE#/#FALSE# spellings (Wine takes #TRUE#)", HashWords},
    {"a numeric-text difference above", NumericTextDifference},
};

std::string Show(const std::optional<bool>& v) { return v ? (*v ? "True" : "False") : "type mismatch"; }

TEST(Oracle, BooleanFromText) {
  Generator g(6);
  Tally tally("VarBoolFromStr");
  for (int i = 0; i < kCount; ++i) {
    BooleanCase c{g.BooleanText(), std::nullopt, std::nullopt};
    try {
      c.ours = ToBoolean(Variant(c.text));
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), errors::kTypeMismatch) << Show(c.text);
    }
    Bstr b(c.text);
    VARIANT_BOOL v = 0;
    if (SUCCEEDED(VarBoolFromStr(b.get(), kJapanese, 0, &v))) c.theirs = v != VARIANT_FALSE;
    if (c.ours == c.theirs) {
      tally.Agree();
    } else if (const char* reason = FindExclusion(kBooleanExclusions, c)) {
      tally.Exclude(reason);
    } else {
      tally.Disagree(Show(c.text) + ": ours " + Show(c.ours) + ", Wine " + Show(c.theirs));
    }
  }
}

}  // namespace
}  // namespace fennrow
