/*
 * Cuts, searches, replaces, maps and matches texts by 16-bit code unit. Each public function runs
 * its body inside Guarded, so a throw such as InvalidCall becomes a neutral result. Arguments are
 * first made into plain values, mostly by Text and Number, and the work then falls to the helpers:
 * FoldFor and MatchesAt serve the searches and dfReplace, WideForm and Joined serve dfToWide, and
 * CompilePattern and MatchTokens serve dfLike. Public functions count positions from 1 and helpers
 * from 0, so each crossing needs its shift by one.
 */
#include "util/spf_strings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "platform/code_page_932.h"
#include "util/convert.h"
#include "util/error.h"
#include "util/spf_convert.h"
#include "util/spf_support.h"

using fennrow::errors::InvalidCall;
using fennrow::modspf::Guarded;

namespace modSPF {
namespace {

// Upper-case letters with their lower case at a fixed distance: each row is
// the first upper-case letter, the last one and the distance.
struct CaseRange {
  char16_t first, last;
  int distance;
};
// The gaps between rows matter: U+00D7 and U+03A2 are left out, so the multiplication sign is not
// changed and the final sigma U+03C2 has no upper case here. The rows must not overlap, since the
// first one that fits wins.
constexpr CaseRange kCaseRanges[] = {
    {u'A', u'Z', 0x20},           {u'\u00C0', u'\u00D6', 0x20}, {u'\u00D8', u'\u00DE', 0x20},
    {u'\u0391', u'\u03A1', 0x20}, {u'\u03A3', u'\u03A9', 0x20}, {u'\u0410', u'\u042F', 0x20},
    {u'\u0400', u'\u040F', 0x50}, {u'\u2160', u'\u216F', 0x10}, {u'\uFF21', u'\uFF3A', 0x20},
};

char16_t ToLower(char16_t c) {
  for (const CaseRange& r : kCaseRanges) {
    if (c >= r.first && c <= r.last) return static_cast<char16_t>(c + r.distance);
  }
  return c;
}

char16_t ToUpper(char16_t c) {
  for (const CaseRange& r : kCaseRanges) {
    // Both ends of the row are shifted to its lower-case side: U+0451 fits only the row with
    // distance 0x50 and becomes U+0401.
    if (c >= r.first + r.distance && c <= r.last + r.distance) {
      return static_cast<char16_t>(c - r.distance);
    }
  }
  return c;
}

template <char16_t (*Map)(char16_t)>
std::u16string MapUnits(std::u16string t) {
  // One unit always maps to one unit, so the length and all positions stay the same.
  std::transform(t.begin(), t.end(), t.begin(), Map);
  return t;
}

// The comparison mode as a folding of code units; throws for a mode that
// is neither binary nor text.
using Fold = char16_t (*)(char16_t);
char16_t Same(char16_t c) { return c; }
Fold FoldFor(int32_t mode) {
  if (mode == vbBinaryCompare) return Same;
  if (mode == vbTextCompare) return ToLower;
  throw InvalidCall();
}

bool MatchesAt(const std::u16string& text, size_t at, const std::u16string& find, Fold fold) {
  // This test keeps the loop from reading past the end. An empty find matches at any position
  // within the text, so callers deal with that case before they search.
  if (at + find.size() > text.size()) return false;
  for (size_t i = 0; i < find.size(); ++i) {
    if (fold(text[at + i]) != fold(find[i])) return false;
  }
  return true;
}

std::u16string Text(const Variant& v) { return dfVntToStr(v); }
// Non-numeric input arrives as 0, which dfInStr and dfReplace refuse as a start and dfMid answers
// with the empty text.
int32_t Number(const Variant& v) { return dfVntToLng(v); }

// Signed 16-bit arithmetic, with the overflow a 16-bit variable gives.
int16_t Int16(int64_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw fennrow::errors::Overflow();
  }
  return static_cast<int16_t>(value);
}

// The full-width form of a half-width katakana (U+FF61 to U+FF9F).
constexpr std::array<char16_t, 0x3F> kFullWidthKana = {
    u'\u3002', u'\u300C', u'\u300D', u'\u3001', u'\u30FB', u'\u30F2', u'\u30A1', u'\u30A3',
    u'\u30A5', u'\u30A7', u'\u30A9', u'\u30E3', u'\u30E5', u'\u30E7', u'\u30C3', u'\u30FC',
    u'\u30A2', u'\u30A4', u'\u30A6', u'\u30A8', u'\u30AA', u'\u30AB', u'\u30AD', u'\u30AF',
    u'\u30B1', u'\u30B3', u'\u30B5', u'\u30B7', u'\u30B9', u'\u30BB', u'\u30BD', u'\u30BF',
    u'\u30C1', u'\u30C4', u'\u30C6', u'\u30C8', u'\u30CA', u'\u30CB', u'\u30CC', u'\u30CD',
    u'\u30CE', u'\u30CF', u'\u30D2', u'\u30D5', u'\u30D8', u'\u30DB', u'\u30DE', u'\u30DF',
    u'\u30E0', u'\u30E1', u'\u30E2', u'\u30E4', u'\u30E6', u'\u30E8', u'\u30E9', u'\u30EA',
    u'\u30EB', u'\u30EC', u'\u30ED', u'\u30EF', u'\u30F3', u'\u309B', u'\u309C'};

constexpr char16_t kVoicedMark = u'\uFF9E';
constexpr char16_t kSemiVoicedMark = u'\uFF9F';

// The kana with the mark joined, or 0 where code page 932 has none.
char16_t Joined(char16_t kana, char16_t mark) {
  const bool ka_to = kana >= u'\u30AB' && kana <= u'\u30C8';
  // The ha row runs in threes, plain, voiced, semi-voiced: U+30CF is followed by U+30D0 and
  // U+30D1. Only the plain kana, at offsets 0, 3, 6, 9 and 12, may take a mark.
  const bool ha_row = kana >= u'\u30CF' && kana <= u'\u30DB' && (kana - u'\u30CF') % 3 == 0;
  if (mark == kVoicedMark) {
    if (kana == u'\u30A6') return u'\u30F4';  // ヴ
    // カ to ト: every voiced kana follows its plain one, but ッ (U+30C3)
    // sits between チ and ツ.
    if (ka_to && kana != u'\u30C3' &&
        ((kana <= u'\u30C1' && (kana - u'\u30AB') % 2 == 0) ||
         (kana >= u'\u30C4' && (kana - u'\u30C4') % 2 == 0))) {
      return static_cast<char16_t>(kana + 1);
    }
    if (ha_row) return static_cast<char16_t>(kana + 1);
  } else if (mark == kSemiVoicedMark && ha_row) {
    return static_cast<char16_t>(kana + 2);
  }
  // No kana has the code 0, so dfToWide can use the result directly as its condition.
  return 0;
}

char16_t WideForm(char16_t c) {
  if (c == u' ') return u'\u3000';
  // The backslash and the tilde must be tested before the general shift, whose range includes them
  // and would give U+FF3C and U+FF5E. The shift itself takes 0x41 to 0xFF21.
  if (c == u'\\') return u'\uFFE5';
  if (c == u'~') return u'\uFFE3';
  if (c >= 33 && c <= 126) return static_cast<char16_t>(c + 0xFEE0);
  // U+FF71 has index 16 and gives U+30A2. The last two entries are the marks in their standalone
  // form, used when a mark could not be joined.
  if (c >= 0xFF61 && c <= 0xFF9F) return kFullWidthKana[c - 0xFF61u];
  return c;
}

// The pattern language of dfLike, compiled into tokens.
struct Token {
  enum class Kind { kChar, kAny, kRun, kDigit, kList, kNothing } kind;
  char16_t c = 0;
  bool negated = false;
  // Pairs with both ends included; a single character is stored as a pair of itself.
  std::vector<std::pair<char16_t, char16_t>> ranges;

