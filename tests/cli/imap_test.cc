// fennrow on IMAP accounts, end to end: the real binary against Dovecot's
// IMAP server started for each test over a maildir the test builds.

#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "tests/cli/e2e.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/journal_line.h"
#include "tests/support/token_endpoint.h"

namespace fennrow::e2e {
namespace {

using testing::CuttingRelay;
using testing::DovecotOptions;
using testing::DovecotServer;
using testing::TokenEndpoint;

// Folder ("" for the Inbox, ".Sub" for Maildir++ folders) -> the texts of
// its messages, sorted: what a store holds, whatever the server named the
// files.
using Contents = std::map<std::string, std::vector<std::string>>;

Contents ContentsOf(const fs::path& root) {
  Contents contents;
  for (const auto& [path, text] : MailSnapshot(root)) {
    const fs::path relative(path);
    const std::string first = relative.begin()->string();
    contents[first == "cur" || first == "new" ? "" : first].push_back(text);
  }
  for (auto& [folder, texts] : contents) std::sort(texts.begin(), texts.end());
  return contents;
}

size_t CountOf(const Contents& contents, const std::string& folder) {
  const auto found = contents.find(folder);
  return found == contents.end() ? 0 : found->second.size();
}

// A Maildir++ store of random mail in which copies arise from small pools
// of subjects, senders and times. A message's body follows from its four
// properties, so that messages the sort cannot tell apart are the same
// bytes, and which of them stays makes no difference.
void Generate(const fs::path& root, uint32_t seed, const std::vector<std::string>& folders, int perFolder) {
  std::mt19937 random(seed);
  const std::vector<std::string> subjects = {
      "Meeting", "meeting", "Report", "Report ", "=?UTF-8?B?5Lya6K2w?=", "=?ISO-2022-JP?B?GyRCMnFEKxsoQg==?=",
      "Lunch?", ""};
  const std::vector<std::string> senders = {"Alice <alice@example.org>", "\"Bob\" <bob@example.org>",
                                            "carol@example.org", "=?UTF-8?B?5bGx55Sw?= <yamada@example.jp>"};
  const std::vector<std::string> dates = {"Mon, 1 Jan 2024 10:00:00 +0000", "Mon, 1 Jan 2024 19:00:00 +0900",
                                          "Tue, 2 Jan 2024 08:30:00 -0500", ""};
  const std::vector<int64_t> received = {1704103200, 1704103260, 1704200000, 1704300000};
  int serial = 0;
  for (const std::string& folder : folders) {
    const fs::path dir = folder.empty() ? root : root / folder;
    MakeMaildir(dir);
    if (!folder.empty()) WriteFile(dir / "maildirfolder", "");
    for (int i = 0; i < perFolder; ++i) {
      const auto& subject = subjects[random() % subjects.size()];
      const auto& sender = senders[random() % senders.size()];
      const auto& date = dates[random() % dates.size()];
      const int64_t mtime = received[random() % received.size()];
      const std::string body = "About " + subject + " from " + sender + " on " + date + " at " + std::to_string(mtime) + "\n";
      const bool inNew = random() % 4 == 0;
      const std::string name = std::to_string(1700000000 + serial++) + ".M" + std::to_string(seed) + ".test";
      WriteFile(dir / (inNew ? "new" : "cur") / (inNew ? name : name + ":2,"), Message(subject, sender, date, body), mtime);
    }
  }
}

// A copy of a store, with the modification times that are its received
// times.
void CopyStore(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
  }
}

std::vector<std::string> Args(const DovecotServer& server, std::vector<std::string> extra, const std::string& mailbox = "INBOX") {
  std::vector<std::string> args = {"--ca-file", server.CaFile().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(server.Address(mailbox));
  return args;
}

RunOptions At(const DovecotServer& server) {
  RunOptions options;
  options.env["HOME"] = server.Home().string();
  options.env["XDG_CONFIG_HOME"] = std::nullopt;
  return options;
}

RunResult Undo(const DovecotServer& server, const fs::path& journal, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"undo", "--ca-file", server.CaFile().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(journal.string());
  return RunFennrow(args, At(server));
}

// No message file carries the \Seen flag (S in its info).
void ExpectNothingSeen(const fs::path& root) {
  for (const fs::path& file : MailFiles(root)) {
    const std::string name = file.filename().string();
    const size_t info = name.find(":2,");
    if (info != std::string::npos) {
      EXPECT_EQ(name.find('S', info), std::string::npos) << file;
    }
  }
}

class ImapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DovecotServer::Installed()) GTEST_SKIP() << "Dovecot's IMAP server is not installed (tools/setup installs it)";
  }
  TempDir temp;
};

