// Code page 932 through the installed layer: the same rows hold for iconv
// on Linux and for the Win32 conversion under Wine.

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page_932.h"
#include "tests/platform/hex.h"

namespace fennrow::platform {
namespace {

using testing::HexBytes;
using testing::HexUnits;

TEST(CodePage932, EncodesEachCodeUnit) {
  struct Row {
    const char* name;
    std::u16string text;
    std::string bytes;
  };
  const Row rows[] = {
      {"ASCII, backslash and tilde stay one byte", u"a\\~", "a\\~"},
      {"half-width katakana", u"\uFF76\uFF9E", "\xB6\xDE"},
      {"kanji and kana", u"\u4E9C\u3042", "\x88\x9F\x82\xA0"},
      {"ideographic space, full-width tilde", u"\u3000\uFF5E", "\x81\x40\x81\x60"},
      {"a character with two codes takes the first", u"\u2252\uFFE2", "\x81\xE0\x81\xCA"},
      {"IBM extension over NEC-selected", u"\u7E8A\u2170", "\xFA\x5C\xFA\x40"},
      {"Windows' single-byte extras", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3", "\x80\xA0\xFD\xFE\xFF"},
      {"no best fit: yen, accent, dash", u"\u00A5\u00E9\u2014\u301C", "????"},
      {"a surrogate pair is two unknown units", u"\U0001F600", "??"},
      {"a lone surrogate", u"a\xD800" "b", "a?b"},
      {"NUL is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"empty", u"", ""},
  };
  const CodePage932& code_page = Use<CodePage932>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HexBytes(code_page.FromUnicode(row.text)), HexBytes(row.bytes));
  }
}

TEST(CodePage932, DecodesBytesWithWindowsReplacements) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  const Row rows[] = {
      {"ASCII", "A\\~", u"A\\~"},
      {"kanji, kana, half-width kana", "\x88\x9F\x82\xA0\xB1", u"\u4E9C\u3042\uFF71"},
      {"both codes of a duplicate", "\x87\x90\xFA\x54\xED\x40", u"\u2252\uFFE2\u7E8A"},
      {"single-byte extras", "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
      {"undefined pair", "\x85\x40z", u"\u30FBz"},
      {"lead byte takes any byte but NUL", "\x81\x20z", u"\u30FBz"},
      {"lead byte before NUL", std::string("\x81\0z", 3), std::u16string(u"\u30FB\0z", 3)},
      {"lead byte at the end", "a\x82", u"a\u30FB"},
      {"trail bytes alone", "\x40\x5D", u"@]"},
  };
  const CodePage932& code_page = Use<CodePage932>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HexUnits(code_page.ToUnicode(row.bytes)), HexUnits(row.text));
  }
}

// Whatever a code unit encodes to decodes back to it: no code unit takes
// bytes that stand for another character.
TEST(CodePage932, EveryEncodedCodeUnitDecodesBack) {
  const CodePage932& code_page = Use<CodePage932>();
  int representable = 0;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const std::u16string unit(1, static_cast<char16_t>(u));
    const std::string bytes = code_page.FromUnicode(unit);
    if (u != '?' && bytes == "?") continue;
    ++representable;
    if (code_page.ToUnicode(bytes) != unit) ADD_FAILURE() << "U+" << HexUnits(unit) << " " << HexBytes(bytes);
  }
  // 128 ASCII, 63 half-width kana, the 5 single-byte extras, and 9206
  // two-byte characters, 1880 of them in the user-defined area.
  EXPECT_EQ(representable, 9402);
}

}  // namespace
}  // namespace fennrow::platform
