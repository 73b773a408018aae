// The IMAP connection against Dovecot's IMAP server, started for each test
// over a maildir the test writes.

#include "imap/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/dovecot_server.h"
#include "tests/support/temp_folder.h"

namespace fennrow::imap {
namespace {

namespace fs = std::filesystem;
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

  std::unique_ptr<Session> Connect(const DovecotServer& server) {
    ConnectOptions options;
    options.account.user = "alice";
    options.account.host = "127.0.0.1";
    options.account.port = server.ImapsPort();
    options.caFile = server.CaFile().string();
    options.password = [] { return std::string("correct horse"); };
    return Session::Open(options);
  }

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

}  // namespace
}  // namespace fennrow::imap
