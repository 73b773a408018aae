// End-to-end tests of the fennrow command: the real binary on maildir
// fixtures built in temporary folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <regex>

#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

constexpr int64_t kT0 = 1719795600;  // 2024-07-01 01:00:00 UTC
const char* const kDate1 = "Mon, 1 Jul 2024 10:00:00 +0900";
const char* const kDate2 = "Mon, 1 Jul 2024 10:05:00 +0900";

// Environment of a run that finds no settings file of the machine's.
RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

std::string JournalIn(const std::string& err) {
  std::smatch m;
  static const std::regex pattern("; journal (/[^\n]*)\n");
  return std::regex_search(err, m, pattern) ? m[1].str() : "";
}

// A mail name as delivery programs make them; names sort as their number.
std::string Name(int n, const std::string& info = ":2,S") {
  return std::to_string(1000000 + n) + ".M" + std::to_string(n) + "P1.test" + info;
}

TEST(FennrowCommand, HelpVersionAndUsageErrors) {
  RunResult help = RunFennrow({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: fennrow"), std::string::npos);
  EXPECT_NE(help.out.find("fennrow undo JOURNAL"), std::string::npos);

  RunResult version = RunFennrow({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "fennrow 0.93\n");

  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  const Row rows[] = {
      {{}, "missing MAILDIR"},
      {{"--bogus", "x"}, "unknown option --bogus"},
      {{"a", "b"}, "only one MAILDIR"},
      {{"x", "--trash"}, "--trash needs a value"},
      {{"--subfolders=yes", "x"}, "takes no value"},
      {{"undo"}, "missing JOURNAL"},
      {{"undo", "--subfolders", "j"}, "takes no option"},
      {{"--dry-run", "--journal", "j", "x"}, "--journal has no use with --dry-run"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    RunResult r = RunFennrow(row.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
}

// A store of either layout: an Inbox with two subfolder levels and a trash
// that already holds two copies of one mail, which must stay there because
// the trash is never scanned.
struct LayoutStore {
  enum Layout { MaildirPlusPlus, Nested };
  fs::path inbox, work, projects, trash, storeRoot;

  LayoutStore(const TempDir& tmp, Layout layout) {
    if (layout == MaildirPlusPlus) {
      storeRoot = tmp / "Maildir";
      inbox = storeRoot;
      work = storeRoot / ".Work";
      projects = storeRoot / ".Work.Projects";
      trash = storeRoot / ".Trash";
    } else {
      storeRoot = tmp / "mail";
      inbox = storeRoot / "INBOX";
      work = inbox / "Work";
      projects = work / "Projects";
      trash = storeRoot / "Trash";
    }
    int n = 0;
    for (const fs::path& folder : {inbox, work, projects}) {
      MakeMaildir(folder);
      // A, an exact copy of A (delivered twice), and B.
      std::string a = Message("Status " + folder.filename().string(), "Ann <ann@example.jp>", kDate1);
      WriteFile(folder / "cur" / Name(++n), a, kT0);
      WriteFile(folder / "cur" / Name(++n), a, kT0);
      WriteFile(folder / "new" / Name(++n, ""), Message("Other", "Bob <bob@example.jp>", kDate2), kT0 + 60);
    }
    MakeMaildir(trash);
    std::string old = Message("Deleted long ago", "Ann <ann@example.jp>", kDate1);
    WriteFile(trash / "cur" / Name(90), old, kT0);
    WriteFile(trash / "cur" / Name(91), old, kT0);
  }
};

TEST(FennrowCommand, BothLayoutsWithAndWithoutSubfolders) {
  for (auto layout : {LayoutStore::MaildirPlusPlus, LayoutStore::Nested}) {
    for (bool subfolders : {false, true}) {
      SCOPED_TRACE(std::string(layout == LayoutStore::Nested ? "nested" : "Maildir++") +
                   (subfolders ? ", subfolders" : ", no subfolders"));
      TempDir tmp;
      LayoutStore store(tmp, layout);
      std::vector<std::string> args = {"--journal", (tmp / "journal").string(), store.inbox.string()};
      if (subfolders) args.insert(args.begin(), "--subfolders");
      RunResult r = RunFennrow(args, Isolated(tmp));
      EXPECT_EQ(r.exitCode, 0) << r.err;

      // The later copy (by name) of each folder's pair goes; the first stays.
      EXPECT_TRUE(fs::exists(store.inbox / "cur" / Name(1)));
      EXPECT_FALSE(fs::exists(store.inbox / "cur" / Name(2)));
      EXPECT_TRUE(fs::exists(store.trash / "cur" / Name(2)));
      for (int first : {4, 7}) {
        const fs::path& folder = first == 4 ? store.work : store.projects;
        EXPECT_TRUE(fs::exists(folder / "cur" / Name(first)));
        EXPECT_EQ(fs::exists(folder / "cur" / Name(first + 1)), !subfolders);
        EXPECT_EQ(fs::exists(store.trash / "cur" / Name(first + 1)), subfolders);
        EXPECT_TRUE(fs::exists(folder / "new" / Name(first + 2, "")));
      }
      // The trash's own copies were not compared.
      EXPECT_TRUE(fs::exists(store.trash / "cur" / Name(90)));
      EXPECT_TRUE(fs::exists(store.trash / "cur" / Name(91)));
      EXPECT_EQ(MailFiles(store.storeRoot).size(), 11u);

      const std::string summary = subfolders ? "3 folders, 9 mail items, 3 duplicates moved to "
                                             : "1 folder, 3 mail items, 1 duplicate moved to ";
      EXPECT_NE(r.err.find("fennrow: " + summary + fs::absolute(store.trash).string()), std::string::npos)
          << r.err;
      EXPECT_EQ(JournalIn(r.err), (tmp / "journal").string());
    }
  }
}

// P1/P2: equal subject, sender and received time, different sent times.
// Q1/Q2: equal subject, sender and sent time, different received times:
// the received-time stop keeps them apart whatever the options say.
struct OptionsStore {
  fs::path inbox;
  explicit OptionsStore(const TempDir& tmp) : inbox(tmp / "Maildir") {
    MakeMaildir(inbox);
    WriteFile(inbox / "cur" / Name(1), Message("Plan", "Ann <ann@example.jp>", kDate1), kT0);
    WriteFile(inbox / "cur" / Name(2), Message("Plan", "Ann <ann@example.jp>", kDate2), kT0);
    WriteFile(inbox / "cur" / Name(3), Message("Report", "Bob <bob@example.jp>", kDate1), kT0 + 100);
    WriteFile(inbox / "cur" / Name(4), Message("Report", "Bob <bob@example.jp>", kDate1), kT0 + 200);
  }
  bool pMoved() const { return !fs::exists(inbox / "cur" / Name(2)); }
  bool qMoved() const { return !fs::exists(inbox / "cur" / Name(4)) || !fs::exists(inbox / "cur" / Name(3)); }
};

TEST(FennrowCommand, SettingsFileAndFlagsDecideTheComparison) {
  enum class Where { None, Explicit, Xdg, Home, RelativeXdgFallsBackToHome };
  struct Row {
    const char* name;
    Where where;
    const char* settings;
    std::vector<std::string> flags;
    bool pMoved;
  };
  const Row rows[] = {
      {"no settings file: SDT off, RDT on", Where::None, "", {}, true},
      {"--settings with SDT=1 RDT=0", Where::Explicit, "[Fennrow]\nSDT=1\nRDT=0\n", {}, false},
      {"XDG_CONFIG_HOME", Where::Xdg, "[Fennrow]\nSDT=True\n", {}, false},
      {"~/.config without XDG_CONFIG_HOME", Where::Home, "[fennrow]\n sdt = -1 \n", {}, false},
      {"relative XDG_CONFIG_HOME is ignored", Where::RelativeXdgFallsBackToHome, "[Fennrow]\nSDT=1\n", {}, false},
      {"flag overrides the file", Where::Xdg, "[Fennrow]\nSDT=1\n", {"--no-sent-time"}, true},
      {"flag without a file", Where::None, "", {"--sent-time"}, false},
      {"both off in the file", Where::Explicit, "[Fennrow]\nSDT=0\nRDT=FALSE\n", {}, true},
      {"both off by flags", Where::None, "", {"--no-sent-time", "--no-received-time"}, true},
      {"other sections are not read", Where::Xdg, "[Other]\nSDT=1\n[Fennrow]\nRDT=1\n", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    OptionsStore store(tmp);
    RunOptions options = Isolated(tmp);
    std::vector<std::string> args = row.flags;
    fs::path file;
    switch (row.where) {
      case Where::None:
        break;
      case Where::Explicit:
        // A name the ANSI code page cannot spell.
        file = tmp / "réglages 設定" / "my.ini";
        args.insert(args.end(), {"--settings", file.string()});
        break;
      case Where::Xdg:
        file = tmp / "config" / "fennrow" / "Fennrow.ini";
        break;
      case Where::Home:
        options.env["XDG_CONFIG_HOME"] = std::nullopt;
        file = tmp / "home" / ".config" / "fennrow" / "Fennrow.ini";
        break;
      case Where::RelativeXdgFallsBackToHome:
        options.env["XDG_CONFIG_HOME"] = "config";
        file = tmp / "home" / ".config" / "fennrow" / "Fennrow.ini";
        break;
    }
    if (!file.empty()) {
      fs::create_directories(file.parent_path());
      WriteFile(file, row.settings);
    }
    args.insert(args.end(), {"--journal", (tmp / "j").string(), store.inbox.string()});
    RunResult r = RunFennrow(args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(store.pMoved(), row.pMoved);
    EXPECT_FALSE(store.qMoved());
    if (!file.empty()) {
      EXPECT_EQ(ReadFile(file), row.settings) << "the settings file is only read";
    }
  }
}

TEST(FennrowCommand, BadSettingsStopBeforeAnythingMoves) {
  struct Row {
    const char* name;
    const char* settings;  // nullptr: the named file does not exist
    bool named;
  };
  const Row rows[] = {
      {"SDT=yes", "[Fennrow]\nSDT=yes\n", false},
      {"RDT empty", "[Fennrow]\nSDT=1\nRDT=\n", false},
      {"named file missing", nullptr, true},
      {"named file with a bad value", "[Fennrow]\nRDT=on\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    OptionsStore store(tmp);
    const auto before = Snapshot(tmp.path());
    RunOptions options = Isolated(tmp);
    fs::path file = row.named ? tmp / "named.ini" : tmp / "config" / "fennrow" / "Fennrow.ini";
    if (row.settings) {
      fs::create_directories(file.parent_path());
      WriteFile(file, row.settings);
    }
    std::vector<std::string> args = {store.inbox.string()};
    if (row.named) args.insert(args.begin(), {"--settings", file.string()});
    const auto expected = row.settings ? Snapshot(tmp.path()) : before;
    RunResult r = RunFennrow(args, options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    EXPECT_EQ(Differences(expected, Snapshot(tmp.path())), "");
  }
}

TEST(FennrowCommand, ReceivedTimeStop) {
  // Same subject, sender and sent time: with only the sent time compared,
  // copies received at different times are still never matched; copies
  // received at the same second are.
  for (int64_t secondReceived : {kT0 + 1, kT0}) {
    SCOPED_TRACE(secondReceived == kT0 ? "same received time" : "received a second later");
    TempDir tmp;
    fs::path inbox = tmp / "Maildir";
    MakeMaildir(inbox);
    std::string text = Message("Invoice", "Ann <ann@example.jp>", kDate1);
    WriteFile(inbox / "cur" / Name(1), text, kT0);
    WriteFile(inbox / "cur" / Name(2), text, secondReceived);
    RunResult r = RunFennrow({"--sent-time", "--no-received-time", "--journal", (tmp / "j").string(), inbox.string()},
                      Isolated(tmp));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(MovedInSummary(r.err), secondReceived == kT0 ? 1 : 0);
    EXPECT_TRUE(fs::exists(inbox / "cur" / Name(1)));
  }
}

TEST(FennrowCommand, EncodedSubjectsAndNamesCompareAsText) {
  TempDir tmp;
  fs::path inbox = tmp / "Maildir";
  MakeMaildir(inbox);
  struct Mail {
    std::string subject, from;
    bool moved;
  };
  // 会議の件 from 佐藤 太郎, written four ways; then near misses.
  const Mail mails[] = {
      {"=?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=", "=?ISO-2022-JP?B?GyRCOjRGIxsoQiAbJEJCQE86GyhC?= <sato@example.jp>",
       false},
      {"=?UTF-8?B?5Lya6K2w44Gu5Lu2?=", "=?UTF-8?Q?=E4=BD=90=E8=97=A4=20=E5=A4=AA=E9=83=8E?= <sato@example.jp>", true},
      {"=?Shift_JIS?B?ie+LY4LMjI8=?=", "\"佐藤 太郎\" <sato@example.jp>", true},
      {"会議の件", "佐藤 太郎 <sato@example.jp>", true},
      {"会議の件 ", "佐藤 太郎 <sato@example.jp>", false},         // trailing blank
      {"=?UTF-8?B?5Lya6K2w44Gu5Lu2?=", "佐藤 <sato@example.jp>", false},  // other name
      {"Meeting", "ann@example.jp", false},
      {"meeting", "ann@example.jp", false},  // letter case
      {"Meeting", "<ann@example.jp>", true},  // no display name: the address
  };
  int n = 0;
  for (const Mail& m : mails) WriteFile(inbox / "cur" / Name(++n), Message(m.subject, m.from, kDate1), kT0);
  RunResult r = RunFennrow({"--journal", (tmp / "j").string(), inbox.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  n = 0;
  for (const Mail& m : mails) {
    ++n;
    SCOPED_TRACE(m.subject + " / " + m.from);
    EXPECT_EQ(!fs::exists(inbox / "cur" / Name(n)), m.moved);
  }
  EXPECT_EQ(MovedInSummary(r.err), 4);
}

TEST(FennrowCommand, DryRunMovesNothingAndWritesNoJournal) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  const auto before = Snapshot(tmp.path());
  RunResult r = RunFennrow({"--dry-run", "--subfolders", store.inbox.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Differences(before, Snapshot(tmp.path())), "");
  EXPECT_NE(r.err.find("3 duplicates would move to"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dry run: nothing moved"), std::string::npos);
  EXPECT_EQ(r.err.find("journal"), std::string::npos);
}

TEST(FennrowCommand, UndoPutsEveryMessageBackExactly) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::Nested);
  std::map<std::string, struct stat> times;
  const auto before = Snapshot(tmp.path());
  for (const fs::path& p : MailFiles(tmp.path())) ::stat(p.c_str(), &times[p.string()]);

  RunResult r = RunFennrow({"--subfolders", store.inbox.string()}, Isolated(tmp));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string journal = JournalIn(r.err);
  ASSERT_FALSE(journal.empty()) << r.err;
  // By default the journal is a new file beside the trash.
  EXPECT_EQ(fs::path(journal).parent_path(), fs::absolute(store.trash).parent_path());
  EXPECT_EQ(MovedInSummary(r.err), 3);
  EXPECT_NE(Differences(before, Snapshot(tmp.path())), "");

  RunResult undo = RunFennrow({"undo", journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("3 messages restored"), std::string::npos) << undo.err;
  auto after = Snapshot(tmp.path());
  after.erase(fs::relative(journal, tmp.path()).string());
  EXPECT_EQ(Differences(before, after), "");
  for (const fs::path& p : MailFiles(tmp.path())) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, times[p.string()].st_mtim.tv_sec) << p;
  }

  RunResult again = RunFennrow({"undo", journal});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("0 messages restored, 3 already in place, 0 not restored"), std::string::npos)
      << again.err;

  RunResult notJournal = RunFennrow({"undo", (store.inbox / "cur" / Name(1)).string()});
  EXPECT_EQ(notJournal.exitCode, 2);
  EXPECT_NE(notJournal.err.find("is not a fennrow journal"), std::string::npos) << notJournal.err;

  // A journal of either store cut off in its header, by a crash before any
  // move, names nothing to undo, and no account to ask.
  for (const char* start : {"fennrow-journal\t2\t/sto", "fennrow-imap-journal\t1\timaps://alice@exam"}) {
    SCOPED_TRACE(start);
    WriteFile(tmp / "cut.txt", start);
    RunResult cut = RunFennrow({"undo", (tmp / "cut.txt").string()});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_NE(cut.err.find("0 messages restored, 0 already in place, 0 not restored"), std::string::npos) << cut.err;
  }
}

// Undo obeys only a journal that could not have been changed by anyone but
// the user running it, and reads nothing that is no journal file: each of
// these ends at once with status 2, a clear error, and nothing moved.
TEST(FennrowCommand, UndoRefusesAJournalItCannotTrust) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  RunResult r = RunFennrow({"--subfolders", store.inbox.string()}, Isolated(tmp));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path journal = JournalIn(r.err);
  ASSERT_FALSE(journal.empty()) << r.err;
  struct stat written {};
  ASSERT_EQ(::stat(journal.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u) << "a journal is written for its owner only";
  const std::string text = ReadFile(journal);
  const auto afterRun = Snapshot(store.storeRoot);

  // What a row makes goes here, outside the store.
  const fs::path made = tmp / "made";
  fs::create_directory(made);
  const fs::path copy = made / "copy.txt";
  const auto copyWith = [&](mode_t mode, uid_t owner) {
    WriteFile(copy, text);
    ASSERT_EQ(::chmod(copy.c_str(), mode), 0);
    ASSERT_EQ(::chown(copy.c_str(), owner, owner), 0);
  };
  struct Row {
    const char* name;
    std::function<void()> make;
    fs::path path;
    std::string says;
  };
  const bool root = ::geteuid() == 0;
  const Row rows[] = {
      {"a folder", [&] { fs::create_directory(made / "folder"); }, made / "folder", "is not a regular file"},
      {"a device", [] {}, "/dev/zero", "is not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((made / "fifo").c_str(), 0600), 0); }, made / "fifo", "is not a regular file"},
      {"larger than any journal",
       [&] {
         WriteFile(made / "large", text);
         fs::resize_file(made / "large", (uintmax_t{1} << 30) + 1);
       },
       made / "large", "is larger than 1024 MiB"},
      {"a symbolic link", [&] { fs::create_symlink(journal, made / "link"); }, made / "link", "symbolic link"},
      {"writable by its group", [&] { copyWith(0620, ::getuid()); }, copy, "may be changed by other users"},
      {"writable by anyone", [&] { copyWith(0606, ::getuid()); }, copy, "may be changed by other users"},
      {"another user's", [&] { copyWith(0644, 65534); }, copy, "belongs to another user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!root && std::string(row.name) == "another user's") continue;  // chown needs root
    row.make();
    RunOptions options;
    // A read that waits for a writer, or reads without end, is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    options.whileRunning = [&](pid_t pid) {
      if (std::chrono::steady_clock::now() < deadline) return true;
      ::kill(pid, SIGKILL);
      return false;
    };
    RunResult undo = RunFennrow({"undo", row.path.string()}, options);
    EXPECT_EQ(undo.exitCode, StatusInGuide("a journal that undo refuses")) << undo.err;
    EXPECT_EQ(undo.exitCode, 2) << undo.err;
    EXPECT_NE(undo.err.find(row.says), std::string::npos) << undo.err;
    EXPECT_EQ(Differences(afterRun, Snapshot(store.storeRoot)), "") << "nothing moved";
  }
  RunResult undo = RunFennrow({"undo", journal.string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("3 messages restored"), std::string::npos) << undo.err;
}

// Many folders with many copies, so that a run takes long enough to be
// interrupted in the middle.
struct LargeStore {
  fs::path root, trash;
  int copies = 0;
  LargeStore(const TempDir& tmp, int folders, int perFolder) : root(tmp / "Maildir"), trash(root / ".Trash") {
    MakeMaildir(root);
    int n = 0;
    for (int f = 0; f < folders; ++f) {
      fs::path folder = f == 0 ? root : root / (".Folder" + std::to_string(f));
      MakeMaildir(folder);
      for (int i = 0; i < perFolder; ++i) {
        ++n;
        // Every third mail is a copy of the one before it.
        bool copy = i % 3 == 2;
        int original = copy ? n - 1 : n;
        std::string text = Message("Subject " + std::to_string(original), "Sender <s@example.jp>", kDate1,
                                   "Body of " + std::to_string(original) + "\n", "<" + std::to_string(original) + "@x>");
        WriteFile(folder / (i % 5 == 0 ? "new" : "cur") / Name(n, i % 5 == 0 ? "" : ":2,S"), text,
                  kT0 + original);
        copies += copy;
      }
    }
  }
};

// The message files of a store by inode: path, and content when asked for.
// A message under two names (two links to one inode) is a failure.
std::map<ino_t, std::pair<std::string, std::string>> ByInode(const fs::path& root, bool withContent) {
  std::map<ino_t, std::pair<std::string, std::string>> files;
  for (const fs::path& p : MailFiles(root)) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "vanished: " << p;
    auto [it, added] = files.emplace(st.st_ino, std::make_pair(p.string(), withContent ? ReadFile(p) : ""));
    if (!added) ADD_FAILURE() << "one message under two names: " << p << " and " << it->second.first;
  }
  return files;
}

// Path to inode, for Differences.
std::map<std::string, std::string> PathsOf(const std::map<ino_t, std::pair<std::string, std::string>>& byInode) {
  std::map<std::string, std::string> paths;
  for (const auto& [ino, file] : byInode) paths[file.first] = std::to_string(ino);
  return paths;
}

TEST(FennrowCommand, CtrlCStopsWithTheMovesSoFar) {
  TempDir tmp;
  LargeStore store(tmp, 6, 3000);
  const auto before = MailSnapshot(store.root);
  const fs::path journal = tmp / "journal";
  RunOptions options = Isolated(tmp);
  options.whileRunning = [&](pid_t pid) {
    // Once moves have been made, interrupt as a terminal would.
    if (ReadFile(journal).find("\nD\t") == std::string::npos) return true;
    ::kill(pid, SIGINT);
    return false;
  };
  RunResult r = RunFennrow({"--subfolders", "--journal", journal.string(), store.root.string()}, options);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("; cancelled"), std::string::npos) << r.err;
  const int moved = MovedInSummary(r.err);
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, store.copies);
  EXPECT_EQ(static_cast<int>(MailFiles(store.trash).size()), moved);
  EXPECT_EQ(ByInode(store.root, false).size(), before.size());

  RunResult undo = RunFennrow({"undo", journal.string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_EQ(Differences(before, MailSnapshot(store.root)), "");
}

// The message texts below `root`, sorted: what must neither be lost nor
// doubled, whatever the names.
std::vector<std::string> Texts(const fs::path& root) {
  std::vector<std::string> texts;
  for (const auto& [path, text] : MailSnapshot(root)) texts.push_back(text);
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Another mail client works on the store while fennrow runs: it marks
// mails read (new/X to cur/X:2,S), adds flags (cur/X:2,S to cur/X:2,RS)
// and delivers new copies of mails already there. (That mail delivered
// into a folder being walked stays is shown in the store's own tests.)
TEST(FennrowCommand, AnotherClientRenamingAndDeliveringLosesNothing) {
  TempDir tmp;
  LargeStore store(tmp, 4, 1500);
  std::vector<fs::path> files = MailFiles(store.root);
  std::mt19937 rng(11);
  std::shuffle(files.begin(), files.end(), rng);
  std::vector<std::string> texts;
  for (const fs::path& file : files) texts.push_back(ReadFile(file));
  std::vector<std::string> deliveredTexts;
  size_t next = 0;
  const fs::path journal = tmp / "journal";
  RunOptions options = Isolated(tmp);
  options.whileRunning = [&](pid_t) {
    for (int k = 0; k < 20 && next < files.size(); ++k, ++next) {
      const fs::path& file = files[next];
      const fs::path folder = file.parent_path().parent_path();
      const std::string name = file.filename().string();
      std::error_code ec;  // fennrow may have moved it already
      if (file.parent_path().filename() == "new") {
        fs::rename(file, folder / "cur" / (name + ":2,S"), ec);
      } else {
        fs::rename(file, folder / "cur" / (name.substr(0, name.find(':')) + ":2,RS"), ec);
      }
      if (next % 10 == 0) {
        // A copy of a mail of the folder, under a name of its own.
        fs::path copy = folder / "new" / ("9" + std::to_string(next) + ".M1P2.other");
        WriteFile(copy, texts[next], kT0 + 1);
        deliveredTexts.push_back(texts[next]);
      }
    }
    return next < files.size();
  };
  const std::vector<std::string> before = Texts(store.root);
  RunResult r = RunFennrow({"--subfolders", "--journal", journal.string(), store.root.string()}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("RDMAIL:"), std::string::npos) << r.err;
  EXPECT_GT(deliveredTexts.size(), 0u);

  // Every message once, wherever it is now. A copy delivered before its
  // folder was read is a duplicate like any other.
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), deliveredTexts.begin(), deliveredTexts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Texts(store.root), expected);
  const int moved = MovedInSummary(r.err);
  EXPECT_EQ(static_cast<int>(MailFiles(store.trash).size()), moved);

  // Undo puts back every message that moved, under the name it moved with.
  RunResult undo = RunFennrow({"undo", journal.string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find(std::to_string(moved) + " messages restored"), std::string::npos) << undo.err;
  EXPECT_TRUE(MailFiles(store.trash).empty());
  EXPECT_EQ(Texts(store.root), expected);
}

// A second run on a store that a run is working on says so and leaves the
// store alone, before reading or creating anything.
TEST(FennrowCommand, ASecondRunOnABusyStoreStopsAtOnce) {
  TempDir tmp;
  LargeStore store(tmp, 4, 3000);
  const fs::path journal = tmp / "journal";
  RunResult second, dry;
  std::map<std::string, std::string> during;
  RunOptions options = Isolated(tmp);
  options.whileRunning = [&](pid_t) {
    if (ReadFile(journal).find("\nM\t") == std::string::npos) return true;
    // The first run is moving: run two more on the same store.
    const fs::path other = tmp / "other-journal";
    second = RunFennrow({"--subfolders", "--journal", other.string(), (store.root / ".Folder1").string()}, Isolated(tmp));
    dry = RunFennrow({"--dry-run", store.root.string()}, Isolated(tmp));
    EXPECT_FALSE(fs::exists(other));
    return false;
  };
  RunResult first = RunFennrow({"--subfolders", "--journal", journal.string(), store.root.string()}, options);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(MovedInSummary(first.err), store.copies);
  for (const RunResult* r : {&second, &dry}) {
    EXPECT_EQ(r->exitCode, 1) << r->err;
    EXPECT_NE(r->err.find("fennrow: the store \"" + store.root.string() + "\" is busy"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("RDMAIL:"), std::string::npos) << r->err;
  }
  // Once the first run is over, the store is free again.
  RunResult later = RunFennrow({"--dry-run", store.root.string()}, Isolated(tmp));
  EXPECT_EQ(later.exitCode, 0) << later.err;
}

// SIGKILL at random moments, while mails are parsed, moved or journalled:
// every message stays present exactly once, byte for byte, in its folder
// or in the trash, and undo of the run's journal restores the rest. `mode`:
// the options of the run beside --subfolders.
void KillAtRandomMoments(const std::vector<std::string>& mode) {
  TempDir pristineDir;
  LargeStore pristine(pristineDir, 4, 750);
  const auto original = MailSnapshot(pristine.root);

  // How long a whole run takes here.
  auto start = std::chrono::steady_clock::now();
  {
    TempDir tmp;
    fs::copy(pristine.root, tmp / "Maildir", fs::copy_options::recursive | fs::copy_options::create_hard_links);
    std::vector<std::string> args = {"--subfolders", "--journal", (tmp / "j").string(), (tmp / "Maildir").string()};
    args.insert(args.begin(), mode.begin(), mode.end());
    RunResult r = RunFennrow(args, Isolated(tmp));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(MovedInSummary(r.err), pristine.copies);
  }
  const auto whole = std::chrono::steady_clock::now() - start;

  std::mt19937 rng(20240701);
  int killedWhileMoving = 0;
  for (int round = 0; round < 40; ++round) {
    TempDir tmp;
    const fs::path root = tmp / "Maildir", journal = tmp / "journal";
    // A copy of links: the same files under names of the round's own, which
    // the run moves; the content was read once, up front.
    fs::copy(pristine.root, root, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    const auto inodes = ByInode(root, false);
    RunOptions options = Isolated(tmp);
    // Even rounds: a moment anywhere in the run. Odd rounds: once the
    // journal has reached a random size, which lands among the moves.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              whole * std::uniform_real_distribution<double>(0.0, 1.1)(rng));
    const uintmax_t size =
        std::uniform_int_distribution<uintmax_t>(1, static_cast<uintmax_t>(pristine.copies) * 200)(rng);
    options.whileRunning = [&](pid_t pid) {
      std::error_code ec;
      bool now = round % 2 == 0 ? std::chrono::steady_clock::now() >= deadline
                                : fs::file_size(journal, ec) >= size && !ec;
      if (now) ::kill(pid, SIGKILL);
      return !now;
    };
    std::vector<std::string> args = {"--subfolders", "--quiet", "--journal", journal.string(), root.string()};
    args.insert(args.begin(), mode.begin(), mode.end());
    RunResult r = RunFennrow(args, options);
    SCOPED_TRACE("round " + std::to_string(round) + (r.signal ? " killed" : " not killed"));

    // Every message once, unchanged, in its folder or in the trash.
    const auto now = ByInode(root, true);
    ASSERT_EQ(now.size(), inodes.size());
    int inTrash = 0;
    for (const auto& [ino, file] : now) {
      auto was = inodes.find(ino);
      ASSERT_NE(was, inodes.end()) << "a file that was not there: " << file.first;
      EXPECT_EQ(file.second, original.at(fs::relative(was->second.first, root).string())) << file.first;
      if (file.first != was->second.first) {
        EXPECT_EQ(fs::path(file.first).parent_path().parent_path(), root / ".Trash") << file.first;
        ++inTrash;
      }
    }
    if (inTrash > 0 && inTrash < pristine.copies) ++killedWhileMoving;
    if (inTrash > 0) {
      ASSERT_TRUE(fs::exists(journal)) << "moves without a journal";
    }

    // Undo puts each of them back under its own name; their content was
    // checked above and a rename keeps it.
    if (fs::exists(journal)) {
      RunResult undo = RunFennrow({"undo", journal.string()});
      EXPECT_EQ(undo.exitCode, 0) << undo.err;
    }
    EXPECT_EQ(Differences(PathsOf(inodes), PathsOf(ByInode(root, false))), "");
  }
  // The rounds must have met the moves, or they proved little.
  EXPECT_GE(killedWhileMoving, 5);
}

TEST(FennrowCommand, KilledAtAnyMomentLosesNothingAndUndoes) { KillAtRandomMoments({}); }

// The same where every folder is read before anything moves, and copies
// are told by Message-ID and body.
TEST(FennrowCommand, KilledAtAnyMomentAcrossFoldersLosesNothingAndUndoes) {
  KillAtRandomMoments({"--match=message-id", "--across-folders"});
}

TEST(FennrowCommand, BadPathsAreRefused) {
  TempDir tmp;
  MakeMaildir(tmp / "ok");
  fs::create_directories(tmp / "plain" / "cur");
  WriteFile(tmp / "file", "not a folder");
  const auto before = Snapshot(tmp.path());
  struct Row {
    std::vector<std::string> args;
    const char* names;
  };
  const Row rows[] = {
      {{(tmp / "missing").string()}, "missing"},
      {{(tmp / "file").string()}, "file"},
      {{(tmp / "plain").string()}, "plain"},
      {{"--trash", (tmp / "file").string(), (tmp / "ok").string()}, "file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    RunResult r = RunFennrow(row.args, Isolated(tmp));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find((tmp / row.names).string()), std::string::npos) << r.err;
  }
  EXPECT_EQ(Differences(before, Snapshot(tmp.path())), "");
}

TEST(FennrowCommand, TrashOnAnotherFileSystemMovesNothing) {
  TempDir tmp;
  struct stat here {}, shm {};
  ::stat(tmp.path().c_str(), &here);
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  char pattern[] = "/dev/shm/fennrow-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path trash = pattern;
  const auto before = Snapshot(tmp.path());
  RunResult r = RunFennrow({"--subfolders", "--trash", trash.string(), store.inbox.string()}, Isolated(tmp));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("file system"), std::string::npos) << r.err;
  auto after = Snapshot(tmp.path());
  EXPECT_EQ(Differences(before, after), "");
  EXPECT_TRUE(MailFiles(trash).empty());
  fs::remove_all(trash);
}

TEST(FennrowCommand, FilesThatAreNoMailAreLeftAlone) {
  TempDir tmp;
  fs::path inbox = tmp / "Maildir";
  MakeMaildir(inbox);
  std::string junk("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  WriteFile(inbox / "cur" / Name(1), junk, kT0);
  WriteFile(inbox / "cur" / Name(2), junk, kT0);
  WriteFile(inbox / "cur" / Name(3), "", kT0);
  WriteFile(inbox / "cur" / Name(4), "", kT0);
  fs::create_directories(inbox / "cur" / "a-folder");
  fs::create_symlink(inbox / "cur" / Name(1), inbox / "cur" / Name(5));
  WriteFile(inbox / "cur" / Name(6), Message("Real", "Ann <a@example.jp>", kDate1), kT0);
  WriteFile(inbox / "cur" / Name(7), Message("Real", "Ann <a@example.jp>", kDate1), kT0);
  const auto before = Snapshot(tmp.path());
  RunResult r = RunFennrow({"--journal", (tmp / "j").string(), inbox.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto after = Snapshot(tmp.path());
  EXPECT_EQ(MovedInSummary(r.err), 1) << r.err;
  for (int n : {1, 2, 3, 4}) EXPECT_EQ(after.at("Maildir/cur/" + Name(n)), before.at("Maildir/cur/" + Name(n)));
  EXPECT_TRUE(fs::is_symlink(inbox / "cur" / Name(5)));
  EXPECT_TRUE(fs::is_directory(inbox / "cur" / "a-folder"));
  EXPECT_FALSE(fs::exists(inbox / "cur" / Name(7)));
}

TEST(FennrowCommand, AnUnreadableMessageIsReportedAndKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  constexpr uid_t kNobody = 65534;
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  const fs::path secret = store.work / "cur" / Name(50);
  WriteFile(secret, Message("Secret", "Ann <ann@example.jp>", kDate1), kT0 + 5);
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(secret.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  const auto before = Snapshot(tmp.path());
  RunOptions options = Isolated(tmp);
  options.uid = kNobody;
  RunResult r = RunFennrow({"--subfolders", "--journal", (tmp / "j").string(), store.inbox.string()}, options);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("RDMAIL:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Name(50)), std::string::npos) << r.err;
  // The folder that failed keeps everything; the Inbox was scanned.
  EXPECT_TRUE(fs::exists(secret));
  EXPECT_EQ(ReadFile(secret), before.at(fs::relative(secret, tmp.path()).string()));
  EXPECT_TRUE(fs::exists(store.work / "cur" / Name(5)));
  EXPECT_FALSE(fs::exists(store.inbox / "cur" / Name(2)));
  // Work's subfolder is left alone with it.
  EXPECT_TRUE(fs::exists(store.projects / "cur" / Name(8)));
  EXPECT_EQ(MailFiles(store.storeRoot).size(), 12u);
}

TEST(FennrowCommand, ANameTakenInTheTrashGetsAFreshOne) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  const std::string theirs = Message("Someone else's", "Carl <c@example.jp>", kDate2);
  WriteFile(store.trash / "cur" / Name(2), theirs, kT0);
  const auto before = Snapshot(tmp.path());
  const std::string ours = before.at("Maildir/cur/" + Name(2));
  RunResult r = RunFennrow({"--journal", (tmp / "j").string(), store.inbox.string()}, Isolated(tmp));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(store.trash / "cur" / Name(2)), theirs);
  int found = 0;
  for (const fs::path& p : MailFiles(store.trash)) found += ReadFile(p) == ours;
  EXPECT_EQ(found, 1);

  RunResult undo = RunFennrow({"undo", (tmp / "j").string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  auto after = Snapshot(tmp.path());
  after.erase("j");
  EXPECT_EQ(Differences(before, after), "");
}

TEST(FennrowCommand, NoMoveWithoutItsJournal) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  WriteFile(tmp / "j", "keep me");
  const auto before = Snapshot(tmp.path());

  // A journal is never written over another file.
  RunResult exists = RunFennrow({"--journal", (tmp / "j").string(), store.inbox.string()}, Isolated(tmp));
  EXPECT_EQ(exists.exitCode, 2);
  EXPECT_NE(exists.err.find("exists already"), std::string::npos) << exists.err;
  EXPECT_EQ(Differences(before, Snapshot(tmp.path())), "");

  // A journal that cannot be created: the first move is abandoned and the
  // scan stops there.
  RunResult cannot = RunFennrow({"--subfolders", "--journal", (tmp / "no" / "such" / "j").string(),
                                 store.inbox.string()},
                                Isolated(tmp));
  EXPECT_EQ(cannot.exitCode, 1) << cannot.err;
  EXPECT_NE(cannot.err.find("RDMAIL:cannot create journal " + (tmp / "no" / "such" / "j").string()),
            std::string::npos)
      << cannot.err;
  EXPECT_EQ(MovedInSummary(cannot.err), 0) << cannot.err;
  EXPECT_EQ(Differences(before, Snapshot(tmp.path())), "");
}

TEST(FennrowCommand, OnATerminalTheIndicatorTurnsAndIsCleared) {
  TempDir tmp;
  LayoutStore store(tmp, LayoutStore::MaildirPlusPlus);
  RunOptions options = Isolated(tmp);
  options.terminal = true;
  RunResult r = RunFennrow({"--subfolders", "--journal", (tmp / "j").string(), store.inbox.string()}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::smatch frame;
  EXPECT_TRUE(std::regex_search(r.err, frame, std::regex(R"(\r(―|＼|｜|／) [^\r]+: [0-9]+ mail items?, [0-9]+ duplicates?\x1b\[K)")))
      << r.err;
  // Each folder is named as the scan enters it, relative to MAILDIR, and
  // the counts never go back.
  for (const char* folder : {"\r― .: 0 mail items, 0 duplicates\x1b[K", ": 3 mail items, 1 duplicate\x1b[K",
                             " .Work.Projects: 6 mail items, 2 duplicates\x1b[K"}) {
    EXPECT_NE(r.err.find(folder), std::string::npos) << folder << "\n" << r.err;
  }
  // The line is cleared before the summary, which stands on its own line.
  EXPECT_NE(r.err.find("\r\x1b[Kfennrow: 3 folders, 9 mail items, 3 duplicates moved"), std::string::npos)
      << r.err;

  // Not on a terminal, and not with --quiet: no indicator.
  RunResult plain = RunFennrow({"--dry-run", store.inbox.string()}, Isolated(tmp));
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
  RunOptions quiet = Isolated(tmp);
  quiet.terminal = true;
  RunResult silent = RunFennrow({"--quiet", "--dry-run", store.inbox.string()}, quiet);
  EXPECT_EQ(silent.exitCode, 0);
  EXPECT_EQ(silent.err, "");
}

}  // namespace
}  // namespace fennrow::e2e
