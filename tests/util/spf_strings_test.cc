// The string functions of modSPF. Each table row is one call and the
// result it must give; rows name the rule they check.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/util/variant_rows.h"
#include "util/modSPF.h"

namespace modSPF {
namespace {

using fennrow::Utf8;

constexpr int32_t kBinary = vbBinaryCompare;
constexpr int32_t kText = vbTextCompare;

Variant Null() { return Variant::Null(); }

// call holds the work back until CheckRows runs it under the row's trace, so a failure is reported
// with the row's name.
struct TextRow {
  const char* name;
  std::function<std::u16string()> call;
  std::u16string expected;
};

// The overload is chosen by what the rows' calls return, text here and int32_t below, so the rows
// of one list must all be of one kind.
void CheckRows(std::initializer_list<TextRow> rows) {
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8(row.call()), Utf8(row.expected));
  }
}

struct NumberRow {
  const char* name;
  std::function<int32_t()> call;
  int32_t expected;
};

void CheckRows(std::initializer_list<NumberRow> rows) {
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.expected);
  }
}

// The texts with a NUL are built with an explicit length, because a plain literal would end at the
// NUL and the part behind it would never reach dfTrimN. dfTRimCRLF removes CR and LF throughout
// the text, paired or alone, not just at its end.
TEST(SpfStrings, TrimNAndTrimCRLF) {
  CheckRows({
      {"cut at NUL", [] { return dfTrimN(std::u16string(u"abc\0def", 7)); }, u"abc"},
      {"NUL first", [] { return dfTrimN(std::u16string(u"\0abc", 4)); }, u""},
      {"no NUL", [] { return dfTrimN(u"abc"); }, u"abc"},
      {"Null", [] { return dfTrimN(Null()); }, u""},
      {"a number's text form", [] { return dfTrimN(12.5); }, u"12.5"},
      {"CR LF anywhere", [] { return dfTRimCRLF(u"a\r\nb\r\n"); }, u"ab"},
      {"lone LF and CR", [] { return dfTRimCRLF(u"\ra\nb"); }, u"ab"},
      {"Null", [] { return dfTRimCRLF(Null()); }, u""},
  });
}

// dfLen counts UTF-16 code units, so an emoji outside the basic plane is 2. dfLenMbcs counts bytes
// in the code page: two letters and two kanji make 1 + 1 + 2 + 2 = 6, and a character it lacks
// counts as one byte.
TEST(SpfStrings, Lengths) {
  CheckRows({
      {"Null", [] { return dfLen(Null()); }, 0},
      {"text form of 12.5", [] { return dfLen(12.5); }, 4},
      {"code units, not characters", [] { return dfLen(u"\U0001F600"); }, 2},
      {"Empty", [] { return dfLen(Variant()); }, 0},
      {"two kanji", [] { return dfLenMbcs(u"ab漢字"); }, 6},
      {"half-width katakana", [] { return dfLenMbcs(u"ｱ"); }, 1},
      {"a character the code page lacks", [] { return dfLenMbcs(u"é"); }, 1},
      {"Null", [] { return dfLenMbcs(Null()); }, 0},
  });
}

// Positions count from 1. A length that is left out takes the rest of the text, while one that is
// not numeric gives empty text, so the two must be kept apart. Start and length that reach too far
// or are negative give a shorter or empty result, not an error.
TEST(SpfStrings, MidLeftRight) {
  CheckRows({
      {"mid 2 for 3", [] { return dfMid(u"abcdef", 2, 3); }, u"bcd"},
      {"start 0", [] { return dfMid(u"abc", 0, 1); }, u""},
      {"start past the end", [] { return dfMid(u"abc", 4, 1); }, u""},
      {"length omitted", [] { return dfMid(u"abc", 2); }, u"bc"},
      {"length 0", [] { return dfMid(u"abc", 2, 0); }, u""},
      {"length not numeric", [] { return dfMid(u"abc", 2, u"x"); }, u""},
      {"length past the end", [] { return dfMid(u"abc", 2, 10); }, u"bc"},
      {"start as text, rounded to even", [] { return dfMid(u"abcdef", u"2.5", 2); }, u"bc"},
      {"Null text", [] { return dfMid(Null(), 1, 1); }, u""},
      {"left longer than the text", [] { return dfLeft(u"abc", 5); }, u"abc"},
      {"left 0", [] { return dfLeft(u"abc", 0); }, u""},
      {"left -1", [] { return dfLeft(u"abc", -1); }, u""},
      {"left of Null", [] { return dfLeft(Null(), 2); }, u""},
      {"right 2", [] { return dfRight(u"abc", 2); }, u"bc"},
      {"right longer than the text", [] { return dfRight(u"abc", 9); }, u"abc"},
      {"right -1", [] { return dfRight(u"abc", -1); }, u""},
  });
}

