// The real run of the mbox store and its undo, on real files: the file
// rewritten keeps every other byte, the trash receives exactly the moved
// messages, faults at each step leave what the journal says, and undo
// gives the original back byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mbox/journal.h"
#include "mbox/store.h"
#include "mbox/undo.h"
#include "platform/posix/utf8.h"
#include "store/errors.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/temp_folder.h"

namespace fennrow::mbox {
namespace {

namespace fs = std::filesystem;
using fixture::FaultyCalls;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Message(const std::string& subject, const std::string& body, const std::string& eol = "\n",
                    const std::string& extra = "") {
  return "From sender@example.org Tue Jan  2 03:04:05 2024" + eol + "From: Sender <sender@example.org>" + eol +
         "Subject: " + subject + eol + "Date: Tue, 2 Jan 2024 03:04:05 +0000" + eol + extra + eol + body;
}

// Journals the rewrites as the command-line tool does, and keeps what
// failed.
class Recorder : public MoveObserver {
 public:
  Recorder(const fs::path& journal, const std::string& store, const std::string& trash, SystemCalls& calls)
      : journal_(journal.string(), store, trash, calls) {}
  void Moved(const std::string&, uint64_t) override { ++moved; }
  void BeforeRewrite(const Rewrite& r) override {
    try {
      journal_.Before(r);
    } catch (const JournalError& e) {
      throw RuntimeError(store::kStoreFailure, platform::posix::Utf8ToUtf16(e.what()));
    }
  }
  void AfterRewrite(const Rewrite&, bool done) override { journal_.After(done); }
  void RewriteFailed(const std::string&, const RuntimeError& e) override {
    failures.push_back(platform::posix::Utf16ToUtf8(e.Description()));
  }
  int moved = 0;
  std::vector<std::string> failures;

 private:
  JournalWriter journal_;
};

struct Outcome {
  int moved = 0;
  std::vector<std::string> failures;
};

// A real run on the mbox `file` that moves the messages starting at
// `offsets` to `trash`, journalled in `journal`.
Outcome MoveAt(const fs::path& file, const fs::path& trash, const fs::path& journal, const std::set<uint64_t>& offsets,
               std::shared_ptr<SystemCalls> calls = nullptr) {
  if (!calls) calls = platform::posix::RealSystemCalls();
  auto recorder = std::make_shared<Recorder>(journal, file.string(), trash.string(), *calls);
  StoreOptions options;
  options.path = file.string();
  options.trash = trash.string();
  options.observer = recorder;
  options.systemCalls = calls;
  {
    const std::shared_ptr<Store> store = OpenStore(options);
    std::shared_ptr<host::NameSpace> mapi = store->GetNamespace(u"MAPI");
    std::shared_ptr<host::Items> items = mapi->GetDefaultFolder(host::olFolderInbox)->GetItems();
    std::shared_ptr<host::MAPIFolder> bin = mapi->GetDefaultFolder(host::olFolderDeletedItems);
    for (int32_t i = items->Count(); i >= 1; --i) {
      std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
      if (mail && offsets.count(MessagePlaceOf(*mail)->offset)) mail->Move(bin);
    }
    items.reset();
    store->Finish();
    store->RemoveBackups();
  }
  return {recorder->moved, recorder->failures};
}

UndoResult UndoJournal(const fs::path& journal, std::vector<std::string>* reasons = nullptr) {
  const JournalContents contents = ReadJournal(journal.string());
  return Undo(contents, [&](const std::string& message, const std::string& reason) {
    if (reasons) reasons->push_back(message + ": " + reason);
  });
}

// The files of `folder` that a rewrite leaves behind when it ends well
// or not at all: new files and originals kept aside.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".fennrow-") != std::string::npos || name.ends_with(".lock")) names.push_back(name);
  }
  return names;
}

