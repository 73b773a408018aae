// The IMAP connection against Dovecot's IMAP server, started for each test
// over a maildir the test writes.

#include "imap/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/posix/utf8.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/dovecot_connection.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/token_endpoint.h"

namespace fennrow::imap {
namespace {

namespace fs = std::filesystem;
using platform::posix::Utf16ToUtf8;
using testing::ConnectionTo;
using testing::CuttingRelay;
using testing::DovecotServer;
using testing::TokenEndpoint;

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

// Ends the test program when a step takes far longer than any step can:
// a read that waits on a closed connection never returns by itself.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  void Step() { steps_++; }

 private:
  void Watch() {
    int last = -1, quiet = 0;
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int now = steps_.load();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
      if (quiet > 300) {
        std::fprintf(stderr, "%s: no step for 30 s after step %d\n", what_, now);
        std::abort();
      }
    }
  }
  const char* what_;
  std::atomic<bool> done_{false};
  std::atomic<int> steps_{0};
  std::thread thread_;
};

TEST_F(SessionTest, AConnectionCutAtAnyByteOfTheFetchEndsTheReadAtOnce) {
  for (const char* name : {"1.first", "2.second"}) Deliver(mail, "", name);
  DovecotServer server(temp / "server", mail);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain text");
    CuttingRelay relay(tls ? server.ImapsPort() : server.ImapPort());
    ConnectOptions options = ConnectionTo(server);
    options.account.implicitTls = tls;
    options.allowPlaintext = !tls;
    options.account.port = relay.Port();
    // Far beyond the watchdog: only a read that notices the end of the
    // stream returns in time.
    options.timeoutSeconds = 600;
    uint64_t length = 0;
    {
      const auto session = Session::Open(options);
      ASSERT_EQ(session->Select("INBOX", true).exists, 2u);
      const uint64_t before = relay.ServerBytes();
      int seen = 0;
      session->FetchHeaders({}, [&](const FetchedMessage&) { ++seen; });
      ASSERT_EQ(seen, 2);
      length = relay.ServerBytes() - before;
      ASSERT_GT(length, 200u);
    }
    // Every byte of the plain response; through TLS, which frames the
    // bytes into records, a spread of them. Not the end of the tagged
    // line, whose text says how long the command took and so varies in
    // length from one fetch to the next.
    Watchdog watchdog("a cut FETCH");
    int cuts = 0;
    for (uint64_t at = 1; at + 48 < length; at += tls ? 41 : 1) {
      SCOPED_TRACE("cut after byte " + std::to_string(at) + " of " + std::to_string(length));
      const auto session = Session::Open(options);
      ASSERT_EQ(session->Select("INBOX", true).exists, 2u);
      // The last session's connection has said its last word.
      for (int i = 0; i < 1000 && relay.Open() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(relay.Open(), 1);
      relay.CutAt(relay.ServerBytes() + at);
      std::vector<uint32_t> uids;
      try {
        session->FetchHeaders({}, [&](const FetchedMessage& m) { uids.push_back(m.uid); });
        ADD_FAILURE() << "the fetch went through a cut connection";
      } catch (const RuntimeError& e) {
        EXPECT_NE(Utf16ToUtf8(e.Description()).find("connection was lost"), std::string::npos)
            << Utf16ToUtf8(e.Description());
      }
      EXPECT_TRUE(session->Lost());
      EXPECT_LE(uids.size(), 2u);
      EXPECT_THROW(session->Select("INBOX", true), RuntimeError) << "nothing goes out on a lost connection";
      watchdog.Step();
      ++cuts;
    }
    EXPECT_EQ(relay.Cuts(), cuts);
  }
}

