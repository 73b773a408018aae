// SIGKILL at random moments of 200 rewrites of generated mboxes: every
// time the file is either the original or the rewritten one, whole, the
// trash holds no more of the moved messages than the journal accounts for
// (all of them once the file is rewritten), and undo gives the original
// back byte for byte and takes them out of the trash.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "mbox/journal.h"
#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

// An mbox of `count` messages, a third of them copies of earlier ones; in
// CRLF or LF, its last message with or without a final line feed.
std::string Generate(std::mt19937& rng, int count, bool crlf, bool finalNewline) {
  const std::string eol = crlf ? "\r\n" : "\n";
  std::vector<std::string> distinct;
  std::string box;
  for (int k = 0; k < count; ++k) {
    std::string message;
    if (!distinct.empty() && rng() % 3 == 0) {
      message = distinct[rng() % distinct.size()];
    } else {
      const std::string n = std::to_string(distinct.size());
      message = "From sender@example.org Tue Jan  2 03:04:05 2024" + eol + "From: Sender <s@example.org>" + eol +
                "Subject: message " + n + eol + "Date: Tue, 2 Jan 2024 03:" + std::to_string(distinct.size() % 60) +
                ":05 +0000" + eol + eol + ">From the body of " + n + eol + std::string(rng() % 400, 'x') + eol + eol;
      distinct.push_back(message);
    }
    box += message;
  }
  if (!finalNewline) box.resize(box.size() - eol.size());
  return box;
}

TEST(FennrowMboxKill, KilledAtAnyMomentOfARewriteLosesNothingAndUndoes) {
  std::mt19937 rng(20240702);
  // How long a whole run takes here.
  std::chrono::steady_clock::duration whole{};
  {
    TempDir tmp;
    WriteFile(tmp / "Inbox", Generate(rng, 3000, false, true));
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunFennrow({"--quiet", "--journal", (tmp / "j").string(), (tmp / "Inbox").string()}, Isolated(tmp));
    whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  int killedMidway = 0, rewritten = 0;
  for (int round = 0; round < 200; ++round) {
    TempDir tmp;
    const fs::path inbox = tmp / "Inbox", trash = tmp / "Trash", journal = tmp / "journal";
    const std::string original = Generate(rng, 3000, round % 4 == 1, round % 3 != 2);
    WriteFile(inbox, original);
    RunOptions options = Isolated(tmp);
    // Even rounds: a moment anywhere in the run. Odd rounds: once the
    // trash has grown to a random size, while the moved messages go there.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              whole * std::uniform_real_distribution<double>(0.0, 1.1)(rng));
    const uintmax_t size = std::uniform_int_distribution<uintmax_t>(1, original.size() / 3)(rng);
    options.whileRunning = [&](pid_t pid) {
      std::error_code ec;
      const bool now = round % 2 == 0 ? std::chrono::steady_clock::now() >= deadline
                                      : fs::file_size(trash, ec) >= size && !ec;
      if (now) ::kill(pid, SIGKILL);
      return !now;
    };
    RunResult r = RunFennrow({"--quiet", "--journal", journal.string(), inbox.string()}, options);
    SCOPED_TRACE("round " + std::to_string(round) + (r.signal ? " killed" : " not killed"));

    const std::string now = ReadFile(inbox);
    const std::string inTrash = fs::exists(trash) ? ReadFile(trash) : "";
    mbox::JournalContents contents;
    if (fs::exists(journal)) contents = mbox::ReadJournal(journal.string());
    ASSERT_LE(contents.rewrites.size(), 1u);
    if (contents.rewrites.empty()) {
      // Killed before the journal named a rewrite: nothing has changed.
      EXPECT_TRUE(now == original) << "the file changed with no rewrite in the journal";
      EXPECT_EQ(inTrash, "");
      continue;
    }
    // What the rewrite leaves, by the journal: the kept bytes, and the
    // moved ones as the trash receives them.
    const mbox::JournalRewrite& rewrite = contents.rewrites[0];
    std::string kept, moved;
    uint64_t at = 0;
    for (const mbox::MovedMessage& m : rewrite.moved) {
      kept += original.substr(at, m.offset - at);
      if (m.trashOffset > moved.size()) moved += '\n';
      moved += original.substr(m.offset, m.length);
      at = m.offset + m.length;
    }
    kept += original.substr(at);
    ASSERT_EQ(rewrite.size, original.size());
    if (now == kept) {
      // In place: every moved message is in the trash, once.
      ++rewritten;
      EXPECT_EQ(inTrash, moved);
    } else {
      // The original, whole; the trash has at most the moved messages,
      // and only while the journal says the rewrite was not done.
      ASSERT_TRUE(now == original) << "the file is neither the original nor the rewritten one";
      EXPECT_FALSE(rewrite.done);
      EXPECT_EQ(inTrash, moved.substr(0, inTrash.size()));
      if (!inTrash.empty()) ++killedMidway;
    }
    RunResult undo = RunFennrow({"undo", journal.string()}, Isolated(tmp));
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(ReadFile(inbox) == original) << "undo did not restore the original";
    EXPECT_EQ(ReadFile(trash), "");
    EXPECT_FALSE(fs::exists(tmp / ".Inbox.fennrow-new"));
  }
  // The rounds must have met the rewrites, or they proved little.
  EXPECT_GE(killedMidway, 5);
  EXPECT_GE(rewritten, 5);
}

}  // namespace
}  // namespace fennrow::e2e