// The result begins at the start position: from 2, aaa loses its head and gives bb, not abb. A
// count of -1 replaces all matches and 0 none; -2 is refused. Replaced text is not searched again,
// so in aaaa each pair aa becomes a and the result is aa. A failure gives empty text, while an
// empty or Null find returns the text from the start position.
TEST(SpfStrings, Replace) {
  CheckRows({
      {"count 2", [] { return dfReplace(u"aaa", u"a", u"b", 1, 2, kBinary); }, u"bba"},
      {"from 2, all, drops the head", [] { return dfReplace(u"aaa", u"a", u"b", 2, -1, kBinary); },
       u"bb"},
      {"count 0", [] { return dfReplace(u"aaa", u"a", u"b", 1, 0, kBinary); }, u"aaa"},
      {"start 0 fails", [] { return dfReplace(u"aaa", u"a", u"b", 0, -1, kBinary); }, u""},
      {"count -2 fails", [] { return dfReplace(u"aaa", u"a", u"b", 1, -2, kBinary); }, u""},
      {"start past the end", [] { return dfReplace(u"aaa", u"a", u"b", 4, -1, kBinary); }, u""},
      {"text mode", [] { return dfReplace(u"abcABC", u"ABC", u"x", 1, -1, kText); }, u"xx"},
      {"binary mode", [] { return dfReplace(u"abcABC", u"ABC", u"x", 1, -1, kBinary); }, u"abcx"},
      {"refused mode", [] { return dfReplace(u"abc", u"a", u"x", 1, -1, 2); }, u""},
      {"empty find keeps the part", [] { return dfReplace(u"abc", u"", u"x", 2, -1, kBinary); },
       u"bc"},
      {"no overlap, no rescan", [] { return dfReplace(u"aaaa", u"aa", u"a", 1, -1, kBinary); },
       u"aa"},
      {"replace by empty", [] { return dfReplace(u"a-b-c", u"-", u"", 1, -1, kBinary); }, u"abc"},
      {"Null find", [] { return dfReplace(u"abc", Null(), u"x", 1, -1, kBinary); }, u"abc"},
  });
}