TEST_F(ImapTest, SameDecisionsAsTheMaildirStore) {
  const std::vector<std::string> folders = {"", ".Sub", ".Sub.Deeper", ".Zeta", ".Trash"};
  const std::vector<std::vector<std::string>> flagSets = {
      {}, {"--sent-time"}, {"--no-received-time"}, {"--sent-time", "--no-received-time"}};
  int moved = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (size_t f = 0; f < flagSets.size(); ++f) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", flags " + std::to_string(f));
      const fs::path base = temp.path() / ("case-" + std::to_string(seed) + "-" + std::to_string(f));
      Generate(base / "maildir", seed, folders, 60);
      CopyStore(base / "maildir", base / "served");
      std::vector<std::string> flags = flagSets[f];
      flags.insert(flags.end(), {"--subfolders", "--journal", (base / "journal.txt").string()});

      std::vector<std::string> local = flags;
      local.back() = (base / "maildir-journal.txt").string();
      local.push_back((base / "maildir").string());
      RunOptions plain;
      plain.env["XDG_CONFIG_HOME"] = (base / "config").string();
      const RunResult byFiles = RunFennrow(local, plain);
      ASSERT_EQ(byFiles.exitCode, 0) << byFiles.err;

      DovecotServer server(base / "server", base / "served");
      RunOptions remote = At(server);
      remote.env["XDG_CONFIG_HOME"] = (base / "config").string();
      // The whole account, as the Maildir++ store is its Inbox and every
      // folder below it.
      const RunResult byImap = RunFennrow(Args(server, flags, ""), remote);
      server.Stop();
      ASSERT_EQ(byImap.exitCode, 0) << byImap.err;

      EXPECT_EQ(MovedInSummary(byImap.err), MovedInSummary(byFiles.err)) << byFiles.err << byImap.err;
      EXPECT_EQ(ContentsOf(base / "served"), ContentsOf(base / "maildir"));
      moved += MovedInSummary(byImap.err);
    }
  }
  EXPECT_GT(moved, 100);  // the stores had plenty to decide
}

TEST_F(ImapTest, DryRunReadsEverythingAndChangesNothing) {
  Generate(temp.path() / "mail", 7, {"", ".Sub"}, 50);
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.move = true, .uidplus = true, .tls = true, .specialTrash = ""});
  const Contents before = ContentsOf(temp.path() / "mail");
  const RunResult r = RunFennrow(Args(server, {"--dry-run"}, ""), At(server));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GT(MovedInSummary(r.err), 0) << r.err;
  EXPECT_NE(r.err.find("would move to Trash"), std::string::npos) << r.err;
  server.Stop();
  EXPECT_EQ(ContentsOf(temp.path() / "mail"), before);
  EXPECT_FALSE(fs::exists(temp.path() / "mail" / ".Trash")) << "a dry run creates no trash";
  ExpectNothingSeen(temp.path() / "mail");
  EXPECT_EQ(r.err.find("journal"), std::string::npos) << "a dry run writes no journal: " << r.err;
}

TEST_F(ImapTest, MovesAndUndoWithMoveAndWithTheFallback) {
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "UID MOVE" : "UID COPY + STORE + EXPUNGE");
    const fs::path base = temp.path() / (move ? "move" : "copy");
    Generate(base / "mail", 11, {"", ".Sub"}, 80);
    // A message the user marked deleted: no command of fennrow may expunge it.
    WriteFile(base / "mail" / "cur" / "1.kept.test:2,T", Message("Marked", "x@example.org", ""), 1704103200);
    const Contents before = ContentsOf(base / "mail");
    DovecotServer server(base / "server", base / "mail", {.move = move});
    const fs::path journal = base / "journal.txt";
    const RunResult run = RunFennrow(Args(server, {"--journal", journal.string()}, ""), At(server));
    ASSERT_EQ(run.exitCode, 0) << run.err << server.Log();
    const int moved = MovedInSummary(run.err);
    EXPECT_GT(moved, 10);
    const Contents after = ContentsOf(base / "mail");
    EXPECT_EQ(CountOf(after, ".Trash"), static_cast<size_t>(moved));
    EXPECT_EQ(CountOf(after, "") + CountOf(after, ".Sub") + CountOf(after, ".Trash"),
              CountOf(before, "") + CountOf(before, ".Sub"));
    ExpectNothingSeen(base / "mail");
    const std::string text = ReadFile(journal);
    EXPECT_EQ(text.find("\nC\t") != std::string::npos, !move) << text;
    EXPECT_NE(text.find("\nD\t"), std::string::npos) << text;

    const RunResult undo = Undo(server, journal);
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_NE(undo.err.find(std::to_string(moved) + " messages restored"), std::string::npos) << undo.err;
    server.Stop();
    Contents restored = ContentsOf(base / "mail");
    restored.erase(".Trash");
    EXPECT_EQ(restored, before);
  }
}

