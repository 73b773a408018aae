// fennrow on mbox files: the real binary on files in temporary folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

std::string Mail(const std::string& subject, const std::string& date) {
  return "From sender@example.org Tue Jan  2 03:04:05 2024\nFrom: Sender <sender@example.org>\nSubject: " +
         subject + "\nDate: " + date + "\n\nbody of " + subject + "\n\n";
}

RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

TEST(FennrowMbox, ListsATreesDuplicatesAsFileAndOffsetThenMovesThemAndUndoes) {
  TempDir tmp;
  const fs::path root = tmp / "Local Folders";
  fs::create_directories(root / "Inbox.sbd");
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
  WriteFile(root / "Inbox", a + b + a);
  WriteFile(root / "Inbox.sbd" / "Work", b + b);
  WriteFile(root / "Inbox.msf", "index");

  RunResult run = RunFennrow({"--dry-run", "--list", "--format=tsv", root.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string second = std::to_string(a.size() + b.size());
  EXPECT_EQ(run.out, "Inbox:" + second + "\tInbox:0\tone\n" + "Inbox.sbd/Work:" + std::to_string(b.size()) +
                         "\tInbox.sbd/Work:0\ttwo\n");
  EXPECT_EQ(MovedInSummary(run.err), 2);

  // One file: its entries are named beside it.
  run = RunFennrow({"--dry-run", "--list", "--format=tsv", (root / "Inbox").string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Inbox:" + second + "\tInbox:0\tone\n");

  // The real run: the file keeps its other messages byte for byte, the
  // trash holds the duplicate, the index is gone; undo puts it back.
  const std::string before = ReadFile(root / "Inbox");
  const fs::path journal = tmp / "journal";
  run = RunFennrow({"--journal", journal.string(), "--list", "--format=tsv", (root / "Inbox").string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Inbox:" + second + "\tInbox:0\tone\n");
  EXPECT_NE(run.err.find("1 duplicate moved to " + (root / "Trash").string() + "; journal " + journal.string()),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(root / "Inbox"), a + b);
  EXPECT_EQ(ReadFile(root / "Trash"), a);
  EXPECT_FALSE(fs::exists(root / "Inbox.msf"));
  run = RunFennrow({"undo", journal.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(root / "Inbox"), before);
  EXPECT_EQ(ReadFile(root / "Trash"), "");
}

// A Thunderbird profile: the tree's folders and subfolders rewritten, each
// index removed, the originals not kept once the run ended well; undo
// puts every file back. While Thunderbird holds the profile, nothing is
// touched.
TEST(FennrowMbox, RewritesAThunderbirdTreeAndRefusesWhileThunderbirdRuns) {
  TempDir tmp;
  const fs::path profile = tmp / "abcd.default";
  const fs::path root = profile / "Mail" / "Local Folders";
  fs::create_directories(root / "Inbox.sbd");
  WriteFile(profile / "prefs.js", "");
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
  WriteFile(root / "Inbox", a + b + a);
  WriteFile(root / "Inbox.sbd" / "Work", b + b + a);
  WriteFile(root / "Inbox.msf", "index");
  WriteFile(root / "Inbox.sbd" / "Work.msf", "index");
  const fs::path journal = tmp / "journal";

  // Thunderbird is running: its lock names a live process.
  fs::create_symlink("127.0.1.1:+" + std::to_string(::getppid()), profile / "lock");
  RunResult run = RunFennrow({"--journal", journal.string(), root.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Thunderbird has the profile \"" + profile.string() + "\" open"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(root / "Inbox"), a + b + a);
  EXPECT_TRUE(fs::exists(root / "Inbox.msf"));
  EXPECT_FALSE(fs::exists(root / "Trash"));
  EXPECT_FALSE(fs::exists(journal));
  fs::remove(profile / "lock");

  run = RunFennrow({"--journal", journal.string(), root.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MovedInSummary(run.err), 2);
  EXPECT_EQ(ReadFile(root / "Inbox"), a + b);
  EXPECT_EQ(ReadFile(root / "Inbox.sbd" / "Work"), b + a);
  EXPECT_EQ(ReadFile(root / "Trash"), a + b);
  for (const fs::path& folder : {root, root / "Inbox.sbd"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find(".fennrow-") == std::string::npos && !name.ends_with(".msf") && !name.ends_with(".lock"))
          << name;
    }
  }
  run = RunFennrow({"undo", journal.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("2 messages restored, 0 already in place, 0 not restored"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(root / "Inbox"), a + b + a);
  EXPECT_EQ(ReadFile(root / "Inbox.sbd" / "Work"), b + b + a);
  EXPECT_EQ(ReadFile(root / "Trash"), "");
}

// A journal that cannot be written: no file is rewritten, the run stops
// and fails, and says why.
TEST(FennrowMbox, AJournalThatCannotBeWrittenRewritesNothing) {
  TempDir tmp;
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  WriteFile(tmp / "Inbox", a + a);
  const RunResult run = RunFennrow({"--journal", (tmp / "missing" / "journal").string(), (tmp / "Inbox").string()},
                                   Isolated(tmp));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("cannot create journal"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("0 duplicates moved"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("1 folder failed"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(tmp / "Inbox"), a + a);
  EXPECT_EQ(fs::exists(tmp / "Trash") ? ReadFile(tmp / "Trash") : "", "");
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    EXPECT_EQ(entry.path().filename().string().find(".fennrow-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace fennrow::e2e
