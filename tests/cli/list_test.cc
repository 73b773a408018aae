// fennrow --list, --near-misses and explain, end to end: the real binary
// on maildir fixtures.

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
  options.env["TZ"] = "Asia/Tokyo";
  return options;
}

std::string Name(int n) { return std::to_string(1000000 + n) + ".M" + std::to_string(n) + "P1.test:2,S"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A Maildir++ store whose copies have subjects with a tab, a line break,
// Japanese in two encodings, and three copies of one mail; and a subfolder.
struct ListStore {
  fs::path root;
  explicit ListStore(const TempDir& tmp) : root(tmp / "Maildir") {
    MakeMaildir(root);
    MakeMaildir(root / ".Work");
    const auto mail = [&](const fs::path& folder, int n, const std::string& subject) {
      WriteFile(folder / "cur" / Name(n), Message(subject, "Ann <ann@example.jp>", kDate1), kT0);
    };
    mail(root, 1, "Tab\there");
    mail(root, 2, "Tab\there");
    mail(root, 3, "=?UTF-8?Q?two=0Alines?=");
    mail(root, 4, "=?UTF-8?Q?two=0Alines?=");
    mail(root, 5, "会議の件");
    mail(root, 6, "=?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=");
    for (int n : {7, 8, 9}) mail(root, n, "Triple");
    mail(root / ".Work", 10, "Work item");
    mail(root / ".Work", 11, "Work item");
  }
};

// Each duplicate with the one it copies: the nearest earlier mail with the
// same key, so the third copy names the second.
const std::vector<std::string> kTsv = {
    "cur/" + Name(2) + "\tcur/" + Name(1) + "\tTab\\there",
    "cur/" + Name(4) + "\tcur/" + Name(3) + "\ttwo\\nlines",
    "cur/" + Name(6) + "\tcur/" + Name(5) + "\t会議の件",
    "cur/" + Name(8) + "\tcur/" + Name(7) + "\tTriple",
    "cur/" + Name(9) + "\tcur/" + Name(8) + "\tTriple",
    ".Work/cur/" + Name(11) + "\t.Work/cur/" + Name(10) + "\tWork item",
};

TEST(FennrowList, EachFormatListsEveryDuplicateWithItsOriginal) {
  TempDir tmp;
  ListStore store(tmp);
  const auto before = Snapshot(tmp.path());

  RunResult tsv = RunFennrow({"--dry-run", "--subfolders", "--list", "--format=tsv", store.root.string()},
                             Isolated(tmp));
  EXPECT_EQ(tsv.exitCode, 0) << tsv.err;
  EXPECT_EQ(Sorted(Lines(tsv.out)), Sorted(kTsv));
  for (const std::string& line : Lines(tsv.out)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  EXPECT_EQ(MovedInSummary(tsv.err), 6);

  RunResult json = RunFennrow({"--dry-run", "--subfolders", "--list", "--format", "json", store.root.string()},
                              Isolated(tmp));
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto object = [](const std::string& path, const std::string& original, const std::string& subject,
                         const std::string& folder) {
    return "{\"path\":\"" + path + "\",\"original\":\"" + original + "\",\"subject\":\"" + subject +
           "\",\"folder\":\"" + folder + "\"}";
  };
  EXPECT_EQ(Sorted(Lines(json.out)),
            Sorted({object("cur/" + Name(2), "cur/" + Name(1), "Tab\\there", "."),
                    object("cur/" + Name(4), "cur/" + Name(3), "two\\nlines", "."),
                    object("cur/" + Name(6), "cur/" + Name(5), "会議の件", "."),
                    object("cur/" + Name(8), "cur/" + Name(7), "Triple", "."),
                    object("cur/" + Name(9), "cur/" + Name(8), "Triple", "."),
                    object(".Work/cur/" + Name(11), ".Work/cur/" + Name(10), "Work item", ".Work")}));

  // Text (the default): a heading, then columns that start at the same place
  // on every line; on a pipe nothing is cut.
  RunResult text = RunFennrow({"--dry-run", "--subfolders", "--list", store.root.string()}, Isolated(tmp));
  EXPECT_EQ(text.exitCode, 0) << text.err;
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 7u) << text.out;
  const size_t second = lines[0].find("DUPLICATE OF");
  EXPECT_EQ(lines[0].substr(0, second), std::string("WOULD MOVE") + std::string(second - 10, ' '));
  std::vector<std::string> rows;
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    SCOPED_TRACE(line);
    ASSERT_GT(line.size(), second);
    EXPECT_EQ(line[second - 1], ' ');
    EXPECT_NE(line[second], ' ');
    rows.push_back(line);
  }
  EXPECT_NE(text.out.find("Tab\\there"), std::string::npos);
  EXPECT_NE(text.out.find("two\\nlines"), std::string::npos);
  EXPECT_EQ(Differences(before, Snapshot(tmp.path())), "") << "a dry run moves nothing";

  // A real run lists what it moved: the same pairs, now in the trash.
  RunResult real = RunFennrow({"--subfolders", "--list", "--format=tsv", "--quiet", "--journal",
                               (tmp / "j").string(), store.root.string()},
                              Isolated(tmp));
  EXPECT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(Sorted(Lines(real.out)), Sorted(kTsv));
  for (const std::string& line : Lines(real.out)) {
    const std::string path = line.substr(0, line.find('\t'));
    EXPECT_FALSE(fs::exists(store.root / path)) << path;
    EXPECT_TRUE(fs::exists(store.root / ".Trash" / "cur" / fs::path(path).filename())) << path;
  }
}

