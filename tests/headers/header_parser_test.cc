#include "headers/header_parser.h"

#include "headers/field_readers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace fennrow::headers {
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
      {"q escape of one hex digit stays", "Subject: =?UTF-8?Q?100=4Z_off?=\n", u"100=4Z off", u""},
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

// Every byte that does not decode keeps a code unit of its own: texts whose
// bytes differ never read alike, whichever path decodes them.
TEST(HeaderParser, KeepsBytesThatDoNotDecodeApart) {
  struct Row {
    const char* name;
    std::string a, b;
  };
  const Row rows[] = {
      {"latin-1", "Gr\xfc\xdf" "e", "Gr\xfcne"},
      {"lead byte cut off at the end", "\x82\xa0\x82", "\x82\xa0\x83"},
      {"undefined pair", "\x85\x40 x", "\x85\x41 x"},
      {"lead byte before a blank", "\x82 x", "\x83 x"},
      {"bad utf-8 in an encoded word", "=?UTF-8?Q?Gr=FC=DFe?=", "=?UTF-8?Q?Gr=FCne?="},
      {"cut-off utf-8 in an encoded word", "=?UTF-8?B?44E=?=", "=?UTF-8?B?44I=?="},
      {"undefined shift_jis pair in an encoded word", "=?Shift_JIS?Q?=85=40?=", "=?Shift_JIS?Q?=85=41?="},
      {"bad euc-jp in an encoded word", "=?EUC-JP?Q?=A4?=", "=?EUC-JP?Q?=A5?="},
      {"jis x 0212 in iso-2022-jp", "=?ISO-2022-JP?B?GyQoRDAhGyhC?=", "=?ISO-2022-JP?B?GyQoRDAiGyhC?="},
      {"undefined windows-1252 bytes", "=?windows-1252?Q?=81?=", "=?windows-1252?Q?=8D?="},
      {"unknown charset", "=?x-unknown?Q?=E9?=", "=?x-unknown?Q?=E8?="},
      {"bad bytes and a stray start", "=?UTF-8?Q?=FC?= =?", "=?UTF-8?Q?=FD?= =?"},
  };
  HeaderParser parser;
  FieldDecoder decoder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string a = parser.Parse("Subject: " + row.a + "\n\n").subject;
    const std::u16string b = parser.Parse("Subject: " + row.b + "\n\n").subject;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(u'\uFFFD'), std::u16string::npos);
    EXPECT_NE(LibrarySubject(row.a, decoder), LibrarySubject(row.b, decoder));
    EXPECT_NE(parser.SenderName(row.a + " <x@example.com>"), parser.SenderName(row.b + " <x@example.com>"));
  }
  // Text that is no code page 932 reads as Latin-1, the charset such mail
  // was written in.
  EXPECT_EQ(parser.Subject("Gr\xfc\xdf" "e"), u"Grüße");
  EXPECT_EQ(parser.Subject("=?UTF-8?Q?caf=E9?="), u"café");
}

// A From: field the library cannot read still names its sender the way a
// mail reader shows it.
TEST(HeaderParser, NamesTheSenderOfAFromTheLibraryRefuses) {
  struct Row {
    const char* from;
    std::u16string name;
  };
  const Row rows[] = {
      {"Taro <>", u"Taro"},
      {"Taro Yamada <taro at example.jp>", u"Taro Yamada"},
      {"\"Sales\" <sales@[broken>", u"Sales"},
      {"=?UTF-8?B?44GC?= <@>", u"あ"},
      {"Taro (unclosed <t@example.jp>", u"Taro (unclosed"},
      {"Taro Yamada", u"Taro Yamada"},
      {"<>", u"<>"},
      {"team:;", u"team:;"},
      {",,,", u",,,"},
  };
  HeaderParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from);
    EXPECT_EQ(parser.Parse(std::string("From: ") + row.from + "\n\n").senderName, row.name);
  }
}

