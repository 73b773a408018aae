#include "maildir/header_parser.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace fennrow::maildir {
namespace {

TEST(FindHeaderEnd, FindsTheFirstEmptyLine) {
  struct Row {
    std::string in;
    size_t end;
  };
  const Row rows[] = {
      {"", std::string::npos},
      {"a: b\n", std::string::npos},
      {"a: b\n\nbody\n\n", 6},
      {"a: b\r\n\r\nbody", 8},
      {"a: b\n\r\nbody", 7},
      {"\nbody", 1},
      {"\r\nbody", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(FindHeaderEnd(row.in), row.end);
  }
}

struct Expected {
  const char* name;
  std::string block;
  std::u16string subject;
  std::u16string senderName;
};

void CheckRows(const std::vector<Expected>& rows) {
  HeaderParser parser;
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.name);
    const MessageHeaders headers = parser.Parse(row.block);
    EXPECT_TRUE(headers.isMail);
    EXPECT_EQ(headers.subject, row.subject);
    EXPECT_EQ(headers.senderName, row.senderName);
  }
}

TEST(HeaderParser, DecodesSubjects) {
  CheckRows({
      {"plain", "Subject: Hello\n\nbody", u"Hello", u""},
      {"leading blanks go, trailing stay", "Subject: \t  Hello  \n", u"Hello  ", u""},
      {"inner blanks stay", "Subject: a  b\tc\n", u"a  b\tc", u""},
      {"folded", "Subject: a long\n  subject\n\tend\n\n", u"a long  subject\tend", u""},
      {"crlf", "Subject: x\r\n continued\r\n\r\nbody", u"x continued", u""},
      {"empty", "Subject:\n", u"", u""},
      {"name in capitals", "SUBJECT: x\n", u"x", u""},
      {"obsolete blank before colon", "Subject : x\n", u"x", u""},
      {"first subject counts", "Subject: one\nSubject: two\n", u"one", u""},
      {"q encoded", "Subject: =?UTF-8?Q?caf=C3=A9_au_lait?=\n", u"café au lait", u""},
      {"word and text", "Subject: Re: =?UTF-8?B?44GC?= end\n", u"Re: あ end", u""},
      {"encoded leading blank", "Subject: =?UTF-8?B?IGxlYWQ=?=\n", u"lead", u""},
      {"padded words (GMime 3.2 loses the second)", "Subject: =?UTF-8?B?SGVsbG8=?=\n =?UTF-8?B?IHdvcmxk?=\n",
       u"Hello world", u""},
      {"iso-2022-jp in two words", "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\n =?ISO-2022-JP?B?GyRCJCQbKEI=?=\n",
       u"あい", u""},
      {"iso-2022-jp NEC special", "Subject: =?iso-2022-jp?B?GyRCLSEbKEI=?=\n", u"①", u""},
      {"iso-2022-jp half-width kana", "Subject: =?ISO-2022-JP?B?GyhJMTIbKEI=?=\n", u"ｱｲ", u""},
      {"shift_jis with cp932 extension", "Subject: =?Shift_JIS?B?h0CCoA==?=\n", u"①あ", u""},
      {"euc-jp with NEC special", "Subject: =?EUC-JP?B?pKKtoQ==?=\n", u"あ①", u""},
      {"raw utf-8", "Subject: \xe3\x81\x93\xe3\x82\x93\n", u"こん", u""},
      {"raw shift_jis", "Subject: \x82\xa0\x82\xa2 x\n", u"あい x", u""},
      {"raw iso-2022-jp", "Subject: \x1b$B$\"$$\x1b(B\n", u"あい", u""},
      {"latin-1 charset", "Subject: =?iso-8859-1?q?caf=E9?=\n", u"café", u""},
  });
}

TEST(HeaderParser, TakesTheFirstMailboxOfFrom) {
  CheckRows({
      {"name and address", "From: Taro Yamada <taro@example.jp>\n", u"", u"Taro Yamada"},
      {"address only", "From: taro@example.jp\n", u"", u"taro@example.jp"},
      {"angle address only", "From: <taro@example.jp>\n", u"", u"taro@example.jp"},
      {"quoted name", "From: \"Doe, John\" <j@example.com>\n", u"", u"Doe, John"},
      {"empty quoted name", "From: \"\" <j@example.com>\n", u"", u"j@example.com"},
      {"comment name", "From: j@example.com (John Doe)\n", u"", u"John Doe"},
      {"encoded name", "From: =?ISO-2022-JP?B?GyRCJEgkJCQmGyhC?= <t@example.jp>\n", u"", u"という"},
      {"raw shift_jis name", "From: \x82\xa0\x82\xa2 <t@example.jp>\n", u"", u"あい"},
      {"first of several", "From: a@example.com, B <b@example.com>\n", u"", u"a@example.com"},
      {"group", "From: team: C <c@example.com>, d@example.com;\n", u"", u"C"},
      {"folded", "From: Taro\n Yamada <t@example.jp>\n", u"", u"Taro Yamada"},
      {"empty", "From:\nSubject: s\n", u"s", u""},
      {"no from", "Subject: s\n", u"s", u""},
      {"first from counts", "From: a@example.com\nFrom: b@example.com\n", u"", u"a@example.com"},
  });
}