// Each case: the messages of the file, which of them move, and what the
// trash held before. The rewritten file must be exactly the others, the
// trash what it held and then the moved ones (each on a line of its own),
// and undo must give both back as they were.
TEST(MboxRewrite, KeepsEveryOtherByteMovesExactlyTheDuplicatesAndUndoes) {
  const std::string deleted = "X-Mozilla-Status: 0009\n";
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::set<size_t> move;
    std::string trashBefore;
    std::string trashAdded;  // what the trash must gain, when not just the moved messages
  };
  const std::string noNewline = Message("c", "last line");
  const std::vector<Case> cases = {
      {"mboxo quoting", {Message("a", "x\n>From quoted\n\n"), Message("a", "x\n>From quoted\n\n"), Message("b", "y\n")}, {1}, "", ""},
      {"mboxrd quoting and From in bodies",
       {Message("a", ">>From two\n>From here on, a line\n\n"), Message("b", "see From\n  From indented\n\n"),
        Message("a", ">>From two\n>From here on, a line\n\n")},
       {0},
       "",
       ""},
      {"last message without a final newline, moved", {Message("a", "x\n\n"), Message("b", "y\n\n"), noNewline}, {2}, "", ""},
      {"last message without a final newline, kept", {Message("a", "x\n\n"), Message("a", "x\n\n"), noNewline}, {0}, "", ""},
      {"trash ending without a newline",
       {Message("a", "x\n\n"), Message("a", "x\n\n")}, {1}, Message("old", "no end"), "\n" + Message("a", "x\n\n")},
      {"CRLF",
       {Message("a", "x\r\n>From y\r\n\r\n", "\r\n"), Message("a", "x\r\n>From y\r\n\r\n", "\r\n"),
        Message("b", "z\r\n", "\r\n")},
       {0},
       "",
       ""},
      {"deleted-flagged messages stay",
       {Message("gone", "d\n\n", "\n", deleted), Message("a", "x\n\n"), Message("gone", "d\n\n", "\n", deleted),
        Message("a", "x\n\n")},
       {3},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    std::string original, kept, moved;
    std::set<uint64_t> offsets;
    for (size_t k = 0; k < c.messages.size(); ++k) {
      if (c.move.count(k)) {
        offsets.insert(original.size());
        moved += c.messages[k];
      } else {
        kept += c.messages[k];
      }
      original += c.messages[k];
    }
    Write(tmp / "Inbox", original);
    Write(tmp / "Inbox.msf", "index");
    if (!c.trashBefore.empty()) Write(tmp / "Trash", c.trashBefore);
    struct stat before {};
    ASSERT_EQ(::stat((tmp / "Inbox").c_str(), &before), 0);

    const Outcome run = MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", offsets);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.moved, static_cast<int>(c.move.size()));
    EXPECT_EQ(Read(tmp / "Inbox"), kept);
    EXPECT_EQ(Read(tmp / "Trash"), c.trashBefore + (c.trashAdded.empty() ? moved : c.trashAdded));
    EXPECT_FALSE(fs::exists(tmp / "Inbox.msf"));
    EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>());

    const UndoResult undo = UndoJournal(tmp / "journal");
    EXPECT_EQ(undo.restored, static_cast<int>(c.move.size()));
    EXPECT_EQ(undo.notRestored, 0);
    EXPECT_EQ(Read(tmp / "Inbox"), original);
    EXPECT_EQ(Read(tmp / "Trash"), c.trashBefore);
    struct stat after {};
    ASSERT_EQ(::stat((tmp / "Inbox").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Again: nothing left to do, nothing changes.
    const UndoResult again = UndoJournal(tmp / "journal");
    EXPECT_EQ(again.inPlace, static_cast<int>(c.move.size()));
    EXPECT_EQ(Read(tmp / "Inbox"), original);
    EXPECT_EQ(Read(tmp / "Trash"), c.trashBefore);
  }
}

// The digests a journal holds are SHA-256 of the bytes, as any other tool
// computes them: journals written by earlier versions must still undo.
TEST(MboxRewrite, TheJournalsDigestsAreTheSha256OfTheBytes) {
  testing::TempFolder tmp;
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n");
  Write(tmp / "Inbox", a + a + b);
  const Outcome run = MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()});
  ASSERT_TRUE(run.failures.empty()) << run.failures.front();
  const JournalContents journal = ReadJournal((tmp / "journal").string());
  ASSERT_EQ(journal.rewrites.size(), 1u);
  const JournalRewrite& r = journal.rewrites[0];
  EXPECT_EQ(r.size, 404u);
  EXPECT_EQ(r.digest, "8123a487472c0a96a8b6bba15f0e411cfdb6ab5c629f4110d3a5ae53449d501c");
  EXPECT_EQ(r.newSize, 269u);
  EXPECT_EQ(r.newDigest, "c11a470cb86d263fb5e6f61d20d9f71fa716b6b2f4f719d6f348205f5a4deca6");
  ASSERT_EQ(r.moved.size(), 1u);
  EXPECT_EQ(r.moved[0].length, 135u);
  EXPECT_EQ(r.moved[0].digest, "e391c4f8c16c4caff288dfb61be692a33ea615cb5a846279808606065a95f90d");
}