// The journal names the server that undo signs in to: undo says which
// before it connects, and with --account it refuses a journal of any
// other account before connecting, so that an edited header cannot send
// the password to a server of someone else's.
TEST_F(ImapTest, UndoSignsInOnlyWhereTheUserSays) {
  Generate(temp.path() / "mail", 5, {""}, 40);
  DovecotServer server(temp.path() / "server", temp.path() / "mail");
  const fs::path journal = temp.path() / "journal.txt";
  const RunResult run = RunFennrow(Args(server, {"--journal", journal.string()}), At(server));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const int moved = MovedInSummary(run.err);
  ASSERT_GT(moved, 0);

  // Someone else's server, which counts the connections it is offered.
  platform::posix::FileDescriptor listening(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listening.valid());
  const int listener = listening.get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const std::string elsewhere = "imaps://alice@127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The journal with its header edited to name that server.
  const std::string text = ReadFile(journal);
  const size_t headerEnd = text.find('\n');
  const fs::path edited = temp.path() / "edited.txt";
  WriteFile(edited, fixture::ExpectedJournalLine("fennrow-imap-journal\t1\t" + elsewhere + "\tTrash") +
                        text.substr(headerEnd + 1));
  ::chmod(edited.c_str(), 0600);

  const Contents afterRun = ContentsOf(temp.path() / "mail");
  const RunResult refused = Undo(server, edited, {"--account", server.Address()});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("is of the account " + elsewhere), std::string::npos) << refused.err;
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "no connection before the refusal";
  EXPECT_EQ(ContentsOf(temp.path() / "mail"), afterRun);

  // Without --account, undo names the server before it connects.
  listening.Reset();
  const RunResult told = Undo(server, edited);
  EXPECT_NE(told.exitCode, 0);
  EXPECT_NE(told.err.find("signing in to " + elsewhere), std::string::npos) << told.err;

  const RunResult undo = Undo(server, journal, {"--account", server.Address()});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("signing in to imaps://alice@127.0.0.1:"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find(std::to_string(moved) + " messages restored"), std::string::npos) << undo.err;
}

// An undo that cannot sign in ends as a scan that cannot does, with the
// status the guide's table gives, and nothing moves.
TEST_F(ImapTest, UndoThatCannotSignInEndsAsTheGuideSays) {
  Generate(temp.path() / "mail", 6, {""}, 30);
  DovecotServer server(temp.path() / "server", temp.path() / "mail");
  const fs::path journal = temp.path() / "journal.txt";
  const RunResult run = RunFennrow(Args(server, {"--journal", journal.string()}), At(server));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Contents afterRun = ContentsOf(temp.path() / "mail");
  const fs::path home = temp.path() / "wrong-home";
  fs::create_directories(home);
  WriteFile(home / ".netrc", "machine 127.0.0.1 login alice password wrong-Guess\n");
  fs::permissions(home / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
  RunOptions wrongPassword = At(server);
  wrongPassword.env["HOME"] = home.string();
  struct Row {
    const char* condition;  // as the guide's table names it
    RunResult undo;
    const char* says;
  };
  const Row rows[] = {
      {"a refused login", RunFennrow({"undo", "--ca-file", server.CaFile().string(), journal.string()}, wrongPassword),
       "refused the login"},
      {"a certificate that is not trusted", RunFennrow({"undo", journal.string()}, At(server)), "not trusted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    EXPECT_EQ(row.undo.exitCode, StatusInGuide(row.condition)) << row.undo.err;
    EXPECT_NE(row.undo.err.find(row.says), std::string::npos) << row.undo.err;
  }
  EXPECT_EQ(ContentsOf(temp.path() / "mail"), afterRun);
}

TEST_F(ImapTest, NoBatchGoesOutWithoutItsJournal) {
  Generate(temp.path() / "mail", 6, {"", ".Sub"}, 60);
  const Contents before = ContentsOf(temp.path() / "mail");
  DovecotServer server(temp.path() / "server", temp.path() / "mail");
  const fs::path journal = temp.path() / "no-such-folder" / "journal.txt";
  const RunResult r = RunFennrow(Args(server, {"--journal", journal.string()}, ""), At(server));
  server.Stop();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot create journal"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0 duplicates moved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 folder,"), std::string::npos) << "the scan stops at the first batch: " << r.err;
  Contents after = ContentsOf(temp.path() / "mail");
  after.erase(".Trash");
  EXPECT_EQ(after, before);
}

TEST_F(ImapTest, ServerWithoutMoveOrUidplusIsOnlyDryRun) {
  Generate(temp.path() / "mail", 5, {""}, 40);
  const Contents before = ContentsOf(temp.path() / "mail");
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.move = false, .uidplus = false});
  const RunResult refused = RunFennrow(Args(server, {}), At(server));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("neither MOVE nor UIDPLUS"), std::string::npos) << refused.err;
  const RunResult dry = RunFennrow(Args(server, {"--dry-run"}), At(server));
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_GT(MovedInSummary(dry.err), 0) << dry.err;
  server.Stop();
  EXPECT_EQ(ContentsOf(temp.path() / "mail"), before);
}

