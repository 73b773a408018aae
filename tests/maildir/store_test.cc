/*
 * Tests a mail store kept in maildir folders, from opening it and choosing its trash to listing,
 * sorting, viewing and moving its messages. A test lays out a maildir in a temporary directory,
 * opens it with OpenStore, and goes from the name space to a default folder, its Items and their
 * MailItems, comparing text, numbers and the files on disk. Refusals are caught by ErrorOf and
 * NumberOf and compared by message or number. Where the disk will not fail on demand, a
 * FaultyCalls object goes in as the store's system calls, to inject errors, run hooks and count
 * calls. Positions count from 1, and several tests that do not call Sort collect the subjects and
 * sort those before comparing.
 */
#include "maildir/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "store/serial_date.h"
#include "tests/support/maildir_fixture.h"

namespace fennrow::maildir {
namespace {

using fixture::Exists;
using fixture::FaultyCalls;
using fixture::Narrow;
using fixture::Mail;
using fixture::MakeDirectories;
using fixture::MakeMaildir;
using fixture::TempDir;
using fixture::WriteFile;
using store::SerialDateFromUnix;

// A maildir at `path` holding one message whose subject is `label`.
void LabelledMaildir(const std::string& path, const std::string& label) {
  MakeMaildir(path);
  // The fixed file name lets a test recognise the message after a move, as the symbolic link test
  // does in the trash's cur/.
  WriteFile(path + "/cur/1.M1P1.host:2,S", Mail({"Subject: " + label}));
}

// An empty `trash` leaves the choice to the store's layout rules, which the Trash tests spell out.
// Tests that need an observer, other system calls or a thread count fill in StoreOptions
// themselves, as this helper passes none of them on.
std::shared_ptr<Store> Open(const std::string& inbox, const std::string& trash = "", bool dryRun = false) {
  StoreOptions options;
  options.inbox = inbox;
  options.trash = trash;
  options.dryRun = dryRun;
  return OpenStore(options);
}

std::shared_ptr<host::MAPIFolder> Inbox(const std::shared_ptr<Store>& store) {
  return store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox);
}

// The folder tree below `folder`: each folder by the subject of its first
// item ("-" without one), its subfolders in brackets.
std::string Tree(const std::shared_ptr<host::MAPIFolder>& folder) {
  // Recursion goes one level down per subfolder, so an inner folder brings its own brackets: Inbox
  // holding A, which holds B, gives "Inbox[A[B]]".
  std::shared_ptr<host::Items> items = folder->GetItems();
  // The first item is used as mail without a check, so a folder given to Tree must be empty or
  // have a mail first.
  std::string text = items->Count() ? Narrow(items->Item(1)->AsMailItem()->Subject()) : "-";
  std::shared_ptr<host::Folders> children = folder->GetFolders();
  // A folder without subfolders gets no brackets, so an expected text tells "no children" from a
  // child without items, which shows as "-".
  if (children->Count() == 0) return text;
  text += "[";
  for (int32_t i = 1; i <= children->Count(); ++i) {
    if (i > 1) text += " ";
    text += Tree(children->Item(i));
  }
  return text + "]";
}

// Gives "(no error)" when the call throws nothing, so a call that was expected to fail shows up as
// a readable mismatch; some tests compare with that text to tell success from failure.
std::string ErrorOf(const std::function<void()>& call) { return fixture::FailureOf(call).description; }
int32_t NumberOf(const std::function<void()>& call) { return fixture::FailureOf(call).number; }

// Walks the items in their present order, so the result shows the sort. An item that is no mail
// has a null AsMailItem and is kept as "(other)", which leaves the positions of the rest
// unshifted.
std::vector<std::string> Subjects(const std::shared_ptr<host::Items>& items) {
  std::vector<std::string> subjects;
  for (int32_t i = 1; i <= items->Count(); ++i) {
    std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
    subjects.push_back(mail ? Narrow(mail->Subject()) : "(other)");
  }
  return subjects;
}

TEST(OpenStore, RefusesWhatIsNoMaildir) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // Only cur/ is made: one of the two folders is not enough to pass for a maildir.
  MakeDirectories(dir / "plain/cur");
  EXPECT_EQ(ErrorOf([&] { Open(""); }), "no maildir given");
  // Here `/` joins a path and binds tighter than `+`, so each `dir / "name"` is a whole path
  // before the message is put together around it.
  EXPECT_EQ(ErrorOf([&] { Open(dir / "missing"); }),
            "cannot open the maildir \"" + dir / "missing" + "\": No such file or directory");
  EXPECT_EQ(ErrorOf([&] { Open(dir / "file"); }), "\"" + dir / "file" + "\" is not a directory");
  EXPECT_EQ(ErrorOf([&] { Open(dir / "plain"); }),
            "\"" + dir / "plain" + "\" is not a maildir: it has no cur/ and new/ folders");
}

TEST(OpenStore, GivesTheNameSpaceAndItsTwoDefaultFolders) {
  TempDir dir;
  LabelledMaildir(dir / "m", "inbox");
  LabelledMaildir(dir / "m/.Trash", "trash");
  // The trailing "/./" must be gone from InboxPath and from the trash path built on it.
  const std::shared_ptr<Store> store = Open(dir / "m/./");
  EXPECT_EQ(store->InboxPath(), dir / "m");
  EXPECT_EQ(store->TrashPath(), dir / "m/.Trash");
  std::shared_ptr<host::NameSpace> nameSpace = store->GetNamespace(u"MAPI");
  // Compares pointers: both spellings must give the same object, not just an equal one, and the
  // name is matched without regard to case.
  EXPECT_EQ(store->GetNamespace(u"mapi"), nameSpace);
  EXPECT_EQ(Tree(nameSpace->GetDefaultFolder(host::olFolderInbox)), "inbox");
  EXPECT_EQ(Tree(nameSpace->GetDefaultFolder(host::olFolderDeletedItems)), "trash");
  // The store knows two default folders, the Inbox and the deleted items; another number is
  // refused rather than answered with an empty folder.
  EXPECT_EQ(NumberOf([&] { nameSpace->GetDefaultFolder(5); }), kInvalidArgument);
  EXPECT_EQ(NumberOf([&] { store->GetNamespace(u"IMAP"); }), kInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { store->GetNamespace(u"IMAP"); }), "the Maildir store has no name space \"IMAP\"");
  EXPECT_EQ(ErrorOf([&] { store->ActiveExplorer(); }), "the command line has no explorer window");
}