  bool Matches(char16_t u) const {
    switch (kind) {
      case Kind::kChar: return u == c;
      case Kind::kAny: return true;
      case Kind::kDigit: return u >= u'0' && u <= u'9';
      case Kind::kList: {
        const bool in = std::any_of(ranges.begin(), ranges.end(),
                                    [u](const auto& r) { return u >= r.first && u <= r.second; });
        // With [!a-c], "b" is in the list and fails, while "x" is not in it and matches.
        return in != negated;
      }
      // These two kinds consume no single character, so MatchTokens handles them itself and never
      // asks here.
      case Kind::kRun:
      case Kind::kNothing: break;
    }
    return false;
  }
};

std::vector<Token> CompilePattern(const std::u16string& p) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    if (c == u'?') {
      tokens.push_back({Token::Kind::kAny});
    } else if (c == u'*') {
      // Neighbouring stars mean the same as one, so they share a token and save a pass.
      if (tokens.empty() || tokens.back().kind != Token::Kind::kRun) tokens.push_back({Token::Kind::kRun});
    } else if (c == u'#') {
      tokens.push_back({Token::Kind::kDigit});
    } else if (c == u'[') {
      // The list ends at the first closing bracket, so it cannot contain one. An unclosed list
      // throws, and dfLike then returns false.
      const size_t close = p.find(u']', i + 1);
      if (close == std::u16string::npos) throw fennrow::errors::InvalidPattern();
      std::u16string list = p.substr(i + 1, close - i - 1);
      i = close;
      if (list.empty()) {
        tokens.push_back({Token::Kind::kNothing});
        continue;
      }
      Token token{Token::Kind::kList};
      // "[!]" is the exclamation mark itself.
      if (list[0] == u'!' && list.size() > 1) {
        token.negated = true;
        list.erase(0, 1);
      }
      for (size_t k = 0; k < list.size(); ++k) {
        // A hyphen makes a range only with a character on both sides. "[a-]" holds "a" and the
        // hyphen, and "[a-c-e]" holds a to c, the hyphen and "e".
        if (k + 2 < list.size() && list[k + 1] == u'-') {
          if (list[k] > list[k + 2]) throw fennrow::errors::InvalidPattern();
          token.ranges.emplace_back(list[k], list[k + 2]);
          k += 2;
        } else {
          token.ranges.emplace_back(list[k], list[k]);
        }
      }
      tokens.push_back(std::move(token));
    } else {
      tokens.push_back({Token::Kind::kChar, c});
    }
  }
  return tokens;
}

