// The journal an earlier release wrote of a run on an IMAP account, kept
// as it was written, with the account as the run left it: undo must put
// its messages back for as long as users may hold such files.
//
// tests/imap/journals/version1/ holds journal.txt and Maildir/, the store
// Dovecot served, after the run, without its caches (Dovecot rebuilds
// them; its UID lists, which fix UIDVALIDITY and the UIDs, are kept). The
// server offered no MOVE, so the journal has C lines too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imap/journal.h"
#include "imap/session.h"
#include "imap/undo.h"
#include "tests/support/dovecot_connection.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/temp_folder.h"

namespace fennrow::imap {
namespace {

namespace fs = std::filesystem;

bool IsMessage(const fs::directory_entry& entry) {
  const std::string sub = entry.path().parent_path().filename().string();
  return entry.is_regular_file() && (sub == "cur" || sub == "new");
}

// Folder ("" for the Inbox) -> the texts of its messages, sorted.
std::map<std::string, std::vector<std::string>> Contents(const fs::path& root) {
  std::map<std::string, std::vector<std::string>> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!IsMessage(entry)) continue;
    const fs::path folder = fs::relative(entry.path().parent_path().parent_path(), root);
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    contents[folder == "." ? "" : folder.string()].push_back(text.str());
  }
  for (auto& [folder, texts] : contents) std::sort(texts.begin(), texts.end());
  return contents;
}

TEST(ImapJournalFixtures, TheJournalOfAnEarlierReleaseUndoes) {
  if (!testing::DovecotServer::Installed()) GTEST_SKIP() << "Dovecot's IMAP server is not installed";
  const fs::path fixture = fs::path(FENNROW_IMAP_JOURNAL_FIXTURES) / "version1";

  const JournalContents contents = ReadJournal((fixture / "journal.txt").string());
  EXPECT_EQ(contents.trash, "Trash");
  EXPECT_EQ(contents.damagedLines, 0);
  ASSERT_EQ(contents.batches.size(), 2u);
  EXPECT_EQ(contents.batches[0].mailbox, "INBOX");
  EXPECT_EQ(contents.batches[0].messages.size(), 3u);
  EXPECT_EQ(contents.batches[0].copied.size(), 3u);
  EXPECT_EQ(contents.batches[0].done.size(), 3u);
  EXPECT_EQ(contents.batches[1].mailbox, "Sub");

  // The account as the run left it, its received times (the files'
  // modification times, which a checkout does not keep) as they were.
  testing::TempFolder temp(fs::perms::all);
  const fs::path root = temp / "Maildir";
  fs::copy(fixture / "Maildir", root, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!IsMessage(entry)) continue;
    const struct timespec times[2] = {{1704103200, 0}, {1704103200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
  }
  const auto before = Contents(root);
  ASSERT_EQ(before.at("").size(), 3u);
  ASSERT_EQ(before.at(".Sub").size(), 1u);
  ASSERT_EQ(before.at(".Trash").size(), 4u);

  testing::DovecotServer server(temp / "server", root);
  std::vector<std::string> reports;
  UndoResult result;
  {
    const std::unique_ptr<Session> session = Session::Open(testing::ConnectionTo(server));
    result = Undo(contents, *session, [&](const std::string& message, const std::string& reason) {
      reports.push_back(message + ": " + reason);
    });
    session->Logout();
  }
  server.Stop();
  EXPECT_EQ(result.restored, 4);
  EXPECT_EQ(result.notRestored, 0);
  EXPECT_EQ(reports, std::vector<std::string>{});
  // Every message of the trash is back, once, and nothing else changed.
  const auto after = Contents(root);
  EXPECT_EQ(after.count(".Trash"), 0u);
  std::vector<std::string> all, allBefore;
  for (const auto& [folder, texts] : after) all.insert(all.end(), texts.begin(), texts.end());
  for (const auto& [folder, texts] : before) allBefore.insert(allBefore.end(), texts.begin(), texts.end());
  std::sort(all.begin(), all.end());
  std::sort(allBefore.begin(), allBefore.end());
  EXPECT_EQ(all, allBefore);
  EXPECT_EQ(after.at("").size(), 6u);
  EXPECT_EQ(after.at(".Sub").size(), 2u);
}

}  // namespace
}  // namespace fennrow::imap