// A store named through a symbolic link (~/Maildir leading to the real
// folder) is the folder the link leads to, its folders and trash with it.
TEST(OpenStore, TakesAStoreReachedThroughASymbolicLink) {
  TempDir dir;
  LabelledMaildir(dir / "real", "inbox");
  LabelledMaildir(dir / "real/.Work", "work");
  MakeMaildir(dir / "real/.Trash");
  // The target is relative, so the system resolves it from the directory that holds the link,
  // whatever directory the test runs in.
  ASSERT_EQ(::symlink("real", (dir / "Maildir").c_str()), 0);
  const std::shared_ptr<Store> store = Open(dir / "Maildir");
  EXPECT_EQ(store->InboxPath(), dir / "real");
  EXPECT_EQ(store->TrashPath(), dir / "real/.Trash");
  EXPECT_EQ(Tree(Inbox(store)), "inbox[work]");
  std::shared_ptr<host::MAPIFolder> trash = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems);
  // Not a dry run: the file itself must land in the trash's cur/ under the name it had, and under
  // the real path.
  Inbox(store)->GetItems()->Item(1)->AsMailItem()->Move(trash);
  EXPECT_EQ(fixture::ListNames(dir / "real/.Trash/cur"), std::vector<std::string>{"1.M1P1.host:2,S"});

  // Both arguments go through the link here, so a trash named by the caller has to be resolved
  // just as the inbox is.
  const std::shared_ptr<Store> work = Open(dir / "Maildir/.Work", dir / "Maildir/.Trash");
  EXPECT_EQ(work->InboxPath(), dir / "real/.Work");
  EXPECT_EQ(work->TrashPath(), dir / "real/.Trash");
}

// A run on any folder of one store locks the store's top, which a run with
// --subfolders on the top holds as well: the two would walk the same
// folders into different trashes. A store beside it is another store.
TEST(OpenStore, LocksTheTopOfTheStoreWhicheverFolderItIsOpenedOn) {
  TempDir dir;
  const std::string top = dir / "N";
  for (const char* folder : {"N", "N/Work", "N/Work/Deep", "N/.Lists", "N/Work/.Sub", "Other"}) {
    MakeMaildir(dir / folder);
  }
  // A flock belongs to the open file description, not to the process. This separate open therefore
  // stands against the store's own open of the same directory, and one process can play both runs.
  FileDescriptor held(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);  // as another run on N holds it
  const std::string busy = "the store \"" + top + "\" is busy";
  for (const char* folder : {"N", "N/Work", "N/Work/Deep", "N/.Lists", "N/Work/.Sub"}) {
    SCOPED_TRACE(folder);
    // Opened as a dry run, which shows that a run that changes nothing still needs the lock.
    const fixture::Failure failure = fixture::FailureOf([&] { Open(dir / folder, "", true); });
    EXPECT_EQ(failure.number, kStoreBusy);
    // Only the start of the message is compared; it must name the top of the store, not the folder
    // that was asked for.
    EXPECT_EQ(failure.description.substr(0, busy.size()), busy);
  }
  // Opened while the lock on N is still held, so the lock must not reach beyond N to a maildir
  // next to it.
  EXPECT_EQ(Open(dir / "Other", "", true)->InboxPath(), dir / "Other");
  // Closes the only descriptor of that open, which drops the flock; the same kind of open that was
  // refused above now has to succeed.
  held.Reset();
  EXPECT_EQ(Open(dir / "N/Work/Deep", "", true)->InboxPath(), dir / "N/Work/Deep");
}

