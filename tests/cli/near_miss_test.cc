// Near misses and how --list prints: the folds that explain why two alike
// texts are different, the encodings named, and the lines of each format.

#include "cli/near_miss.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/explain.h"
#include "cli/listing.h"
#include "cli/text.h"

namespace fennrow::cli {
namespace {

TEST(NearMiss, FewestFoldsThatMakeTwoTextsEqual) {
  struct Row {
    std::u16string a, b;
    std::optional<unsigned> folds;
  };
  const Row rows[] = {
      {u"Meeting", u"meeting", kFoldCase},
      {u"ÄRGER über Ωmega", u"ärger Über ωmega", kFoldCase},
      {u"Meeting", u"Meeting ", kFoldBlanks},
      {u" Meeting  notes", u"Meeting notes", kFoldBlanks},
      {u"Meeting", u"Ｍｅｅｔｉｎｇ", kFoldWidth},
      {u"ｶﾞｲﾄﾞ", u"ガイド", kFoldWidth},
      {u"ﾊﾟｰﾃｨｰ｡", u"パーティー。", kFoldWidth},
      {u"会議　資料", u"会議 資料", kFoldWidth},  // an ideographic space is a wide blank
      {u"meeting", u"ＭＥＥＴＩＮＧ", kFoldCase | kFoldWidth},
      {u"MEETING ", u"meeting", kFoldCase | kFoldBlanks},
      {u"Ｍｅｅｔｉｎｇ  ", u"meeting", kFoldCase | kFoldWidth | kFoldBlanks},
      {u"Meeting", u"Meeting", std::nullopt},  // equal: no near miss
      {u"Meeting", u"Meetings", std::nullopt},
      {u"Straße", u"STRASSE", std::nullopt},
      {u"会議", u"会義", std::nullopt},
      {u"", u" ", kFoldBlanks},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.a) + " / " + ToUtf8(row.b));
    EXPECT_EQ(NearMiss(row.a, row.b), row.folds);
    EXPECT_EQ(NearMiss(row.b, row.a), row.folds);
  }
  EXPECT_EQ(FoldNames(kFoldCase), "letter case");
  EXPECT_EQ(FoldNames(kFoldWidth | kFoldBlanks), "width and blanks");
  EXPECT_EQ(FoldNames(kFoldCase | kFoldWidth | kFoldBlanks), "letter case, width and blanks");
}

TEST(NearMiss, EncodingsOfRawFields) {
  const std::pair<std::string, std::string> rows[] = {
      {" =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=", "encoded words in ISO-2022-JP (B)"},
      {"=?utf-8?q?caf=C3=A9?= and =?UTF-8?B?w6k=?=", "encoded words in UTF-8 (Q), UTF-8 (B)"},
      {"=?iso-8859-1*fr?Q?caf=E9?=", "encoded words in ISO-8859-1 (Q)"},
      {"\x1b$B2q5D\x1b(B", "raw ISO-2022-JP"},
      {"会議", "raw UTF-8"},
      {"\x89\xEF\x8B\x63", "raw Shift_JIS"},
      {"Meeting =? notes", "ASCII"},
  };
  for (const auto& [raw, expected] : rows) EXPECT_EQ(EncodingOf(raw), expected) << raw;
}

TEST(Listing, EachFormatKeepsAFieldOnOneLine) {
  ListEntry e{"cur/1:2,S", ".Work/cur/0:2,S", "a\tb\nc \\ \"会議\"", ".Work", ""};
  EXPECT_EQ(Listing::TsvLine(e), "cur/1:2,S\t.Work/cur/0:2,S\ta\\tb\\nc \\\\ \"会議\"");
  EXPECT_EQ(Listing::JsonLine(e),
            R"({"path":"cur/1:2,S","original":".Work/cur/0:2,S","subject":"a\tb\nc \\ \"会議\"","folder":".Work"})");
  // JSON is UTF-8: bytes that are none become U+FFFD.
  ListEntry bad{"cur/\xff", "cur/x", "\x01", ".", "subjects differ only in blanks"};
  EXPECT_EQ(Listing::JsonLine(bad), "{\"near_miss\":\"subjects differ only in blanks\",\"path\":\"cur/\xEF\xBF\xBD\","
                                    "\"original\":\"cur/x\",\"subject\":\"\\u0001\",\"folder\":\".\"}");
  EXPECT_EQ(Listing::TsvLine(bad), "cur/\xff\tcur/x\t\\x01\tsubjects differ only in blanks");
}

TEST(Listing, TextIsAlignedAndCutToTheWidth) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Listing listing(ListFormat::Text, out, 40, true);
  listing.Add({"cur/22", "cur/1", "会議の件についての連絡です", ".", ""});
  listing.Add({"cur/3", "cur/222", "short", ".", ""});
  listing.Add({"cur/4", "cur/5", "Meeting", ".", "subjects differ only in letter case"});
  listing.Finish();
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "WOULD MOVE  DUPLICATE OF  SUBJECT\n"
            "cur/22      cur/1         会議の件につ…\n"
            "cur/3       cur/222       short\n"
            "\n"
            "KEPT   LOOKS LIKE  WHY                                  SUBJECT\n"
            "cur/4  cur/5       subjects differ only in letter case  Meeting\n");
}

}  // namespace
}  // namespace fennrow::cli