// Where GMime reads a field otherwise than its bytes say, the library
// reading keeps what the bytes say, as the fast paths do.
TEST(HeaderParser, LibraryReadingKeepsWhatGMimeWouldChange) {
  struct Row {
    const char* name;
    std::string from;
    std::u16string sender;
  };
  const Row rows[] = {
      {"xn-- label", "<alice@example.xn--mrlpeog>", u"alice@example.xn--mrlpeog"},
      {"xn-- label that is no IDN", "a@xn--a.com", u"a@xn--a.com"},
      {"xn-- label in a group", "team: a@xn--a.com;", u"a@xn--a.com"},
      {"first of several keeps its own address", "a@example.com, B <b@example.com>", u"a@example.com"},
      {"encoded-word look-alike as an address", "=?Shift_JIS?B?q@gA?=", u"=?Shift_JIS?B?q@gA?="},
      {"decoded NUL in a name", "=?UTF-8?Q?Yamada=00Taro?= <y@example.jp>", std::u16string(u"Yamada\0Taro", 11)},
      {"two unknown charsets", "=?x-a?B?SGVsbG8=?= =?x-b?B?IHdvcmxk?= <t@example.jp>", u"Hello world"},
  };
  FieldDecoder decoder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LibrarySenderName(row.from, decoder), row.sender);
  }
}

// An encoded-word ends at the first byte that cannot be inside one: a
// blank ends a "=?" that is no word, and the word after it still decodes.
TEST(HeaderParser, EndsAnEncodedWordAtTheFirstByteThatCannotBeInIt) {
  HeaderParser parser;
  EXPECT_EQ(parser.Subject("=?a?Q?x =?UTF-8?B?44GC?="), u"=?a?Q?x あ");
  EXPECT_EQ(parser.Subject("=?UTF-8?Q?a b?= c"), u"=?UTF-8?Q?a b?= c");
  EXPECT_EQ(parser.Subject("Re: =? =?UTF-8?B?44GC?= =?UTF-8?B?44GE?="), u"Re: =? あい");
}

// Dates the library refuses but a mail reader shows: numeric forms.
TEST(HeaderParser, ReadsNumericDatesTheLibraryRefuses) {
  struct Row {
    const char* date;
    std::optional<int64_t> seconds;
  };
  const Row rows[] = {
      {"2004-01-05T10:30:00+09:00", 1073266200},
      {"2004-01-05T01:30:00Z", 1073266200},
      {"2004-01-05T10:30:00+0900 (JST)", 1073266200},
      {"2004-01-05T10:30", 1073298600},
      {"2004-01-05T10:30:00+25:00", std::nullopt},
      {"2004-01-05T10:30:00.25+09:00", 1073266200},
      {"05.01.2004 10:30:00 +0100", 1073295000},
      {"Mon, 05.01.2004 10:30 -0130", 1073304000},
      {"2004-13-05 10:30:00 +0900", std::nullopt},
      {"2004-02-30 10:30:00 +0900", std::nullopt},
      {"2004-01-05 24:00:00 +0900", std::nullopt},
      {"2004-01-05T10:30:00 junk", std::nullopt},
  };
  HeaderParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    EXPECT_FALSE(LibraryDate(row.date).has_value());
    EXPECT_EQ(parser.Date(row.date), row.seconds);
  }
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
}  // namespace fennrow::headers

// The fast paths against GMime, on generated fields: wherever the fast
// path gives a result, GMime gives the same, and both give the expected one.