// Positions count from 1, and 0 means both not found and failed. An empty search is found at the
// start itself, up to one past the end: 4 works for abc, 5 does not. For dfInStrRev the start is
// where a match must end at the latest: within 5 of abcabc the bc at 5 would need character 6, so
// the one at 2 is given.
TEST(SpfStrings, InStrAndInStrRev) {
  CheckRows({
      {"from 4", [] { return dfInStr(u"abcabc", u"c", 4, kBinary); }, 6},
      {"none", [] { return dfInStr(u"abc", u"d", 1, kBinary); }, 0},
      {"start 0 fails", [] { return dfInStr(u"abc", u"a", 0, kBinary); }, 0},
      {"start not numeric", [] { return dfInStr(u"abc", u"a", u"x", kBinary); }, 0},
      {"Null text", [] { return dfInStr(Null(), u"a", 1, kBinary); }, 0},
      {"empty search, start 1", [] { return dfInStr(u"abc", u"", 1, kBinary); }, 1},
      {"empty search, start 4", [] { return dfInStr(u"abc", u"", 4, kBinary); }, 4},
      {"empty search, start 5", [] { return dfInStr(u"abc", u"", 5, kBinary); }, 0},
      {"text mode", [] { return dfInStr(u"xAbC", u"abc", 1, kText); }, 2},
      {"binary mode", [] { return dfInStr(u"xAbC", u"abc", 1, kBinary); }, 0},
      {"full-width letters in text mode", [] { return dfInStr(u"ＡＢ", u"ｂ", 1, kText); }, 2},
      {"refused mode", [] { return dfInStr(u"abc", u"a", 1, 5); }, 0},
      {"rev, whole text", [] { return dfInStrRev(u"abcabc", u"bc", -1, kBinary); }, 5},
      {"rev, within 5", [] { return dfInStrRev(u"abcabc", u"bc", 5, kBinary); }, 2},
      {"rev, start past the end", [] { return dfInStrRev(u"abcabc", u"bc", 7, kBinary); }, 0},
      {"rev, empty search", [] { return dfInStrRev(u"abc", u"", -1, kBinary); }, 3},
      {"rev, start 0 fails", [] { return dfInStrRev(u"abc", u"a", 0, kBinary); }, 0},
      {"rev, start -2 fails", [] { return dfInStrRev(u"abc", u"a", -2, kBinary); }, 0},
      {"rev, text mode", [] { return dfInStrRev(u"aXa", u"x", -1, kText); }, 2},
      {"rev, empty text", [] { return dfInStrRev(u"", u"", -1, kBinary); }, 0},
  });
}

// The signs × and ÷ lie among the accented letters, 32 apart like the letter pairs, and must not
// be changed into each other. In dfToWide a half-width kana and its mark become one character
// where the code page has the joined form; otherwise the mark becomes a wide character of its own.
// ワ゛ stays two because code page 932 has no joined form.
TEST(SpfStrings, CaseAndWidth) {
  CheckRows({
      {"lower", [] { return dfLCase(u"AbC"); }, u"abc"},
      {"upper", [] { return dfUCase(u"AbC"); }, u"ABC"},
      {"lower beyond ASCII", [] { return dfLCase(u"ÀΩЖЁＡⅠ×"); }, u"àωжёａⅰ×"},
      {"upper beyond ASCII", [] { return dfUCase(u"àωжёａⅰ÷ß"); }, u"ÀΩЖЁＡⅠ÷ß"},
      {"kana have no case", [] { return dfUCase(u"あｱ1"); }, u"あｱ1"},
      {"Null", [] { return dfLCase(Null()); }, u""},
      {"ASCII, space, joined kana", [] { return dfToWide(u"A1 ｶﾞ"); }, u"Ａ１　ガ"},
      {"semi-voiced", [] { return dfToWide(u"ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ"); }, u"パピプペポ"},
      {"voiced across the rows", [] { return dfToWide(u"ｻﾞﾀﾞﾁﾞﾂﾞﾄﾞﾊﾞｳﾞ"); }, u"ザダヂヅドバヴ"},
      {"a mark that cannot join", [] { return dfToWide(u"ｱﾞﾏﾟﾞ"); }, u"ア゛マ゜゛"},
      {"no joined kana in the code page", [] { return dfToWide(u"ﾜﾞｦﾞ"); }, u"ワ゛ヲ゛"},
      {"half-width punctuation", [] { return dfToWide(u"｡｢｣､･ｰ"); }, u"。「」、・ー"},
      {"backslash and tilde", [] { return dfToWide(u"\\~"); }, u"￥￣"},
      {"wide stays wide", [] { return dfToWide(u"漢Ａ\t"); }, u"漢Ａ\t"},
  });
}