// Whether the whole of v matches the tokens; one pass per token over the
// set of positions reached, so that many '*' cost no backtracking.
bool MatchTokens(const std::vector<Token>& tokens, const std::u16string& v) {
  // Entry i tells whether the tokens so far can use up exactly the first i units. For "a#" against
  // "a1" the reached set goes from 0 to 1 to 2, and 2 is the full length, so the text matches.
  std::vector<char> reached(v.size() + 1, 0);
  reached[0] = 1;
  for (const Token& token : tokens) {
    std::vector<char> next(v.size() + 1, 0);
    if (token.kind == Token::Kind::kRun) {
      char any = 0;
      // Once a position is reached, a run also reaches every later one, the end included.
      for (size_t i = 0; i <= v.size(); ++i) next[i] = any = static_cast<char>(any | reached[i]);
    } else if (token.kind == Token::Kind::kNothing) {
      // Nothing is consumed, so "a[]b" matches "ab".
      next = reached;
    } else {
      for (size_t i = 0; i < v.size(); ++i) {
        if (reached[i] && token.Matches(v[i])) next[i + 1] = 1;
      }
    }
    reached.swap(next);
  }
  return reached[v.size()] != 0;
}

}  // namespace

std::u16string dfTrimN(Variant strText) {
  return Guarded<std::u16string>([&] {
    std::u16string t = Text(strText);
    // The NUL is built with an explicit length, because a literal would end at it and give an
    // empty search text, which dfInStr finds at 1, and every text would be cut to nothing. For
    // "ab", NUL, "c" the position is 3 and two units are kept.
    const int32_t p = dfInStr(t, std::u16string(1, u'\0'), 1, vbBinaryCompare);
    return p > 0 ? dfMid(t, 1, p - 1) : t;
  });
}

std::u16string dfTRimCRLF(Variant strText) {
  return Guarded<std::u16string>([&] {
    std::u16string t = Text(strText);
    t = dfReplace(t, u"\r", u"", 1, -1, vbBinaryCompare);
    return dfReplace(t, u"\n", u"", 1, -1, vbBinaryCompare);
  });
}

int32_t dfLen(Variant strText) {
  return Guarded<int32_t>([&] {
    if (fennrow::IsNull(strText)) return 0;
    return static_cast<int32_t>(fennrow::TextForm(strText).size());
  });
}

