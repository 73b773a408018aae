// Moving messages into the trash: names, collisions, the observer, the dry
// run, and failures of every system call on the way, after which nothing
// may be lost or moved.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "maildir/errors.h"
#include "maildir/store.h"
#include "tests/support/maildir_fixture.h"

namespace fennrow::maildir {
namespace {

using fixture::Exists;
using fixture::FaultyCalls;
using fixture::ListNames;
using fixture::Mail;
using fixture::MakeMaildir;
using fixture::ReadFile;
using fixture::RecordingObserver;
using fixture::TempDir;
using fixture::WriteFile;
using Names = std::vector<std::string>;

// An Inbox "m" and its trash "m/.Trash" below a temporary folder, with
// the store opened on them.
class MoveTest : public ::testing::Test {
 protected:
  // Both paths come from dir, so dir must be declared above inbox and trash: members are built in
  // the order of their declaration, whatever the order here. The trash lies inside the Inbox, so
  // clearing the Inbox folder clears the trash with it.
  MoveTest() : inbox(dir / "m"), trash(dir / "m/.Trash") {
    MakeMaildir(inbox);
    MakeMaildir(trash);
  }

  // A message file with a subject of its own name.
  void Put(const std::string& relative) { WriteFile(inbox + "/" + relative, Mail({"Subject: " + relative})); }

  // Hands over the observer and the calls that the members hold at this moment, so a test which
  // replaces them, or adds files, has to do so before calling this. It may be called again: items
  // and trashFolder then belong to the new store.
  void OpenTheStore(bool dryRun = false) {
    StoreOptions options;
    options.inbox = inbox;
    options.dryRun = dryRun;
    options.observer = observer;
    options.systemCalls = calls;
    store = OpenStore(options);
    items = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox)->GetItems();
    items->Sort(u"[SentOn],[ReceivedTime],[Subject]");  // by subject: the files have one time
    trashFolder = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems);
  }

  // Moves the item at `position`; the error's description, or "" when it moved.
  std::string MoveAt(int32_t position) {
    // Positions count from 1 and close up after a move, so tests that move several items go from
    // the highest position down, or else the lower ones would name other messages. Number 0 stands
    // for no failure, which is turned into an empty text to keep the expectations short.
    const fixture::Failure failure = fixture::FailureOf([&] { items->Item(position)->AsMailItem()->Move(trashFolder); });
    return failure.number ? failure.description : "";
  }

  // Declared first and so destroyed last: the store and the objects taken from it are let go
  // before the temporary folder is.
  TempDir dir;
  const std::string inbox;
  const std::string trash;
  // Shared with the store, so a test can still read the recorded events, or add a hook or a fault,
  // after the store has been opened.
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<FaultyCalls> calls = std::make_shared<FaultyCalls>();
  std::shared_ptr<Store> store;
  std::shared_ptr<host::Items> items;
  std::shared_ptr<host::MAPIFolder> trashFolder;
};

TEST_F(MoveTest, PutsTheFileIntoTheSameSubfolderOfTheTrashUnderItsName) {
  Put("cur/1.M1P1.host:2,S");
  Put("new/2.M1P1.host");
  // The text is kept before the move to show later that the very same content arrived, and not
  // merely a file of that name.
  const std::string before = ReadFile(inbox + "/cur/1.M1P1.host:2,S");
  OpenTheStore();
  ASSERT_EQ(items->Count(), 2);
  // The subjects are the relative names, so "cur/1..." is item 1 and "new/2..." is item 2. Moving
  // item 2 first leaves position 1 valid.
  EXPECT_EQ(MoveAt(2), "");
  EXPECT_EQ(MoveAt(1), "");
  EXPECT_EQ(items->Count(), 0);
  EXPECT_EQ(ListNames(inbox + "/cur"), Names{});
  EXPECT_EQ(ListNames(inbox + "/new"), Names{});
  EXPECT_EQ(ListNames(trash + "/cur"), Names{"1.M1P1.host:2,S"});
  EXPECT_EQ(ListNames(trash + "/new"), Names{"2.M1P1.host"});
  EXPECT_EQ(ReadFile(trash + "/cur/1.M1P1.host:2,S"), before);
  // Each move is told as a pair, "before" and then "after" with its result, and the pairs come in
  // the order of the moves.
  EXPECT_EQ(observer->events,
            (Names{"before " + inbox + "/new/2.M1P1.host -> " + trash + "/new/2.M1P1.host",
                   "after " + inbox + "/new/2.M1P1.host -> " + trash + "/new/2.M1P1.host: ok",
                   "before " + inbox + "/cur/1.M1P1.host:2,S -> " + trash + "/cur/1.M1P1.host:2,S",
                   "after " + inbox + "/cur/1.M1P1.host:2,S -> " + trash + "/cur/1.M1P1.host:2,S: ok"}));
}