TEST(MboxUndo, PutsTheMessagesBackBetweenTheOthersAndKeepsMailAppendedSince) {
  testing::TempFolder tmp;
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n\n"), fresh = Message("new", "z\n");
  Write(tmp / "Inbox", a + b + a + b);
  MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size() + b.size(), 2 * a.size() + b.size()});
  ASSERT_EQ(Read(tmp / "Inbox"), a + b);
  // New mail in both, after the run.
  std::ofstream(tmp / "Inbox", std::ios::binary | std::ios::app) << fresh;
  std::ofstream(tmp / "Trash", std::ios::binary | std::ios::app) << fresh;

  const UndoResult undo = UndoJournal(tmp / "journal");
  EXPECT_EQ(undo.restored, 2);
  EXPECT_EQ(Read(tmp / "Inbox"), a + b + a + b + fresh);
  EXPECT_EQ(Read(tmp / "Trash"), fresh);

  // A file changed otherwise is left as it is, and said so.
  MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal2", {a.size() + b.size()});
  Write(tmp / "Inbox", "From x Tue Jan  2 03:04:05 2024\n\nrewritten by another program\n");
  const std::string trash = Read(tmp / "Trash");
  std::vector<std::string> reasons;
  const UndoResult refused = UndoJournal(tmp / "journal2", &reasons);
  EXPECT_EQ(refused.notRestored, 1);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("left as it is"), std::string::npos) << reasons[0];
  EXPECT_EQ(Read(tmp / "Trash"), trash);
}

// The journal is hostile input: a record naming a file outside its store,
// a path that is not normalised, or a digest the trash does not match
// changes nothing.
TEST(MboxUndo, ActsOnNoRecordThatTheFilesDoNotConfirm) {
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n");
  struct Case {
    const char* name;
    std::function<void(JournalRewrite&, const fs::path& tmp)> damage;
  };
  const std::vector<Case> cases = {
      {"outside the store",
       [](JournalRewrite& r, const fs::path& tmp) {
         r.file = (tmp / "Other").string();
         r.backup = r.file + ".fennrow-1";
       }},
      {"not normalised",
       [](JournalRewrite& r, const fs::path& tmp) {
         r.file = (tmp / "Inbox.sbd" / ".." / "Other").string();
         r.backup = r.file + ".fennrow-1";
       }},
      {"a backup elsewhere", [](JournalRewrite& r, const fs::path& tmp) { r.backup = (tmp / "Other").string(); }},
      {"a digest the trash does not match", [](JournalRewrite& r, const fs::path&) { r.moved[0].digest[0] ^= 1; }},
      {"an offset past the file", [](JournalRewrite& r, const fs::path&) { r.moved[0].offset = r.size; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    Write(tmp / "Inbox", a + a + b);
    MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()});
    Write(tmp / "Other", a + b);
    JournalRewrite r = ReadJournal((tmp / "journal").string()).rewrites.at(0);
    c.damage(r, tmp.path());
    {
      JournalWriter forged((tmp / "forged").string(), (tmp / "Inbox").string(), (tmp / "Trash").string());
      forged.Before(r);
      forged.After(true);
    }
    std::vector<std::string> reasons;
    const UndoResult undo = UndoJournal(tmp / "forged", &reasons);
    EXPECT_EQ(undo.notRestored, 1);
    EXPECT_EQ(undo.restored, 0);
    EXPECT_EQ(reasons.size(), 1u);
    EXPECT_EQ(Read(tmp / "Inbox"), a + b);
    EXPECT_EQ(Read(tmp / "Other"), a + b);
    EXPECT_EQ(Read(tmp / "Trash"), a);
  }
}

