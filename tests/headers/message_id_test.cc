// The Message-ID as the matching by Message-ID reads it: the fast path
// where it gives a reading agrees with GMime, and the readings of the
// forms mail carries.

#include "headers/message_id.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "headers/header_parser.h"

namespace fennrow::headers {
namespace {

TEST(MessageId, ReadsTheIdWithoutBracketsBlanksAndComments) {
  struct Row {
    std::string raw, id;
  };
  const Row rows[] = {
      {" <a.b@example.com>", "a.b@example.com"},
      {"\t<CAF+x=1@Mail.Example.COM>  ", "CAF+x=1@Mail.Example.COM"},  // case kept
      {" <a@example.com> (from the list)", "a@example.com"},
      {" (c) <a@example.com>", "a@example.com"},
      {" <a@[192.0.2.1]>", "a@[192.0.2.1]"},
      {" <\"a b\"@example.com>", "\"a b\"@example.com"},
      {" < a @ example.com >", "a@example.com"},
      {" <a@example.com> <b@example.com>", "a@example.com"},
      {" <a..b@example.com>", "a..b@example.com"},
      {" a@example.com", "a@example.com"},  // no brackets: GMime takes it as it stands
      {" \xe3\x81\x82@example.jp", "\xe3\x81\x82@example.jp"},
      {"", ""},
      {"   ", ""},
      {" <>", ""},
      {" ()", ""},
  };
  HeaderParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(parser.MessageId(row.raw), row.id);
  }
}

TEST(MessageIdFastPath, AgreesWithGMimeOnGeneratedIds) {
  const std::vector<std::string> atoms = {"a", "B", "0", "1234567890", "x+y", "a=b", "_", "~", "{z}", "o'k",
                                          "#$%&", "CAF", "mail", "example", "JavaMail", "!*/?^`|-"};
  std::mt19937 random(17);
  const auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
  const auto dotAtom = [&] {
    std::string s = pick(atoms);
    for (int n = static_cast<int>(random() % 4); n > 0; --n) s += "." + pick(atoms);
    return s;
  };
  const std::vector<std::string> blanks = {"", " ", "\t", "  \t"};
  for (int i = 0; i < 2000; ++i) {
    const std::string id = dotAtom() + "@" + dotAtom();
    const std::string raw = pick(blanks) + "<" + id + ">" + pick(blanks);
    SCOPED_TRACE(raw);
    const std::optional<std::string_view> fast = FastMessageId(raw);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, id);
    EXPECT_EQ(LibraryMessageId(raw), id);
  }
  // Forms GMime reads otherwise than their bytes between the brackets say
  // are left to it.
  for (const char* raw : {"<a@b.>", "<.a@b>", "<a@b@c>", "<a b@c>", "<a@b c>", "<<a@b>>", "<a(x)@b>", "a@b", "<a@b",
                          "<a@b> (c)", "<\"a\"@b>", "<a@[1.2.3.4]>", "<@>", "<a@>", "<a@b\x80>"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(FastMessageId(raw).has_value());
  }
}

TEST(MessageId, IsReadFromTheBlockOnlyWhenAskedFor) {
  const std::string block =
      "Date: Tue, 15 Sep 2020 20:58:51 +0900\nFrom: a@example.com\nSubject: s\nTo: b@example.com\n"
      "message-ID:\n <x.y@example.com>\nMessage-ID: <second@example.com>\n\nbody\n";
  HeaderParser parser;
  std::u16string texts;
  std::string ids = "before";
  const HeaderSummary summary = parser.ParseInto(block, texts, ids);
  EXPECT_EQ(ids, "beforex.y@example.com");  // the first, unfolded
  EXPECT_EQ(summary.messageIdSize, 15u);
  EXPECT_EQ(texts, u"sa@example.com");
  EXPECT_EQ(parser.ParseInto(block, texts).messageIdSize, 0u);

  ids.clear();
  EXPECT_EQ(parser.ParseInto("Subject: s\nMessage-ID: <>\n\n", texts, ids).messageIdSize, 0u);
  EXPECT_EQ(parser.ParseInto("Subject: s\n\n", texts, ids).messageIdSize, 0u);
  EXPECT_EQ(ids, "");
}

}  // namespace
}  // namespace fennrow::headers