// A store lets go of its lock as it goes, though another descriptor table
// still holds a copy of the lock's descriptor for a moment: a reader
// thread's, on its way out after the join (here a child process's, which
// stays until it is told to go). A store opened next is not kept waiting.
TEST(OpenStore, LetsGoOfTheLockAsItGoesThoughACopyOfTheDescriptorLivesOn) {
  TempDir dir;
  MakeMaildir(dir / "m");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
  pid_t child = -1;
  {
    // The inner block ends the store's life in this process while the child, forked inside it,
    // still has its copy of the descriptors. Closing the parent's descriptor alone would not end a
    // flock that the child's copy shares, so the store has to release it outright.
    const std::shared_ptr<Store> store = Open(dir / "m");
    child = ::fork();
    if (child == 0) {
      // The child has inherited the pipe's write end too. Were it to keep it, its read below would
      // never see the end of the pipe and waitpid would wait for ever.
      writeEnd.Reset();
      char c;
      (void)!::read(readEnd.get(), &c, 1);  // until the test closes its end
      ::_exit(0);
    }
  }
  // Checked after the block, so that the store is gone by then; a failed fork (-1) stops the test
  // here.
  ASSERT_GT(child, 0);
  EXPECT_EQ(fixture::FailureOf([&] { Open(dir / "m"); }).description, "(no error)");
  // Closing the last write end ends the child's read, and it exits. This has to come before
  // waitpid, which would otherwise wait for a child that waits for the pipe.
  writeEnd.Reset();
  readEnd.Reset();
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(Folders, ListsMaildirPlusPlusAndNestedChildrenByNameWithoutTheTrash) {
  TempDir dir;
  const std::string r = dir / "Maildir";
  LabelledMaildir(r, "Inbox");
  LabelledMaildir(r + "/.A", "A");
  LabelledMaildir(r + "/.A.B", "B");
  LabelledMaildir(r + "/.A.B.C", "C");
  LabelledMaildir(r + "/.C", "C2");
  LabelledMaildir(r + "/.D.E", "E");  // no .D: D is there only as E's parent
  LabelledMaildir(r + "/.X", "X++");
  LabelledMaildir(r + "/X", "Xnested");
  LabelledMaildir(r + "/Archive", "Archive");
  LabelledMaildir(r + "/Archive/Deep", "Deep");
  LabelledMaildir(r + "/.Trash", "T");
  LabelledMaildir(r + "/.Trash.Old", "TO");
  LabelledMaildir(r + "/.Bad..Name", "bad");
  MakeDirectories(r + "/courierimapkeywords");
  MakeDirectories(r + "/.notmuch/xapian");
  // Both links lead to a real maildir, one under a nested name and one under a dotted name, so
  // only their being links can keep them out of the tree below.
  ASSERT_EQ(::symlink((r + "/.A").c_str(), (r + "/Link").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/.A").c_str(), (r + "/.Linked").c_str()), 0);

  const std::shared_ptr<Store> store = Open(r);
  EXPECT_EQ(store->TrashPath(), r + "/.Trash");
  // The order is that of the folder names, not of the subjects: A, Archive, C, D, X, X, where
  // subject C2 belongs to folder .C and the dotted X comes before the nested one. D shows as "-"
  // since it has no maildir of its own. The double dot, the two links, the directories that are no
  // maildirs, and the trash with its subfolder .Trash.Old are left out.
  EXPECT_EQ(Tree(Inbox(store)), "Inbox[A[B[C]] Archive[Deep] C2 -[E] X++ Xnested]");

  // Opened on a Maildir++ folder, the Inbox is that folder and its
  // children are its dotted names in the root; the trash is the root's.
  const std::shared_ptr<Store> sub = Open(r + "/.A");
  // The first store is still open here, and a second one on a folder of the same maildir is
  // expected to open beside it.
  EXPECT_EQ(sub->TrashPath(), r + "/.Trash");
  EXPECT_EQ(Tree(Inbox(sub)), "A[B[C]]");

  std::shared_ptr<host::Folders> folders = Inbox(store)->GetFolders();
  // The two positions just outside the range, 0 and one past the last, each have to fail with
  // kBadIndex.
  for (int32_t bad : {0, folders->Count() + 1}) EXPECT_EQ(NumberOf([&] { folders->Item(bad); }), kBadIndex) << bad;
}

TEST(Folders, WalkANestedStoreWithTheTrashBesideTheInbox) {
  TempDir dir;
  LabelledMaildir(dir / "Mail/INBOX", "Inbox");
  LabelledMaildir(dir / "Mail/INBOX/Work", "Work");
  LabelledMaildir(dir / "Mail/INBOX/Work/Deep", "Deep");
  LabelledMaildir(dir / "Mail/INBOX/Work/Deep/cur/notafolder", "x");  // inside cur/: not a folder
  LabelledMaildir(dir / "Mail/Trash", "T");
  // A sibling of the Inbox, not a child: it must not appear in the tree, although the search for a
  // trash does look beside the Inbox.
  LabelledMaildir(dir / "Mail/Sent", "S");
  const std::shared_ptr<Store> store = Open(dir / "Mail/INBOX");
  EXPECT_EQ(store->TrashPath(), dir / "Mail/Trash");
  EXPECT_EQ(Tree(Inbox(store)), "Inbox[Work[Deep]]");
}

TEST(Folders, NeverListTheTrashWhereverItIsNamed) {
  TempDir dir;
  const std::string r = dir / "m";
  LabelledMaildir(r, "Inbox");
  LabelledMaildir(r + "/.Dupes", "D");
  LabelledMaildir(r + "/.Dupes.Sub", "DS");
  LabelledMaildir(r + "/.Trash", "T");
  LabelledMaildir(r + "/Junk", "J");
  // With .Dupes as the trash, .Dupes.Sub goes with it, and .Trash is a folder like another. What
  // remains is Junk and Trash, which gives J and T.
  EXPECT_EQ(Tree(Inbox(Open(r, r + "/.Dupes"))), "Inbox[J T]");
  // The same directory by another path is still the trash.
  ASSERT_EQ(::symlink(r.c_str(), (dir / "alias").c_str()), 0);
  // The trash named here is r/Junk by way of the link, so J is missing this time, and .Dupes is
  // back with its subfolder. Comparing path texts alone would list Junk.
  EXPECT_EQ(Tree(Inbox(Open(r, dir / "alias/Junk"))), "Inbox[D[DS] T]");
}

TEST(Trash, IsFoundOrCreatedByTheLayoutRules) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> setup;  // makes the store below `dir`
    std::string inbox;                              // relative to `dir`
    std::string trash;                              // expected, relative to `dir`
    // Whether opening the store has to make the trash; the test checks it against what the row's
    // setup left on disk.
    bool created;
  };
  // Each row is one layout and the trash it must lead to. Together they give the precedence: an
  // existing .Trash first, then the layout's own place, dotted for Maildir++ and plain "Trash" for
  // nested folders, and .Trash in the Inbox when nothing tells the layout.
  const Row rows[] = {
      {"lone maildir", [](const std::string& d) { MakeMaildir(d + "/m"); }, "m", "m/.Trash", true},
      {"existing .Trash",
       [](const std::string& d) {
         MakeMaildir(d + "/m");
         MakeMaildir(d + "/m/.Trash");
         // A plain Trash beside the maildir is there as well, and must lose to the .Trash inside.
         MakeMaildir(d + "/Trash");
       },
       "m", "m/.Trash", false},
      {"Maildir++ children",
       [](const std::string& d) {
         MakeMaildir(d + "/m");
         MakeMaildir(d + "/m/.Sent");
         // The dotted .Sent marks the store as Maildir++, so this nested Trash is passed over and
         // a new .Trash is made.
         MakeMaildir(d + "/m/Trash");
       },
       "m", "m/.Trash", true},
      {"Maildir++ folder",
       [](const std::string& d) {
         MakeMaildir(d + "/m");
         // The Inbox is itself a dotted folder, so the trash belongs in the root m and not below
         // .A.B.
         MakeMaildir(d + "/m/.A.B");
       },
       "m/.A.B", "m/.Trash", true},
      {"nested Trash inside",
       [](const std::string& d) {
         MakeMaildir(d + "/m");
         MakeMaildir(d + "/m/Trash");
       },
       "m", "m/Trash", false},
      {"Trash beside",
       [](const std::string& d) {
         MakeMaildir(d + "/Mail/INBOX");
         MakeMaildir(d + "/Mail/Trash");
       },
       "Mail/INBOX", "Mail/Trash", false},
      {"nested in a maildir", [](const std::string& d) { MakeMaildir(d + "/m/sub"); MakeMaildir(d + "/m"); },
       "m/sub", "m/Trash", true},
      {"a Trash beside that is no maildir",
       [](const std::string& d) {
         MakeMaildir(d + "/home/Maildir");
         // A folder of that name without cur/ and new/ may hold anything, here photos. It must not
         // be taken for the trash, and the store falls back to .Trash inside the maildir.
         MakeDirectories(d + "/home/Trash/photos");
       },
       "home/Maildir", "home/Maildir/.Trash", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    row.setup(dir.Path());
    // Has to be looked up before the store is opened, since opening is what creates a missing
    // trash.
    const bool existed = Exists(dir / row.trash);
    const std::shared_ptr<Store> store = Open(dir / row.inbox);
    EXPECT_EQ(store->TrashPath(), dir / row.trash);
    EXPECT_EQ(!existed, row.created);
    for (const char* sub : {"cur", "new", "tmp"}) EXPECT_TRUE(Exists(dir / row.trash + "/" + sub)) << sub;
    // A dot right after a slash marks a dotted name: "m/.Trash" has one, "Mail/Trash" has not.
    const bool maildirPlusPlus = row.trash.find("/.") != std::string::npos;
    // The marker file is expected only in a dotted trash that the store made itself. An existing
    // trash is not given one, nor is a nested trash.
    EXPECT_EQ(Exists(dir / row.trash + "/maildirfolder"), row.created && maildirPlusPlus);
  }
}

TEST(Trash, IsCheckedAndNotCreatedInADryRun) {
  TempDir dir;
  MakeMaildir(dir / "m");
  WriteFile(dir / "file", "x");
  MakeDirectories(dir / "full/stuff");
  MakeDirectories(dir / "empty");

  // A dry run still reports where the trash would be, so its output can name the place, but
  // nothing may appear on disk.
  const std::shared_ptr<Store> dry = Open(dir / "m", "", true);
  EXPECT_EQ(dry->TrashPath(), dir / "m/.Trash");
  EXPECT_FALSE(Exists(dir / "m/.Trash"));

  // An empty directory is made a maildir.
  const std::shared_ptr<Store> madeEmpty = Open(dir / "m", dir / "empty");
  EXPECT_TRUE(Exists(dir / "empty/cur"));

  // Refused because messages moved to the trash would stay in the folder that is being scanned.
  EXPECT_EQ(ErrorOf([&] { Open(dir / "m", dir / "m"); }),
            "the trash \"" + dir / "m" + "\" is the folder being scanned; name another one");
  EXPECT_EQ(ErrorOf([&] { Open(dir / "m", dir / "file"); }), "the trash \"" + dir / "file" + "\" is not a directory");
  EXPECT_EQ(ErrorOf([&] { Open(dir / "m", dir / "full"); }),
            "the trash \"" + dir / "full" + "\" is not a maildir (no cur/ and new/ in it) and not empty");
  // Only the last part of a trash path may be created; a missing parent is an error that names the
  // parent, so a mistyped path does not grow into a new tree.
  EXPECT_EQ(ErrorOf([&] { Open(dir / "m", dir / "no/such"); }),
            "cannot create the trash \"" + dir / "no/such" + "\": there is no folder \"" + dir / "no" + "\"");
  // The refusal must come before anything is made: the full directory has no cur/ afterwards.
  EXPECT_FALSE(Exists(dir / "full/cur"));

  auto calls = std::make_shared<FaultyCalls>();
  // Makes creating the default trash fail with "Permission denied" whoever runs the test; real
  // permissions would not stop root.
  calls->Fail(FaultyCalls::Call::Mkdir, "/.Trash", EACCES);
  StoreOptions options;
  options.inbox = dir / "m";
  options.systemCalls = calls;
  EXPECT_EQ(ErrorOf([&] { OpenStore(options); }),
            "cannot create the folder \"" + dir / "m/.Trash" + "\": Permission denied");
}

TEST(Trash, MustBeOnTheInboxFileSystem) {
  struct stat here {}, shm {};
  TempDir dir;
  // Needs two different device numbers. Where /dev/shm is missing or shares the temporary
  // directory's file system there is nothing to test, and the test is skipped.
  if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  MakeMaildir(dir / "m");
  // The process id keeps test runs side by side from meeting at one path. Nothing is ever made
  // there, so there is nothing to clean up.
  const std::string other = "/dev/shm/fennrow-trash-" + std::to_string(::getpid());
  EXPECT_EQ(ErrorOf([&] { Open(dir / "m", other); }),
            "the trash \"" + other + "\" is on another file system than \"" + dir / "m" +
                "\"; messages can only be moved within one file system");
  // This was no dry run, so the check of the file system must come before the creation of the
  // trash.
  EXPECT_FALSE(Exists(other));
}

TEST(Items, AreTheRegularFilesOfCurAndNew) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  WriteFile(m + "/cur/a:2,S", Mail({"Subject: a"}));
  WriteFile(m + "/new/b", Mail({"Subject: b"}));
  // The literal is split after \x7f because a hex escape takes in as many hex digits as follow,
  // and the E of ELF is one. The length 10 (4 + 3 + 3 bytes) is given since the zero bytes at the
  // end would otherwise cut the string short.
  WriteFile(m + "/cur/binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
  WriteFile(m + "/cur/empty", "");
  WriteFile(m + "/cur/.hidden", Mail({"Subject: hidden"}));
  WriteFile(m + "/tmp/delivering", Mail({"Subject: tmp"}));
  // From here on come entries that must not become items: a directory, a link to a message, a FIFO
  // and a file outside cur/ and new/. Opening a FIFO for reading could also block, as it has no
  // writer.
  MakeDirectories(m + "/cur/subdir");
  ASSERT_EQ(::symlink((m + "/cur/a:2,S").c_str(), (m + "/cur/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((m + "/new/fifo").c_str(), 0600), 0);
  WriteFile(m + "/stray", Mail({"Subject: stray"}));

  // The pointer to the store is a temporary that is gone after this line, so the items must keep
  // alive what they still need of it.
  std::shared_ptr<host::Items> items = Inbox(Open(m))->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  // One time for all: by subject, the files that are no mail having none.
  EXPECT_EQ(Subjects(items), (std::vector<std::string>{"(other)", "(other)", "a", "b"}));
  // Four items are expected, so 0 and 5 are the nearest positions on either side.
  for (int32_t bad : {0, 5}) EXPECT_EQ(NumberOf([&] { items->Item(bad); }), kBadIndex) << bad;
  // The view of the properties tells mail from other items as AsMailItem does.
  host::MailProperties view;
  // ViewProperties fills `view` without handing out an item, and its answer must agree with
  // AsMailItem position by position, or a caller using one would see other mails than a caller
  // using the other.
  for (int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(items->ViewProperties(i, view),
              items->Item(i)->AsMailItem() ? host::PropertyView::MailItem : host::PropertyView::NoMailItem)
        << i;
  }
  for (int32_t bad : {0, 5}) EXPECT_EQ(NumberOf([&] { items->ViewProperties(bad, view); }), kBadIndex) << bad;
}

TEST(Items, GiveTheFourPropertiesOfEachMail) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  WriteFile(m + "/cur/1",
            Mail({"Date: Mon, 5 Jan 2004 10:30:00 +0900", "From: =?ISO-2022-JP?B?GyRCJEgkJCQmGyhC?= <t@example.jp>",
                  "Subject: =?ISO-2022-JP?B?GyRCJCIkJBsoQg==?="}),
            1073298600);
  // Without a Date header the message counts as sent when it was received, 10:30 UTC. That puts it
  // after the first message, sent at 01:30 UTC, though both files have the same time.
  WriteFile(m + "/cur/2", Mail({"Subject: no date"}), 1073298600);
  std::shared_ptr<host::Items> items = Inbox(Open(m))->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  ASSERT_EQ(items->Count(), 2);
  std::shared_ptr<host::MailItem> first = items->Item(1)->AsMailItem();
  // Compared exactly, which works because both times are binary fractions of a day: 1.5 / 24 =
  // 0.0625 and 10.5 / 24 = 0.4375. The +0900 of the header has been taken off: 10:30 - 9:00 =
  // 01:30.
  EXPECT_EQ(first->SentOn(), 37991.0625);        // 2004-01-05 01:30 UTC
  EXPECT_EQ(first->ReceivedTime(), 37991.4375);  // 10:30 UTC
  EXPECT_EQ(first->Subject(), u"あい");
  EXPECT_EQ(first->SenderName(), u"という");
  std::shared_ptr<host::MailItem> second = items->Item(2)->AsMailItem();
  EXPECT_EQ(second->SentOn(), second->ReceivedTime());
  // A missing From gives an empty name, not an error.
  EXPECT_EQ(second->SenderName(), u"");
  // The view of them gives the same, without an object.
  for (int32_t i = 1; i <= 2; ++i) {
    std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
    host::MailProperties view;
    ASSERT_EQ(items->ViewProperties(i, view), host::PropertyView::MailItem);
    EXPECT_EQ(view.sentOn, mail->SentOn());
    EXPECT_EQ(view.receivedTime, mail->ReceivedTime());
    EXPECT_EQ(view.subject, mail->Subject());
    EXPECT_EQ(view.senderName, mail->SenderName());
  }
}

TEST(SerialDate, CountsDaysFrom18991230WithTheTimeAsFraction) {
  // 25569 days of 86400 seconds before the Unix epoch: 25569 * 86400 = 2209161600.
  constexpr int64_t kDayZero = -2209161600;  // 1899-12-30 00:00 UTC
  EXPECT_EQ(SerialDateFromUnix(0), 25569.0);
  EXPECT_EQ(SerialDateFromUnix(kDayZero), 0.0);
  EXPECT_EQ(SerialDateFromUnix(kDayZero + 6 * 3600), 0.25);
  // Before day zero the whole part carries the sign while the fraction still counts forward from
  // midnight: 06:00 on day -1 is -(1 + 0.25). Plain division would give -0.75 here and -0.25 on
  // the next line. So within such a day a later time has the smaller number.
  EXPECT_EQ(SerialDateFromUnix(kDayZero - 18 * 3600), -1.25);  // 1899-12-29 06:00
  EXPECT_EQ(SerialDateFromUnix(kDayZero - 6 * 3600), -1.75);   // 1899-12-29 18:00
  // The last second of the year 9999: day 2958465 and 86399 of its 86400 seconds.
  EXPECT_EQ(SerialDateFromUnix(253402300799), 2958465.0 + 86399.0 / 86400);
}

TEST(Items, SortBySentReceivedSubjectThenFileName) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  const std::string d0 = "Date: Mon, 5 Jan 2004 10:00:00 +0000";
  const std::string d1 = "Date: Mon, 5 Jan 2004 11:00:00 +0000";
  // The file times act as received times. t0 falls on 4 January 2004, before both Date headers, so
  // the undated message, which takes it as its sent time too, comes first.
  const int64_t t0 = 1073200000, t1 = 1073300000, t2 = 1073400000;
  WriteFile(m + "/cur/m1", Mail({d1, "Subject: received later"}), t2);
  WriteFile(m + "/cur/m2", Mail({d1, "Subject: received earlier"}), t1);
  WriteFile(m + "/new/m3", Mail({d0, "Subject: sent earlier"}), t2);
  WriteFile(m + "/cur/m4", Mail({"Subject: no date, old file"}), t0);
  WriteFile(m + "/cur/tie-b:2,S", Mail({d1, "Subject: tie"}), t2);
  // The three ties are spread over new/ and cur/, so the folder a file lies in cannot be what
  // orders them.
  WriteFile(m + "/new/tie-a", Mail({d1, "Subject: tie"}), t2);
  WriteFile(m + "/cur/tie-c", Mail({d1, "Subject: tie"}), t2);
  WriteFile(m + "/cur/s1", Mail({d1, "Subject: \xef\xbc\xbc"}), t2);          // U+FF3C
  WriteFile(m + "/cur/s2", Mail({d1, "Subject: \xf0\xa0\xae\xb7"}), t2);      // U+20BB7: D842 DFB7
  WriteFile(m + "/cur/s3", Mail({d1, "Subject: Z"}), t2);
  WriteFile(m + "/cur/s4", Mail({d1, "Subject: a"}), t2);

  std::shared_ptr<host::Items> items = Inbox(Open(m))->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  std::vector<std::string> order;
  for (int32_t i = 1; i <= items->Count(); ++i) {
    std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
    order.push_back(Narrow(mail->Subject()));
  }
  // Code units, not code points: the surrogate D842 sorts before FF3C.
  EXPECT_EQ(order, (std::vector<std::string>{"no date, old file", "sent earlier", "received earlier", "Z", "a",
                                             "received later", "tie", "tie", "tie", "??", "?"}));

  // The ties, by file name: tie-a, tie-b:2,S, tie-c; sorting again gives the same.
  const auto tieNames = [&] {
    std::vector<double> received;
    for (int32_t i = 7; i <= 9; ++i) received.push_back(items->Item(i)->AsMailItem()->ReceivedTime());
    return received;
  };
  EXPECT_EQ(tieNames(), std::vector<double>(3, SerialDateFromUnix(t2)));

  // With true the order is turned round: U+FF3C, the last subject before, is now first, and the
  // undated message last.
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]", true);
  EXPECT_EQ(Narrow(items->Item(1)->AsMailItem()->Subject()), "?");
  EXPECT_EQ(Narrow(items->Item(items->Count())->AsMailItem()->Subject()), "no date, old file");

  // The clause is matched as exact text: the second one differs from the accepted one only in its
  // blanks and is refused, as is an empty one.
  for (const std::u16string bad : {u"[Subject]", u"[SentOn], [ReceivedTime], [Subject]", u""}) {
    const fixture::Failure failure = fixture::FailureOf([&] { items->Sort(bad); });
    EXPECT_EQ(failure.number, kInvalidArgument);
    EXPECT_EQ(failure.description,
              "the Maildir store sorts only by \"[SentOn],[ReceivedTime],[Subject]\", not by \"" + Narrow(bad) + "\"");
  }
}

TEST(Items, TieOrderFollowsTheUniquePartOfTheName) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  // Whole names would sort "a,x:2," < "a-" < "a:2,S"; unique parts sort
  // "a" < "a,x" < "a-".
  for (const std::string name : {"cur/a,x:2,", "cur/a:2,S", "new/a-", "cur/A"}) {
    WriteFile(m + "/" + name, Mail({"Subject: same"}), 1073298600);
  }
  auto observer = std::make_shared<fixture::RecordingObserver>();
  StoreOptions options;
  options.inbox = m;
  // In a dry run the files stay where they are, and the observer is what tells which moves would
  // have been made.
  options.dryRun = true;
  options.observer = observer;
  std::shared_ptr<Store> store = OpenStore(options);
  std::shared_ptr<host::MAPIFolder> trash = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems);
  std::shared_ptr<host::Items> items = Inbox(store)->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  while (items->Count() > 0) items->Item(1)->AsMailItem()->Move(trash);
  // Moving item 1 until none is left records the sources in sort order. The loop ends only because
  // a dry move takes the item out of the collection too. The a- file in new/ comes last by its
  // name, not by its folder.
  EXPECT_EQ(observer->Sources(), (std::vector<std::string>{m + "/cur/A", m + "/cur/a:2,S", m + "/cur/a,x:2,", m + "/new/a-"}));
}