TEST_F(ImapTest, TrashRules) {
  struct Case {
    const char* name;
    std::string specialTrash;  // the \Trash special use
    std::vector<std::string> existing;
    std::vector<std::string> flags;
    std::string expectedTrash;  // Maildir++ folder the duplicates land in
  };
  const std::vector<Case> cases = {
      {"special use", "Bin", {".Bin"}, {}, ".Bin"},
      {"Trash when nothing is marked", "", {".Trash"}, {}, ".Trash"},
      {"Trash created when missing", "", {}, {}, ".Trash"},
      {"--trash names it, created when missing", "Bin", {".Bin"}, {"--trash", "Junk"}, ".Junk"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = temp.path() / std::to_string(n++);
    Generate(base / "mail", 3, {""}, 40);
    // The trash's own copies are never scanned.
    for (const std::string& folder : c.existing) Generate(base / "mail", 3, {folder}, 20);
    const Contents before = ContentsOf(base / "mail");
    DovecotServer server(base / "server", base / "mail", {.specialTrash = c.specialTrash});
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--subfolders", "--journal", (base / "j.txt").string()});
    const RunResult r = RunFennrow(Args(server, flags), At(server));
    server.Stop();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int moved = MovedInSummary(r.err);
    EXPECT_GT(moved, 0);
    const Contents after = ContentsOf(base / "mail");
    EXPECT_EQ(CountOf(after, c.expectedTrash), CountOf(before, c.expectedTrash) + static_cast<size_t>(moved));
  }
}

TEST_F(ImapTest, UndoRefusesAMailboxWhoseUidvalidityChanged) {
  Generate(temp.path() / "mail", 9, {""}, 60);
  const fs::path journal = temp.path() / "journal.txt";
  DovecotOptions again;
  {
    DovecotServer server(temp.path() / "server", temp.path() / "mail");
    const RunResult run = RunFennrow(Args(server, {"--journal", journal.string()}), At(server));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    again.imapsPort = server.ImapsPort();
    again.imapPort = server.ImapPort();
  }
  // Without its UID list and indexes, the server numbers the Inbox anew.
  for (const auto& entry : fs::directory_iterator(temp.path() / "mail")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("dovecot-uidlist", 0) == 0 || name.rfind("dovecot.index", 0) == 0) fs::remove(entry.path());
  }
  const Contents before = ContentsOf(temp.path() / "mail");
  DovecotServer server(temp.path() / "server2", temp.path() / "mail", again);
  const RunResult undo = Undo(server, journal);
  server.Stop();
  EXPECT_EQ(undo.exitCode, 1) << undo.err;
  EXPECT_NE(undo.err.find("UIDVALIDITY of INBOX"), std::string::npos) << undo.err;
  EXPECT_EQ(ContentsOf(temp.path() / "mail"), before) << "nothing may move on a guess";
}

TEST_F(ImapTest, CredentialsAndCertificates) {
  Generate(temp.path() / "mail", 2, {""}, 10);
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.password = "s3cret-Pass"});
  const fs::path home = temp.path() / "other-home";
  fs::create_directories(home);
  struct Netrc {
    std::string text;
    fs::perms mode;
  };
  // Each case with a .netrc of its own in another home.
  auto withNetrc = [](const std::string& text, fs::perms mode) { return std::optional<Netrc>(Netrc{text, mode}); };
  const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<Netrc> netrc;  // none: the server's home
    int exitCode;
    std::string says;
  };
  const std::string caFile = server.CaFile().string();
  const std::string address = server.Address();
  const std::string plain = "imap://alice@127.0.0.1:" + std::to_string(server.ImapPort()) + "/INBOX";
  const std::vector<Case> cases = {
      {"netrc", {"--dry-run", "--ca-file", caFile, address}, std::nullopt, 0, "would move"},
      {"wrong password", {"--dry-run", "--ca-file", caFile, address},
       withNetrc("machine 127.0.0.1 login alice password wrong-Guess\n", privateMode), 2, "refused the login"},
      {"netrc others can read", {"--dry-run", "--ca-file", caFile, address},
       withNetrc("machine 127.0.0.1 login alice password s3cret-Pass\n", privateMode | fs::perms::group_read), 2,
       "other users"},
      {"no entry for the host", {"--dry-run", "--ca-file", caFile, address},
       withNetrc("machine mail.example.org login alice password s3cret-Pass\n", privateMode), 2, "no password"},
      {"password command", {"--dry-run", "--ca-file", caFile, "--password-command", "printf '%s\\n' s3cret-Pass", address},
       withNetrc("", privateMode), 0, "would move"},
      {"failing password command", {"--dry-run", "--ca-file", caFile, "--password-command", "exit 3", address},
       std::nullopt, 2, "password command failed"},
      {"password in the address", {"--dry-run", "imaps://alice:s3cret-Pass@127.0.0.1/INBOX"}, std::nullopt, 2,
       "password may not be part"},
      {"untrusted certificate", {"--dry-run", address}, std::nullopt, 2, "not trusted"},
      {"STARTTLS", {"--dry-run", "--ca-file", caFile, plain}, std::nullopt, 0, "would move"},
      {"plain text only to loopback", {"--dry-run", "--allow-plaintext", "imap://alice@192.0.2.1/INBOX"}, std::nullopt, 2,
       "only for a loopback address"},
      {"no such mailbox", {"--dry-run", "--ca-file", caFile, server.Address("Nowhere")}, std::nullopt, 2,
       "no mailbox Nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = At(server);
    if (c.netrc) {
      WriteFile(home / ".netrc", c.netrc->text);
      fs::permissions(home / ".netrc", c.netrc->mode);
      options.env["HOME"] = home.string();
    }
    const RunResult r = RunFennrow(c.args, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret-Pass"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(r.out.find("s3cret-Pass"), std::string::npos) << "the password is never shown";
  }
  EXPECT_EQ(server.Log().find("s3cret-Pass"), std::string::npos);
}

// The processes whose arguments hold `text`, as "PID: ARGUMENTS".
std::vector<std::string> ProcessesWithArgument(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (arguments.find(text) != std::string::npos) found.push_back(pid + ": " + arguments);
  }
  return found;
}