namespace fennrow::headers {
namespace {

template <typename T>
const T& Pick(std::mt19937& random, const std::vector<T>& choices) {
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
}

int Between(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

std::string Blanks(std::mt19937& random) { return Pick(random, std::vector<std::string>{" ", " ", "  ", "\t", " \t "}); }

TEST(HeaderParserFastPaths, AgreeWithGMimeOnGeneratedDates) {
  static const std::vector<std::string> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "mon", "SUN"};
  static const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const int year = i % 10 == 0 ? Between(random, 1970, 9998) : Between(random, 1970, 2150);
    const int month = Between(random, 1, 12);
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = Between(random, 1, 28 + (month != 2 ? 2 : 0));
    tm.tm_hour = Between(random, 0, 23);
    tm.tm_min = Between(random, 0, 59);
    tm.tm_sec = Between(random, 0, 1) ? Between(random, 0, 59) : 0;
    const int zoneHours = Between(random, 0, 23), zoneMinutes = Between(random, 0, 59);
    const int sign = Between(random, 0, 1) ? 1 : -1;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", sign > 0 ? '+' : '-', zoneHours, zoneMinutes);
    char time[16];
    std::snprintf(time, sizeof time, tm.tm_sec || Between(random, 0, 1) ? "%02d:%02d:%02d" : "%02d:%02d", tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    std::string date = Between(random, 0, 3) ? Pick(random, days) + "," + (Between(random, 0, 3) ? Blanks(random) : "") : "";
    date += std::to_string(tm.tm_mday) + Blanks(random) + (Between(random, 0, 5) ? months[static_cast<size_t>(month - 1)] : "JAN") +
            Blanks(random) + std::to_string(year) + Blanks(random) + time + Blanks(random) + zone;
    if (Between(random, 0, 3) == 0) date += Blanks(random) + "(" + Pick(random, std::vector<std::string>{"JST", "", "GMT+9"}) + ")";
    if (date.find("JAN") != std::string::npos) tm.tm_mon = 0;
    const int64_t expected = static_cast<int64_t>(::timegm(&tm)) - sign * (zoneHours * 3600 + zoneMinutes * 60);
    SCOPED_TRACE(date);
    const std::optional<int64_t> fast = FastDate(date);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, expected);
    EXPECT_EQ(LibraryDate(date), fast);
  }
}

TEST(HeaderParserFastPaths, AgreeWithGMimeOnGeneratedObsoleteDates) {
  static const std::vector<std::string> zones = {"UT", "GMT", "Z", "EST", "EDT", "CST", "CDT",
                                                 "MST", "MDT", "PST", "PDT", "+0900", "-0330"};
  static const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::mt19937 random(17);
  for (int i = 0; i < 2000; ++i) {
    const int twoDigits = Between(random, 0, 79);
    const std::string year = Between(random, 0, 2) ? (twoDigits < 10 ? "0" : "") +
                                                         std::to_string(twoDigits < 50 ? twoDigits : twoDigits + 20)
                                                   : std::to_string(Between(random, 1970, 2100));
    std::string date = (Between(random, 0, 1) ? "Tue," + Blanks(random) : "") + std::to_string(Between(random, 1, 28)) +
                       Blanks(random) + Pick(random, months) + Blanks(random) + year + Blanks(random);
    char time[16];
    std::snprintf(time, sizeof time, Between(random, 0, 1) ? "%02d:%02d:%02d" : "%02d:%02d", Between(random, 0, 23),
                  Between(random, 0, 59), Between(random, 0, 59));
    date += time + Blanks(random) + Pick(random, zones);
    if (Between(random, 0, 3) == 0) date += " (comment)";
    SCOPED_TRACE(date);
    const std::optional<int64_t> fast = ObsoleteDate(date);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(LibraryDate(date), fast);
  }
  for (const char* date : {"5 Jan 55 10:30:00 +0000", "5 Jan 004 10:30:00 +0000", "5 Jan 2004 10:30:00 JST",
                           "5 Jan 2004 10:30:00 A", "5 Jan 2004 10:30:00 GMTX",
                           "5 Jan 2004 10:30:00 pdt"}) {
    SCOPED_TRACE(date);
    EXPECT_FALSE(ObsoleteDate(date).has_value());
  }
}

TEST(HeaderParserFastPaths, LeaveOtherDatesToGMime) {
  HeaderParser parser;
  for (const char* date : {"5 Jan 04 10:30 EST", "Mon, 5 Jan 2004 10:30:00 GMT", "Mon Jan  5 10:30:00 2004",
                           "5 January 2004 10:30:00 +0100", "5 Jan 2004 1:2:3 +0000", "5 Jan 2004 10:30:00 +2400",
                           "5 Jan 2004 10:30:00 +0060", "5 Jan 2004 10:30:60 +0000", "31 Feb 2004 10:00:00 +0000",
                           "5 Jan 1969 10:30:00 +0000", "5 Jan 2004 10:30:00 +0100 junk", "Foo, 5 Jan 2004 10:30:00 +0100",
                           "5 Jan 2004 10:30:00.5 +0000", "5 Jan 2004 10:30:00", "31 Dec 9999 23:59:59 -0100", ""}) {
    SCOPED_TRACE(date);
    EXPECT_FALSE(FastDate(date).has_value());
    EXPECT_EQ(parser.Date(date), LibraryDate(date));
  }
}

// Encoded-words of known text in several charsets and both encodings.
const std::vector<std::string>& EncodedWords() {
  static const std::vector<std::string> words = {
      "=?UTF-8?B?44GT44KT44Gr44Gh44Gv?=", "=?utf-8?q?caf=C3=A9_au_lait?=", "=?UTF-8?B?w5xuw69jw7Zkw6k=?=",
      "=?UTF-8?B?8J+Now==?=",              "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "=?iso-2022-jp?B?GyRCJCpDTiRpJDsbKEI=?=",
      "=?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=", "=?Shift_JIS?B?k/qWe4zq?=",          "=?shift_jis?B?g2WDWINnh0A=?=",
      "=?Shift_JIS?B?tsC2xQ==?=",           "=?EUC-JP?B?xvzL3Ljs?=",              "=?euc-jp?B?zb3E6g==?=",
      "=?ISO-8859-1?Q?Gr=FC=DFe?=",         "=?us-ascii?Q?plain_text?=",          "=?windows-1252?Q?=80_5?=",
  };
  return words;
}

TEST(HeaderParserFastPaths, AgreeWithGMimeOnGeneratedSubjects) {
  static const std::vector<std::string> text = {"Re:", "Fwd:", "[ml:0042]", "hello", "x", "a=b", "why?", "(1/2)",
                                                "\"quoted\"", "\xe3\x81\x82\xe3\x81\x84", "100%", "a_b"};
  std::mt19937 random(11);
  HeaderParser parser;
  FieldDecoder decoder;
  for (int i = 0; i < 2000; ++i) {
    std::string subject = Between(random, 0, 1) ? Blanks(random) : "";
    for (int pieces = Between(random, 1, 6); pieces > 0; --pieces) {
      subject += Between(random, 0, 1) ? Pick(random, EncodedWords()) : Pick(random, text);
      if (pieces > 1) subject += Between(random, 0, 4) ? Blanks(random) : "";
    }
    if (Between(random, 0, 4) == 0) subject += Blanks(random);
    SCOPED_TRACE(subject);
    const std::optional<std::u16string> fast = FastSubject(subject, decoder);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, LibrarySubject(subject, decoder));
  }
  // The single bytes only Windows' code page 932 defines read alike on
  // both paths (iconv lacks them).
  for (const char* subject : {"=?Shift_JIS?B?/g==?=", "=?Shift_JIS?B?gKD9/w==?=", "=?Shift_JIS?B?gqD+?="}) {
    SCOPED_TRACE(subject);
    const std::optional<std::u16string> fast = FastSubject(subject, decoder);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, LibrarySubject(subject, decoder));
    EXPECT_EQ(parser.SenderName(std::string(subject) + " <a@example.com>"),
              LibrarySenderName(std::string(subject) + " <a@example.com>", decoder));
  }
  EXPECT_EQ(parser.Subject("=?Shift_JIS?B?/g==?="), u"\uF8F2");
  // A "=?" that starts no encoded-word is GMime's to judge.
  for (const char* subject : {"=?", "a =?UTF-8?B?broken", "=?UTF-8?B?a b?="}) {
    SCOPED_TRACE(subject);
    EXPECT_FALSE(FastSubject(subject, decoder).has_value());
  }
}