TEST(Items, KeepThePositionsBeforeAMovedItemLikeALiveCollection) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // Name, subject and time all rise with i, so the sorted order is known, and as no two subjects
    // are alike a wrong item at a position is noticed.
    WriteFile(m + "/cur/" + std::to_string(1000 + i), Mail({"Subject: " + std::to_string(1000 + i)}), 1073298600 + i);
  }
  std::shared_ptr<Store> store = Open(m, "", true);
  std::shared_ptr<host::MAPIFolder> trash = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderDeletedItems);
  std::shared_ptr<host::Items> items = Inbox(store)->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  std::vector<std::string> model = Subjects(items);
  // A fixed seed makes the run repeatable, so that a failing position can be met again.
  std::mt19937 random(4);
  while (model.size() > 1) {
    // Positions count from 1 and the model's indexes from 0, hence the minus one in the erase
    // below.
    const auto position = std::uniform_int_distribution<int32_t>(1, static_cast<int32_t>(model.size()))(random);
    std::shared_ptr<host::MailItem> mail = items->Item(position)->AsMailItem();
    mail->Move(trash);
    model.erase(model.begin() + (position - 1));
    // The whole collection is compared after every move, 299 times: the positions before the moved
    // item must hold and those after it close up by one.
    ASSERT_EQ(Subjects(items), model) << "after moving position " << position;
    // The moved object still tells its properties, but cannot move again.
    EXPECT_FALSE(mail->Subject().empty());
    // A second move would act on a file that is already counted as moved, so the item has to
    // remember its move, in a dry run too.
    EXPECT_THROW(mail->Move(trash), RuntimeError);
  }
  // A new sort leaves the moved items out.
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  EXPECT_EQ(Subjects(items), model);
}

