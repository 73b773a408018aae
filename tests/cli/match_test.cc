// fennrow's matching modes end to end: the real binary on a mailbox
// imported twice, as the user guide shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

constexpr int64_t kT0 = 1719795600;  // 2024-07-01 01:00:00 UTC
const char* const kDate1 = "Mon, 1 Jul 2024 10:00:00 +0900";

RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A Maildir++ store: three mails in the Inbox, the same three imported
// again into .Import a year later (new received times, one with CRLF line
// ends), a copy of the first in .Sent, a second version of the second with
// a changed body, and two mails without a Message-ID.
struct ImportedTwice {
  fs::path root;
  explicit ImportedTwice(const TempDir& tmp) : root(tmp / "Maildir") {
    for (const char* f : {"", ".Import", ".Sent"}) MakeMaildir(f[0] ? root / f : root);
    const auto mail = [&](const std::string& at, int n, const std::string& body, const std::string& id, int64_t t) {
      WriteFile(root / at / (std::to_string(n) + ".M1P1.test:2,S"),
                Message("Mail " + std::to_string(n % 10), "Ann <ann@example.jp>", kDate1, body, id), t);
    };
    mail("cur", 1, "One.\n", "<one@example.jp>", kT0);
    mail("cur", 2, "Two.\n", "<two@example.jp>", kT0);
    mail("cur", 3, "Three.\n", "<three@example.jp>", kT0);
    mail(".Import/cur", 11, "One.\r\n\r\n", "<one@example.jp>", kT0 + 365 * 86400);
    mail(".Import/cur", 12, "Two.  \n", "<two@example.jp>", kT0 + 365 * 86400);
    mail(".Import/cur", 13, "Three.\n", "<three@example.jp>", kT0 + 365 * 86400);
    mail(".Sent/cur", 21, "One.\n", "<one@example.jp>", kT0 + 60);
    mail("cur", 32, "Two, changed.\n", "<two@example.jp>", kT0 + 30);
    mail("cur", 4, "Four.\n", "", kT0);
    mail(".Import/cur", 14, "Four.\n", "", kT0 + 365 * 86400);
  }
};