TEST(HeaderParser, ReadsDatesIncludingObsoleteForms) {
  struct Row {
    std::string date;
    bool has;
    int64_t seconds;
  };
  const Row rows[] = {
      {"Mon, 5 Jan 2004 10:30:00 +0900", true, 1073266200},
      {"Mon, 05 Jan 2004 10:30:00 GMT", true, 1073298600},
      {"Mon, 5 Jan 2004 10:30:00 +0000 (GMT)", true, 1073298600},
      {"5 Jan 2004 10:30:00 +0930", true, 1073264400},
      {"5 Jan 04 10:30 EST", true, 1073316600},
      {"Monday, 05-Jan-04 10:30:00 PST", true, 1073327400},
      {"Mon, 5 Jan 99 10:30:00 +0000", true, 915532200},
      {"Mon Jan  5 10:30:00 2004", true, 1073298600},
      {"Mon, 5 Jan 2004\n 10:30:00 +0000", true, 1073298600},
      {"", false, 0},
      {"garbage", false, 0},
      {"Mon, 5 Jan 2004 25:30:00 +0000", false, 0},
  };
  HeaderParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    const MessageHeaders headers = parser.Parse("Date: " + row.date + "\nSubject: s\n\n");
    EXPECT_EQ(headers.hasDate, row.has);
    if (row.has) {
      EXPECT_EQ(headers.date, row.seconds);
    }
  }
  EXPECT_FALSE(parser.Parse("Subject: no date\n\n").hasDate);
}

TEST(HeaderParser, TellsMailFromOtherFiles) {
  struct Row {
    const char* name;
    std::string block;
    bool isMail;
  };
  const Row rows[] = {
      {"mail", "Subject: x\n\nbody", true},
      {"only one field", "X-Anything: 1", true},
      {"mbox postmark first", "From someone@example.com Mon Jan  5 10:30:00 2004\nSubject: x\n", true},
      {"empty file", "", false},
      {"empty line first", "\nSubject: x\n", false},
      {"text without header", "Hello there,\nhow are you?\n", false},
      {"continuation first", " Subject: x\n", false},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
      {"NUL in the header", std::string("Subject: a\0b\n\n", 14), false},
      {"NUL in the body only", std::string("Subject: a\n\nb\0", 14), true},
  };
  HeaderParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parser.Parse(row.block).isMail, row.isMail);
  }
}

TEST(HeaderParser, StopsAtTheEndOfTheHeaderBlock) {
  HeaderParser parser;
  // Fields after the empty line are body text.
  EXPECT_EQ(parser.Parse("X-A: 1\n\nSubject: body\nFrom: body@example.com\n").subject, u"");
  // A line that is no field ends a broken header.
  const MessageHeaders broken = parser.Parse("Subject: x\nnot a field\nFrom: y@example.com\n");
  EXPECT_EQ(broken.subject, u"x");
  EXPECT_EQ(broken.senderName, u"");
  // A block cut short in its last line keeps what is there.
  EXPECT_EQ(parser.Parse("From: a@example.com\nSubject: cut sh").subject, u"cut sh");
}

TEST(HeaderParser, ParsersOnSeveralThreadsAgree) {
  const std::string block =
      "From: =?ISO-2022-JP?B?GyRCJEgkJCQmGyhC?= <t@example.jp>\n"
      "Subject: =?Shift_JIS?B?h0CCoA==?= =?Shift_JIS?B?gqI=?=\nDate: 5 Jan 04 10:30 EST\n\n";
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      HeaderParser parser;
      for (int i = 0; i < 500; ++i) {
        const MessageHeaders h = parser.Parse(block);
        good[t] += h.subject == u"①あい" && h.senderName == u"という" && h.date == 1073316600;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 500);
}

}  // namespace
}  // namespace fennrow::maildir