TEST(Items, ReportAFileThatCannotBeReadAndLoseNothing) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  WriteFile(m + "/cur/a", Mail({"Subject: a"}));
  WriteFile(m + "/cur/bad", Mail({"Subject: bad"}));
  WriteFile(m + "/cur/broken", Mail({"Subject: broken"}));
  WriteFile(m + "/new/gone", Mail({"Subject: gone"}));
  WriteFile(m + "/new/slow", Mail({"Subject: slow"}));
  auto calls = std::make_shared<FaultyCalls>();
  // The faults fall into three kinds: bad and broken fail for good and stay as items that report
  // their error; gone has vanished and is dropped without an error; slow is only interrupted, once
  // at its open and twice at its read, and must be tried again until it is read.
  calls->Fail(FaultyCalls::Call::Open, "/cur/bad", EACCES);
  calls->Fail(FaultyCalls::Call::Read, "/cur/broken", EIO);
  calls->Fail(FaultyCalls::Call::Open, "/new/gone", ENOENT);  // moved away meanwhile
  calls->Fail(FaultyCalls::Call::Open, "/new/slow", EINTR, 1);
  calls->Fail(FaultyCalls::Call::Read, "/new/slow", EINTR, 2);
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), 4);  // a, bad, broken, slow
  const std::string badError = "cannot read the message file \"" + m + "/cur/bad\": Permission denied";
  const std::string brokenError = "cannot read the message file \"" + m + "/cur/broken\": Input/output error";
  // Sorting needs the properties of all the items, so it fails on an unreadable one, and of the
  // two it names bad.
  EXPECT_EQ(ErrorOf([&] { items->Sort(u"[SentOn],[ReceivedTime],[Subject]"); }), badError);
  std::vector<std::string> seen;
  for (int32_t i = 1; i <= 4; ++i) {
    std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
    ASSERT_TRUE(mail);
    const std::string error = ErrorOf([&] { mail->SentOn(); });
    // Each property, and the view as well, must give the same error: a file that could not be read
    // may not pass for a mail with an empty subject.
    EXPECT_EQ(ErrorOf([&] { mail->Subject(); }), error);
    host::MailProperties view;
    EXPECT_EQ(ErrorOf([&] { items->ViewProperties(i, view); }), error);
    seen.push_back(error == "(no error)" ? Narrow(mail->Subject()) : error);
  }
  // Sort has failed, so no order is promised, and the results are compared as a sorted list.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", badError, brokenError, "slow"}));
  EXPECT_EQ(fixture::ListNames(m + "/cur"), (std::vector<std::string>{"a", "bad", "broken"}));

  // Added to the same object that `options` shares, so it applies to the store opened next. A
  // folder that cannot be listed fails GetItems as a whole, as its messages would otherwise be
  // missing unnoticed.
  calls->Fail(FaultyCalls::Call::Open, "/new", EACCES);
  EXPECT_EQ(ErrorOf([&] { Inbox(OpenStore(options))->GetItems(); }),
            "cannot list the folder \"" + m + "/new\": Permission denied");
}

