#include "maildir/journal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "store/move_file.h"
#include "maildir/undo.h"
#include "tests/support/journal_line.h"
#include "tests/support/maildir_fixture.h"

namespace fennrow::maildir {
namespace {

namespace fs = std::filesystem;

using fixture::MakeMaildir;
using fixture::ReadFile;
using fixture::WriteFile;

int MoveNoReplace(const std::string& from, const std::string& to) {
  return store::MoveFileNoReplace(*maildir::RealSystemCalls(), AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()).error;
}

// A folder and a trash, each with cur/new/tmp, in a fresh temporary folder.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace();
    root_ = dir_->path();
    for (const char* folder : {"inbox", "trash"}) MakeMaildir(root_ / folder);
  }

  std::string Mail(const std::string& name, const std::string& text) {
    fs::path p = root_ / "inbox" / "cur" / name;
    WriteFile(p, text);
    return p.string();
  }
  std::string Trash(const std::string& name) { return (root_ / "trash" / "cur" / name).string(); }
  std::string JournalPath() { return (root_ / "journal").string(); }
  std::string Store() { return (root_ / "inbox").string(); }
  std::string TrashFolder() { return (root_ / "trash").string(); }
  // Moves `source` to `target` as a run does, journalled.
  void JournalledMove(const std::string& source, const std::string& target) {
    JournalWriter journal(JournalPath(), Store(), TrashFolder());
    journal.Intend(source, target);
    ASSERT_EQ(MoveNoReplace(source, target), 0);
    journal.Done(target);
    journal.Close();
  }

  UndoResult UndoAll(std::vector<std::string>* reports = nullptr) {
    JournalContents contents = ReadJournal(JournalPath());
    return Undo(contents, [&](const std::string& source, const std::string& reason) {
      if (reports) reports->push_back(source + ": " + reason);
    });
  }

  std::optional<fixture::TempDir> dir_;
  fs::path root_;
};

TEST_F(JournalTest, UndoRestoresConfirmedMovesAndIsSafeToRepeat) {
  std::vector<std::string> sources;
  {
    JournalWriter journal(JournalPath(), (root_ / "inbox").string(), (root_ / "trash").string());
    EXPECT_FALSE(journal.created());
    for (int i = 0; i < 3; ++i) {
      std::string name = "m" + std::to_string(i) + ":2,S";
      sources.push_back(Mail(name, "Subject: " + std::to_string(i) + "\n\nbody\n"));
      journal.Intend(sources.back(), Trash(name));
      ASSERT_EQ(MoveNoReplace(sources.back(), Trash(name)), 0);
      journal.Done(Trash(name));
    }
    journal.Close();
  }
  JournalContents contents = ReadJournal(JournalPath());
  EXPECT_EQ(contents.store, (root_ / "inbox").string());
  ASSERT_EQ(contents.entries.size(), 3u);
  for (const JournalEntry& e : contents.entries) EXPECT_TRUE(e.done.has_value());
  EXPECT_EQ(contents.damagedLines, 0);

  UndoResult first = UndoAll();
  EXPECT_EQ(first.restored, 3);
  EXPECT_EQ(first.notRestored, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFile(sources[static_cast<size_t>(i)]), "Subject: " + std::to_string(i) + "\n\nbody\n");
  EXPECT_TRUE(fs::is_empty(root_ / "trash" / "cur"));

  UndoResult again = UndoAll();
  EXPECT_EQ(again.restored, 0);
  EXPECT_EQ(again.inPlace, 3);
  EXPECT_EQ(again.notRestored, 0);
}