TEST(FennrowMatch, AMailboxImportedTwiceByMessageIdAcrossFolders) {
  TempDir tmp;
  ImportedTwice store(tmp);
  const auto before = MailSnapshot(store.root);
  // The default rule finds none of the copies: their received times differ.
  RunResult plain = RunFennrow({"--dry-run", "--subfolders", store.root.string()}, Isolated(tmp));
  EXPECT_EQ(MovedInSummary(plain.err), 0) << plain.err;

  const fs::path journal = tmp / "journal";
  RunResult r = RunFennrow({"--subfolders", "--match=message-id", "--across-folders", "--protect", ".Sent*", "--list",
                            "--format=json", "--near-misses", "--journal", journal.string(), store.root.string()},
                           Isolated(tmp));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MovedInSummary(r.err), 4) << r.err;
  EXPECT_NE(r.err.find("fennrow: 2 mails without a Message-ID were not compared\n"), std::string::npos) << r.err;
  const std::string one = "\"original\":\".Sent/cur/21.M1P1.test:2,S\"";
  EXPECT_EQ(SortedLines(r.out),
            (std::vector<std::string>{
                "{\"near_miss\":\"same Message-ID, bodies differ: 5 and 14 bytes\",\"path\":\"cur/32.M1P1.test:2,S\","
                "\"original\":\"cur/2.M1P1.test:2,S\",\"subject\":\"Mail 2\",\"folder\":\".\"}",
                "{\"path\":\".Import/cur/11.M1P1.test:2,S\"," + one +
                    ",\"subject\":\"Mail 1\",\"folder\":\".Import\",\"group\":1,\"kept_by\":\"protect\"}",
                "{\"path\":\".Import/cur/12.M1P1.test:2,S\",\"original\":\"cur/2.M1P1.test:2,S\",\"subject\":\"Mail 2\","
                "\"folder\":\".Import\",\"group\":2,\"kept_by\":\"oldest\"}",
                "{\"path\":\".Import/cur/13.M1P1.test:2,S\",\"original\":\"cur/3.M1P1.test:2,S\",\"subject\":\"Mail 3\","
                "\"folder\":\".Import\",\"group\":3,\"kept_by\":\"oldest\"}",
                "{\"path\":\"cur/1.M1P1.test:2,S\"," + one +
                    ",\"subject\":\"Mail 1\",\"folder\":\".\",\"group\":1,\"kept_by\":\"protect\"}",
            }))
      << r.out;
  for (const char* moved : {"cur/1.M1P1.test:2,S", ".Import/cur/11.M1P1.test:2,S", ".Import/cur/12.M1P1.test:2,S",
                            ".Import/cur/13.M1P1.test:2,S"}) {
    EXPECT_FALSE(fs::exists(store.root / moved)) << moved;
  }
  RunResult undo = RunFennrow({"undo", journal.string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_EQ(Differences(before, MailSnapshot(store.root)), "");
}

TEST(FennrowMatch, TheSettingsFileStartsTheModesAndTheFlagsOverrideIt) {
  TempDir tmp;
  ImportedTwice store(tmp);
  fs::create_directories(tmp / "config" / "fennrow");
  WriteFile(tmp / "config" / "fennrow" / "Fennrow.ini", "[Fennrow]\nMatch=message-id\nAcrossFolders=True\nKeep=newest\n");
  RunResult r = RunFennrow({"--dry-run", "--subfolders", "--list", "--format=tsv", store.root.string()}, Isolated(tmp));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The newest copies stay: those imported again; the one in .Sent, older
  // than the import and not protected now, moves with the Inbox's.
  EXPECT_EQ(MovedInSummary(r.err), 4) << r.err;
  EXPECT_NE(r.out.find(".Sent/cur/21.M1P1.test:2,S\t.Import/cur/11.M1P1.test:2,S\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cur/1.M1P1.test:2,S\t.Import/cur/11.M1P1.test:2,S\t"), std::string::npos) << r.out;
  RunResult keys = RunFennrow({"--dry-run", "--subfolders", "--match=keys", "--keep=oldest", store.root.string()},
                              Isolated(tmp));
  // By keys across folders, received times compared: no two are alike.
  EXPECT_EQ(MovedInSummary(keys.err), 0) << keys.err;

  struct Row {
    std::string ini;
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {"[Fennrow]\nMatch=subject\n", {}, "Match=subject in section [Fennrow] is neither keys nor message-id"},
      {"[Fennrow]\nKeep=first\n", {}, "Keep=first in section [Fennrow] is neither oldest nor newest"},
      {"[Fennrow]\nAcrossFolders=maybe\n", {}, "AcrossFolders=maybe in section [Fennrow] is neither True, False"},
      {"", {"--ignore-body"}, "--ignore-body has no use without --match=message-id"},
      {"", {"--match=subject"}, "--match is keys or message-id, not 'subject'"},
      {"", {"--keep=first"}, "--keep is oldest or newest, not 'first'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    WriteFile(tmp / "config" / "fennrow" / "Fennrow.ini", row.ini);
    std::vector<std::string> args = row.args;
    args.push_back(store.root.string());
    RunResult bad = RunFennrow(args, Isolated(tmp));
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_NE(bad.err.find(row.message), std::string::npos) << bad.err;
  }
}

TEST(FennrowMatch, ExplainShowsMessageIdsBodiesAndVerdict) {
  TempDir tmp;
  ImportedTwice store(tmp);
  const auto file = [&](const char* name) { return (store.root / name).string(); };
  RunResult same = RunFennrow({"explain", "--match=message-id", file("cur/1.M1P1.test:2,S"),
                               file(".Import/cur/11.M1P1.test:2,S")}, Isolated(tmp));
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_NE(same.out.find("message-id     equal\n  FILE1        one@example.jp\n"), std::string::npos) << same.out;
  EXPECT_NE(same.out.find("body           agrees\n  FILE1        5 bytes\n  FILE2        8 bytes\n"), std::string::npos)
      << same.out;
  EXPECT_NE(same.out.find("FILE1 and FILE2 are copies"), std::string::npos) << same.out;

  RunResult changed = RunFennrow({"explain", "--match=message-id", file("cur/2.M1P1.test:2,S"),
                                  file("cur/32.M1P1.test:2,S")}, Isolated(tmp));
  EXPECT_EQ(changed.exitCode, 1) << changed.err;
  EXPECT_NE(changed.out.find("same Message-ID, bodies differ: 5 and 14 bytes"), std::string::npos) << changed.out;
  RunResult ignored = RunFennrow({"explain", "--match=message-id", "--ignore-body", file("cur/2.M1P1.test:2,S"),
                                  file("cur/32.M1P1.test:2,S")}, Isolated(tmp));
  EXPECT_EQ(ignored.exitCode, 0) << ignored.out;
  RunResult none = RunFennrow({"explain", "--match=message-id", file("cur/4.M1P1.test:2,S"),
                               file(".Import/cur/14.M1P1.test:2,S")}, Isolated(tmp));
  EXPECT_EQ(none.exitCode, 1) << none.err;
  EXPECT_NE(none.out.find("a mail without a Message-ID is never compared"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace fennrow::e2e
