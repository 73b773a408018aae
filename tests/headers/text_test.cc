#include "headers/text.h"

#include <gtest/gtest.h>

#include "headers/encoded_words.h"

namespace fennrow::headers {
namespace {

TEST(IsValidUtf8, RefusesIllFormedSequences) {
  struct Row {
    std::string in;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"abc", true},
      {"\xe3\x81\x82", true},
      {"\xf0\xa0\xae\xb7", true},  // outside the BMP
      {"a\xe3\x81", false},          // cut short
      {"\xc0\xaf", false},           // overlong '/'
      {"\xed\xa0\x80", false},       // a surrogate
      {"\xf4\x90\x80\x80", false},   // past U+10FFFF
      {"caf\xe9", false},             // Latin-1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(IsValidUtf8(row.in), row.valid);
  }
}

TEST(JisToShiftJis, ConvertsEveryModeTheWindowsVariantUses) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"ascii", "abc", "abc"},
      {"kanji", "\x1b$B$\"$$\x1b(Bz", "\x82\xa0\x82\xa2z"},          // あい
      {"1978 kanji", "\x1b$@$\"\x1b(B", "\x82\xa0"},
      {"NEC row 13", "\x1b$B-!-5\x1b(B", "\x87\x40\x87\x54"},       // ① Ⅰ
      {"last row", "\x1b$B~~\x1b(B", "\xef\xfc"},
      {"half-width kana", "\x1b(I12\x1b(B", "\xb1\xb2"},            // ｱｲ
      {"SO and SI", "a\x0e\x31\x0f" "b", "a\xb1" "b"},
      {"JIS Roman", "\x1b(Jx\x1b(B", "x"},
      {"JIS X 0212", "\x1b$(D0!\x1b(B", "?"},
      {"blank in kanji mode", "\x1b$B$\" $\"\x1b(B", "\x82\xa0 \x82\xa0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JisToShiftJis converter;
    EXPECT_EQ(converter.Convert(row.in), row.out);
  }
}

TEST(JisToShiftJis, CarriesTheModeFromOnePieceToTheNext) {
  JisToShiftJis converter;
  EXPECT_EQ(converter.Convert("\x1b$B$\""), "\x82\xa0");
  EXPECT_EQ(converter.Convert("$$\x1b(Bx"), "\x82\xa2x");
  converter.Reset();
  EXPECT_EQ(converter.Convert("$$"), "$$");
}

TEST(RawHeaderToUtf8, ReadsUtf8ElseCodePage932AndDecodesRawJis) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"ascii", "Hello =?UTF-8?B?44GC?=", "Hello =?UTF-8?B?44GC?="},
      {"utf-8", "\xe3\x81\x82\xe3\x81\x84", "\xe3\x81\x82\xe3\x81\x84"},
      {"shift_jis", "\x82\xa0\x82\xa2", "\xe3\x81\x82\xe3\x81\x84"},
      {"cp932 extension", "\x87\x40", "\xe2\x91\xa0"},                 // ①
      {"backslash stays", "a\\b\x82\xa0", "a\\b\xe3\x81\x82"},
      {"lead byte at the end: latin-1", "a\x82", "a\xc2\x82"},         // no character is lost
      {"windows single byte", "\xa0x\x82\xa0", "\xef\xa3\xb0x\xe3\x81\x82"},   // U+F8F0
      {"raw iso-2022-jp", "\x1b$B$\"\x1b(B x", "\xe3\x81\x82 x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RawHeaderToUtf8(row.in), row.out);
  }
}

TEST(NormalizeEncodedWords, JoinsRunsAndRelabelsJapaneseCharsets) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"no word", "plain text =? not one", "plain text =? not one"},
      {"lone word stays", "x =?UTF-8?Q?a=3F?= y", "x =?UTF-8?Q?a=3F?= y"},
      {"lone word short of a quantum", "=?UTF-8?B?SGVsbG8gd29ybGQ?=", "=?utf-8?B?SGVsbG8gd29ybGQ=?="},
      {"lone q word with a stray =", "=?UTF-8?Q?a=3?=", "=?utf-8?B?YT0z?="},
      {"padded words", "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=", "=?utf-8?B?SGVsbG8gd29ybGQ=?="},
      {"character split between words", "=?UTF-8?B?44G?=\t=?utf-8?B?gg==?=", "=?utf-8?B?44GC?="},
      {"q words", "=?ISO-8859-1?Q?a?= =?ISO-8859-1?q?b_c?=", "=?iso-8859-1?B?YWIgYw==?="},
      {"two charsets", "=?UTF-8?B?44GC?= =?ISO-8859-1?Q?=E9?=", "=?utf-8?B?44GC?= =?iso-8859-1?B?6Q==?="},
      {"text between", "=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?=", "=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?="},
      {"shift_jis", "=?Shift_JIS?B?gqA=?=", "=?cp932?B?gqA=?="},
      {"euc-jp", "=?euc-jp?B?pKI=?=", "=?euc-jp-ms?B?pKI=?="},
      {"iso-2022-jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "=?cp932?B?gqA=?="},
      {"language", "=?ISO-2022-JP*ja?B?GyRCJCIbKEI=?=", "=?cp932?B?gqA=?="},
      {"two spellings of one charset", "=?UTF-8?B?SGVsbG8=?= =?UTF8?B?IHdvcmxk?=", "=?utf-8?B?SGVsbG8gd29ybGQ=?="},
      {"iso names", "=?ISO8859_1?Q?a?= =?iso-8859-01?Q?b?= =?iso-8859-2?Q?c?=",
       "=?iso8859_1?B?YWI=?= =?iso-8859-2?B?Yw==?="},
      {"windows names", "=?windows-1252?Q?a?= =?CP1252?Q?b?=", "=?windows-1252?B?YWI=?="},
      {"unknown encoding", "=?UTF-8?X?abc?= =?UTF-8?B?YQ==?=", "=?UTF-8?X?abc?= =?UTF-8?B?YQ==?="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NormalizeEncodedWords(row.in), row.out);
  }
}

}  // namespace
}  // namespace fennrow::headers