int32_t dfLenMbcs(Variant strText) {
  return Guarded<int32_t>([&] {
    // For one ASCII letter, one half-width katakana and one full-width katakana this gives 4
    // bytes, where dfLen gives 3.
    const std::string bytes = fennrow::platform::Use<fennrow::platform::CodePage932>().FromUnicode(
        Text(strText));
    return static_cast<int32_t>(bytes.size());
  });
}

std::u16string dfMid(Variant strText, Variant lngStart, Variant lngLength) {
  return Guarded<std::u16string>([&]() -> std::u16string {
    const std::u16string t = Text(strText);
    const int32_t s = Number(lngStart);
    if (t.empty()) return u"";
    // substr throws for a start beyond the end, so such starts are answered here.
    if (s <= 0 || s > dfLen(t)) return u"";
    // An omitted length means the rest of the text, so it has to be recognised before Number makes
    // a count of it.
    if (lngLength.IsMissing()) return t.substr(static_cast<size_t>(s - 1));
    const int32_t n = Number(lngLength);
    if (n <= 0) return u"";
    return t.substr(static_cast<size_t>(s - 1), static_cast<size_t>(n));
  });
}

std::u16string dfReplace(Variant strText, Variant strFind, std::u16string strReplace,
                         Variant lngStart, Variant lngCount, int32_t Compare) {
  return Guarded<std::u16string>([&]() -> std::u16string {
    const std::u16string t = Text(strText);
    const std::u16string f = Text(strFind);
    const std::u16string r = Text(strReplace);
    const int32_t s = Number(lngStart);
    const int32_t c = Number(lngCount);
    const Fold fold = FoldFor(Number(Compare));
    if (s < 1 || c < -1) throw InvalidCall();
    if (t.empty() || s > static_cast<int64_t>(t.size())) return u"";
    const std::u16string part = t.substr(static_cast<size_t>(s - 1));
    // An empty find must not reach the loop: it would match without moving i forward, and the loop
    // would never end.
    if (f.empty() || c == 0) return part;
    std::u16string result;
    int32_t replaced = 0;
    size_t i = 0;
    while (i < part.size()) {
      // Matches do not overlap and inserted text is not searched again: replacing "aa" by "a" in
      // "aaa" gives "aa".
      if ((c == -1 || replaced < c) && MatchesAt(part, i, f, fold)) {
        result += r;
        i += f.size();
        ++replaced;
      } else {
        result += part[i++];
      }
    }
    return result;
  });
}

std::u16string dfLeft(Variant strText, Variant lngLength) {
  return Guarded<std::u16string>([&]() -> std::u16string {
    const std::u16string t = Text(strText);
    const int32_t n = Number(lngLength);
    if (t.empty() || n <= 0) return u"";
    return t.substr(0, static_cast<size_t>(n));
  });
}

std::u16string dfRight(Variant strText, Variant lngLength) {
  return Guarded<std::u16string>([&]() -> std::u16string {
    const std::u16string t = Text(strText);
    const int32_t n = Number(lngLength);
    if (t.empty() || n <= 0) return u"";
    // The minimum keeps the unsigned subtraction from wrapping: 5 units of "abc" start at 0 and
    // give the whole text.
    return t.substr(t.size() - std::min(t.size(), static_cast<size_t>(n)));
  });
}

std::u16string dfLCase(Variant strText) {
  return Guarded<std::u16string>([&] { return MapUnits<ToLower>(Text(strText)); });
}

std::u16string dfUCase(Variant strText) {
  return Guarded<std::u16string>([&] { return MapUnits<ToUpper>(Text(strText)); });
}

std::u16string dfToWide(Variant strText) {
  return Guarded<std::u16string>([&] {
    const std::u16string t = Text(strText);
    std::u16string result;
    result.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      const char16_t wide = WideForm(t[i]);
      // Only the letters U+FF66 to U+FF9D can take a mark; a kana that is already full-width is
      // not joined with a half-width mark after it.
      const bool kana = t[i] >= 0xFF66 && t[i] <= 0xFF9D;
      if (kana && i + 1 < t.size()) {
        // U+FF76 followed by U+FF9E becomes U+30AC, and the extra step skips the mark. After
        // U+FF71 nothing joins, so the mark is converted on its own in the next round.
        if (const char16_t joined = Joined(wide, t[i + 1])) {
          result += joined;
          ++i;
          continue;
        }
      }
      result += wide;
    }
    return result;
  });
}