// A name counts as taken when its unique part occurs in cur/ or new/ of the trash, whatever the
// flags. So new/x meets cur/x:2,RS and becomes x-1. For y both y (in new/) and y-1 (in cur/) are
// gone, which gives y-2. The last, cur/x:2,S, also finds the x-1 just made and becomes x-2.
TEST_F(MoveTest, GivesAFreshNameWhenTheUniquePartIsTakenInTheTrash) {
  Put("cur/x:2,S");
  Put("new/x");
  Put("cur/y,S=10:2,");
  WriteFile(trash + "/cur/x:2,RS", "already in the trash");
  WriteFile(trash + "/new/y,S=10", "already in the trash");
  WriteFile(trash + "/cur/y-1,S=10:2,T", "already in the trash");
  OpenTheStore();
  // By subject these are cur/x:2,S, cur/y,S=10:2, and new/x. The loop below runs downwards, so
  // new/x is the first to claim a counter; another order would give other names.
  ASSERT_EQ(items->Count(), 3);
  for (int32_t i = 3; i >= 1; --i) EXPECT_EQ(MoveAt(i), "") << i;
  // Moved: new/x, cur/y,S=10:2, and cur/x:2,S, in this order.
  EXPECT_EQ(ListNames(trash + "/cur"), (Names{"x-2:2,S", "x:2,RS", "y-1,S=10:2,T", "y-2,S=10:2,"}));
  EXPECT_EQ(ListNames(trash + "/new"), (Names{"x-1", "y,S=10"}));
  // The message that was in the trash first keeps its name and its content: a move must not
  // overwrite it.
  EXPECT_EQ(ReadFile(trash + "/cur/x:2,RS"), "already in the trash");
  EXPECT_EQ(ReadFile(trash + "/new/x-1"), Mail({"Subject: new/x"}));
}

TEST_F(MoveTest, TellsTheObserverBeforeTouchingTheFile) {
  Put("cur/a");
  // Runs inside the move, at the moment of the announcement. The source must still be there and
  // the target not yet, so that a journal written here is ahead of the change it describes.
  observer->onBefore = [&](const std::string& source, const std::string& target) {
    EXPECT_TRUE(Exists(source));
    EXPECT_FALSE(Exists(target));
  };
  OpenTheStore();
  EXPECT_EQ(MoveAt(1), "");
  EXPECT_TRUE(Exists(trash + "/cur/a"));

  // A journal that cannot be written stops the move.
  Put("cur/b");
  // The exception leaves the move before any rename. Its text reaches the caller unchanged, the
  // item keeps its place in the list and the file stays in cur/, so the move can be tried again.
  observer->onBefore = [](const std::string&, const std::string&) { throw StoreError(u"journal full"); };
  // The items of the first opening do not include cur/b, which was written afterwards, so the
  // store is opened anew.
  OpenTheStore();
  EXPECT_EQ(MoveAt(1), "journal full");
  EXPECT_EQ(items->Count(), 1);
  EXPECT_TRUE(Exists(inbox + "/cur/b"));
  EXPECT_FALSE(Exists(trash + "/cur/b"));
}