TEST(HeaderParserFastPaths, AgreeWithGMimeOnGeneratedSenders) {
  static const std::vector<std::string> atoms = {"Taro", "Yamada", "J.", "O'Brien", "x", "Support-Team",
                                                 "\xe5\xb1\xb1\xe7\x94\xb0", "=", "a+b"};
  static const std::vector<std::string> addresses = {"taro@example.jp", "a.b+c@mail.example.com", "X_Y@EXAMPLE.ORG",
                                                     "o'brien@example.ie", "1234@example.net"};
  std::mt19937 random(13);
  HeaderParser parser;
  FieldDecoder decoder;
  for (int i = 0; i < 2000; ++i) {
    const std::string address = Pick(random, addresses);
    std::string phrase;
    const int form = Between(random, 0, 4);
    if (form == 0) {
      phrase = "";
    } else if (form == 1) {
      phrase = "\"" + Pick(random, atoms) + (Between(random, 0, 1) ? "  " + Pick(random, atoms) : "") + ", Inc.\"";
    } else {
      for (int pieces = Between(random, 1, 4); pieces > 0; --pieces) {
        phrase += Between(random, 0, 2) ? Pick(random, atoms) : Pick(random, EncodedWords());
        if (pieces > 1) phrase += Between(random, 0, 3) ? " " : "  ";
      }
    }
    std::string from = Between(random, 0, 1) ? " " : "";
    if (phrase.empty()) {
      from += Between(random, 0, 1) ? address : "<" + address + ">";
    } else {
      from += phrase + (Between(random, 0, 3) ? " " : "") + "<" + address + ">";
    }
    if (Between(random, 0, 3) == 0) from += " ";
    SCOPED_TRACE(from);
    const std::optional<std::u16string> fast = FastSenderName(from, decoder);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, LibrarySenderName(from, decoder));
  }
  for (const char* from : {"a@example.com (Comment)", "\"a\\\"b\" <x@example.com>", "a@example.com, b@example.com",
                           "team: a@example.com;", "<a@[192.0.2.1]>", "Taro\tYamada <a@example.com>", "a..b@example.com",
                           "\"=?UTF-8?B?44GC?=\" <a@example.com>", "\" x\" <a@example.com>", "Undisclosed recipients"}) {
    SCOPED_TRACE(from);
    EXPECT_FALSE(FastSenderName(from, decoder).has_value());
    EXPECT_EQ(parser.SenderName(from), LibrarySenderName(from, decoder));
  }
}