TEST(FennrowList, NearMissesNameWhatWasKeptAndWhy) {
  TempDir tmp;
  fs::path inbox = tmp / "Maildir";
  MakeMaildir(inbox);
  struct Mail {
    std::string subject, from;
  };
  const Mail mails[] = {{"Meeting", "Ann <a@example.jp>"},   {"meeting", "Ann <a@example.jp>"},
                        {"Ｍｅｅｔｉｎｇ", "Ann <a@example.jp>"}, {"Report", "Ann <a@example.jp>"},
                        {"Report ", "Ann <a@example.jp>"},   {"Other", "Bob <b@example.jp>"},
                        {"Other", "bob <b@example.jp>"},     {"Unrelated", "Carl <c@example.jp>"}};
  int n = 0;
  for (const Mail& m : mails) WriteFile(inbox / "cur" / Name(++n), Message(m.subject, m.from, kDate1), kT0);
  RunResult r = RunFennrow({"--dry-run", "--near-misses", "--format=tsv", inbox.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MovedInSummary(r.err), 0);
  // In sorted order each near miss is named against the nearest earlier
  // mail that differs from it only so.
  EXPECT_EQ(Sorted(Lines(r.out)),
            Sorted({"cur/" + Name(2) + "\tcur/" + Name(1) + "\tmeeting\tsubjects differ only in letter case",
                    "cur/" + Name(3) + "\tcur/" + Name(2) + "\tＭｅｅｔｉｎｇ\tsubjects differ only in letter case and width",
                    "cur/" + Name(5) + "\tcur/" + Name(4) + "\tReport \tsubjects differ only in blanks",
                    "cur/" + Name(7) + "\tcur/" + Name(6) + "\tOther\tsender names differ only in letter case"}));
}

TEST(FennrowExplain, NearMissPairsVerdictAndWording) {
  struct Row {
    const char* name;
    std::string subject1, subject2, from2, date2;
    int64_t received2;
    std::vector<std::string> flags;
    bool duplicate;
    std::vector<std::string> says;
  };
  const std::string ann = "Ann <ann@example.jp>";
  const std::string jis = "=?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=", utf8 = "=?UTF-8?B?5Lya6K2w44Gu5Lu2?=";
  const Row rows[] = {
      {"an exact copy", "Meeting", "Meeting", ann, kDate1, kT0, {}, true,
       {"subject        equal", "FILE2 would count as a duplicate of FILE1"}},
      {"letter case", "Meeting", "meeting", ann, kDate1, kT0, {}, false,
       {"subject        different", "subjects differ only in letter case",
        "would not count as a duplicate of FILE1: subjects differ only in letter case."}},
      {"a trailing blank", "Meeting", "Meeting ", ann, kDate1, kT0, {}, false, {"subjects differ only in blanks"}},
      {"full-width letters", "Meeting", "Ｍｅｅｔｉｎｇ", ann, kDate1, kT0, {}, false,
       {"  FILE2        Ｍｅｅｔｉｎｇ", "subjects differ only in width"}},
      {"ISO-2022-JP and UTF-8 of the same text", jis, utf8, ann, kDate1, kT0, {}, true,
       {"  FILE1        会議の件", "  FILE2        会議の件",
        "the same text, written as encoded words in ISO-2022-JP (B) in FILE1 and as encoded words in UTF-8 (B) in "
        "FILE2",
        "FILE2 would count as a duplicate of FILE1"}},
      {"sent one second apart, sent times compared", "Meeting", "Meeting", ann, "Mon, 1 Jul 2024 10:00:01 +0900", kT0,
       {"--sent-time"}, false,
       {"sent time      different (compared: --sent-time)",
        "  FILE1        2024-07-01 10:00:00 +0900 (2024-07-01 01:00:00 UTC)",
        "  FILE2        2024-07-01 10:00:01 +0900 (2024-07-01 01:00:01 UTC)", "sent times differ by 1 s",
        "would not count as a duplicate of FILE1: sent times differ by 1 s."}},
      {"sent one second apart, sent times not compared", "Meeting", "Meeting", ann,
       "Mon, 1 Jul 2024 10:00:01 +0900", kT0, {}, true,
       {"sent time      different (not compared: --no-sent-time)", "FILE2 would count as a duplicate of FILE1"}},
      {"received one second later", "Meeting", "Meeting", ann, kDate1, kT0 + 1, {"--no-received-time"}, false,
       {"received time  different (not compared: --no-received-time)", "received times differ by 1 s",
        "it was received later"}},
      {"a different sender", "Meeting", "Meeting", "Bob <bob@example.jp>", kDate1, kT0, {}, false,
       {"sender name    different", "would not count as a duplicate of FILE1: sender names differ."}},
      {"a sender in other letter case", "Meeting", "Meeting", "ann <ann@example.jp>", kDate1, kT0, {}, false,
       {"sender names differ only in letter case"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    fs::path inbox = tmp / "Maildir";
    MakeMaildir(inbox);
    const fs::path first = inbox / "cur" / Name(1), second = inbox / "cur" / Name(2);
    WriteFile(first, Message(row.subject1, ann, kDate1), kT0);
    WriteFile(second, Message(row.subject2, row.from2, row.date2), row.received2);
    std::vector<std::string> args = {"explain"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    args.insert(args.end(), {first.string(), second.string()});
    RunResult r = RunFennrow(args, Isolated(tmp));
    EXPECT_EQ(r.exitCode, row.duplicate ? 0 : 1) << r.out << r.err;
    for (const std::string& text : row.says) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find(row.duplicate ? "would not count" : "would count as a duplicate of FILE1 and"),
              std::string::npos)
        << r.out;

    // What explain says is what a scan of the two does.
    RunResult scan = RunFennrow(
        [&] {
          std::vector<std::string> a = row.flags;
          a.insert(a.end(), {"--dry-run", inbox.string()});
          return a;
        }(),
        Isolated(tmp));
    EXPECT_EQ(MovedInSummary(scan.err), row.duplicate ? 1 : 0) << scan.err;
  }
}

TEST(FennrowExplain, WhenFile2SortsFirstTheRolesTurn) {
  TempDir tmp;
  fs::path inbox = tmp / "Maildir";
  MakeMaildir(inbox);
  const fs::path first = inbox / "cur" / Name(1), second = inbox / "cur" / Name(2);
  WriteFile(first, Message("Meeting", "Ann <ann@example.jp>", kDate1), kT0);
  WriteFile(second, Message("Meeting", "Ann <ann@example.jp>", "Mon, 1 Jul 2024 09:59:00 +0900"), kT0);
  RunResult r = RunFennrow({"explain", first.string(), second.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FILE2 sorts before FILE1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FILE1 would count as a duplicate of FILE2 instead."), std::string::npos) << r.out;
  RunResult back = RunFennrow({"explain", second.string(), first.string()}, Isolated(tmp));
  EXPECT_EQ(back.exitCode, 0) << back.out;
  RunResult scan = RunFennrow({"--dry-run", "--list", "--format=tsv", inbox.string()}, Isolated(tmp));
  EXPECT_EQ(scan.out, "cur/" + Name(1) + "\tcur/" + Name(2) + "\tMeeting\n");
}

TEST(FennrowExplain, BadInput) {
  TempDir tmp;
  MakeMaildir(tmp / "m");
  WriteFile(tmp / "m" / "cur" / Name(1), Message("x", "a@b", kDate1), kT0);
  WriteFile(tmp / "m" / "cur" / Name(2), std::string("\x89PNG\0\0", 6), kT0);
  const std::string mail = (tmp / "m" / "cur" / Name(1)).string();
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string says;
  };
  const Row rows[] = {
      {{"explain", mail}, 2, "needs two message files"},
      {{"explain", "--subfolders", mail, mail}, 2, "takes no option --subfolders"},
      {{"explain", "--ca-file", "x.pem", mail, mail}, 2, "takes no option --ca-file"},
      {{"explain", mail, (tmp / "missing").string()}, 2, (tmp / "missing").string()},
      {{"explain", mail, (tmp / "m").string()}, 2, (tmp / "m").string()},
      {{"explain", mail, (tmp / "m" / "cur" / Name(2)).string()}, 1, "FILE2 is no mail"},
      {{"--format=json", (tmp / "m").string()}, 2, "--format has no use without --list"},
      {{"--list", "--format=xml", (tmp / "m").string()}, 2, "--format is text, tsv or json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    RunResult r = RunFennrow(row.args, Isolated(tmp));
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace fennrow::e2e
