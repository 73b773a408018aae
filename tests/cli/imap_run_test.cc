// A run of the scan over an IMAP account with its journal, in one process,
// the journal written through the system-call seam: what a failing disk
// does to a run. Against Dovecot's IMAP server, started for each test.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/journal_observer.h"
#include "cli/terminal.h"
#include "dedup/scan.h"
#include "imap/journal.h"
#include "imap/session.h"
#include "imap/store.h"
#include "tests/cli/e2e.h"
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

// Journals the batches, and lets the test act after each batch's record
// and before its command goes out.
class HookedObserver : public JournalObserver {
 public:
  std::function<void(const imap::MoveBatch&)> beforeMoves;
  void BeforeMoves(const imap::MoveBatch& batch) override {
    JournalObserver::BeforeMoves(batch);
    if (beforeMoves) beforeMoves(batch);
  }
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
  // folder of its own; the messages shown. `then` is given the server
  // once the run has signed out.
  std::vector<std::string> Run(const std::function<void(DovecotServer&)>& then = {}) {
    DovecotServer running(dir / "server", maildir);
    server = &running;
    InstallCancelHandler();
    imap::StoreOptions request;
    request.connection = testing::ConnectionTo(running);
    // The whole account: the Inbox and .A beside it.
    request.connection.account.mailbox.clear();
    request.observer = observer;
    request.batchSize = batchSize;
    std::shared_ptr<imap::Store> store = imap::OpenStore(request);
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
    store.reset();
    if (then) then(running);
    running.Stop();
    server = nullptr;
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
  size_t batchSize = imap::StoreOptions().batchSize;
  DovecotServer* server = nullptr;  // during Run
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

// Another mail client expunges a duplicate while an earlier batch of its
// mailbox is on its way, after the plan: the server tells the run's session
// of it, and leaves that UID out of its answer to the batch's UID MOVE.
// Undo counts the mail as never moved, not as lost, restoring all that
// moved and ending with status 0.
TEST_F(JournalledImapRun, AMailExpungedBeforeItsMoveIsNeverMovedForUndo) {
  for (const char* name : {"cur/1.M4.h:2,S", "cur/1.M5.h:2,S"})
    WriteFile(maildir / name, Mail({"Subject: meeting", "From: a@example.jp"}));
  std::filesystem::create_directory(journalFolder);
  batchSize = 2;
  const auto hooked = std::make_shared<HookedObserver>();
  observer = hooked;
  uint32_t expunged = 0;
  hooked->beforeMoves = [&](const imap::MoveBatch& batch) {
    if (expunged != 0 || batch.mailbox != "INBOX") return;
    const std::unique_ptr<imap::Session> other = imap::Session::Open(testing::ConnectionTo(*server));
    other->Select(batch.mailbox, false);
    // Of the messages that stay for now, the one with the highest UID:
    // the scan keeps the first copy, and moves the others from the last.
    std::set<uint32_t> later;
    other->FetchHeaders({}, [&](const imap::FetchedMessage& m) { later.insert(m.uid); });
    for (const imap::BatchMessage& m : batch.messages) later.erase(m.uid);
    expunged = *later.rbegin();
    other->SetDeleted({expunged}, true);
    other->ExpungeUids({expunged});
    other->Logout();
  };
  e2e::RunResult undo;
  EXPECT_EQ(Run([&](DovecotServer& running) {
              e2e::RunOptions options;
              options.env["HOME"] = running.Home().string();
              options.env["XDG_CONFIG_HOME"] = std::nullopt;
              undo = e2e::RunFennrow({"undo", "--ca-file", running.CaFile().string(), journalPath}, options);
            }),
            std::vector<std::string>{});
  const imap::JournalContents contents = imap::ReadJournal(journalPath);
  ASSERT_EQ(contents.batches.size(), 3u);
  ASSERT_EQ(contents.batches[1].messages.size(), 2u);
  EXPECT_TRUE(contents.batches[1].messages[0].uid == expunged || contents.batches[1].messages[1].uid == expunged)
      << "the second batch was to move the expunged message";
  EXPECT_EQ(contents.batches[1].doneAbsent, std::set<uint32_t>{expunged});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("4 messages restored, 0 already in place, 0 not restored; 1 never moved"), std::string::npos)
      << undo.err;
  EXPECT_EQ(undo.err.find("not restored:"), std::string::npos) << undo.err;
  EXPECT_EQ(MessagesIn(""), 4u);
  EXPECT_EQ(MessagesIn(".A"), 2u);
  EXPECT_EQ(MessagesIn(".Trash"), 0u);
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