TEST_F(ImapTest, OAuth2SignsInWithTheTokenItsHelperPrintsAndShowsItNowhere) {
  Generate(temp.path() / "mail", 3, {""}, 40);
  const Contents before = ContentsOf(temp.path() / "mail");
  const int64_t now = std::time(nullptr);
  const std::string valid = "ya29.e2e-Valid_Token", expired = "ya29.e2e-Expired_Token", wrong = "ya29.e2e-Wrong_Token";
  const std::vector<std::string> tokens = {valid, expired, wrong};
  std::mutex seenMutex;
  std::vector<std::string> inArguments;
  // While the server checks a token, the client that sent it is waiting
  // in the middle of its sign-in: no process has the token among its
  // arguments then, neither fennrow nor its token helper.
  TokenEndpoint endpoint({{valid, {"alice", now + 3600}}, {expired, {"alice", now - 60}}}, [&](const std::string&) {
    const std::lock_guard lock(seenMutex);
    for (const std::string& token : tokens) {
      for (const std::string& process : ProcessesWithArgument(token)) inArguments.push_back(process);
    }
  });
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.oauth2Introspection = endpoint.Url()});
  // The helpers print tokens kept in files (named after nothing secret),
  // as a keyring tool would.
  const fs::path keyring = temp.path() / "keyring";
  fs::create_directories(keyring);
  std::map<std::string, std::string> helper;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const fs::path file = keyring / ("entry-" + std::to_string(i));
    WriteFile(file, tokens[i] + "\n");
    helper[tokens[i]] = "cat '" + file.string() + "'";
  }
  const fs::path settings = temp.path() / "Fennrow.ini";
  const std::string section = "[imaps://alice@127.0.0.1:" + std::to_string(server.ImapsPort()) + "]";
  WriteFile(settings, "[Fennrow]\nRDT=1\n" + section + "\nOAuth2Command=" + helper[wrong] + "\n");
  const fs::path journal = temp.path() / "journal.txt";
  const std::string refused = "refused the OAuth 2.0 access token of alice (OAUTHBEARER): invalid_token";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string says;
    bool moves = false;
  };
  const std::vector<Case> cases = {
      {"expired", {"--dry-run", "--oauth2-command", helper[expired]}, 2, refused},
      {"wrong", {"--dry-run", "--oauth2-command", helper[wrong]}, 2, refused},
      {"the account's command in the settings file", {"--dry-run", "--settings", settings.string()}, 2, refused},
      {"the flag wins over the settings file",
       {"--dry-run", "--settings", settings.string(), "--oauth2-command", helper[valid]}, 0, "would move"},
      {"a password flag too",
       {"--dry-run", "--settings", settings.string(), "--password-command", "echo 'correct horse'"}, 0, "would move"},
      {"both flags", {"--oauth2-command", helper[valid], "--password-command", "true"}, 2, "exclude each other"},
      {"valid, moving", {"--journal", journal.string(), "--oauth2-command", helper[valid]}, 0, "moved to", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunFennrow(Args(server, c.args), At(server));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.moves) {
      EXPECT_GT(MovedInSummary(r.err), 0) << r.err;
    }
    for (const std::string& token : tokens) {
      EXPECT_EQ(r.err.find(token), std::string::npos) << "the token is never shown";
      EXPECT_EQ(r.out.find(token), std::string::npos) << "the token is never shown";
    }
  }
  const RunResult undo = Undo(server, journal, {"--oauth2-command", helper[valid]});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  const std::string log = server.Log();
  EXPECT_NE(log.find("Login: user=<alice>, method=OAUTHBEARER"), std::string::npos) << log;
  EXPECT_NE(log.find("Login: user=<alice>, method=PLAIN"), std::string::npos) << log;
  for (const std::string& token : tokens) {
    EXPECT_EQ(ReadFile(journal).find(token), std::string::npos) << "no token in the journal";
    EXPECT_EQ(log.find(token), std::string::npos) << "no token in the server's log";
  }
  EXPECT_GE(endpoint.Requests(), 6);
  EXPECT_EQ(inArguments, std::vector<std::string>{});
  server.Stop();
  Contents restored = ContentsOf(temp.path() / "mail");
  restored.erase(".Trash");
  EXPECT_EQ(restored, before);
}

