// A run of the scan over a Maildir store with its journal, in one process
// and through the system-call seam: the order of the calls that keeps every
// move recoverable after a power failure, and what a full or failing disk
// does to a run. (That the real calls make the records durable is shown in
// journal_test.cc.)

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "cli/journal_observer.h"
#include "cli/terminal.h"
#include "dedup/scan.h"
#include "maildir/filesystem.h"
#include "maildir/journal.h"
#include "maildir/store.h"
#include "maildir/undo.h"
#include "tests/cli/e2e.h"
#include "tests/support/maildir_fixture.h"
#include "tests/support/recording_context.h"

namespace fennrow::cli {
namespace {

using fixture::FaultyCalls;
using fixture::ListNames;
using fixture::Mail;
using fixture::MakeMaildir;
using fixture::Narrow;
using fixture::ReadFile;
using fixture::TempDir;
using fixture::WriteFile;
using maildir::JournalContents;
using maildir::JournalEntry;
using maildir::JournalError;
using maildir::JournalWriter;
using maildir::ReadJournal;
using maildir::Undo;
using maildir::UndoResult;
using store::EscapePath;
using Names = std::vector<std::string>;

// What the command does: the moves a folder's walk will make are handed to
// the store before the walk, which names them and has them journalled.
class PlanningContext : public testing::RecordingContext {
 public:
  explicit PlanningContext(std::shared_ptr<maildir::Store> store) : store_(std::move(store)) {}
  bool CancelRequested() override { return CancelSignalled(); }
  void MovesDecided(host::Items& items, const std::vector<int32_t>& positions) override {
    store_->PlanMoves(items, positions);
  }
  void FolderStarted(host::MAPIFolder& folder) override {
    if (onFolder) onFolder(maildir::FolderPath(folder).value_or(""));
  }
  std::function<void(const std::string&)> onFolder;

 private:
  std::shared_ptr<maildir::Store> store_;
};

class JournalledRun : public ::testing::Test {
 protected:
  JournalledRun() : root(dir / "Maildir"), trash(root + "/.Trash"), journalPath(dir / "journal") {
    MakeMaildir(root);
    // The Inbox: four copies of one mail, one of them in new/; .A two of
    // another, .B two more.
    for (const char* name : {"cur/1.M1.h:2,S", "cur/1.M2.h:2,S", "new/1.M3.h", "cur/1.M4.h:2,RS"}) {
      WriteFile(root + "/" + name, Mail({"Subject: meeting", "From: a@example.jp"}));
    }
    WriteFile(root + "/cur/1.M5.h:2,S", Mail({"Subject: other", "From: a@example.jp"}));
    for (const char* folder : {"/.A", "/.B"}) {
      MakeMaildir(root + folder);
      for (const char* name : {"/cur/2.M1.h:2,S", "/cur/2.M2.h:2,S"}) {
        WriteFile(root + folder + name, Mail({std::string("Subject: list") + folder}));
      }
    }
  }

  // Runs the scan with subfolders, as fennrow does; the messages shown.
  Names Run(const std::function<void(const std::string&)>& onFolder = {}) {
    InstallCancelHandler();
    maildir::StoreOptions options;
    options.inbox = root;
    options.observer = observer;
    options.systemCalls = calls;
    std::shared_ptr<maildir::Store> store = maildir::OpenStore(options);
    JournalWriter journal(journalPath, root, trash, *calls);
    observer->maildirJournal = &journal;
    PlanningContext context(store);
    context.subfolders = dedup::CheckState::Checked;
    context.onFolder = onFolder;
    dedup::RDMail(store, options::ComparisonOptions{}, context);
    try {
      journal.Close();
    } catch (const JournalError& e) {
      closeFailure = e.what();
    }
    observer->maildirJournal = nullptr;
    Names shown;
    for (const std::u16string& text : context.messages) shown.push_back(Narrow(text));
    return shown;
  }

