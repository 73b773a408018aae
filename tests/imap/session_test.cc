// The IMAP connection against Dovecot's IMAP server, started for each test
// over a maildir the test writes.

#include "imap/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/posix/utf8.h"
#include "tests/support/dovecot_connection.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_folder.h"

namespace fennrow::imap {
namespace {

namespace fs = std::filesystem;
using platform::posix::Utf16ToUtf8;
using testing::ConnectionTo;
using testing::DovecotServer;

// One message in the Maildir++ folder `folder` ("" for the Inbox).
void Deliver(const fs::path& maildir, const std::string& folder, const std::string& name) {
  const fs::path dir = folder.empty() ? maildir : maildir / ("." + folder);
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
  std::ofstream(dir / "cur" / (name + ":2,")) << "Subject: " << name << "\nFrom: a@example.org\n\n" << name << "\n";
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DovecotServer::Installed()) GTEST_SKIP() << "Dovecot's IMAP server is not installed (tools/setup installs it)";
  }

  static std::unique_ptr<Session> Connect(const DovecotServer& server) { return Session::Open(ConnectionTo(server)); }

  // Open to the account the server runs as.
  testing::TempFolder temp{fs::perms::all};
  const fs::path mail = temp / "mail";
};

TEST_F(SessionTest, AnExceptionFromTheFetchCallbackLeavesTheSessionUsable) {
  for (const char* name : {"1.a", "2.b", "3.c"}) Deliver(mail, "", name);
  DovecotServer server(temp / "server", mail);
  const auto session = Connect(server);
  ASSERT_EQ(session->Select("INBOX", true).exists, 3u);
  // The response list is freed however the callback leaves (the sanitizer
  // build finds what is not).
  int seen = 0;
  EXPECT_THROW(session->FetchHeaders({}, [&](const FetchedMessage&) {
    if (++seen == 2) throw std::runtime_error("the store gave up");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
  std::vector<uint32_t> uids;
  session->FetchHeaders({}, [&](const FetchedMessage& m) { uids.push_back(m.uid); });
  EXPECT_EQ(uids, (std::vector<uint32_t>{1, 2, 3}));
}

std::vector<std::string> Names(Session& session) {
  std::vector<std::string> names;
  for (const MailboxInfo& box : session.List()) names.push_back(box.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SessionTest, ANameThatWouldEndTheCommandLineIsNeverSent) {
  Deliver(mail, "", "1.inbox");
  Deliver(mail, "Work", "2.work");
  DovecotServer server(temp / "server", mail);
  // As a crafted journal names a mailbox: sent inside a quoted string, the
  // line breaks would make the server run the DELETE as a command of its
  // own.
  const std::string injected = "INBOX\r\nX1 DELETE Work\r\nX2 NOOP";
  struct Case {
    const char* name;
    std::function<void(Session&)> send;
  };
  const std::vector<Case> cases = {
      {"SELECT", [&](Session& s) { s.Select(injected, false); }},
      {"EXAMINE", [&](Session& s) { s.Select(injected, true); }},
      {"CREATE", [&](Session& s) { s.Create(injected); }},
      {"UID MOVE", [&](Session& s) { s.Move({1}, injected); }},
      {"UID COPY", [&](Session& s) { s.Copy({1}, injected); }},
      {"a lone line feed", [&](Session& s) { s.Create("Junk\nX1 DELETE Work"); }},
      // A NUL would end the name early: "Junk" would be created.
      {"NUL", [&](Session& s) { s.Create(std::string("Junk\0Work", 9)); }},
      // Names travel as the server lists them, in modified UTF-7.
      {"8-bit", [&](Session& s) { s.Create("\xC3\x84rger"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = Connect(server);
    ASSERT_EQ(session->Select("INBOX", false).exists, 1u);
    try {
      c.send(*session);
      ADD_FAILURE() << "sent";
    } catch (const RuntimeError& e) {
      EXPECT_NE(Utf16ToUtf8(e.Description()).find("nothing was sent"), std::string::npos)
          << Utf16ToUtf8(e.Description());
    }
    EXPECT_FALSE(session->Lost());
    EXPECT_EQ(session->Selected(), "INBOX");
  }
  const auto session = Connect(server);
  EXPECT_EQ(Names(*session), (std::vector<std::string>{"INBOX", "Work"}));
  EXPECT_EQ(session->Select("Work", true).exists, 1u);
  EXPECT_EQ(session->Select("INBOX", true).exists, 1u);
}

TEST_F(SessionTest, ALoginThatWouldEndTheCommandLineIsNeverSent) {
  DovecotServer server(temp / "server", mail);
  ConnectOptions user = ConnectionTo(server);
  user.account.user = "alice\r\nX1 LOGOUT";
  ConnectOptions password = ConnectionTo(server);
  password.password = [] { return std::string("correct horse\r\nX1 LOGOUT"); };
  for (const ConnectOptions* options : {&user, &password}) {
    try {
      Session::Open(*options);
      ADD_FAILURE() << "logged in";
    } catch (const RuntimeError& e) {
      const std::string message = Utf16ToUtf8(e.Description());
      EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
      EXPECT_EQ(message.find("correct horse"), std::string::npos) << "the password is never shown";
    }
  }
}

TEST_F(SessionTest, NamesWithQuotesBackslashesAndOtherScriptsGoThrough) {
  Deliver(mail, "", "1.inbox");
  DovecotServer server(temp / "server", mail);
  const auto session = Connect(server);
  // "日本語" in modified UTF-7, and "&" as it spells it.
  const std::vector<std::string> names = {"Say \"hi\"", "back\\slash", "&ZeVnLIqe-", "Tom &- Jerry"};
  for (const std::string& name : names) session->Create(name);
  std::vector<std::string> expected = names;
  expected.push_back("INBOX");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(*session), expected);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(session->Select("INBOX", false).exists, 1u);
    session->Copy({1}, name);
    EXPECT_EQ(session->Select(name, true).exists, 1u);
  }
}

}  // namespace
}  // namespace fennrow::imap