int32_t dfInStr(Variant strString1, Variant strString2, Variant lngStart, int32_t Compare) {
  return Guarded<int32_t>([&] {
    const std::u16string s1 = Text(strString1);
    const std::u16string s2 = Text(strString2);
    const int32_t s = Number(lngStart);
    const Fold fold = FoldFor(Compare);
    if (s < 1) throw InvalidCall();
    int32_t position = 0;
    // A start one past the end is still accepted, so an empty search text is found there; any
    // other search from that point gives 0.
    if (s1.empty() || s > static_cast<int64_t>(s1.size()) + 1) {
      position = 0;
    } else if (s2.empty()) {
      position = s;
    } else {
      // Adding on the left avoids subtracting sizes, which would wrap when the search text is the
      // longer one.
      for (size_t p = static_cast<size_t>(s - 1); p + s2.size() <= s1.size(); ++p) {
        if (MatchesAt(s1, p, s2, fold)) {
          position = static_cast<int32_t>(p + 1);
          break;
        }
      }
    }
    return Number(dfNZ(position, 0));
  });
}

int32_t dfInStrRev(Variant strString1, Variant strString2, Variant lngStart, int32_t Compare) {
  return Guarded<int32_t>([&] {
    const std::u16string s1 = Text(strString1);
    const std::u16string s2 = Text(strString2);
    int32_t s = Number(lngStart);
    const Fold fold = FoldFor(Compare);
    // The check comes before -1 is replaced, since the length of an empty text is 0 and would be
    // refused.
    if (s == 0 || s < -1) throw InvalidCall();
    if (s == -1) s = static_cast<int32_t>(s1.size());
    int32_t position = 0;
    if (s1.empty() || s > static_cast<int64_t>(s1.size())) {
      position = 0;
    } else if (s2.empty()) {
      position = s;
    } else {
      // The index is signed so that it can fall below 0, which ends the loop, or skips it when the
      // search text is longer than the part searched. For "abcabc", "bc" and 5 it tries 3, 2 and
      // then 1, giving position 2.
      for (int64_t p = static_cast<int64_t>(s) - static_cast<int64_t>(s2.size()); p >= 0; --p) {
        if (MatchesAt(s1, static_cast<size_t>(p), s2, fold)) {
          position = static_cast<int32_t>(p + 1);
          break;
        }
      }
    }
    return Number(dfNZ(position, 0));
  });
}

std::u16string dfAddQuote(Variant strText) {
  return Guarded<std::u16string>([&] {
    const std::u16string t = Text(strText);
    // Only the first character is looked at, and quotes inside the text are not doubled. An empty
    // text becomes a pair of quotes.
    if (dfMid(t, 1, 1) == u"\"") return t;
    return u"\"" + t + u"\"";
  });
}

std::u16string dfStripQuote(Variant strText, Variant strQuote) {
  return Guarded<std::u16string>([&] {
    const std::u16string t = Text(strText);
    const std::u16string q = dfVntToTrimStr(strQuote);
    const int16_t k = Int16(dfLen(q));
    const int32_t n = dfLen(t);
    const std::u16string head = dfMid(t, 1, k);
    const std::u16string tail = dfMid(t, n - k + 1);
    // For "ab" in double quotes n is 4 and k is 1, so two units from position 2 remain. An empty
    // quote matches both ends and returns the text whole. A quote longer than 16383 units that
    // matches overflows Int16, and the result is the empty text.
    if (head == q && tail == q) return dfMid(t, Int16(k + 1), n - Int16(2 * k));
    return t;
  });
}

bool dfLike(Variant strValue, Variant strPattern) {
  return Guarded<bool>([&] {
    const std::u16string v = dfVntToTrimStr(strValue);
    const std::u16string p = dfVntToTrimStr(strPattern);
    // Both sides were trimmed, so a pattern cannot ask for spaces at its ends. A Null value counts
    // as empty text and matches "*".
    return MatchTokens(CompilePattern(p), v);
  });
}

}  // namespace modSPF
