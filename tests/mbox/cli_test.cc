// fennrow on mbox files: the real binary on files in temporary folders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <utime.h>

#include "platform/posix/file_descriptor.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/other_readers.h"

#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

std::string Mail(const std::string& subject, const std::string& date) {
  return "From sender@example.org Tue Jan  2 03:04:05 2024\nFrom: Sender <sender@example.org>\nSubject: " +
         subject + "\nDate: " + date + "\n\nbody of " + subject + "\n\n";
}

// The message file `d` as an mbox holds it, without its separator: its
// lines that read ">*From " with one more '>'.
std::string QuotedD(const std::string& d) {
  std::string quoted;
  for (size_t at = 0; at < d.size();) {
    const size_t end = d.find('\n', at) + 1;
    const std::string line = d.substr(at, end - at);
    quoted += (line.rfind("From ", 0) == 0 || line.rfind(">From ", 0) == 0 ? ">" : "") + line;
    at = end;
  }
  return quoted;
}

RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

// A tree of two mboxes: Inbox holds mails one, two and one again,
// Inbox.sbd/Work two twice.
struct SmallTree {
  explicit SmallTree(const TempDir& tmp) : root(tmp / "Local Folders") {
    fs::create_directories(root / "Inbox.sbd");
    WriteFile(root / "Inbox", a + b + a);
    WriteFile(root / "Inbox.sbd" / "Work", b + b);
  }
  const fs::path root;
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
};