TEST_F(ImapTest, AReconnectionSignsInWithAFreshToken) {
  Generate(temp.path() / "mail", 6, {""}, 3000);
  const std::string token = "ya29.reconnecting-Token";
  TokenEndpoint endpoint(std::map<std::string, TokenEndpoint::Grant>{{token, {"alice", std::time(nullptr) + 3600}}});
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.oauth2Introspection = endpoint.Url()});
  CuttingRelay relay(server.ImapsPort());
  const fs::path runs = temp.path() / "runs";
  WriteFile(temp.path() / "token", token + "\n");
  const std::string helper = "echo ran >> '" + runs.string() + "'; cat '" + (temp.path() / "token").string() + "'";
  const std::vector<std::string> args = {"--dry-run", "--ca-file", server.CaFile().string(), "--oauth2-command", helper,
                                         "imaps://alice@127.0.0.1:" + std::to_string(relay.Port()) + "/INBOX"};
  const RunResult whole = RunFennrow(args, At(server));
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_EQ(ReadFile(runs), "ran\n");
  // Most of what the server sends is the header data: a cut past half of
  // it falls inside the fetch.
  relay.CutAt(relay.ServerBytes() + relay.ServerBytes() * 6 / 10);
  const RunResult cut = RunFennrow(args, At(server));
  EXPECT_EQ(relay.Cuts(), 1);
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_NE(cut.err.find("reconnected"), std::string::npos) << cut.err;
  EXPECT_EQ(MovedInSummary(cut.err), MovedInSummary(whole.err)) << cut.err;
  EXPECT_EQ(ReadFile(runs), "ran\nran\nran\n") << "the helper runs again for the new connection";
}

TEST_F(ImapTest, PlainTextOnlyWhenAskedForAndOnlyToLoopback) {
  Generate(temp.path() / "mail", 4, {""}, 10);
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.tls = false});
  const std::string plain = "imap://alice@127.0.0.1:" + std::to_string(server.ImapPort()) + "/INBOX";
  const RunResult refused = RunFennrow({"--dry-run", plain}, At(server));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("does not offer STARTTLS"), std::string::npos) << refused.err;
  const RunResult allowed = RunFennrow({"--dry-run", "--allow-plaintext", plain}, At(server));
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("would move"), std::string::npos) << allowed.err;
}

