#pragma once
// The string functions of modSPF. Texts are 16-bit code units, positions
// count from 1. Every argument goes through the conversion functions first
// (a text through dfVntToStr, a position, length or count through
// dfVntToLng), every failure inside is caught, and the function then
// returns its neutral result: the empty text, 0 or false.
//
// Comparison modes: 0 compares code units, 1 also takes a letter and its
// other case as equal (the case mapping of dfLCase and dfUCase). Any other
// mode is refused.

#include <cstdint>
#include <string>

#include "util/variant.h"

namespace modSPF {

inline constexpr int32_t vbBinaryCompare = 0;
inline constexpr int32_t vbTextCompare = 1;

// The text up to its first NUL; the whole text when it has none.
std::u16string dfTrimN(Variant strText);

// The text without any carriage return or line feed, wherever they stand.
std::u16string dfTRimCRLF(Variant strText);

// The number of code units of the text form; 0 for Null.
int32_t dfLen(Variant strText);

// The number of bytes of the text in code page 932: one for ASCII, for a
// half-width katakana and for a character the code page lacks ('?'), two
// for any other character.
int32_t dfLenMbcs(Variant strText);

// At most lngLength code units from lngStart on, or the rest of the text
// when lngLength is omitted. Example: dfMid(u"abcdef", 2, 3) is u"bcd".
std::u16string dfMid(Variant strText, Variant lngStart, Variant lngLength = Variant::Missing());

// The text from lngStart on with at most lngCount (-1: every) occurrence
// of strFind replaced by strReplace; the code units before lngStart are
// dropped. Example: dfReplace(u"aaa", u"a", u"b", 2, -1, 0) is u"bb".
std::u16string dfReplace(Variant strText, Variant strFind, std::u16string strReplace,
                         Variant lngStart, Variant lngCount, int32_t Compare);

// The first / last lngLength code units; the empty text for 0 or less.
std::u16string dfLeft(Variant strText, Variant lngLength);
std::u16string dfRight(Variant strText, Variant lngLength);

// The text with its letters in lower / upper case: ASCII, Latin-1, Greek,
// Cyrillic, full-width Latin letters and the Roman numerals.
std::u16string dfLCase(Variant strText);
std::u16string dfUCase(Variant strText);

// The text with narrow characters in their wide forms: printable ASCII to
// full-width (the backslash to U+FFE5, the tilde to U+FFE3, as code page 932
// pairs them), the space to U+3000, half-width katakana to katakana, joined
// with a following voiced or semi-voiced mark where the code page has the
// joined kana. Example: dfToWide(u"ｶﾞA") is u"ガＡ".
std::u16string dfToWide(Variant strText);

// The position of strString2 in strString1 at or after lngStart; 0 when
// none. Note the order: both texts first. Example:
// dfInStr(u"abcabc", u"c", 4, 0) is 6.
int32_t dfInStr(Variant strString1, Variant strString2, Variant lngStart, int32_t Compare);

// The position of the last strString2 ending within the first lngStart
// code units of strString1 (-1: the whole text); 0 when none. Example:
// dfInStrRev(u"abcabc", u"bc", 5, 0) is 2.
int32_t dfInStrRev(Variant strString1, Variant strString2, Variant lngStart, int32_t Compare);

// The text between double quotes, unless it starts with one already.
std::u16string dfAddQuote(Variant strText);

// The text less the (trimmed) quote at both ends when it has it at both
// ends; otherwise the text as it is.
std::u16string dfStripQuote(Variant strText, Variant strQuote);

// Whether the trimmed value matches the trimmed pattern as a whole, code
// units compared exactly: ? any character, * any run, # a digit, [list] and
// [!list] one character in or not in the list (ranges a-z allowed), []
// nothing at all. Example: dfLike(u"a1", u"a#") is true.
bool dfLike(Variant strValue, Variant strPattern);

}  // namespace modSPF