// A writer that ignores the locks appends to the file while it is being
// rewritten, just before the new file would take its place: nothing is
// replaced, what it wrote stays, and the trash is as it was.
TEST(MboxRewrite, AWriterThatIgnoresTheLocksIsCaughtBeforeTheRename) {
  testing::TempFolder tmp;
  const std::string a = Message("a", "x\n\n"), fresh = Message("new", "z\n");
  Write(tmp / "Inbox", a + a);
  Write(tmp / "Trash", a);
  auto calls = std::make_shared<FaultyCalls>();
  const std::string inbox = (tmp / "Inbox").string();
  bool wrote = false;
  calls->beforeLstat = [&](const std::string& path) {
    // The check after the trash has grown.
    if (path == inbox && !wrote && fs::file_size(tmp / "Trash") > a.size()) {
      wrote = true;
      std::ofstream(inbox, std::ios::binary | std::ios::app) << fresh;
    }
  };
  const Outcome run = MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()}, calls);
  ASSERT_TRUE(wrote);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].find("another program wrote to it"), std::string::npos) << run.failures[0];
  EXPECT_EQ(run.moved, 0);
  EXPECT_EQ(Read(tmp / "Inbox"), a + a + fresh);
  EXPECT_EQ(Read(tmp / "Trash"), a);
  EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>());
  const JournalContents journal = ReadJournal((tmp / "journal").string());
  ASSERT_EQ(journal.rewrites.size(), 1u);
  EXPECT_TRUE(journal.rewrites[0].failed);
  EXPECT_EQ(UndoJournal(tmp / "journal").inPlace, 1);
  EXPECT_EQ(Read(tmp / "Inbox"), a + a + fresh);
}

// A fault at each step: the original stays whole, the journal says no
// rewrite happened (or names none), and undo leaves the file as it was
// and the trash with nothing of the run.
TEST(MboxRewrite, AFaultAtAnyStepLeavesTheOriginalAndWhatTheJournalSays) {
  using Call = FaultyCalls::Call;
  struct Case {
    const char* name;
    Call call;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"new file", Call::Open, ".Inbox.fennrow-new"},  {"writing it", Call::Write, ".Inbox.fennrow-new"},
      {"syncing it", Call::Fsync, ".Inbox.fennrow-new"}, {"keeping the original", Call::Link, "Inbox"},
      {"the journal", Call::Fdatasync, "journal"},      {"the trash", Call::Write, "Trash"},
      {"syncing the trash", Call::Fsync, "Trash"},      {"the rename", Call::Rename, ".Inbox.fennrow-new"},
      {"syncing the folder", Call::Fsync, ""},
  };
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    Write(tmp / "Inbox", a + a + b);
    Write(tmp / "Trash", b);
    auto calls = std::make_shared<FaultyCalls>();
    // The journal's header is written before the first rewrite: only the
    // records of the rewrite fail.
    // "": the mbox's folder; the journal lies in another.
    const std::string suffix = *c.suffix ? c.suffix : tmp.path().filename().string();
    calls->Fail(c.call, suffix, EIO, 1);
    fs::create_directory(tmp / "j");
    const fs::path journalPath = tmp / "j" / "journal";
    const Outcome run = MoveAt(tmp / "Inbox", tmp / "Trash", journalPath, {a.size()}, calls);
    // A folder that cannot be synced after the rename: the rewrite stands,
    // the journal says so, and the run fails.
    const bool replaced = Read(tmp / "Inbox") == a + b;
    EXPECT_EQ(replaced, !*c.suffix);
    if (!replaced) {
      EXPECT_EQ(Read(tmp / "Inbox"), a + a + b);
      EXPECT_EQ(Read(tmp / "Trash"), b);
      EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>());
    }
    EXPECT_EQ(run.failures.size(), 1u);
    if (fs::exists(journalPath)) {
      const JournalContents journal = ReadJournal(journalPath.string());
      for (const JournalRewrite& r : journal.rewrites) EXPECT_EQ(r.done ? "done" : r.failed ? "failed" : "neither", replaced ? "done" : "failed");
      UndoJournal(journalPath);
    }
    EXPECT_EQ(Read(tmp / "Inbox"), a + a + b);
    EXPECT_EQ(Read(tmp / "Trash"), b);
  }
}

