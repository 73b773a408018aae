// The new mbox of an export: the lines it writes for message files, and
// how it takes its name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mbox/export.h"
#include "platform/posix/system_calls.h"
#include "tests/support/temp_folder.h"
#include "util/error.h"

namespace fennrow::mbox {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MboxExport, QuotesFromLinesAsMboxrdDoes) {
  EXPECT_EQ(QuoteFromLines("From a\n>From b\n>>From c\nFrom\n From d\nFromage\n>From"),
            ">From a\n>>From b\n>>>From c\nFrom\n From d\nFromage\n>From");
  EXPECT_EQ(QuoteFromLines("x\r\nFrom y\r\n"), "x\r\n>From y\r\n");
  EXPECT_EQ(QuoteFromLines(""), "");
}

TEST(MboxExport, NamesTheSenderAndTheReceivedTimeOnTheSeparator) {
  struct Case {
    const char* header;
    const char* line;
  };
  const int64_t t = 1704164645;  // 2024-01-02 03:04:05 UTC
  const std::vector<Case> cases = {
      {"Return-Path: <bounce@example.org>\nFrom: A <a@example.org>\n", "From bounce@example.org Tue Jan  2 03:04:05 2024\n"},
      {"return-path:\n <folded@example.org>\n", "From folded@example.org Tue Jan  2 03:04:05 2024\n"},
      {"Return-Path: <>\nFrom: \"A, B\" <a@example.org>\n", "From a@example.org Tue Jan  2 03:04:05 2024\n"},
      {"From: a@example.org (A)\n", "From a@example.org Tue Jan  2 03:04:05 2024\n"},
      {"From: <with space@example.org>\nSubject: x\n", "From MAILER-DAEMON Tue Jan  2 03:04:05 2024\n"},
      {"Subject: no sender\n", "From MAILER-DAEMON Tue Jan  2 03:04:05 2024\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(SeparatorFor(c.header, t), c.line);
  }
  EXPECT_EQ(SeparatorFor("", 1704164645 + 9 * 86400), "From MAILER-DAEMON Thu Jan 11 03:04:05 2024\n");
}

// The name is taken only once the file is whole, and never from a file that
// another program put there meanwhile.
TEST(MboxExport, TakesItsNameOnlyWhenWholeAndNeverFromAnotherFile) {
  testing::TempFolder tmp;
  auto calls = platform::posix::RealSystemCalls();
  const fs::path out = tmp / "out.mbox";
  {
    ExportFile file(*calls, out.string());
    file.AddMessageFile("Subject: a\n\nFrom the start", 1704164645);
    EXPECT_FALSE(fs::exists(out));
    file.Place();
  }
  EXPECT_EQ(Contents(out), "From MAILER-DAEMON Tue Jan  2 03:04:05 2024\nSubject: a\n\n>From the start\n\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  const fs::path taken = tmp / "taken.mbox";
  {
    ExportFile file(*calls, taken.string());
    file.AddMessageFile("Subject: b\n\nb\n", 1704164645);
    std::ofstream(taken, std::ios::binary) << "another program's";
    EXPECT_THROW(file.Place(), RuntimeError);
  }
  EXPECT_EQ(Contents(taken), "another program's");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace fennrow::mbox