// The four fields and the header's end, read the plain way: line by
// line, each name byte by byte.
struct PlainReading {
  RawHeaderFields fields;
  bool complete = false;
};

PlainReading ReadPlainly(std::string_view block) {
  PlainReading r;
  const auto printable = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 32 && b < 127;
  };
  size_t pos = 0;
  if (block.substr(0, 5) == "From ") {
    const size_t nl = block.find('\n');
    if (nl == std::string_view::npos || block.substr(0, nl).find('\0') != std::string_view::npos) {
      r.complete = FindHeaderEnd(block) != std::string_view::npos;
      return r;
    }
    pos = nl + 1;
  }
  std::string* current = nullptr;
  bool ended = false;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    if (nl == std::string_view::npos) nl = block.size();
    std::string_view line = block.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      ended = true;
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (!r.fields.isMail) break;
      if (current) *current += line;
      continue;
    }
    size_t name = 0;
    while (name < line.size() && printable(line[name]) && line[name] != ':') ++name;
    size_t colon = name;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (name == 0 || colon == line.size() || line[colon] != ':') break;
    r.fields.isMail = true;
    std::string lower(line.substr(0, name));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value(line.substr(colon + 1));
    current = nullptr;
    const auto take = [&](bool& seen, std::string& into) {
      if (seen) return;
      seen = true;
      into = value;
      current = &into;
    };
    if (lower == "date") take(r.fields.hasDate, r.fields.date);
    if (lower == "subject") take(r.fields.hasSubject, r.fields.subject);
    if (lower == "from") take(r.fields.hasFrom, r.fields.from);
    if (lower == "message-id") take(r.fields.hasMessageId, r.fields.messageId);
  }
  size_t end = std::min(pos, block.size());
  r.complete = ended;
  if (!ended) {
    const size_t rest = FindHeaderEnd(block.substr(end));
    r.complete = rest != std::string_view::npos;
    end = r.complete ? end + rest : block.size();
  }
  if (block.substr(0, end).find('\0') != std::string_view::npos) r.fields = RawHeaderFields();
  return r;
}

