#include "imap/account.h"

#include <gtest/gtest.h>

#include "imap/session.h"
#include "platform/posix/utf8.h"

namespace fennrow::imap {
namespace {

TEST(AccountAddress, ReadsWhatTheCommandLineGives) {
  struct Case {
    const char* text;
    bool tls;
    const char* user;
    const char* host;
    uint16_t port;
    const char* mailbox;
  };
  const Case cases[] = {
      {"imaps://alice@mail.example.org/INBOX", true, "alice", "mail.example.org", 993, "INBOX"},
      {"imaps://alice@mail.example.org", true, "alice", "mail.example.org", 993, "INBOX"},
      {"imap://bob@127.0.0.1:1143/Archive/2024", false, "bob", "127.0.0.1", 1143, "Archive/2024"},
      {"imaps://alice%40example.org@[::1]:10993/Sent%20Items", true, "alice@example.org", "::1", 10993, "Sent Items"},
      // The whole account.
      {"imap://carol@host/", false, "carol", "host", 143, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(IsAccountAddress(c.text));
    const Account a = ParseAccountAddress(c.text);
    EXPECT_EQ(a.implicitTls, c.tls);
    EXPECT_EQ(a.user, c.user);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.mailbox, c.mailbox);
    // What the journal records reads back as the same account.
    const Account again = ParseAccountAddress(a.Address());
    EXPECT_EQ(again.user, a.user);
    EXPECT_EQ(again.host, a.host);
    EXPECT_EQ(again.port, a.port);
  }
}

TEST(AccountAddress, RefusesWhatItCannotUse) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"imaps://alice:secret@host/INBOX", "password may not be part"},
      {"imaps://host/INBOX", "names no user"},
      {"imaps://@host/INBOX", "names no user"},
      {"imaps://alice@/INBOX", "names no host"},
      {"imaps://alice@host:99999/INBOX", "bad port"},
      {"imaps://alice@host:/INBOX", "empty port"},
      {"imaps://alice@host:12a/INBOX", "bad port"},
      {"imaps://alice@[::1/INBOX", "unclosed"},
      {"imaps://alice@host/IN%ZZ", "percent escape"},
      {"imaps://alice@host/INBOX?x=1", "no query"},
      {"pop3://alice@host/", "starts with imaps://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseAccountAddress(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_NE(platform::posix::Utf16ToUtf8(e.Description()).find(c.says), std::string::npos)
          << platform::posix::Utf16ToUtf8(e.Description());
      EXPECT_EQ(platform::posix::Utf16ToUtf8(e.Description()).find("secret"), std::string::npos);
    }
  }
}

TEST(AccountAddress, LoopbackOnlyMeansEveryAddress) {
  EXPECT_TRUE(ResolvesToLoopbackOnly("127.0.0.1"));
  EXPECT_TRUE(ResolvesToLoopbackOnly("127.8.9.10"));
  EXPECT_TRUE(ResolvesToLoopbackOnly("::1"));
  EXPECT_FALSE(ResolvesToLoopbackOnly("192.0.2.1"));
  EXPECT_FALSE(ResolvesToLoopbackOnly("::ffff:192.0.2.1"));
  EXPECT_FALSE(ResolvesToLoopbackOnly("10.0.0.1"));
}

TEST(UidSet, RangesOfWhatIsGiven) {
  EXPECT_EQ(UidSetText({}), "");
  EXPECT_EQ(UidSetText({7}), "7");
  EXPECT_EQ(UidSetText({9, 3, 1, 2, 10, 7, 3}), "1:3,7,9:10");
  EXPECT_EQ(UidSetText({4294967295u, 4294967294u}), "4294967294:4294967295");
}

}  // namespace
}  // namespace fennrow::imap
