#include "cli/credentials.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "tests/support/temp_folder.h"

namespace fennrow::cli {
namespace {

std::string Write(const testing::TempFolder& dir, const std::string& text, mode_t mode) {
  const std::string path = (dir.path() / "netrc").string();
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

// What CredentialError `call` throws says; a failure of the test when it
// returns.
std::string Refusal(const std::function<std::string()>& call) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const CredentialError& e) {
    return e.what();
  }
  return {};
}

TEST(Netrc, FindsTheEntryOfHostAndUser) {
  testing::TempFolder dir;
  const std::string text =
      "machine other.example.org login alice password wrong1\n"
      "machine mail.example.org login bob password wrong2\n"
      "machine mail.example.org\n  login alice\n  password \"with blank\"\n"
      "machine anyone.example.org password open-to-all\n"
      "default login alice password fallback\n";
  const std::string path = Write(dir, text, 0600);
  EXPECT_EQ(NetrcPassword(path, "mail.example.org", "alice"), "with blank");
  EXPECT_EQ(NetrcPassword(path, "mail.example.org", "bob"), "wrong2");
  EXPECT_EQ(NetrcPassword(path, "anyone.example.org", "carol"), "open-to-all");
  EXPECT_EQ(NetrcPassword(path, "unknown.example.org", "alice"), "fallback");
  EXPECT_THROW(NetrcPassword(path, "unknown.example.org", "dave"), CredentialError);
}

TEST(Netrc, RefusesAFileOthersMayReadOrThatIsMissing) {
  testing::TempFolder dir;
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0660}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    const std::string path = Write(dir, "machine h login u password p4ss\n", mode);
    try {
      NetrcPassword(path, "h", "u");
      ADD_FAILURE() << "accepted";
    } catch (const CredentialError& e) {
      EXPECT_NE(std::string(e.what()).find("other users"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("p4ss"), std::string::npos);
    }
  }
  EXPECT_THROW(NetrcPassword((dir.path() / "none").string(), "h", "u"), CredentialError);
}

TEST(Netrc, RefusesWhatIsNoSmallRegularFileWithoutWaitingForIt) {
  testing::TempFolder dir;
  // Opened to be read, a FIFO waits for a writer until the end of time.
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir.path() / "folder").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string large = Write(dir, std::string(2 << 20, ' ') + "machine h login u password p4ss\n", 0600);
  struct Case {
    std::string path;
    const char* says;
  };
  for (const Case& c : {Case{fifo, "not a regular file"}, Case{folder, "not a regular file"}, Case{large, "larger than"}}) {
    SCOPED_TRACE(c.path);
    const std::string refusal = Refusal([&] { return NetrcPassword(c.path, "h", "u"); });
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
  }
}

TEST(PasswordCommand, FirstLineOfWhatItPrints) {
  EXPECT_EQ(CommandPassword("printf 'pa ss\\r\\nsecond\\n'"), "pa ss");
  EXPECT_EQ(CommandPassword("echo one"), "one");
  EXPECT_THROW(CommandPassword("echo no; exit 1"), CredentialError);
  EXPECT_THROW(CommandPassword("true"), CredentialError);
  // The lines after the first are read and dropped, however many.
  EXPECT_EQ(CommandPassword("echo pw; head -c 20000000 /dev/zero"), "pw");
}

TEST(PasswordCommand, EndsWithTheCommandNotWithWhatItLeftRunning) {
  testing::TempFolder dir;
  const std::string pidFile = (dir.path() / "pid").string();
  // The child left in the background holds the command's output open.
  EXPECT_EQ(CommandPassword("echo s3cret; sleep 600 & echo $! > '" + pidFile + "'"), "s3cret");
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
}

TEST(PasswordCommand, RefusesAnEndlessLineAndACommandThatDoesNotFinish) {
  struct Case {
    std::string command;
    const char* says;
  };
  const Case cases[] = {
      {"head -c 20000000 /dev/zero | tr '\\0' x", "more than 8192 bytes"},
      {"exec sleep 600", "did not finish within 0.2 seconds"},
      {"echo s3cret; exec sleep 600", "did not finish within 0.2 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string refusal = Refusal([&] { return CommandPassword(c.command, std::chrono::milliseconds(200)); });
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("s3cret"), std::string::npos);
  }
}

TEST(AccessTokenCommand, IsReadAsAPasswordCommandAndSaysWhatItMissed) {
  EXPECT_EQ(CommandAccessToken("printf 'ya29.token\\r\\nsecond\\n'"), "ya29.token");
  const struct {
    const char* command;
    const char* says;
  } cases[] = {
      {"true", "the OAuth 2.0 command printed no access token"},
      {"echo ya29.token; exit 3", "the OAuth 2.0 command failed (exit status 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string refusal = Refusal([&] { return CommandAccessToken(c.command); });
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("ya29.token"), std::string::npos);
  }
}

}  // namespace
}  // namespace fennrow::cli