struct timespec AccessTime(const std::string& path) {
  struct stat status {};
  // An EXPECT and not an ASSERT, since the latter returns without a value and so cannot stand in a
  // function that returns one.
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_atim;
}

// An access time older than the file's modification, which a plain read
// brings up to date on relatime and strictatime mounts.
void MakeAccessTimeStale(const std::string& path) {
  // The first entry is the access time, set to second 1000000000 (2001), the second the
  // modification time, set to now.
  const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Through the real calls: a scan that dropped O_NOATIME would move the
// access times on.
TEST(Items, ReadingLeavesTheAccessTimesAsTheyWere) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  const std::string control = dir / "control";
  WriteFile(control, Mail({"Subject: control"}));
  MakeAccessTimeStale(control);
  { std::ifstream(control).get(); }
  // The control file has just been read in the ordinary way. If its access time has not moved, the
  // mount does not record reads, and the checks below would pass whatever the store did.
  if (AccessTime(control).tv_sec == 1000000000) GTEST_SKIP() << "this file system keeps no access times";

  WriteFile(m + "/cur/a", Mail({"Subject: a"}));
  WriteFile(m + "/new/b", Mail({"Subject: b"}));
  // Set after the files are written and before the store is opened, so that the store's reading is
  // all that could move them.
  MakeAccessTimeStale(m + "/cur/a");
  MakeAccessTimeStale(m + "/new/b");
  StoreOptions options;
  options.inbox = m;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), 2);
  std::vector<std::string> subjects = Subjects(items);
  std::sort(subjects.begin(), subjects.end());
  // Shows that the files were really read; unread files would keep their access times as well.
  EXPECT_EQ(subjects, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(AccessTime(m + "/cur/a").tv_sec, 1000000000);
  EXPECT_EQ(AccessTime(m + "/new/b").tv_sec, 1000000000);
}

// Only the owner may keep a file's access time: a refusal, as for another
// user's file, and the file is read all the same.
TEST(Items, ReadsTheFilesWhoseAccessTimeItMayNotKeep) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  for (const char* name : {"a", "theirs", "z"}) WriteFile(m + "/cur/" + name, Mail({std::string("Subject: ") + name}));
  auto calls = std::make_shared<FaultyCalls>();
  // Fails just once: the first open, which asks to keep the access time, is refused, and the plain
  // open after it goes through. A lasting EPERM would be an error on the file.
  calls->Fail(FaultyCalls::Call::Open, "/cur/theirs", EPERM, 1);
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), 3);
  std::vector<std::string> subjects = Subjects(items);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"a", "theirs", "z"}));
}

// A read that throws (the system out of memory, say) fails the folder and
// leaves no message file open.
TEST(Items, AReadThatThrowsClosesItsFile) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  for (const char* name : {"a", "b", "c"}) WriteFile(m + "/cur/" + name, Mail({std::string("Subject: ") + name}));
  // In the read of b; in the second open of a message file, after the
  // first has been opened.
  for (const bool inOpen : {false, true}) {
    // Fresh calls in each round, so that hooks and counts do not carry over from the first case to
    // the second.
    auto calls = std::make_shared<FaultyCalls>();
    int opens = 0;
    if (inOpen) {
      calls->beforeOpen = [&](const std::string& path) {
        // Counts only paths with something after "/cur/", so that opening the folder itself is not
        // taken for a message. At the second open one message file is already open and has to be
        // closed on the way out.
        if (path.find("/cur/") != std::string::npos && ++opens == 2) throw std::bad_alloc();
      };
    } else {
      calls->beforeRead = [](const std::string& path) {
        if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/b") == 0) throw std::bad_alloc();
      };
    }
    StoreOptions options;
    options.inbox = m;
    options.systemCalls = calls;
    // One reader keeps the opens in a single sequence, so the plain counter in the hook needs no
    // lock.
    options.readThreads = 1;
    // The exception must come out as an error of the whole folder, not of one message, for it says
    // nothing about the file that was being read.
    EXPECT_NE(ErrorOf([&] { Inbox(OpenStore(options))->GetItems(); }).find("cannot read the folder"),
              std::string::npos)
        << inOpen;
    EXPECT_EQ(calls->OpenMessageFiles(), 0) << inOpen;
  }
}