TEST_F(SessionTest, AnAccessTokenSignsInWithTheMechanismTheServerOffers) {
  Deliver(mail, "", "1.inbox");
  const int64_t now = std::time(nullptr);
  TokenEndpoint endpoint({{"ya29.valid-Token_1", {"alice", now + 3600}},
                          {"ya29.expired-Token", {"alice", now - 60}},
                          {"ya29.bob-Token", {"bob", now + 3600}}});
  struct Server {
    const char* name;
    bool oauthbearer, saslIr;
    const char* method;  // as the server's log names it
  };
  for (const Server& kind : {Server{"OAUTHBEARER with SASL-IR", true, true, "OAUTHBEARER"},
                             Server{"OAUTHBEARER after +", true, false, "OAUTHBEARER"},
                             Server{"XOAUTH2 with SASL-IR", false, true, "XOAUTH2"},
                             Server{"XOAUTH2 after +", false, false, "XOAUTH2"}}) {
    SCOPED_TRACE(kind.name);
    fs::remove_all(temp / "server");
    DovecotServer server(temp / "server", mail,
                         {.oauth2Introspection = endpoint.Url(), .oauthbearer = kind.oauthbearer, .saslIr = kind.saslIr});
    struct Case {
      const char* token;
      bool signsIn;
    };
    for (const Case& c : {Case{"ya29.valid-Token_1", true}, Case{"ya29.expired-Token", false},
                          Case{"ya29.wrong-Token", false}, Case{"ya29.bob-Token", false}}) {
      SCOPED_TRACE(c.token);
      ConnectOptions options = ConnectionTo(server);
      options.password = nullptr;
      options.accessToken = [&] { return std::string(c.token); };
      try {
        const auto session = Session::Open(options);
        EXPECT_TRUE(c.signsIn);
        EXPECT_EQ(session->Select("INBOX", true).exists, 1u);
        session->Logout();
      } catch (const RuntimeError& e) {
        const std::string message = Utf16ToUtf8(e.Description());
        EXPECT_FALSE(c.signsIn) << message;
        EXPECT_NE(message.find(std::string("refused the OAuth 2.0 access token of alice (") + kind.method + ")"),
                  std::string::npos) << message;
        EXPECT_EQ(message.find(c.token), std::string::npos) << "the token is never shown";
        EXPECT_NE(message.find(kind.oauthbearer ? ": invalid_token; " : ": 401; "), std::string::npos)
            << "the status of the server's challenge: " << message;
      }
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find(std::string("Login: user=<alice>, method=") + kind.method), std::string::npos) << log;
    EXPECT_EQ(log.find("-Token"), std::string::npos) << "no token in the server's log";
  }
}

TEST_F(SessionTest, ATokenThatCannotSignInIsNeverSent) {
  TokenEndpoint endpoint({});
  DovecotServer passwordsOnly(temp / "passwords", mail);
  DovecotServer oauth(temp / "oauth", mail, {.oauth2Introspection = endpoint.Url()});
  struct Case {
    const char* name;
    const DovecotServer& server;
    std::string token;
    const char* says;
    bool helperRuns;
  };
  const Case cases[] = {
      {"no OAuth mechanism", passwordsOnly, "ya29.fine", "offers neither OAUTHBEARER nor XOAUTH2", false},
      {"a line break", oauth, "ya29.x\r\nA1 LOGOUT", "no OAuth 2.0 bearer token has", true},
      {"a ^A", oauth, "ya29.x\x01" "auth=Bearer y", "no OAuth 2.0 bearer token has", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectOptions options = ConnectionTo(c.server);
    options.password = nullptr;
    bool ran = false;
    options.accessToken = [&] {
      ran = true;
      return c.token;
    };
    try {
      Session::Open(options);
      ADD_FAILURE() << "signed in";
    } catch (const RuntimeError& e) {
      const std::string message = Utf16ToUtf8(e.Description());
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
    }
    EXPECT_EQ(ran, c.helperRuns) << "the token helper runs only where a token can go";
  }
  EXPECT_EQ(endpoint.Requests(), 0);
  EXPECT_EQ(oauth.Log().find("auth failed"), std::string::npos) << oauth.Log();
}

}  // namespace
}  // namespace fennrow::imap
