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

#include "maildir/move_file.h"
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
  return maildir::MoveFileNoReplace(*maildir::RealSystemCalls(), from, to).error;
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
      JournalWriter journal(JournalPath(), "", "");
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
    JournalWriter journal(JournalPath(), "", "");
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
    JournalWriter journal(JournalPath(), "", "");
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

TEST_F(JournalTest, NeverWritesOverAnExistingFile) {
  WriteFile(JournalPath(), "precious");
  JournalWriter journal(JournalPath(), "", "");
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr uint32_t kExtents = 64;
  std::vector<unsigned char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  const int status = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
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