// Each row leaves the file system as a kill, a crash or the user might
// between a move's record and the undo; undo decides from what it finds.
TEST_F(JournalTest, UndoDecidesFromTheFileSystem) {
  const std::string text = "Subject: x\n\nthe message\n";
  const std::string other = "Subject: other\n\nsomeone else's\n";
  // What a row's arrangement works on: the message's recorded move, the
  // journal that recorded its intent, and where the message rests before
  // the undo (the target unless the row says otherwise). A killed process
  // writes nothing more, so an arrangement closes the journal only where
  // the run went on.
  struct Scene {
    JournalWriter& journal;
    const std::string source, target;
    std::string restingPlace;
  };
  struct Row {
    const char* name;
    std::function<void(Scene&)> arrange;
    UndoOutcome expected;
    // What the source and the target hold after the undo; nullopt: gone.
    std::optional<std::string> sourceAfter, targetAfter;
  };
  // The trash emptied and its inode number reused: the same inode with
  // other contents stands in for a reused one.
  const auto reuseTheInode = [&](Scene& scene, const std::string& stranger) {
    ASSERT_EQ(MoveNoReplace(scene.source, scene.target), 0);
    scene.journal.Done(scene.target);
    scene.journal.Close();
    WriteFile(scene.target, stranger, 1234567890);
  };
  const std::string sameSize(text.size(), 'z');
  const Row rows[] = {
      {"killed before the move",
       [](Scene& scene) { scene.restingPlace = scene.source; },
       UndoOutcome::InPlace, text, std::nullopt},
      {"killed after the move, before its confirmation",
       [](Scene& scene) { ASSERT_EQ(MoveNoReplace(scene.source, scene.target), 0); },
       UndoOutcome::Restored, text, std::nullopt},
      {"target taken, fresh name, unconfirmed",
       [&](Scene& scene) {
         WriteFile(scene.target, other);
         scene.restingPlace = Trash("100.M1P1.host-1:2,");
         ASSERT_EQ(MoveNoReplace(scene.source, scene.restingPlace), 0);
       },
       UndoOutcome::Restored, text, other},
      {"link done, unlink not",
       [](Scene& scene) {
         ASSERT_EQ(::link(scene.source.c_str(), scene.target.c_str()), 0);
         scene.restingPlace = scene.source;
       },
       UndoOutcome::InPlace, text, std::nullopt},
      {"source name taken again",
       [&](Scene& scene) {
         ASSERT_EQ(MoveNoReplace(scene.source, scene.target), 0);
         WriteFile(scene.source, other);
       },
       UndoOutcome::NotRestored, other, text},
      {"deleted from the trash",
       [](Scene& scene) {
         ASSERT_EQ(MoveNoReplace(scene.source, scene.target), 0);
         fs::remove(scene.target);
       },
       UndoOutcome::NotRestored, std::nullopt, std::nullopt},
      {"flags changed in the trash",
       [&](Scene& scene) {
         ASSERT_EQ(MoveNoReplace(scene.source, scene.target), 0);
         scene.journal.Done(scene.target);
         scene.restingPlace = Trash("100.M1P1.host:2,S");
         ASSERT_EQ(MoveNoReplace(scene.target, scene.restingPlace), 0);
         scene.journal.Close();
       },
       UndoOutcome::Restored, text, std::nullopt},
      {"inode reused by a file of another size",
       [&](Scene& scene) { reuseTheInode(scene, other); },
       UndoOutcome::NotRestored, std::nullopt, other},
      {"inode reused by a file of another time",
       [&](Scene& scene) { reuseTheInode(scene, sameSize); },
       UndoOutcome::NotRestored, std::nullopt, sameSize},
  };
  const auto holds = [](const std::string& path) -> std::optional<std::string> {
    if (!fs::exists(path)) return std::nullopt;
    return ReadFile(path);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const std::string source = Mail("100.M1P1.host:2,", text);
    const std::string target = Trash("100.M1P1.host:2,");
    std::string restingPlace;
    {
      JournalWriter journal(JournalPath(), Store(), TrashFolder());
      journal.Intend(source, target);
      Scene scene{journal, source, target, target};
      row.arrange(scene);
      if (::testing::Test::HasFatalFailure()) return;
      restingPlace = scene.restingPlace;
    }
    std::vector<std::string> reports;
    UndoResult result = UndoAll(&reports);
    EXPECT_EQ(result.restored, row.expected == UndoOutcome::Restored ? 1 : 0);
    EXPECT_EQ(result.inPlace, row.expected == UndoOutcome::InPlace ? 1 : 0);
    EXPECT_EQ(result.notRestored, row.expected == UndoOutcome::NotRestored ? 1 : 0);
    EXPECT_EQ(reports.size(), row.expected == UndoOutcome::NotRestored ? 1u : 0u);
    EXPECT_EQ(holds(source), row.sourceAfter);
    EXPECT_EQ(holds(target), row.targetAfter);
    if (row.expected != UndoOutcome::NotRestored) {
      EXPECT_FALSE(fs::exists(restingPlace) && restingPlace != source);
      // Nothing of the message is left behind twice.
      struct stat st {};
      ASSERT_EQ(::stat(source.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
    }
  }
}

// The store found the target taken at the last moment and moved the file
// under a fresh name: the failed attempt counts for nothing.
TEST_F(JournalTest, AFailedAttemptIsNoMove) {
  const std::string source = Mail("200.M1P1.host:2,", "Subject: y\n\nmine\n");
  const std::string taken = Trash("200.M1P1.host:2,"), fresh = Trash("200.M1P1.host-1:2,");
  {
    JournalWriter journal(JournalPath(), Store(), TrashFolder());
    journal.Intend(source, taken);
    WriteFile(taken, "theirs");
    journal.Failed();
    journal.Intend(source, fresh);
    ASSERT_EQ(MoveNoReplace(source, fresh), 0);
    journal.Done(fresh);
    journal.Close();
  }
  JournalContents contents = ReadJournal(JournalPath());
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_TRUE(contents.entries[0].failed);
  EXPECT_FALSE(contents.entries[1].failed);
  UndoResult result = UndoAll();
  EXPECT_EQ(result.restored, 1);
  EXPECT_EQ(result.inPlace, 0);
  EXPECT_EQ(result.notRestored, 0);
  EXPECT_EQ(ReadFile(source), "Subject: y\n\nmine\n");
  EXPECT_EQ(ReadFile(taken), "theirs");
}

// Another mail client changed the message's flags at the last moment: the
// store recorded a failed attempt, then the move under the new name.
TEST_F(JournalTest, AMoveThatFollowedARenameIsUndoneOnce) {
  const std::string source = Mail("300.M1P1.host:2,S", "Subject: z\n\nflagged\n");
  const std::string renamed = (root_ / "inbox" / "cur" / "300.M1P1.host:2,RS").string();
  {
    JournalWriter journal(JournalPath(), Store(), TrashFolder());
    journal.Intend(source, Trash("300.M1P1.host:2,S"));
    ASSERT_EQ(MoveNoReplace(source, renamed), 0);  // the other client
    journal.Failed();
    journal.Intend(renamed, Trash("300.M1P1.host:2,RS"));
    ASSERT_EQ(MoveNoReplace(renamed, Trash("300.M1P1.host:2,RS")), 0);
    journal.Done(Trash("300.M1P1.host:2,RS"));
    journal.Close();
  }
  std::vector<std::string> reports;
  UndoResult result = UndoAll(&reports);
  EXPECT_EQ(result.restored, 1);
  EXPECT_EQ(result.notRestored, 0);
  EXPECT_EQ(reports, std::vector<std::string>{});
  EXPECT_EQ(ReadFile(renamed), "Subject: z\n\nflagged\n");
}

// Journals of this version that name paths outside the folders of their
// header, as an edited or crafted one would: undo refuses each entry,
// names it, and touches nothing, wherever the paths lead.
TEST_F(JournalTest, UndoActsOnlyInsideTheStoreAndTrashOfTheJournal) {
  const fs::path outside = root_ / "outside";
  MakeMaildir(outside);
  struct Row {
    const char* name;
    std::string victim;  // the file whose identity the entry records
    std::string source, target;
  };
  const std::string inTrash = Trash("100.M1P1.host:2,S");
  const std::string elsewhere = (outside / "cur" / "100.M1P1.host:2,S").string();
  const Row rows[] = {
      {"a source outside the store", inTrash, elsewhere, inTrash},
      {"a source that climbs out with ..", inTrash, Store() + "/cur/../../outside/cur/100.M1P1.host:2,S", inTrash},
      {"a relative source", inTrash, "outside/cur/100.M1P1.host:2,S", inTrash},
      {"a source that is its target", inTrash, inTrash, inTrash},
      {"a target outside the trash", elsewhere, Store() + "/cur/100.M1P1.host:2,S", elsewhere},
  };
  // A relative path is taken from the current folder: here, the one that
  // holds `outside`.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(JournalPath());
    WriteFile(row.victim, "Subject: mine\n\nkeep me\n");
    struct stat st {};
    ASSERT_EQ(::lstat(row.victim.c_str(), &st), 0);
    {
      JournalWriter journal(JournalPath(), Store(), TrashFolder());
      journal.Intend(row.source, row.target, st);
      journal.Done(row.target);
      journal.Close();
    }
    std::vector<std::string> reports;
    const UndoResult result = UndoAll(&reports);
    EXPECT_EQ(result.restored + result.inPlace, 0);
    EXPECT_EQ(result.notRestored, 1);
    EXPECT_EQ(reports.size(), 1u);
    for (const std::string& report : reports) EXPECT_NE(report.find("refused"), std::string::npos) << report;
    EXPECT_EQ(ReadFile(row.victim), "Subject: mine\n\nkeep me\n");
    for (const std::string& place : {elsewhere, inTrash, Store() + "/cur/100.M1P1.host:2,S"}) {
      if (place != row.victim) {
        EXPECT_FALSE(fs::exists(place)) << place;
      }
      fs::remove(place);
    }
  }
  fs::current_path(cwd);
}

// A real journal, the mail put back by hand, and the trash replaced by a
// link to the store's folder: the trash's name for the mail is the mail
// itself, and undo must not take it for a second name.
TEST_F(JournalTest, UndoFollowsNoLinkInTheTrash) {
  const std::string source = Mail("400.M1P1.host:2,S", "Subject: only\n\nthe only copy\n");
  const std::string target = Trash("400.M1P1.host:2,S");
  JournalledMove(source, target);
  ASSERT_EQ(MoveNoReplace(target, source), 0);
  fs::remove_all(root_ / "trash");
  fs::create_directory_symlink(root_ / "inbox", root_ / "trash");
  std::vector<std::string> reports;
  const UndoResult result = UndoAll(&reports);
  EXPECT_EQ(result.notRestored, 1);
  EXPECT_EQ(ReadFile(source), "Subject: only\n\nthe only copy\n");
}

// Another user swaps a folder of the store or of the trash for a link to a
// folder outside after undo checked the entry, just before the rename:
// undo renames within the folders it checked, and nothing outside is
// touched.
TEST_F(JournalTest, UndoActsWithinTheFoldersItChecked) {
  struct Row {
    const char* name;
    const char* swapped;     // the folder swapped for a link to outside/cur
    const char* restoredTo;  // the folder the message is back in
  };
  const std::string file = "600.M1P1.host:2,S";
  const Row rows[] = {
      {"the store's cur/", "inbox/cur", "inbox/checked"},
      {"the trash's cur/", "trash/cur", "inbox/cur"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const fs::path outside = root_ / "outside", swapped = root_ / row.swapped;
    MakeMaildir(outside);
    // Where the trash's cur/ leads, a file of someone else under the name.
    const std::string victim = (outside / "cur" / file).string();
    if (swapped == root_ / "trash" / "cur") WriteFile(victim, "Subject: theirs\n\nnot yours\n");
    const std::string source = Mail(file, "Subject: mine\n\nrestore me\n");
    JournalledMove(source, Trash(file));
    const auto outsideBefore = fixture::ListNames(outside / "cur");
    fixture::FaultyCalls calls;
    calls.beforeRename = [&](const std::string&) {
      if (fs::is_symlink(swapped)) return;
      fs::rename(swapped, swapped.parent_path() / "checked");
      fs::create_directory_symlink(outside / "cur", swapped);
    };
    std::vector<std::string> reports;
    const UndoResult result = Undo(
        ReadJournal(JournalPath()),
        [&](const std::string& from, const std::string& reason) { reports.push_back(from + ": " + reason); }, calls);
    EXPECT_TRUE(fs::is_symlink(swapped));
    EXPECT_EQ(fixture::ListNames(outside / "cur"), outsideBefore);
    if (fs::exists(victim)) {
      EXPECT_EQ(ReadFile(victim), "Subject: theirs\n\nnot yours\n");
    }
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(reports, std::vector<std::string>{});
    EXPECT_EQ(ReadFile(root_ / row.restoredTo / file), "Subject: mine\n\nrestore me\n");
  }
}

// A mail server's hard link of a message, in the trash before the run, is
// no name undo made: neither the undo nor a second one removes it.
TEST_F(JournalTest, UndoRemovesOnlyTheNamesItsMovesMade) {
  const std::string source = Mail("500.M1P1.host:2,S", "Subject: linked\n\ntwo names\n");
  const std::string serverLink = Trash("499.M9P9.server:2,S");
  ASSERT_EQ(::link(source.c_str(), serverLink.c_str()), 0);
  const std::string target = Trash("500.M1P1.host:2,S");
  JournalledMove(source, target);
  const UndoResult first = UndoAll();
  EXPECT_EQ(first.restored, 1);
  const UndoResult second = UndoAll();
  EXPECT_EQ(second.restored, 0);
  EXPECT_EQ(second.inPlace, 1);
  EXPECT_EQ(second.notRestored, 0);
  EXPECT_EQ(ReadFile(source), "Subject: linked\n\ntwo names\n");
  EXPECT_EQ(ReadFile(serverLink), "Subject: linked\n\ntwo names\n");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(JournalTest, NeverWritesOverAnExistingFile) {
  WriteFile(JournalPath(), "precious");
  JournalWriter journal(JournalPath(), Store(), TrashFolder());
  std::string source = Mail("m", "x");
  EXPECT_THROW(journal.Intend(source, Trash("m")), JournalError);
  EXPECT_EQ(ReadFile(JournalPath()), "precious");
  // A message that cannot be examined is not recorded (and must not move).
  JournalWriter other((root_ / "journal2").string(), "", "");
  EXPECT_THROW(other.Intend((root_ / "inbox" / "cur" / "gone").string(), Trash("gone")), JournalError);
}

// Whether some of the file's data has no place on the disk yet: written
// but not synced, on a file system that delays allocation (ext4, xfs).
// nullopt where the file system cannot tell.
std::optional<bool> AwaitsTheDisk(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  constexpr uint32_t kExtents = 64;
  std::vector<unsigned char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  const int status = ::ioctl(fd.get(), FS_IOC_FIEMAP, map);
  if (status != 0) return std::nullopt;
  for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) return true;
  }
  return false;
}

// The records of a batch are on the disk when Plan returns, through the
// real calls: without the sync they would still wait in the page cache.
TEST_F(JournalTest, PlannedRecordsAreOnTheDiskBeforeAnyMove) {
  const std::string probe = (root_ / "probe").string();
  WriteFile(probe, std::string(8192, 'x'));
  if (AwaitsTheDisk(probe) != true) GTEST_SKIP() << "this file system does not show unsynced data";

  std::vector<maildir::PlannedMove> moves;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "p" + std::to_string(i) + ":2,S";
    maildir::PlannedMove move;
    move.source = Mail(name, "Subject: p\n\nbody\n");
    move.target = Trash(name);
    ASSERT_EQ(::lstat(move.source.c_str(), &move.status), 0);
    moves.push_back(move);
  }
  JournalWriter journal(JournalPath(), (root_ / "inbox").string(), (root_ / "trash").string());
  journal.Plan(moves);
  EXPECT_EQ(AwaitsTheDisk(JournalPath()), false);
  EXPECT_EQ(ReadJournal(JournalPath()).entries.size(), 50u);
}