TEST(FennrowMbox, ListsATreesDuplicatesAsFileAndOffsetThenMovesThemAndUndoes) {
  TempDir tmp;
  const SmallTree tree(tmp);
  const fs::path& root = tree.root;
  const std::string &a = tree.a, &b = tree.b;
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

// The copy `name` ("a.2") of the mail "a": the copies of a mail differ in
// their Message-ID only, so that a reader tells which copy is where.
std::string Copy(const std::string& name) {
  const std::string subject = name.substr(0, name.find('.'));
  return "From sender@example.org Tue Jan  2 03:04:05 2024\nFrom: Sender <sender@example.org>\nSubject: " + subject +
         "\nDate: Tue, 2 Jan 2024 03:04:05 +0000\nMessage-ID: <" + name + "@example.org>\n\nbody of " + subject +
         "\n>From a quoted line\n\n";
}

std::string IdOf(const std::string& copy) { return "<" + copy + "@example.org>"; }

// A real run and its undo as two readers that no one here wrote see the
// files: Python's mailbox module and Dovecot find in each rewritten mbox
// the messages the run's listing does not name, in their order, and in
// the trash those it names as moved; after undo, every mbox's messages as
// they were and an empty trash.
TEST(FennrowMbox, OtherReadersFindWhatARealRunAndItsUndoSay) {
  ASSERT_TRUE(testing::PythonInstalled()) << "python3 with its mailbox module is needed";
  ASSERT_TRUE(testing::DovecotServer::Installed()) << "Dovecot's IMAP server is needed (tools/setup installs it)";
  struct Case {
    const char* what;
    bool tree;  // a Thunderbird tree, else the one mbox Inbox
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;  // relative path, copies in file order
    std::set<std::string> moves;
  };
  const Case cases[] = {
      {"one mbox", false, {{"Inbox", {"a.1", "b.1", "a.2", "c.1", "b.2"}}}, {"a.2", "b.2"}},
      {"a tree with a subfolder",
       true,
       {{"Inbox", {"a.1", "b.1", "a.2"}}, {"Inbox.sbd/Work", {"b.3", "c.1", "c.2", "c.3"}}},
       {"a.2", "c.2", "c.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path base = c.tree ? tmp / "Local Folders" : tmp.path();
    std::map<std::string, std::string> copyAt;  // "FOLDER:OFFSET" as the listing names a message
    for (const auto& [folder, copies] : c.folders) {
      std::string bytes;
      for (const std::string& copy : copies) {
        copyAt[folder + ":" + std::to_string(bytes.size())] = IdOf(copy);
        bytes += Copy(copy);
      }
      fs::create_directories((base / folder).parent_path());
      WriteFile(base / folder, bytes);
    }
    int servers = 0;
    // What both readers find in `file`, which they must agree on.
    const auto read = [&](const fs::path& file) {
      const std::vector<std::string> ids = testing::MessageIdsByPython(file);
      EXPECT_EQ(testing::MessageIdsByDovecot(tmp / ("dovecot" + std::to_string(++servers)), file), ids) << file;
      return ids;
    };

    const fs::path journal = tmp / "journal";
    RunResult run = RunFennrow({"--journal", journal.string(), "--list", "--format=tsv",
                                (c.tree ? base : base / "Inbox").string()},
                               Isolated(tmp));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> moved;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string place = line.substr(0, line.find('\t'));
      ASSERT_TRUE(copyAt.count(place)) << line;
      moved.push_back(copyAt[place]);
    }
    std::set<std::string> expectedMoves;
    for (const std::string& copy : c.moves) expectedMoves.insert(IdOf(copy));
    EXPECT_EQ(std::set<std::string>(moved.begin(), moved.end()), expectedMoves) << run.out;
    EXPECT_EQ(MovedInSummary(run.err), static_cast<int>(moved.size()));

    for (const auto& [folder, copies] : c.folders) {
      std::vector<std::string> kept;
      for (const std::string& copy : copies) {
        if (std::find(moved.begin(), moved.end(), IdOf(copy)) == moved.end()) kept.push_back(IdOf(copy));
      }
      EXPECT_EQ(read(base / folder), kept) << folder;
    }
    std::vector<std::string> trash = read(base / "Trash");
    std::sort(trash.begin(), trash.end());
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(trash, moved);

    run = RunFennrow({"undo", journal.string()}, Isolated(tmp));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& [folder, copies] : c.folders) {
      std::vector<std::string> all;
      for (const std::string& copy : copies) all.push_back(IdOf(copy));
      EXPECT_EQ(read(base / folder), all) << folder;
    }
    EXPECT_EQ(read(base / "Trash"), std::vector<std::string>{});
  }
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

// A mail with a Message-ID, as an mbox holds it ("From " line first) or,
// without that line, as a message file.
std::string Identified(const std::string& id, const std::string& body, bool separator = true) {
  return std::string(separator ? "From sender@example.org Tue Jan  2 03:04:05 2024\n" : "") +
         "Return-Path: <bounce@example.org>\nFrom: Sender <sender@example.org>\nSubject: " + id +
         "\nDate: Tue, 2 Jan 2024 03:04:05 +0000\nMessage-ID: <" + id + "@example.org>\n\n" + body;
}

std::vector<std::string> Ids(std::initializer_list<const char*> names) {
  std::vector<std::string> ids;
  for (const char* n : names) ids.push_back(IdOf(n));
  return ids;
}

// Two exports of one mailbox and a maildir that has some of it too: the
// first copy of each mail is written, in order, byte for byte from an mbox
// and with a separator and quoting from a maildir; the inputs stay as they
// were, and a message Thunderbird marked deleted is left out; Python's
// mailbox module and Dovecot read the messages fennrow says it wrote.
TEST(FennrowMbox, ExportsTheFirstCopyOfEachMailAndOtherReadersFindThem) {
  TempDir tmp;
  const std::string a = Identified("a", "text\n>From quoted once\n\n"), b = Identified("b", "b\n\n");
  const std::string c = Identified("c", "the last line has no line feed");
  const std::string d = Identified("d", "From the start\n>From quoted\nend\n", false);
  const std::string gone = Identified("gone", "x\n\n");
  const std::string deleted = gone.substr(0, gone.find("\n\n")) + "\nX-Mozilla-Status: 0009\n\nx\n\n";
  WriteFile(tmp / "first.mbox", a + b);
  WriteFile(tmp / "second.mbox", b + deleted + c);
  const fs::path maildir = tmp / "Maildir";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  WriteFile(maildir / "cur" / "1.a:2,S", Identified("a", "text\n>From quoted once\n", false));
  WriteFile(maildir / "cur" / "2.d:2,S", d);
  const utimbuf received{1704164645, 1704164645};  // 2024-01-02 03:04:05 UTC
  ASSERT_EQ(::utime((maildir / "cur" / "2.d:2,S").c_str(), &received), 0);
  // The maildir's copy of a is the older one: still the first copy stays.
  const utimbuf earlier{1672628645, 1672628645};
  ASSERT_EQ(::utime((maildir / "cur" / "1.a:2,S").c_str(), &earlier), 0);
  const fs::path out = tmp / "unique.mbox";

  RunResult run = RunFennrow({"--export-unique", out.string(), "--match=message-id", (tmp / "first.mbox").string(),
                              (tmp / "second.mbox").string(), maildir.string()},
                             Isolated(tmp));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("6 mails read in 3 folders, 4 written to " + out.string() +
                         ", 2 copies left out; 1 item that is no mail (deleted, or without a header) left out"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(out), a + b + c + "\n" + "From bounce@example.org Tue Jan  2 03:04:05 2024\n" +
                               QuotedD(d) + "\n");
  EXPECT_EQ(ReadFile(tmp / "first.mbox"), a + b);
  EXPECT_EQ(ReadFile(tmp / "second.mbox"), b + deleted + c);
  EXPECT_EQ(std::distance(fs::directory_iterator(maildir / "cur"), fs::directory_iterator()), 2);

  const std::vector<std::string> written = Ids({"a", "b", "c", "d"});
  ASSERT_TRUE(testing::PythonInstalled()) << "python3 with its mailbox module is needed";
  EXPECT_EQ(testing::MessageIdsByPython(out), written);
  if (testing::DovecotServer::Installed()) {
    EXPECT_EQ(testing::MessageIdsByDovecot(tmp / "dovecot", out), written);
  } else {
    ADD_FAILURE() << "Dovecot's IMAP server is not installed (tools/setup installs it)";
  }

  // By the keys, the mbox files alone: the same three.
  run = RunFennrow({"--export-unique", (tmp / "keys.mbox").string(), (tmp / "first.mbox").string(),
                    (tmp / "second.mbox").string()},
                   Isolated(tmp));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testing::MessageIdsByPython(tmp / "keys.mbox"), Ids({"a", "b", "c"}));
}

// explain takes the messages of an mbox as --list names them, FILE:OFFSET,
// and says clearly where no message starts.
TEST(FennrowMbox, ExplainsTwoMessagesOfAnMboxByTheirOffsets) {
  TempDir tmp;
  const std::string a = Identified("a", "a\n\n"), deleted = Identified("gone", "x\n\n");
  const std::string flagged = deleted.substr(0, deleted.find("\n\n")) + "\nX-Mozilla-Status: 0009\n\nx\n\n";
  WriteFile(tmp / "Inbox", a + a + flagged);
  const std::string box = (tmp / "Inbox").string();
  const RunResult list = RunFennrow({"--dry-run", "--list", "--format=tsv", box}, Isolated(tmp));
  const std::string second = std::to_string(a.size()), third = std::to_string(2 * a.size());
  ASSERT_EQ(list.out, "Inbox:" + second + "\tInbox:0\ta\n") << list.err;
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string says;
  };
  const Row rows[] = {
      {{"explain", box + ":0", box + ":" + second}, 0, "FILE2 would count as a duplicate of FILE1"},
      {{"explain", "--match=message-id", box + ":0", box + ":" + second}, 0, "FILE1 and FILE2 are copies"},
      {{"explain", box + ":" + second, box + ":0"}, 1, "FILE2 sorts before FILE1"},
      {{"explain", box + ":0", box + ":" + third}, 1, "FILE2 is marked deleted"},
      {{"explain", box + ":0", box + ":5"}, 2,
       "no message of the mbox \"" + box + "\" starts at byte 5: the message around it starts at byte 0, the next at byte " + second},
      {{"explain", box + ":0", box + ":99999"}, 2, "starts at byte 99999: the file has"},
      {{"explain", box + ":0", (tmp / "missing").string() + ":0"}, 2, (tmp / "missing").string() + ":0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    const RunResult r = RunFennrow(row.args, Isolated(tmp));
    EXPECT_EQ(r.exitCode, row.exit) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
  }
}

TEST(FennrowMbox, AnExportIsRefusedBeforeItWritesAnything) {
  TempDir tmp;
  WriteFile(tmp / "in.mbox", Identified("a", "a\n"));
  WriteFile(tmp / "taken.mbox", "someone's");
  WriteFile(tmp / "notes", "no mail\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string in = (tmp / "in.mbox").string(), out = (tmp / "out.mbox").string();
  const std::vector<Case> cases = {
      {{"--export-unique", (tmp / "taken.mbox").string(), in}, "exists already"},
      {{"--export-unique", in, in}, "is one of the inputs"},
      {{"--export-unique", out}, "needs the mbox files or maildirs"},
      {{"--export-unique", out, "--keep=newest", in}, "--keep has no use with --export-unique"},
      {{"--export-unique", out, in, "imaps://alice@example.org/INBOX"}, "not IMAP accounts"},
      {{"--export-unique", out, in, (tmp / "notes").string()}, "not an mbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const RunResult run = RunFennrow(c.args, Isolated(tmp));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(ReadFile(tmp / "taken.mbox"), "someone's");
  EXPECT_EQ(ReadFile(tmp / "in.mbox"), Identified("a", "a\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}

// Bytes at `offset` of the file open as `fd`.
void WriteAt(int fd, uint64_t offset, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
}

// An mbox past 4 GiB, its first message's body a hole of zeros: offsets
// beyond 32 bits are listed as they are, and copies on either side of the
// hole are found.
TEST(FennrowMbox, ListsOffsetsPastFourGibibytes) {
  TempDir tmp;
  const fs::path box = tmp / "Archive";
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
  const std::string big = Mail("big", "Thu, 4 Jan 2024 03:04:05 +0000");
  const uint64_t afterHole = (uint64_t{1} << 32) + 4096;
  {
    const platform::posix::FileDescriptor fd(::open(box.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    WriteAt(fd.get(), 0, a + big);
    if (::ftruncate(fd.get(), static_cast<off_t>(afterHole - 1)) != 0) GTEST_SKIP() << "the file system holds no file of 4 GiB";
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    if (st.st_blocks * 512 > (1 << 26)) GTEST_SKIP() << "the file system holds no sparse file: it allocated the hole";
    WriteAt(fd.get(), afterHole - 1, "\n" + b + a + b);
  }
  const uint64_t bAt = afterHole, aAgain = bAt + b.size(), bAgain = aAgain + a.size();
  ASSERT_GT(aAgain, uint64_t{1} << 32);

  RunResult run = RunFennrow({"--dry-run", "--list", "--format=tsv", box.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Archive:" + std::to_string(bAgain) + "\tArchive:" + std::to_string(bAt) + "\ttwo\n" +
                         "Archive:" + std::to_string(aAgain) + "\tArchive:0\tone\n");
  EXPECT_EQ(MovedInSummary(run.err), 2);
}

// On a terminal the busy line names each mbox of the tree as the scan
// enters it, relative to the tree, its counts never going back, and is
// cleared before the summary; in a real run as in a dry one, and across
// folders too.
TEST(FennrowMbox, OnATerminalTheBusyLineNamesEachMboxAndIsCleared) {
  TempDir tmp;
  const fs::path root = SmallTree(tmp).root;
  RunOptions options = Isolated(tmp);
  options.terminal = true;
  const struct {
    std::vector<std::string> args;
    std::string summary;
  } runs[] = {
      {{"--dry-run"}, "3 folders, 5 mail items, 2 duplicates would move"},
      {{"--dry-run", "--match=keys", "--across-folders"}, "3 duplicates would move"},
      {{"--journal", (tmp / "j").string()}, "3 folders, 5 mail items, 2 duplicates moved"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args.front() + " " + run.args.back());
    std::vector<std::string> args = run.args;
    args.push_back(root.string());
    const RunResult r = RunFennrow(args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    size_t at = 0;
    for (const char* frame :
         {"\r― .: 0 mail items, 0 duplicates", " Inbox: ", " Inbox.sbd/Work: ", "\x1b[K\r\x1b[Kfennrow: "}) {
      at = r.err.find(frame, at);
      EXPECT_NE(at, std::string::npos) << frame << "\n" << r.err;
    }
    EXPECT_NE(r.err.find(run.summary), std::string::npos) << r.err;
    std::vector<int> counts;
    static const std::regex item(R"(\r(―|＼|｜|／) [^\r]+: ([0-9]+) mail items?, [0-9]+ duplicates?)");
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), item), end; m != end; ++m)
      counts.push_back(std::stoi((*m)[2]));
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << r.err;
  }
}

}  // namespace
}  // namespace fennrow::e2e