// A read closes every message file it opened, those of a group read
// together in as few calls as their descriptors' numbers allow, and no
// descriptor that another part of the process opened among them.
TEST(Items, AReadClosesItsFilesAndNoOtherDescriptor) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  constexpr int kFiles = 20;  // a few groups of files read together
  for (int i = 0; i < kFiles; ++i) {
    // Numbering from 100 gives the names equal length, so the ending "/f103" below fits just one
    // file.
    WriteFile(m + "/cur/f" + std::to_string(100 + i), Mail({"Subject: " + std::to_string(i)}));
  }
  const auto openDescriptors = [] {
    int count = 0;
    // The listing's own descriptor is in the count as well, but in each count alike, so the
    // numbers can still be compared.
    ForEachEntry(*RealSystemCalls(), "/proc/self/fd", [&](DirectoryEntry&) { ++count; });
    return count;
  };
  // On the real calls: the folder's files are all closed afterwards.
  const int before = openDescriptors();
  {
    StoreOptions options;
    options.inbox = m;
    options.readThreads = 1;  // every file read on this thread, in its table
    ASSERT_EQ(Inbox(OpenStore(options))->GetItems()->Count(), kFiles);
  }
  EXPECT_EQ(openDescriptors(), before);

  // A descriptor opened while a group's files are being opened, with its
  // number among theirs.
  std::vector<FileDescriptor> others;
  auto calls = std::make_shared<FaultyCalls>();
  calls->beforeOpen = [&](const std::string& path) {
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/f103") == 0) {
      // The hook runs before f103 is opened, when files of its group may already be open, so
      // /dev/null gets a number in their midst. Closing the group as one unbroken range of numbers
      // would take it along.
      others.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
  };
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  options.readThreads = 1;
  ASSERT_EQ(Inbox(OpenStore(options))->GetItems()->Count(), kFiles);
  EXPECT_EQ(calls->OpenMessageFiles(), 0);
  ASSERT_EQ(others.size(), 1u);
  // F_GETFD fails with -1 on a closed descriptor, so this tells that the number is still open.
  EXPECT_NE(::fcntl(others[0].get(), F_GETFD), -1) << "the other descriptor was closed";
  // The test's own descriptor has to go first, or the count would be one higher than before.
  others.clear();
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Items, ReportEachUnreadableFileOfAFolderReadInManyBatches) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  constexpr int kFiles = 700;  // a few batches of the readers
  for (int i = 0; i < kFiles; ++i) {
    // Odd numbers go to cur/ and even ones to new/; the faults below must name the folder to
    // match, as f301 in cur/ and f300 in new/ do.
    WriteFile(m + (i % 2 ? "/cur/f" : "/new/f") + std::to_string(i), Mail({"Subject: s" + std::to_string(i)}));
  }
  auto calls = std::make_shared<FaultyCalls>();
  calls->Fail(FaultyCalls::Call::Open, "/cur/f301", EACCES);
  calls->Fail(FaultyCalls::Call::Read, "/new/f300", EIO);
  calls->Fail(FaultyCalls::Call::Open, "/cur/f699", EACCES);
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  options.readThreads = 4;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), kFiles);
  const auto error = [&](const std::string& file, const std::string& reason) {
    return "cannot read the message file \"" + m + file + "\": " + reason;
  };
  // Of three unreadable files spread over the batches, the sort must report f300 however the four
  // threads were scheduled.
  EXPECT_EQ(ErrorOf([&] { items->Sort(u"[SentOn],[ReceivedTime],[Subject]"); }),
            error("/new/f300", "Input/output error"));
  std::vector<std::string> errors;
  std::vector<std::string> expected;
  std::vector<std::string> subjects;
  for (int i = 0; i < kFiles; ++i) {
    // The three files given a fault have no subject to expect; their errors are collected apart.
    if (i != 300 && i != 301 && i != 699) expected.push_back("s" + std::to_string(i));
  }
  for (int32_t k = 1; k <= kFiles; ++k) {
    std::shared_ptr<host::MailItem> mail = items->Item(k)->AsMailItem();
    ASSERT_TRUE(mail);
    const std::string failure = ErrorOf([&] { mail->SenderName(); });
    if (failure == "(no error)") {
      subjects.push_back(Narrow(mail->Subject()));
    } else {
      errors.push_back(failure);
    }
  }
  // Sort failed above, so positions mean nothing here, and both lists are put in order before they
  // are compared.
  std::sort(errors.begin(), errors.end());
  std::sort(subjects.begin(), subjects.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(errors, (std::vector<std::string>{error("/cur/f301", "Permission denied"),
                                              error("/cur/f699", "Permission denied"),
                                              error("/new/f300", "Input/output error")}));
  EXPECT_EQ(subjects, expected);
}

// The readers read from the page cache only until a file turns out not to
// be there, then plainly; so they do where the system cannot tell. A file
// read in both ways is read on from where the first read ended: the
// subjects here are folded across the end of the first read.
TEST(Items, AreReadAlikeFromThePageCacheAndFromTheDisk) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  std::string filler;
  while (filler.size() < 4000) filler += "Received: from somewhere by elsewhere; Mon, 5 Jan 2004\n";
  constexpr int kFiles = 700;  // a few batches of the readers
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    // `unfolded` is built along with the folded header: unfolding drops the line break and keeps
    // the blank after it, so "s0\n w0\n w1" becomes "s0 w0 w1".
    std::string subject = "Subject: s" + std::to_string(i), unfolded = "s" + std::to_string(i);
    for (int k = 0; k < 60; ++k) {
      subject += "\n w" + std::to_string(k);
      unfolded += " w" + std::to_string(k);
    }
    // The filler stops at 73 lines of 55 bytes, 4015 in all, and the subject adds about 300 more.
    // It therefore begins before byte 4096, where a first read of 4 KiB ends, and goes on after
    // it.
    WriteFile(m + (i % 2 ? "/cur/f" : "/new/f") + std::to_string(i), Mail({filler + subject}));
    expected.push_back(unfolded);
  }
  std::sort(expected.begin(), expected.end());
  // 0 leaves the cached read to work as it does, EAGAIN is the answer for data that is not in the
  // cache, and EOPNOTSUPP that of a system without such reads.
  for (const int error : {0, EAGAIN, EOPNOTSUPP}) {
    auto calls = std::make_shared<FaultyCalls>();
    calls->cachedError = error;
    StoreOptions options;
    options.inbox = m;
    options.systemCalls = calls;
    options.readThreads = 4;
    std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
    std::vector<std::string> subjects;
    for (int32_t k = 1; k <= items->Count(); ++k) subjects.push_back(Narrow(items->Item(k)->AsMailItem()->Subject()));
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, expected) << std::strerror(error);
    // A reader that has had to read plainly does so from then on.
    if (error != 0) {
      // One try for each of the four reader threads; without that memory there would be up to 700,
      // one for each file.
      EXPECT_LE(calls->Count(FaultyCalls::Call::ReadCached), 4) << std::strerror(error);
    }
  }
}