TEST_F(ImapTest, ConnectionCutMidRunLeavesAJournalThatUndoes) {
  // Enough duplicates in every folder for several batches.
  Generate(temp.path() / "mail", 13, {"", ".A", ".B", ".C"}, 1500);
  const Contents before = ContentsOf(temp.path() / "mail");
  DovecotServer server(temp.path() / "server", temp.path() / "mail");
  const fs::path journal = temp.path() / "journal.txt";
  RunOptions options = At(server);
  int cut = 0;
  options.whileRunning = [&](pid_t) {
    if (!fs::exists(journal)) return true;
    cut = server.CutConnections();
    return cut == 0;
  };
  const RunResult run = RunFennrow(Args(server, {"--journal", journal.string()}, ""), options);
  ASSERT_GT(cut, 0) << "the run ended before its connection could be cut: " << run.err;
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("was lost"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fennrow undo " + journal.string()), std::string::npos) << run.err;

  const RunResult undo = Undo(server, journal);
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  server.Stop();
  Contents restored = ContentsOf(temp.path() / "mail");
  restored.erase(".Trash");
  EXPECT_EQ(restored, before);
}

// By Message-ID across mailboxes: bodies travel for the mails whose
// Message-ID another shares and for no other, nothing is marked \Seen, a
// mail without a Message-ID is counted, and undo (which finds the mails in
// the trash by the fingerprint of their Date:, Subject: and From:) puts
// back every mail that moved.
TEST_F(ImapTest, MatchingByMessageIdReadsTheCandidatesBodiesOnlyAndUndoes) {
  const fs::path mail = temp.path() / "mail";
  MakeMaildir(mail);
  MakeMaildir(mail / ".Archive");
  WriteFile(mail / ".Archive" / "maildirfolder", "");
  const int64_t t0 = 1704103200, later = t0 + 365 * 86400;
  const std::string date = "Mon, 1 Jan 2024 10:00:00 +0000";
  int serial = 0;
  const auto put = [&](const std::string& folder, const std::string& id, const std::string& body, int64_t received) {
    const std::string name = std::to_string(1700000000 + serial++) + ".M1.test:2,";
    WriteFile(mail / folder / "cur" / name, Message("Mail " + id, "ann@example.org", date, body, id), received);
  };
  for (int i = 0; i < 40; ++i) put("", i % 2 ? "<own" + std::to_string(i) + "@example.org>" : "<o@" + std::to_string(i) + ">", "Own.\n", t0);
  // Imported again, with CRLF line ends and a blank line more.
  put("", "<twice@example.org>", "Twice.\nOnce more.\n", t0);
  put(".Archive", "<twice@example.org>", "Twice.\r\nOnce more.\r\n\r\n", later);
  // Two copies and one with a changed body.
  put("", "<thrice@example.org>", "Thrice.\n", t0);
  put(".Archive", "<thrice@example.org>", "Thrice.\n", later);
  put(".Archive", "<thrice@example.org>", "Thrice, edited.\n", later);
  put("", "", "No Message-ID.\n", t0);
  const Contents before = ContentsOf(mail);

  DovecotServer server(temp.path() / "server", mail);
  const fs::path journal = temp.path() / "journal.txt";
  const RunResult run = RunFennrow(
      Args(server, {"--match=message-id", "--across-folders", "--journal", journal.string()}, ""), At(server));
  ASSERT_EQ(run.exitCode, 0) << run.err << server.Log();
  EXPECT_EQ(MovedInSummary(run.err), 2) << run.err;
  EXPECT_NE(run.err.find("1 mail without a Message-ID was not compared"), std::string::npos) << run.err;
  const Contents after = ContentsOf(mail);
  EXPECT_EQ(CountOf(after, ".Trash"), 2u);
  EXPECT_EQ(CountOf(after, ".Archive"), 1u) << "the later copies move; the edited one stays";
  ExpectNothingSeen(mail);

  const RunResult undo = Undo(server, journal);
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("2 messages restored"), std::string::npos) << undo.err;
  server.Stop();
  // Undo reads no bodies: these are the run's.
  EXPECT_EQ(server.BodiesFetched(), 5u) << server.Log();
  Contents restored = ContentsOf(mail);
  restored.erase(".Trash");
  EXPECT_EQ(restored, before);
}

// A run across mailboxes killed while its batches go out: every mail is
// still somewhere, none is there twice once undone, and undo restores all.
TEST_F(ImapTest, ARunAcrossFoldersKilledDuringItsMovesIsUndoneWhole) {
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "UID MOVE" : "UID COPY + STORE + EXPUNGE");
    const fs::path base = temp.path() / (move ? "move" : "copy");
    Generate(base / "mail", 17, {"", ".A", ".B"}, 1500);
    const Contents before = ContentsOf(base / "mail");
    DovecotServer server(base / "server", base / "mail", {.move = move});
    const fs::path journal = base / "journal.txt";
    RunOptions options = At(server);
    bool killed = false;
    // Once the first batch has moved, while the others go out.
    options.whileRunning = [&](pid_t pid) {
      if (!fs::exists(journal) || ReadFile(journal).find("\nD\t") == std::string::npos) return true;
      killed = ::kill(pid, SIGKILL) == 0;
      return false;
    };
    const RunResult run = RunFennrow(
        Args(server, {"--across-folders", "--no-received-time", "--journal", journal.string()}, ""), options);
    ASSERT_TRUE(killed && run.signal == SIGKILL) << "the run ended before it could be killed: " << run.err;
    // Nothing lost: every mail is in its mailbox or in the trash.
    std::vector<std::string> everywhere, wanted;
    for (const auto& [folder, texts] : ContentsOf(base / "mail")) everywhere.insert(everywhere.end(), texts.begin(), texts.end());
    for (const auto& [folder, texts] : before) wanted.insert(wanted.end(), texts.begin(), texts.end());
    std::sort(everywhere.begin(), everywhere.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_TRUE(std::includes(everywhere.begin(), everywhere.end(), wanted.begin(), wanted.end()));

    const RunResult undo = Undo(server, journal);
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    // The kill came after a batch had moved.
    EXPECT_EQ(undo.err.find(" 0 messages restored"), std::string::npos) << undo.err;
    server.Stop();
    Contents restored = ContentsOf(base / "mail");
    EXPECT_EQ(CountOf(restored, ".Trash"), 0u) << "nothing doubled";
    restored.erase(".Trash");
    EXPECT_EQ(restored, before);
  }
}