// A fault at each step of undo leaves the file and the trash whole, as
// they were or restored, and undo run again finishes the work.
TEST(MboxUndo, AFaultAtAnyStepLeavesBothFilesWholeAndUndoAgainFinishes) {
  using Call = FaultyCalls::Call;
  struct Case {
    const char* name;
    Call call;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"locking the trash", Call::Open, "/Trash"},          {"writing the file", Call::Write, ".Inbox.fennrow-new"},
      {"syncing it", Call::Fsync, ".Inbox.fennrow-new"},    {"its rename", Call::Rename, ".Inbox.fennrow-new"},
      {"writing the trash", Call::Write, ".Trash.fennrow-new"}, {"its rename", Call::Rename, ".Trash.fennrow-new"},
  };
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n\n"), fresh = Message("new", "z\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    Write(tmp / "Inbox", a + a + b);
    MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()});
    // Mail in the trash after the run: the trash is cut through a new file.
    std::ofstream(tmp / "Trash", std::ios::binary | std::ios::app) << fresh;
    const JournalContents contents = ReadJournal((tmp / "journal").string());
    FaultyCalls calls;
    calls.Fail(c.call, c.suffix, EIO, 1);
    const UndoResult first = Undo(contents, [](const std::string&, const std::string&) {}, calls);
    EXPECT_EQ(first.notRestored, 1);
    const std::string inbox = Read(tmp / "Inbox"), trash = Read(tmp / "Trash");
    EXPECT_TRUE(inbox == a + b || inbox == a + a + b) << inbox;
    EXPECT_TRUE(trash == a + fresh || (inbox == a + a + b && trash == fresh)) << trash;
    for (const std::string& name : Leftovers(tmp.path())) EXPECT_FALSE(name.ends_with("fennrow-new")) << name;
    const UndoResult again = UndoJournal(tmp / "journal");
    EXPECT_EQ(again.notRestored, 0);
    EXPECT_EQ(Read(tmp / "Inbox"), a + a + b);
    EXPECT_EQ(Read(tmp / "Trash"), fresh);
    EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>());
  }
}

// The promises on the real system: the new file and the kept original
// never go over another file, and the rename never leaves the name
// missing.
TEST(MboxRewrite, NeverWritesOverAnotherFileAndTheNameNeverGoesMissing) {
  testing::TempFolder tmp;
  const std::string a = Message("a", "x\n\n"), b = Message("b", "y\n\n");
  Write(tmp / "Inbox", a + a + b);
  Write(tmp / ".Inbox.fennrow-new", "someone's file");
  Outcome run = MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()});
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].find("is there already"), std::string::npos) << run.failures[0];
  EXPECT_EQ(Read(tmp / ".Inbox.fennrow-new"), "someone's file");
  EXPECT_EQ(Read(tmp / "Inbox"), a + a + b);
  fs::remove(tmp / ".Inbox.fennrow-new");

  // The names the original could be kept under, taken for the next
  // seconds: another is found, and they stay as they were.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  for (int s = 0; s < 4; ++s) {
    std::time_t t = now + s;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    taken.push_back(tmp / (std::string("Inbox.fennrow-") + stamp));
    Write(taken.back(), "kept");
  }
  // A reader that opens the file all the while.
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done) {
      const int fd = ::open((tmp / "Inbox").c_str(), O_RDONLY);
      if (fd < 0) {
        ++missing;
      } else {
        ::close(fd);
      }
    }
  });
  for (int round = 0; round < 20; ++round) {
    Write(tmp / "Inbox", a + a + b);
    fs::remove(tmp / "journal");
    run = MoveAt(tmp / "Inbox", tmp / "Trash", tmp / "journal", {a.size()});
    EXPECT_TRUE(run.failures.empty());
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  for (const fs::path& path : taken) EXPECT_EQ(Read(path), "kept");
  EXPECT_EQ(Read(tmp / "Inbox"), a + b);
}

}  // namespace
}  // namespace fennrow::mbox