// The scan views a whole collection at once, on several threads where
// there are several processors: every position once, as ViewProperties
// shows it, and the failure of the highest position that fails.
TEST(Items, AreViewedAllAtOnceAsOneByOne) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  constexpr int kFiles = 10000;  // parts of a few thousand each
  for (int i = 0; i < kFiles; ++i) {
    // Every fourth file lies in new/, and every 97th has no header that makes it a mail, so both
    // kinds of view turn up in all parts.
    WriteFile(m + (i % 4 ? "/cur/f" : "/new/f") + std::to_string(i),
              i % 97 == 0 ? "X-Note: no mail\n\nbody" : Mail({"Subject: s" + std::to_string(i)}), 1073000000 + i);
  }
  auto calls = std::make_shared<FaultyCalls>();
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), kFiles);
  // The callback may run on several threads at once, hence the atomic counts. The texts in `seen`
  // need no lock, since each position writes its own slot. The extra slot is for position 0, which
  // is not used.
  std::vector<std::atomic<int>> calledAt(kFiles + 1);
  std::vector<std::string> seen(kFiles + 1);
  // The result must be true: the collection says with it that it has shown the items, and with
  // false none of the checks below would have anything to compare.
  ASSERT_TRUE(items->ViewAllProperties(kFiles, [&](int32_t i, host::PropertyView shown,
                                                   const host::MailProperties& view) {
    ++calledAt[static_cast<size_t>(i)];
    seen[static_cast<size_t>(i)] = shown == host::PropertyView::MailItem
                                       ? Narrow(std::u16string(view.subject)) + " " + std::to_string(view.receivedTime)
                                       : "(no mail)";
  }));
  for (int32_t i = 1; i <= kFiles; ++i) {
    host::MailProperties view;
    const host::PropertyView shown = items->ViewProperties(i, view);
    const std::string expected = shown == host::PropertyView::MailItem
                                     ? Narrow(std::u16string(view.subject)) + " " + std::to_string(view.receivedTime)
                                     : "(no mail)";
    // Exactly one call for each position: 0 would be a gap between two parts, 2 an overlap.
    ASSERT_EQ(calledAt[static_cast<size_t>(i)].load(), 1) << "position " << i;
    ASSERT_EQ(seen[static_cast<size_t>(i)], expected) << "position " << i;
  }

  // Unreadable files in several parts: the one at the highest position is
  // the failure, as the scan going down meets it first.
  for (const char* file : {"/cur/f10", "/cur/f4001", "/new/f5000", "/cur/f9999"}) {
    calls->Fail(FaultyCalls::Call::Open, file, EACCES);
  }
  // The faults are added after the first collection was read, so the folder has to be read anew to
  // meet them.
  items = Inbox(OpenStore(options))->GetItems();
  std::string first = "(no error)";
  // Goes down from the last position and stops at the first failure, which gives the error to
  // expect without knowing where the four files lie in the unsorted collection.
  for (int32_t i = kFiles; i >= 1 && first == "(no error)"; --i) {
    host::MailProperties view;
    first = ErrorOf([&] { items->ViewProperties(i, view); });
  }
  ASSERT_NE(first, "(no error)");
  const auto ignore = [](int32_t, host::PropertyView, const host::MailProperties&) {};
  EXPECT_EQ(ErrorOf([&] { items->ViewAllProperties(kFiles, ignore); }), first);
  // A count beyond the collection must fail just as Item does for that position, not stop quietly
  // at the last item.
  EXPECT_EQ(ErrorOf([&] { items->ViewAllProperties(kFiles + 1, ignore); }), ErrorOf([&] { items->Item(kFiles + 1); }));
}

TEST(Items, ReadOnlyTheHeaderBlockUpToItsLimit) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  std::string filler;
  while (filler.size() < 40 * 1024) filler += "Received: from somewhere by elsewhere; Mon, 5 Jan 2004\n";
  WriteFile(m + "/cur/long", filler + "Subject: after 40 KiB\n\nbody");
  std::string huge;
  while (huge.size() < 300 * 1024) huge += "X-Filler: 0123456789012345678901234567890123456789\n";
  // From stands before the filler and Subject after it, so the one message shows both sides of the
  // limit: the sender is found, the subject is not, and neither is an error.
  WriteFile(m + "/cur/huge", "From: first@example.com\n" + huge + "Subject: after 300 KiB\n\nbody");
  std::string body(1024 * 1024, 'x');
  // The header block ends within the first few bytes, so the 1 MiB body must cost no further read.
  WriteFile(m + "/cur/big", "Subject: big body\n\n" + body);

  auto calls = std::make_shared<FaultyCalls>();
  StoreOptions options;
  options.inbox = m;
  options.systemCalls = calls;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  // None of the three has a date, so the subject decides: the empty one of huge, then "after 40
  // KiB", then "big body".
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  ASSERT_EQ(items->Count(), 3);
  std::shared_ptr<host::MailItem> huge1 = items->Item(1)->AsMailItem();
  EXPECT_EQ(Narrow(huge1->Subject()), "");  // beyond the limit
  EXPECT_EQ(Narrow(huge1->SenderName()), "first@example.com");
  EXPECT_EQ(Narrow(items->Item(2)->AsMailItem()->Subject()), "after 40 KiB");
  EXPECT_EQ(Narrow(items->Item(3)->AsMailItem()->Subject()), "big body");
  // big: one read; long: 4 KiB, then up to 16 and 64 KiB; huge: up to
  // 256 KiB.
  EXPECT_LE(calls->Count(FaultyCalls::Call::Read), 1 + 3 + 5);
}

TEST(Items, AreReadRightOnManyThreads) {
  TempDir dir;
  const std::string m = dir / "m";
  MakeMaildir(m);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    const int64_t sent = 1073000000 + 60 * i;
    // The names count down while the dates count up, so a collection left in name order would not
    // pass. The messages are a minute apart, and each is received 30 seconds after it was sent.
    WriteFile(m + (i % 3 ? "/cur/" : "/new/") + std::to_string(kFiles - i) + ".M1P1.host",
              Mail({"Date: " + fixture::RfcDate(sent), "From: u" + std::to_string(i) + "@example.com",
                    "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= " + std::to_string(i)}),
              1073000000 + 60 * i + 30);
  }
  StoreOptions options;
  options.inbox = m;
  options.readThreads = 8;
  std::shared_ptr<host::Items> items = Inbox(OpenStore(options))->GetItems();
  ASSERT_EQ(items->Count(), kFiles);
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  int good = 0;
  for (int32_t k = 1; k <= kFiles; ++k) {
    std::shared_ptr<host::MailItem> mail = items->Item(k)->AsMailItem();
    // Sorted by date, position k holds message k - 1. All its properties must carry that one
    // number, so a header put to the wrong file by a thread is noticed.
    const std::string i = std::to_string(k - 1);
    // Adds 1 only if subject, sender and time are all right, so one comparison at the end stands
    // for all 3000 messages.
    good += mail->Subject() == u"あ " + std::u16string(i.begin(), i.end()) &&
            Narrow(mail->SenderName()) == "u" + i + "@example.com" &&
            mail->ReceivedTime() == SerialDateFromUnix(1073000000 + 60 * (k - 1) + 30);
  }
  EXPECT_EQ(good, kFiles);
}

}  // namespace
}  // namespace fennrow::maildir