TEST_F(ImapTest, ALargeMailboxIsReadInRangesAndACutConnectionGoesOnFromItsRange) {
  const fs::path base = temp.path();
  Generate(base / "maildir", 17, {""}, 20000);
  CopyStore(base / "maildir", base / "served");
  RunOptions plain;
  plain.env["XDG_CONFIG_HOME"] = (base / "config").string();
  const RunResult byFiles =
      RunFennrow({"--journal", (base / "maildir-journal.txt").string(), (base / "maildir").string()}, plain);
  ASSERT_EQ(byFiles.exitCode, 0) << byFiles.err;

  DovecotServer server(base / "server", base / "served");
  CuttingRelay relay(server.ImapsPort());
  const std::string address = "imaps://alice@127.0.0.1:" + std::to_string(relay.Port()) + "/INBOX";
  RunOptions options = At(server);
  options.env["XDG_CONFIG_HOME"] = (base / "config").string();
  // A dry run measures what the server sends for the whole run.
  const RunResult dry = RunFennrow({"--dry-run", "--ca-file", server.CaFile().string(), address}, options);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  ASSERT_EQ(MovedInSummary(dry.err), MovedInSummary(byFiles.err)) << dry.err;
  const uint64_t whole = relay.ServerBytes();
  // The server logs the end of a session once it has seen the client go.
  uint64_t fetchedByDryRun = 0;
  for (int i = 0; i < 200 && (fetchedByDryRun = server.HeadersFetched()) < 20000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fetchedByDryRun, 20000u) << server.Log();

  // Cut once, past the second of the four ranges.
  relay.CutAt(relay.ServerBytes() + whole * 6 / 10);
  const fs::path journal = base / "journal.txt";
  const RunResult run =
      RunFennrow({"--journal", journal.string(), "--ca-file", server.CaFile().string(), address}, options);
  EXPECT_EQ(relay.Cuts(), 1);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("the connection was lost during UID FETCH in INBOX; reconnected, reading INBOX on from UID "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(MovedInSummary(run.err), MovedInSummary(byFiles.err)) << run.err;
  server.Stop();
  EXPECT_EQ(ContentsOf(base / "served"), ContentsOf(base / "maildir"));
  // Read again: the range that was cut, not the ranges before it (the
  // server may have read ahead of what the cut let through).
  const uint64_t fetched = server.HeadersFetched() - fetchedByDryRun;
  EXPECT_GT(fetched, 20000u);
  EXPECT_LE(fetched, 25000u) << server.Log();
}

// The "N mail items" of a summary, or -1.
int ItemsInSummary(const std::string& err) {
  std::smatch m;
  return std::regex_search(err, m, std::regex("([0-9]+) mail items?")) ? std::stoi(m[1]) : -1;
}

TEST_F(ImapTest, TheFolderTreeGoesByTheServersHierarchy) {
  // Folders below INBOX, a look-alike beside it, folders beside it, the
  // junk, the trash, and a view of all mail in a namespace of its own.
  const std::vector<std::string> folders = {"",        ".INBOX.Work", ".INBOX.Work.Deep", ".INBOX-old",
                                            ".Beside", ".Beside.Sub", ".Junk",            ".Trash"};
  int seed = 20;
  for (const std::string& folder : folders) Generate(temp.path() / "mail", static_cast<uint32_t>(seed++), {folder}, 10);
  const Contents before = ContentsOf(temp.path() / "mail");
  DovecotServer server(temp.path() / "server", temp.path() / "mail", {.specialJunk = "Junk", .virtualAll = true});
  struct Case {
    const char* mailbox;
    std::vector<std::string> flags;
    int items;  // 10 a folder
  };
  const std::vector<Case> cases = {
      {"INBOX", {}, 10},
      {"INBOX", {"--subfolders"}, 30},  // not INBOX-old, nothing beside
      {"INBOX/Work", {"--subfolders"}, 20},
      {"Beside", {"--subfolders"}, 20},
      {"INBOX-old", {"--subfolders"}, 10},
      // The whole account: neither the trash, nor the junk, nor Virtual/All.
      {"", {}, 60},
      {"Junk", {}, 10},
      {"Virtual/All", {}, 80},  // every message, scanned when named
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("/") + c.mailbox);
    std::vector<std::string> flags = c.flags;
    flags.push_back("--dry-run");
    const RunResult r = RunFennrow(Args(server, flags, c.mailbox), At(server));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ItemsInSummary(r.err), c.items) << r.err;
  }
  // Moving over the whole account leaves the trash's, the junk's and the
  // view's messages alone: the view's would otherwise be moved twice.
  const RunResult run = RunFennrow(Args(server, {"--journal", (temp.path() / "j.txt").string()}, ""), At(server));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ItemsInSummary(run.err), 60) << run.err;
  server.Stop();
  const Contents after = ContentsOf(temp.path() / "mail");
  EXPECT_EQ(after.at(".Junk"), before.at(".Junk"));
  EXPECT_EQ(CountOf(after, ".Trash"), CountOf(before, ".Trash") + static_cast<size_t>(MovedInSummary(run.err)));
}

}  // namespace
}  // namespace fennrow::e2e