// dfAddQuote looks just at the first character: a text that starts with a quote comes back
// unchanged even if it does not end with one. dfStripQuote trims the quote but not the text, needs
// the quote at both ends and removes it once. A quote that is empty after trimming leaves the text
// as it is.
TEST(SpfStrings, Quotes) {
  CheckRows({
      {"add", [] { return dfAddQuote(u"abc"); }, u"\"abc\""},
      {"add to empty", [] { return dfAddQuote(u""); }, u"\"\""},
      {"starts with a quote", [] { return dfAddQuote(u"\"abc"); }, u"\"abc"},
      {"inner quotes not doubled", [] { return dfAddQuote(u"a\"b"); }, u"\"a\"b\""},
      {"strip", [] { return dfStripQuote(u"\"abc\"", u"\""); }, u"abc"},
      {"only at the start", [] { return dfStripQuote(u"\"abc", u"\""); }, u"\"abc"},
      {"quote trimmed first", [] { return dfStripQuote(u"\"abc\"", u" \" "); }, u"abc"},
      {"text not trimmed", [] { return dfStripQuote(u" \"abc\"", u"\""); }, u" \"abc\""},
      {"lone quote", [] { return dfStripQuote(u"\"", u"\""); }, u""},
      {"quote twice", [] { return dfStripQuote(u"''''", u"''"); }, u""},
      {"removed once", [] { return dfStripQuote(u"\"\"a\"\"", u"\""); }, u"\"a\""},
      {"empty quote", [] { return dfStripQuote(u"abc", u""); }, u"abc"},
      {"quote of blanks", [] { return dfStripQuote(u" abc ", u"  "); }, u" abc "},
      {"quote too long for 16 bits",
       [] { return dfStripQuote(u"x", std::u16string(32768, u'q')); }, u""},
      {"quote fits, twice it does not",
       [] {
         // Twice 16384 is 32768, one more than a signed 16-bit number holds, so the call fails and
         // gives empty text. The next row doubles to 40000 but still succeeds, because its quote
         // is not found.
         const std::u16string q(16384, u'q');
         return dfStripQuote(q + u"x" + q, q);
       },
       u""},
      {"long quote that is not found",
       [] { return dfStripQuote(u"abc", std::u16string(20000, u'q')); }, u"abc"},
  });
}

// The pattern must cover the whole value after both are trimmed, and Null counts as empty text,
// which is why it matches a star. An invalid pattern gives false instead of an error, so a caller
// cannot tell it from a plain mismatch.
TEST(SpfStrings, Like) {
  struct Row {
    const char* name;
    Variant value, pattern;
    bool expected;
  };
  // The row with many stars guards the running time: a matcher that tries all ways to share out
  // the letters among the stars would need a huge number of steps before it finds that there is no
  // c. In the row for the empty list, [] takes up no character, so a[]b matches ab.
  const Row rows[] = {
      {"star", u"abc", u"a*", true},
      {"both trimmed", u"  abc ", u" abc", true},
      {"case counts", u"abc", u"A*", false},
      {"digit", u"a1", u"a#", true},
      {"digit is ASCII only", u"a１", u"a#", false},
      {"range", u"b", u"[a-c]", true},
      {"negated range", u"b", u"[!a-c]", false},
      {"negated range, outside", u"d", u"[!a-c]", true},
      {"reversed range is invalid", u"a", u"[c-a]", false},
      {"unclosed bracket is invalid", u"[", u"[", false},
      {"Null against Null", Variant::Null(), Variant::Null(), true},
      {"Null against star", Variant::Null(), u"*", true},
      {"question mark", u"abc", u"a?c", true},
      {"question mark needs a character", u"ac", u"a?c", false},
      {"whole value", u"abcd", u"abc", false},
      {"empty list matches nothing", u"ab", u"a[]b", true},
      {"[!] is the exclamation mark", u"!", u"[!]", true},
      {"exclamation mark outside a list", u"a!", u"a!", true},
      {"exclamation mark later in a list", u"!", u"[a!]", true},
      {"hyphen first", u"-", u"[-a]", true},
      {"hyphen last", u"-", u"[a-]", true},
      {"hyphen after '!'", u"-", u"[!-a]", false},
      {"brackets quote specials", u"*?#[", u"[*][?][#][[]", true},
      {"literal star needs brackets", u"ab", u"[*]b", false},
      {"']' outside a list", u"a]", u"a]", true},
      {"mixed list", u"x", u"[a-cx0-9]", true},
      {"many stars", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*c", false},
      {"star matches empty", u"ab", u"a*b*", true},
      {"kanji", u"漢字", u"漢?", true},
      {"number's text form", 12.5, u"##.#", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dfLike(row.value, row.pattern), row.expected);
  }
}

}  // namespace
}  // namespace modSPF