  TempDir dir;
  const std::string root, trash, journalPath;
  std::shared_ptr<FaultyCalls> calls = std::make_shared<FaultyCalls>();
  std::shared_ptr<JournalObserver> observer = std::make_shared<JournalObserver>();
  std::string closeFailure;
};

// Every rename comes after the fdatasync of its record; every confirmation
// reaches the disk only after the folder the message went to was synced;
// and the records are synced in batches, not once per move.
TEST_F(JournalledRun, NoRenameBeforeItsRecordIsSynced) {
  calls->Record(true);
  ASSERT_EQ(Run(), Names{});
  EXPECT_EQ(observer->moved, 5u);

  std::string written, synced;
  std::map<std::string, size_t> renamedTo, dirSynced;
  size_t renames = 0, datasyncs = 0;
  const std::vector<FaultyCalls::Event> events = calls->Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const FaultyCalls::Event& event = events[i];
    if (event.call == FaultyCalls::Call::Write && event.path == journalPath) {
      written += event.data;
    } else if (event.call == FaultyCalls::Call::Fdatasync && event.path == journalPath) {
      ++datasyncs;
      // The confirmations that this sync makes durable.
      for (size_t at = written.find("\nD\t", synced.size() ? synced.size() - 1 : 0); at != std::string::npos;
           at = written.find("\nD\t", at + 1)) {
        const size_t begin = written.find('\t', at + 3) + 1;
        const std::string target = written.substr(begin, written.find('\t', begin) - begin);
        SCOPED_TRACE("confirmation of " + target);
        ASSERT_TRUE(renamedTo.count(target));
        const std::string folder = maildir::ParentPath(target);
        EXPECT_TRUE(dirSynced.count(folder) && dirSynced[folder] > renamedTo[target]);
      }
      synced = written;
    } else if (event.call == FaultyCalls::Call::Fsync) {
      dirSynced[event.path] = i;
    } else if (event.call == FaultyCalls::Call::Rename) {
      ++renames;
      renamedTo[event.target] = i;
      const std::string fields = "\t" + EscapePath(event.path) + "\t" + EscapePath(event.target) + "\t";
      EXPECT_NE(synced.find(fields), std::string::npos) << "renamed before its record was synced: " << event.path;
    }
  }
  EXPECT_EQ(renames, 5u);
  // One sync for each folder's records and one for its confirmations, and
  // the journal's creation.
  EXPECT_LE(datasyncs, 7u);
  EXPECT_EQ(ReadJournal(journalPath).entries.size(), 5u);
}

// A journal that cannot be written stops the run before the first move it
// would not record; the moves recorded before stay recorded and undo
// restores them.
TEST_F(JournalledRun, AFullOrFailingDiskStopsTheRunBeforeAnUnrecordedMove) {
  struct Row {
    const char* name;
    FaultyCalls::Call call;
    int error;
    const char* folder;  // the fault begins as this folder is entered
    const char* shown;
    size_t movedBefore;
    std::string path = "journal";  // the end of the path that fails
  };
  const Row rows[] = {
      {"disk full at the first record", FaultyCalls::Call::Write, ENOSPC, "", "cannot write journal", 0},
      {"write error at the first record", FaultyCalls::Call::Write, EIO, "", "cannot write journal", 0},
      {"sync error at the first record", FaultyCalls::Call::Fdatasync, EIO, "", "cannot sync journal", 0},
      {"disk full in the second folder", FaultyCalls::Call::Write, ENOSPC, "/.A", "cannot write journal", 3},
      {"the journal's folder cannot be synced", FaultyCalls::Call::Fsync, EIO, "", "cannot sync the folder", 0,
       dir.Path()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(journalPath);
    calls = std::make_shared<FaultyCalls>();
    observer = std::make_shared<JournalObserver>();
    const auto before = fixture::ListNames(root + "/cur");
    const std::string fault = row.error == ENOSPC ? "No space left on device" : "Input/output error";
    if (!*row.folder) calls->Fail(row.call, row.path, row.error);
    const Names shown = Run([&](const std::string& folder) {
      if (*row.folder && folder == root + row.folder) calls->Fail(row.call, row.path, row.error);
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(std::string("RDMAIL:") + row.shown, 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find(fault), std::string::npos) << shown[0];
    EXPECT_TRUE(observer->journalFailed);
    EXPECT_TRUE(CancelSignalled());  // the rest of the scan is not begun
    EXPECT_EQ(calls->Count(FaultyCalls::Call::Rename), static_cast<int>(row.movedBefore));
    EXPECT_EQ(observer->moved, row.movedBefore);
    EXPECT_EQ(ListNames(root + "/.B/cur").size(), 2u);
    if (row.movedBefore > 0) {
      JournalContents contents = ReadJournal(journalPath);
      EXPECT_EQ(contents.entries.size(), row.movedBefore);
      const UndoResult undone = Undo(contents, [](const std::string&, const std::string&) {});
      EXPECT_EQ(undone.restored, static_cast<int>(row.movedBefore));
      EXPECT_EQ(ListNames(root + "/cur"), before);
    }
  }
}

// No room left in the trash for one more name: that message stays in its
// folder, its attempt is recorded as failed, and the other folders go on.
TEST_F(JournalledRun, AFullTrashLeavesTheMessageInItsFolder) {
  calls->Fail(FaultyCalls::Call::Rename, "/.A/cur/2.M2.h:2,S", ENOSPC);
  const Names shown = Run();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("/.A/cur/2.M2.h:2,S\" to \"" + trash + "/cur/2.M2.h:2,S\": No space left on device"),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(ListNames(root + "/.A/cur"), (Names{"2.M1.h:2,S", "2.M2.h:2,S"}));
  EXPECT_EQ(ListNames(root + "/.B/cur"), Names{"2.M1.h:2,S"});
  EXPECT_EQ(observer->moved, 4u);
  JournalContents contents = ReadJournal(journalPath);
  ASSERT_EQ(contents.entries.size(), 5u);
  size_t failed = 0;
  for (const JournalEntry& e : contents.entries) failed += e.failed;
  EXPECT_EQ(failed, 1u);
}

// A mail program deletes a duplicate after its move was planned and
// before its turn: the journal says that move did not happen, and undo
// counts the mail as never moved, not as lost, restoring all that moved.
TEST_F(JournalledRun, AMailDeletedBeforeItsMoveIsNeverMovedForUndo) {
  std::string deleted;
  calls->beforeRename = [&](const std::string& from) {
    if (!deleted.empty()) return;
    // The planned moves are on the disk by now: one of the others goes.
    for (const JournalEntry& e : ReadJournal(journalPath).entries) {
      if (e.source != from && std::filesystem::exists(e.source)) {
        deleted = e.source;
        std::filesystem::remove(deleted);
        return;
      }
    }
  };
  ASSERT_EQ(Run(), Names{});
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(observer->moved, 4u);
  const JournalContents contents = ReadJournal(journalPath);
  ASSERT_EQ(contents.entries.size(), 5u);
  Names reports;
  const auto report = [&](const std::string& source, const std::string& reason) {
    reports.push_back(source + ": " + reason);
  };
  const UndoResult first = Undo(contents, report);
  EXPECT_EQ(first.restored, 4);
  EXPECT_EQ(first.notRestored, 0);
  EXPECT_EQ(first.neverMoved, 1);
  EXPECT_EQ(reports, Names{});
  EXPECT_FALSE(std::filesystem::exists(deleted));
  const UndoResult again = Undo(contents, report);
  EXPECT_EQ(again.inPlace, 4);
  EXPECT_EQ(again.notRestored, 0);
  EXPECT_EQ(again.neverMoved, 1);
}

// A mail client marks a duplicate read while its move waits its turn, and
// deletes it just as the store looks for it at the end of its batch: the
// journal says with the batch's records that its move did not happen. A
// run killed from then on leaves a journal whose undo restores all that
// moved, says that mail never moved, and ends with status 0.
TEST_F(JournalledRun, AMailDeletedWhilePostponedIsNeverMovedForUndo) {
  std::string renamed;
  calls->beforeRename = [&](const std::string& from) {
    if (!renamed.empty()) return;
    for (const JournalEntry& e : ReadJournal(journalPath).entries) {
      if (e.source != from && e.source.find(":2,") != std::string::npos && std::filesystem::exists(e.source)) {
        renamed = e.source + "T";
        std::filesystem::rename(e.source, renamed);
        return;
      }
    }
  };
  // The listing of the Inbox's cur/ that looks for the renamed file.
  calls->beforeOpen = [&](const std::string& path) {
    if (!renamed.empty() && path == root + "/cur/.") std::filesystem::remove(renamed);
  };
  const std::string killed = dir / "killed";
  ASSERT_EQ(Run([&](const std::string& folder) {
              if (folder == root + "/.A") std::filesystem::copy_file(journalPath, killed);
            }),
            Names{});
  ASSERT_FALSE(renamed.empty());
  EXPECT_FALSE(std::filesystem::exists(renamed));
  const e2e::RunResult undo = e2e::RunFennrow({"undo", killed});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.err.find("2 messages restored, 0 already in place, 0 not restored; 1 never moved"), std::string::npos)
      << undo.err;
}

// Undo goes through the same seam: a restore that the system refuses is
// reported, the message stays in the trash, and a second undo finishes.
TEST_F(JournalledRun, UndoThroughTheSeam) {
  ASSERT_EQ(Run(), Names{});
  JournalContents contents = ReadJournal(journalPath);
  ASSERT_EQ(contents.entries.size(), 5u);
  auto faulty = std::make_shared<FaultyCalls>();
  faulty->Fail(FaultyCalls::Call::Rename, "/.Trash/cur/2.M2.h:2,S", EIO);
  Names reports;
  UndoResult first = Undo(
      contents, [&](const std::string& source, const std::string& reason) { reports.push_back(source + ": " + reason); },
      *faulty);
  EXPECT_EQ(first.restored, 4);
  EXPECT_EQ(first.notRestored, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Input/output error"), std::string::npos) << reports[0];
  UndoResult second = Undo(contents, [](const std::string&, const std::string&) {});
  EXPECT_EQ(second.restored, 1);
  EXPECT_EQ(second.inPlace, 4);
  EXPECT_EQ(second.notRestored, 0);
  EXPECT_EQ(ListNames(root + "/.A/cur"), (Names{"2.M1.h:2,S", "2.M2.h:2,S"}));
}

}  // namespace
}  // namespace fennrow::cli
