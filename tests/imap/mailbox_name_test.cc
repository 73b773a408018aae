#include "imap/mailbox_name.h"

#include <gtest/gtest.h>

#include "imap/account.h"

namespace fennrow::imap {
namespace {

TEST(MailboxName, DecodesModifiedUtf7AndRefusesWhatIsNone) {
  struct Row {
    const char* name;
    std::optional<std::string> decoded;  // nullopt: not well-formed
  };
  const Row rows[] = {
      {"INBOX", "INBOX"},
      {"", ""},
      {"Tom &- Jerry", "Tom & Jerry"},
      {"&ZeVnLIqe-", "日本語"},
      {"~peter/mail/&ZeVnLIqe-/&U,BTFw-", "~peter/mail/日本語/台北"},
      {"&AOk-t&AOk-", "été"},
      {"&2D3eAA-", "\U0001F600"},  // a surrogate pair
      {"&AAk-", "\t"},             // a control character may be encoded
      {"&ZeVnLIqe", std::nullopt},  // the shift never ends
      {"&ZeVnLIq-", std::nullopt},  // more bits left over than padding
      {"&AOl-", std::nullopt},      // padding bits that are not zero
      {"&AGE-", std::nullopt},      // "a", which stands for itself
      {"&2D0-", std::nullopt},      // a high surrogate alone
      {"&3gA-", std::nullopt},      // a low surrogate alone
      {"&2D0AYQ-", std::nullopt},   // a high surrogate before no low one
      {"&!-", std::nullopt},        // no base64 digit
      {"&ZeV/LIqe-", std::nullopt}, // "/" is UTF-7's digit, not this one's
      {"caf\xC3\xA9", std::nullopt},  // raw UTF-8
      {"a\x01z", std::nullopt},
      {"a\x7Fz", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecodeMailboxName(row.name), row.decoded);
    // What cannot be decoded is shown as the URL spells it: ASCII only.
    const std::string shown = DisplayMailbox(row.name);
    if (row.decoded) {
      EXPECT_EQ(shown, *row.decoded);
    } else {
      EXPECT_EQ(shown, UrlMailbox(row.name));
      for (char c : shown) EXPECT_TRUE(c > 0x20 && c < 0x7F) << shown;
    }
  }
}

TEST(MailboxName, UrlsPercentEncodeWhatRfc5092KeepsOutAndReadBackAsTheSameName) {
  struct Row {
    const char* name;
    const char* url;
  };
  const Row rows[] = {
      {"INBOX", "INBOX"},
      {"Archive/2024", "Archive/2024"},
      {"&ZeVnLIqe- 50%", "&ZeVnLIqe-%2050%25"},
      {"a;b?c#d", "a%3Bb%3Fc%23d"},
      {"~x_y-z.!$'()*+,=:@", "~x_y-z.!$'()*+,=:@"},
      {"\"<>[\\]^`{|}", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"caf\xC3\xA9\x01", "caf%C3%A9%01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UrlMailbox(row.name), row.url);
    // The address of the command line takes the mailbox the URL names.
    EXPECT_EQ(ParseAccountAddress(std::string("imaps://alice@host/") + row.url).mailbox, row.name);
  }
  EXPECT_EQ(MessageReference(UrlMailbox("&ZeVnLIqe- 50%"), 1700000000, 42), "&ZeVnLIqe-%2050%25;UIDVALIDITY=1700000000/;UID=42");
}

}  // namespace
}  // namespace fennrow::imap