// Every row makes the move of cur/a fail in another way and expects the same outcome: the error
// names both paths and the reason, the Inbox is unchanged and the trash is empty. A second
// message, cur/b, shows that the failure is confined to one item.
TEST_F(MoveTest, LeavesEverythingInPlaceWhenTheSystemRefuses) {
  struct Row {
    const char* name;
    std::function<void(FaultyCalls&)> inject;
    std::string error;  // after the target path
  };
  const Row rows[] = {
      {"other file system", [](FaultyCalls& c) { c.Fail(FaultyCalls::Call::Rename, "/cur/a", EXDEV); },
       ": Invalid cross-device link (the trash must be on the same file system as the folder)"},
      {"vanished", [](FaultyCalls& c) { c.Fail(FaultyCalls::Call::Rename, "/cur/a", ENOENT); },
       ": No such file or directory"},
      {"no permission", [](FaultyCalls& c) { c.Fail(FaultyCalls::Call::Rename, "/cur/a", EACCES); },
       ": Permission denied"},
      {"no RENAME_NOREPLACE, link refused",
       [](FaultyCalls& c) {
         // EINVAL from the rename makes the store try a hard link followed by an unlink. When the
         // link is refused as well, it is the link's error that gets reported, not the EINVAL.
         c.Fail(FaultyCalls::Call::Rename, "/cur/a", EINVAL);
         c.Fail(FaultyCalls::Call::Link, "/cur/a", EPERM);
       },
       ": Operation not permitted"},
      {"no RENAME_NOREPLACE, source cannot be removed",
       [](FaultyCalls& c) {
         // Here the link into the trash succeeds and only the removal of the source fails. The
         // trash is expected to be empty afterwards, so the new link has to be taken back.
         c.Fail(FaultyCalls::Call::Rename, "/cur/a", EINVAL);
         // The path is given as "m/cur/a" because it fits the source but not the target, which
         // ends in "m/.Trash/cur/a". A plain "/cur/a" would make the clean-up of the new link fail
         // too.
         c.Fail(FaultyCalls::Call::Unlink, "m/cur/a", EROFS);
       },
       ": Read-only file system"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Put("cur/a");
    Put("cur/b");
    // Fresh calls and a fresh observer for each row, or the faults and events of the row before
    // would still count. Both must be set before OpenTheStore, which passes them on.
    calls = std::make_shared<FaultyCalls>();
    row.inject(*calls);
    observer = std::make_shared<RecordingObserver>();
    OpenTheStore();
    const std::string source = inbox + "/cur/a", target = trash + "/cur/a";
    const std::string error = "cannot move the message file \"" + source + "\" to \"" + target + "\"" + row.error;
    // In the "vanished" row the system says ENOENT although the file is still in its place, so it
    // is an error. A message that is really gone is treated as expunged and gives none.
    EXPECT_EQ(MoveAt(1), error);
    EXPECT_EQ(items->Count(), 2);
    EXPECT_EQ(ListNames(inbox + "/cur"), (Names{"a", "b"}));
    EXPECT_EQ(ListNames(trash + "/cur"), Names{});
    EXPECT_EQ(observer->events, (Names{"before " + source + " -> " + target, "after " + source + " -> " + target + ": " + error}));
    // The next item is not held up.
    EXPECT_EQ(MoveAt(2), "");
    EXPECT_EQ(ListNames(trash + "/cur"), Names{"b"});
    // The faults were set without a count, so they hold for each further try as well.
    EXPECT_EQ(MoveAt(1), error);  // and the same item fails the same way
    // By now b lies in the trash and a is still in the Inbox. Both are removed so that the next
    // row starts from two empty folders.
    std::filesystem::remove(trash + "/cur/b");
    std::filesystem::remove(inbox + "/cur/a");
  }
}

TEST_F(MoveTest, SaysWhenALinkIsLeftAtBothPlaces) {
  Put("cur/a");
  calls->Fail(FaultyCalls::Call::Rename, "/cur/a", ENOSYS);
  // "/a" fits both the source and the new link in the trash, so neither can be unlinked. The
  // message then has two names, and the error has to mention the second one because the store
  // could not undo it.
  calls->Fail(FaultyCalls::Call::Unlink, "/a", EBUSY);
  OpenTheStore();
  EXPECT_EQ(MoveAt(1), "cannot move the message file \"" + inbox + "/cur/a\" to \"" + trash +
                           "/cur/a\": Device or resource busy (it is now also at \"" + trash + "/cur/a\")");
  EXPECT_EQ(ReadFile(inbox + "/cur/a"), ReadFile(trash + "/cur/a"));
}

// A fault with a count wears off after that many calls. The rename of cur/a is refused for good,
// which leads to link and unlink, and each of those is interrupted once. The rename of cur/b is
// interrupted twice and succeeds at the third try. No EINTR may reach the caller.
TEST_F(MoveTest, FallsBackToLinkAndUnlinkAndRetriesInterruptedCalls) {
  Put("cur/a");
  Put("cur/b");
  calls->Fail(FaultyCalls::Call::Rename, "/cur/a", EINVAL);
  calls->Fail(FaultyCalls::Call::Link, "/cur/a", EINTR, 1);
  calls->Fail(FaultyCalls::Call::Unlink, "/cur/a", EINTR, 1);
  calls->Fail(FaultyCalls::Call::Rename, "/cur/b", EINTR, 2);
  OpenTheStore();
  EXPECT_EQ(MoveAt(2), "");
  EXPECT_EQ(MoveAt(1), "");
  EXPECT_EQ(ListNames(inbox + "/cur"), Names{});
  EXPECT_EQ(ListNames(trash + "/cur"), (Names{"a", "b"}));
}

TEST_F(MoveTest, TakesTheNextNameWhenAnotherProgramTookOne) {
  Put("cur/a");
  // The name is free in the folder, yet the rename reports EEXIST once, as if another program had
  // taken it after the store had looked. The store must count on from there, so "a" becomes "a-1",
  // and must not overwrite.
  calls->Fail(FaultyCalls::Call::Rename, "/cur/a", EEXIST, 1);
  OpenTheStore();
  EXPECT_EQ(MoveAt(1), "");
  EXPECT_EQ(ListNames(trash + "/cur"), Names{"a-1"});
  const std::string source = inbox + "/cur/a";
  // The failed attempt gets its own "after" with the error before the next name is announced, so
  // whoever reads the events can tell which target holds the message.
  EXPECT_EQ(observer->events,
            (Names{"before " + source + " -> " + trash + "/cur/a",
                   "after " + source + " -> " + trash + "/cur/a: cannot move the message file \"" + source + "\" to \"" +
                       trash + "/cur/a\": File exists",
                   "before " + source + " -> " + trash + "/cur/a-1", "after " + source + " -> " + trash + "/cur/a-1: ok"}));
}

// The same on the real file system: another program delivers a file under
// the planned name after the name was checked and before the rename. The
// rename itself must refuse to replace it; no check before it could.
TEST_F(MoveTest, NeverReplacesAFileThatTookTheNameJustBeforeTheRename) {
  Put("cur/a");
  OpenTheStore();
  const std::string other = Mail({"Subject: delivered into the trash meanwhile"});
  calls->beforeRename = [&](const std::string& from) {
    if (from == inbox + "/cur/a" && !Exists(trash + "/cur/a")) WriteFile(trash + "/cur/a", other);
  };
  EXPECT_EQ(MoveAt(1), "");
  EXPECT_EQ(ListNames(trash + "/cur"), (Names{"a", "a-1"}));
  EXPECT_EQ(ReadFile(trash + "/cur/a"), other);
  EXPECT_EQ(ReadFile(trash + "/cur/a-1"), Mail({"Subject: cur/a"}));
  EXPECT_EQ(ListNames(inbox + "/cur"), Names{});
}

// Another mail client renames or expunges a message while the scan runs:
// before the move is announced, or at the last moment before the rename.
TEST_F(MoveTest, FollowsAMessageThatAnotherClientRenamedOrExpunged) {
  struct Row {
    const char* name;
    std::string file;     // relative to the Inbox
    std::string renamed;  // where the client puts it; empty: expunged
    bool lastMoment;      // just before the rename, not before the move
    std::string inTrash;  // relative to the trash; empty: nothing moves
  };
  const Row rows[] = {
      {"marked read, at the last moment", "new/1.M1.h", "cur/1.M1.h:2,S", true, "cur/1.M1.h:2,S"},
      {"flag added, at the last moment", "cur/1.M1.h:2,S", "cur/1.M1.h:2,RS", true, "cur/1.M1.h:2,RS"},
      {"marked read, before the move", "new/1.M1.h", "cur/1.M1.h:2,S", false, "cur/1.M1.h:2,S"},
      {"expunged, at the last moment", "cur/1.M1.h:2,S", "", true, ""},
      {"expunged, before the move", "new/1.M1.h", "", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row may leave files in either folder, under names that the next row uses again, so both
    // are built anew.
    std::filesystem::remove_all(inbox);
    std::filesystem::remove_all(trash);
    MakeMaildir(inbox);
    MakeMaildir(trash);
    Put(row.file);
    // A bystander with another unique part, "2.M1.h". It must stay whatever happens to the first
    // message.
    Put("cur/2.M1.h:2,");
    // The subject holds the original name and is not changed by the client's rename, so the text
    // identifies the message under its new name.
    const std::string text = ReadFile(inbox + "/" + row.file);
    calls = std::make_shared<FaultyCalls>();
    observer = std::make_shared<RecordingObserver>();
    OpenTheStore();
    ASSERT_EQ(items->Count(), 2);
    const auto client = [&] {
      if (row.renamed.empty()) {
        std::filesystem::remove(inbox + "/" + row.file);
      } else {
        std::filesystem::rename(inbox + "/" + row.file, inbox + "/" + row.renamed);
      }
    };
    // The client acts a single time. Without this flag a repeated rename call for the old path
    // would run it again, and std::filesystem::rename would throw because that file has gone.
    bool acted = false;
    if (row.lastMoment) {
      calls->beforeRename = [&](const std::string& from) {
        if (!acted && from == inbox + "/" + row.file) {
          acted = true;
          client();
        }
      };
    } else {
      // The items were listed above, so the store still knows the message by its old name when the
      // move begins.
      client();
    }
    // Sorted by subject: "cur/2..." before "new/..." and "cur/1...".
    const int32_t position = row.file.rfind("new/", 0) == 0 ? 2 : 1;
    // An expunged message is no failure: there is nothing left to move, and the item leaves the
    // list as a moved one does. That is why the count below is 1 for every row.
    EXPECT_EQ(MoveAt(position), "");
    EXPECT_EQ(items->Count(), 1);
    const Names sources = observer->Sources();
    if (row.inTrash.empty()) {
      EXPECT_EQ(ListNames(trash + "/cur"), Names{});
      EXPECT_EQ(ListNames(trash + "/new"), Names{});
      // Nothing was announced for a file found gone before the move.
      EXPECT_EQ(sources.size(), row.lastMoment ? 1u : 0u);
    } else {
      EXPECT_EQ(ReadFile(trash + "/" + row.inTrash), text);
      EXPECT_FALSE(Exists(inbox + "/" + row.renamed));
      // The move last announced is the one made, under the name it has now.
      ASSERT_FALSE(sources.empty());
      EXPECT_EQ(sources.back(), inbox + "/" + row.renamed);
      EXPECT_EQ(observer->events.back(),
                "after " + inbox + "/" + row.renamed + " -> " + trash + "/" + row.inTrash + ": ok");
    }
    EXPECT_TRUE(Exists(inbox + "/cur/2.M1.h:2,"));
  }
}

// A busy client marks every message read after the moves were planned:
// each is found under its new name, the folder listed once for the batch,
// not once for each message (which made a large folder's run quadratic),
// and the moves from the new names are announced together, so that their
// records reach the disk at once, not one sync each.
TEST_F(MoveTest, FindsManyMessagesRenamedMeanwhileWithOneListingOfTheFolder) {
  struct CountingObserver : RecordingObserver {
    void MovesPlanned(const std::vector<PlannedMove>& moves) override { batches.push_back(moves.size()); }
    std::vector<size_t> batches;
  };
  auto counting = std::make_shared<CountingObserver>();
  observer = counting;
  constexpr int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) Put("new/" + std::to_string(100 + i) + ".M1.h");
  OpenTheStore();
  ASSERT_EQ(items->Count(), kMessages);
  std::vector<int32_t> positions;
  for (int32_t i = kMessages; i >= 1; --i) positions.push_back(i);
  store->PlanMoves(*items, positions);
  for (int i = 0; i < kMessages; ++i) {
    const std::string name = std::to_string(100 + i) + ".M1.h";
    std::filesystem::rename(inbox + "/new/" + name, inbox + "/cur/" + name + ":2,S");
  }
  const int opensBefore = calls->Count(FaultyCalls::Call::Open);
  for (int32_t i = kMessages; i >= 1; --i) EXPECT_EQ(MoveAt(i), "") << i;
  EXPECT_LE(calls->Count(FaultyCalls::Call::Open) - opensBefore, 2);  // cur/ and new/ listed once
  EXPECT_EQ(counting->batches, (std::vector<size_t>{kMessages, kMessages}));
  EXPECT_EQ(ListNames(inbox + "/cur"), Names{});
  const Names moved = ListNames(trash + "/cur");
  ASSERT_EQ(moved.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(ReadFile(trash + "/cur/" + moved.front()), Mail({"Subject: new/100.M1.h"}));
}

// The message was expunged and another file took its name, while a message
// with the same unique part stays in cur/: neither is the message judged.
TEST_F(MoveTest, NeverMovesAnotherFileThatTookItsPlace) {
  // Both files share the unique part "1.M1.h", so looking for the message by that part alone would
  // find the one in cur/.
  Put("new/1.M1.h");
  Put("cur/1.M1.h:2,S");
  OpenTheStore();
  ASSERT_EQ(items->Count(), 2);  // by subject: cur/... first
  // Written aside and renamed over it, as delivery programs do.
  WriteFile(inbox + "/tmp/other", Mail({"Subject: someone else"}));
  // The rename puts a different file at the old name, whereas writing into new/1.M1.h would have
  // kept the same file with other content.
  std::filesystem::rename(inbox + "/tmp/other", inbox + "/new/1.M1.h");
  // The listed message no longer exists, so the item is dropped without an error and no file is
  // touched.
  EXPECT_EQ(MoveAt(2), "");
  EXPECT_EQ(items->Count(), 1);
  EXPECT_EQ(ListNames(trash + "/cur"), Names{});
  EXPECT_EQ(ListNames(trash + "/new"), Names{});
  EXPECT_EQ(ReadFile(inbox + "/new/1.M1.h"), Mail({"Subject: someone else"}));
  EXPECT_TRUE(Exists(inbox + "/cur/1.M1.h:2,S"));
}

TEST_F(MoveTest, DryRunDecidesTheNamesAndTouchesNothing) {
  // The trash is removed first, so the test can see that neither opening the store nor moving
  // creates it in a dry run.
  std::filesystem::remove_all(trash);
  Put("cur/a");
  MakeMaildir(inbox + "/.Sub");
  WriteFile(inbox + "/.Sub/cur/a", Mail({"Subject: sub a"}));
  OpenTheStore(true);
  EXPECT_FALSE(Exists(trash));
  EXPECT_EQ(MoveAt(1), "");
  // The item leaves the list although its file stays, as in a real run, so a scan takes the same
  // course in both modes.
  EXPECT_EQ(items->Count(), 0);
  std::shared_ptr<host::Items> sub =
      store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox)->GetFolders()->Item(1)->GetItems();
  sub->Item(1)->AsMailItem()->Move(trashFolder);
  // Both messages are named "a" and nothing on disk takes that name in the trash. The second still
  // gets "a-1", so a dry run has to remember the names it has given out.
  EXPECT_EQ(observer->events, (Names{"before " + inbox + "/cur/a -> " + trash + "/cur/a",
                                     "after " + inbox + "/cur/a -> " + trash + "/cur/a: ok",
                                     "before " + inbox + "/.Sub/cur/a -> " + trash + "/cur/a-1",
                                     "after " + inbox + "/.Sub/cur/a -> " + trash + "/cur/a-1: ok"}));
  EXPECT_TRUE(Exists(inbox + "/cur/a"));
  EXPECT_TRUE(Exists(inbox + "/.Sub/cur/a"));
  EXPECT_FALSE(Exists(trash));
}

TEST_F(MoveTest, AcceptsOnlyTheTrashAsDestination) {
  Put("cur/a");
  OpenTheStore();
  // The same object is used for all the refused moves: a refusal must not use it up or take the
  // file away.
  std::shared_ptr<host::MailItem> mail = items->Item(1)->AsMailItem();
  std::shared_ptr<host::MAPIFolder> inboxFolder = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox);
  EXPECT_EQ(fixture::FailureOf([&] { mail->Move(inboxFolder); }).number, kInvalidArgument);
  EXPECT_EQ(fixture::FailureOf([&] { mail->Move(nullptr); }).number, errors::kObjectNotSet);
  // A second, complete store with a trash of its own. That folder is a trash too, but not the one
  // of the store which owns the message.
  MakeMaildir(dir / "other");
  StoreOptions other;
  other.inbox = dir / "other";
  std::shared_ptr<host::MAPIFolder> otherTrash =
      OpenStore(other)->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems);
  EXPECT_EQ(fixture::FailureOf([&] { mail->Move(otherTrash); }).number, kInvalidArgument);
  // Items of the trash itself stay where they are.
  WriteFile(trash + "/cur/t", Mail({"Subject: t"}));
  // The items of the trash are listed here, after "t" was written, so the file is among them.
  std::shared_ptr<host::Items> inTrash = trashFolder->GetItems();
  EXPECT_THROW(inTrash->Item(1)->AsMailItem()->Move(trashFolder), RuntimeError);
  EXPECT_EQ(ListNames(trash + "/cur"), Names{"t"});
  EXPECT_TRUE(Exists(inbox + "/cur/a"));
}

}  // namespace
}  // namespace fennrow::maildir
