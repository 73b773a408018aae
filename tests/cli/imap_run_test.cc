// A run of the scan over an IMAP account with its journal, in one process,
// the journal written through the system-call seam: what a failing disk
// does to a run. Against Dovecot's IMAP server, started for each test.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "cli/journal_observer.h"
#include "cli/terminal.h"
#include "dedup/scan.h"
#include "imap/journal.h"
#include "imap/store.h"
#include "tests/support/dovecot_connection.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/maildir_fixture.h"
#include "tests/support/recording_context.h"

namespace fennrow::cli {
namespace {

using fixture::FaultyCalls;
using fixture::Mail;
using fixture::ListNames;
using fixture::MakeMaildir;
using fixture::Narrow;
using fixture::WriteFile;
using testing::DovecotServer;

class CancellableContext : public testing::RecordingContext {
 public:
  bool CancelRequested() override { return CancelSignalled(); }
};

class JournalledImapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DovecotServer::Installed()) GTEST_SKIP() << "Dovecot's IMAP server is not installed";
    // The Inbox: three copies of one mail; .A two of another.
    MakeMaildir(maildir);
    for (const char* name : {"cur/1.M1.h:2,S", "cur/1.M2.h:2,S", "cur/1.M3.h:2,S"})
      WriteFile(maildir / name, Mail({"Subject: meeting", "From: a@example.jp"}));
    MakeMaildir(maildir / ".A");
    WriteFile(maildir / ".A/maildirfolder", "");
    for (const char* name : {"cur/2.M1.h:2,S", "cur/2.M2.h:2,S"})
      WriteFile(maildir / ".A" / name, Mail({"Subject: list", "From: b@example.jp"}));
  }

  // Runs the scan with subfolders, as fennrow does, the journal in a
  // folder of its own; the messages shown.
  std::vector<std::string> Run() {
    DovecotServer server(dir / "server", maildir);
    InstallCancelHandler();
    imap::StoreOptions request;
    request.connection = testing::ConnectionTo(server);
    // The whole account: the Inbox and .A beside it.
    request.connection.account.mailbox.clear();
    request.observer = observer;
    const std::shared_ptr<imap::Store> store = imap::OpenStore(request);
    imap::JournalWriter journal(journalPath, store->Address(), store->TrashName(), *calls);
    observer->imapJournal = &journal;
    CancellableContext context;
    context.subfolders = dedup::CheckState::Checked;
    dedup::RDMail(store, options::ComparisonOptions{}, context);
    std::vector<std::string> shown;
    try {
      store->Finish();
    } catch (const RuntimeError& e) {
      shown.push_back(Narrow(e.Description()));
    }
    observer->imapJournal = nullptr;
    server.Stop();
    for (const std::u16string& text : context.messages) shown.push_back(Narrow(text));
    return shown;
  }

  size_t MessagesIn(const std::string& folder) const {
    return ListNames(maildir / folder / "cur").size() + ListNames(maildir / folder / "new").size();
  }

  // Open to the account the server runs as.
  testing::TempFolder dir{std::filesystem::perms::all};
  const std::filesystem::path maildir = dir / "Maildir";
  const std::string journalFolder = (dir / "journals").string();
  const std::string journalPath = journalFolder + "/journal";
  std::unique_ptr<FaultyCalls> calls = std::make_unique<FaultyCalls>();
  std::shared_ptr<JournalObserver> observer = std::make_shared<JournalObserver>();
};

TEST_F(JournalledImapRun, EveryMoveIsRecorded) {
  std::filesystem::create_directory(journalFolder);
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(observer->moved, 3u);
  EXPECT_FALSE(observer->journalFailed);
  EXPECT_EQ(MessagesIn(".Trash"), 3u);
  const imap::JournalContents contents = imap::ReadJournal(journalPath);
  ASSERT_EQ(contents.batches.size(), 2u);
  EXPECT_EQ(contents.batches[0].done.size(), 2u);
  EXPECT_EQ(contents.batches[1].done.size(), 1u);
}

// A journal that cannot be written or made durable, the file or the entry
// of it in its folder, stops the run before the first batch goes out.
TEST_F(JournalledImapRun, AFailingDiskStopsTheRunBeforeAnUnrecordedMove) {
  struct Row {
    const char* name;
    FaultyCalls::Call call;
    const char* path;  // the end of the path that fails
    int error;
    const char* shown;
  };
  const Row rows[] = {
      {"write error at the first record", FaultyCalls::Call::Write, "/journal", EIO,
       "cannot write journal"},
      {"sync error at the first record", FaultyCalls::Call::Fdatasync, "/journal", EIO,
       "cannot sync journal"},
      {"the journal's folder cannot be synced", FaultyCalls::Call::Fsync, "/journals", EIO,
       "cannot sync the folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(journalFolder);
    std::filesystem::create_directory(journalFolder);
    calls = std::make_unique<FaultyCalls>();
    calls->Fail(row.call, row.path, row.error);
    observer = std::make_shared<JournalObserver>();
    const std::vector<std::string> shown = Run();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(row.shown), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("Input/output error"), std::string::npos) << shown[0];
    EXPECT_TRUE(observer->journalFailed);
    EXPECT_TRUE(CancelSignalled());
    EXPECT_EQ(observer->moved, 0u);
    EXPECT_EQ(MessagesIn(""), 3u);
    EXPECT_EQ(MessagesIn(".A"), 2u);
    EXPECT_EQ(MessagesIn(".Trash"), 0u);
  }
}

}  // namespace
}  // namespace fennrow::cli