// Blocks of random lines around the 16- and 64-byte steps of the reader's
// scans: fields it reads and others, names in any case and of any length,
// blanks before the colon, continuations, both line breaks, lines that
// are no field, empty lines, NUL bytes, a postmark, a cut last line.
TEST(HeaderParser, FindsTheFieldsALineByLineReadingFinds) {
  std::mt19937 random(5);
  const std::vector<std::string> names = {"Date", "DATE", "date", "Subject", "sUBJECT", "From", "FROM", "Received",
                                          "X-A", "Dates", "Subjec", "Fro", "D", "S", "F", "Delivered-To",
                                          "X-A-Very-Long-Field-Name-Beyond-Sixteen", "Content-Transfer-Encoding",
                                          "Message-ID", "message-id", "MESSAGE-Id", "Message-I", "Message-IDs"};
  const std::vector<std::string> values = {"", " x", " =?UTF-8?B?44GC?=", " Tue, 15 Sep 2020 20:58:51 +0900",
                                           " a <b@example.com>", " \xE3\x81\x82", " a\tb", std::string(" a\0b", 4),
                                           " a very long value that runs past a whole chunk of sixty-four bytes, on",
                                           " \x7f\x80", " <a.b@example.com>"};
  const std::vector<std::string> odd = {"not a field", ": no name", "Name\0: v", "Na me: v", "Name", "\r",
                                        "From someone Mon Jan  5 10:30:00 2004"};
  HeaderParser parser;
  for (int round = 0; round < 4000; ++round) {
    std::string block;
    if (random() % 8 == 0) block += "From someone@example.com Mon Jan  5 10:30:00 2004\n";
    const int lines = static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) {
      const unsigned kind = random() % 16;
      if (kind < 10) {
        block += Pick(random, names);
        if (random() % 6 == 0) block += Pick(random, std::vector<std::string>{" ", "\t", "  "});
        block += ':';
        block += Pick(random, values);
      } else if (kind < 13) {
        block += Pick(random, std::vector<std::string>{" ", "\t"}) + Pick(random, values);
      } else if (kind < 15) {
        block += Pick(random, odd);
      }  // else an empty line
      block += random() % 3 == 0 ? "\r\n" : "\n";
    }
    if (random() % 4 == 0) block += "body\n";
    if (random() % 3 == 0 && !block.empty()) block.resize(random() % block.size());
    SCOPED_TRACE(testing::PrintToString(block));
    const PlainReading plain = ReadPlainly(block);
    const RawHeaderFields fields = ReadRawFields(block);
    EXPECT_EQ(fields.isMail, plain.fields.isMail);
    EXPECT_EQ(fields.hasDate, plain.fields.hasDate);
    EXPECT_EQ(fields.hasSubject, plain.fields.hasSubject);
    EXPECT_EQ(fields.hasFrom, plain.fields.hasFrom);
    EXPECT_EQ(fields.date, plain.fields.date);
    EXPECT_EQ(fields.subject, plain.fields.subject);
    EXPECT_EQ(fields.from, plain.fields.from);
    EXPECT_EQ(fields.hasMessageId, plain.fields.hasMessageId);
    EXPECT_EQ(fields.messageId, plain.fields.messageId);
    // Without the Message-ID the reading may stop sooner, and finds the
    // same three.
    UnfoldRoom room;
    const FieldViews three = SplitFields(block, room);
    EXPECT_EQ(three.isMail, plain.fields.isMail);
    EXPECT_EQ(three.date, plain.fields.date);
    EXPECT_EQ(three.subject, plain.fields.subject);
    EXPECT_EQ(three.from, plain.fields.from);
    EXPECT_FALSE(three.hasMessageId);
    EXPECT_EQ(three.complete, plain.complete);
    std::u16string texts;
    EXPECT_EQ(parser.ParseInto(block, texts).complete, plain.complete);
  }
}

}  // namespace
}  // namespace fennrow::headers