// The bytes of the records, which journals already on users' disks hold
// and every later version must read alike.
TEST_F(JournalTest, WritesTheRecordsByteForByte) {
  const std::string source = (root_ / "inbox" / "cur").string() + "/a%b\tc:2,S";
  const std::string target = Trash("a%b\tc:2,S");
  struct stat status {};
  status.st_dev = 2049;
  status.st_ino = 12345;
  status.st_size = 42;
  status.st_mtim.tv_sec = 1600000000;
  status.st_mtim.tv_nsec = 7;
  {
    JournalWriter journal(JournalPath(), "/store", "/trash");
    journal.Intend(source, target, status);
    journal.Done(target);
    journal.Close();
  }
  const auto line = fixture::ExpectedJournalLine;
  const std::string escapedSource = (root_ / "inbox" / "cur").string() + "/a%25b%09c:2,S";
  const std::string escapedTarget = (root_ / "trash" / "cur").string() + "/a%25b%09c:2,S";
  EXPECT_EQ(ReadFile(JournalPath()),
            line("fennrow-journal\t2\t/store\t/trash") +
                line("M\t1\t2049\t12345\t42\t1600000000.000000007\t" + escapedSource + "\t" + escapedTarget) +
                line("D\t1\t" + escapedTarget));
}

}  // namespace
}  // namespace fennrow::maildir
