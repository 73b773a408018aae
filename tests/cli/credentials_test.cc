#include "cli/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace fennrow::cli {
namespace {

std::string Write(const testing::TempFolder& dir, const std::string& text, mode_t mode) {
  const std::string path = (dir.path() / "netrc").string();
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
  return path;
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

TEST(PasswordCommand, FirstLineOfWhatItPrints) {
  EXPECT_EQ(CommandPassword("printf 'pa ss\\r\\nsecond\\n'"), "pa ss");
  EXPECT_EQ(CommandPassword("echo one"), "one");
  EXPECT_THROW(CommandPassword("echo no; exit 1"), CredentialError);
  EXPECT_THROW(CommandPassword("true"), CredentialError);
}

}  // namespace
}  // namespace fennrow::cli
