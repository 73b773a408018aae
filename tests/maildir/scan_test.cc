// The scan engine over a Maildir store: what the command-line tool runs.

#include <gtest/gtest.h>

#include "dedup/scan.h"
#include "maildir/errors.h"
#include "maildir/store.h"
#include "tests/support/maildir_fixture.h"
#include "tests/support/recording_context.h"

namespace fennrow::maildir {
namespace {

using fixture::FaultyCalls;
using fixture::ListNames;
using fixture::Mail;
using fixture::MakeMaildir;
using fixture::Narrow;
using fixture::TempDir;
using fixture::WriteFile;
using Names = std::vector<std::string>;

// The same instant as the Date header in Message: 19:30 at +0900 is 10:30 UTC on 5 January 2004.
constexpr int64_t kReceived = 1073298600;

// Only the subject varies, so two files with one subject have the same bytes, and just their file
// time can tell them apart.
std::string Message(const std::string& subject) {
  return Mail({"Date: Mon, 5 Jan 2004 19:30:00 +0900", "From: =?ISO-2022-JP?B?GyRCJEgkJCQmGyhC?= <t@example.jp>",
               "Subject: " + subject});
}

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() : root(dir / "Maildir") {
    MakeMaildir(root);
    WriteFile(root + "/cur/1000.M1P1.host:2,S", Message("meeting"), kReceived);
    WriteFile(root + "/new/1000.M2P1.host", Message("meeting"), kReceived);          // delivered twice
    WriteFile(root + "/cur/1000.M3P1.host:2,S", Message("meeting"), kReceived + 60);  // received later
    WriteFile(root + "/cur/1000.M4P1.host:2,S", Message("other"), kReceived);
    MakeMaildir(root + "/.A");
    WriteFile(root + "/.A/cur/2000.M1P1.host:2,S", Message("list"), kReceived);
    WriteFile(root + "/.A/cur/2000.M2P1.host:2,RS", Message("list"), kReceived);
    MakeMaildir(root + "/.A.B");
    WriteFile(root + "/.A.B/cur/3000.M1P1.host", Message("b"), kReceived);
    WriteFile(root + "/.A.B/cur/3000.M2P1.host", Message("b"), kReceived);
    WriteFile(root + "/.A.B/cur/unreadable", Message("b"), kReceived);
    MakeMaildir(root + "/.Trash");
    WriteFile(root + "/.Trash/cur/2000.M2P1.host:2,T", "an older message of that name", kReceived);
    // Injected without a count, so every attempt to open the file fails; taking away its
    // permissions would not stop a test run as root.
    calls->Fail(FaultyCalls::Call::Open, "/.A.B/cur/unreadable", EACCES);
  }

  // Runs one whole scan, subfolders included. Messages and events pile up in `context` and
  // `observer`, so a test calls this once and sets its hooks beforehand.
  void Scan(bool dryRun) {
    StoreOptions options;
    options.inbox = root;
    options.dryRun = dryRun;
    options.observer = observer;
    options.systemCalls = calls;
    context.subfolders = dedup::CheckState::Checked;
    dedup::RDMail(OpenStore(options), options::ComparisonOptions{}, context);
  }

  // Must stay ahead of `root`, which is built from it.
  TempDir dir;
  const std::string root;
  std::shared_ptr<FaultyCalls> calls = std::make_shared<FaultyCalls>();
  std::shared_ptr<fixture::RecordingObserver> observer = std::make_shared<fixture::RecordingObserver>();
  testing::RecordingContext context;
};

TEST_F(ScanTest, MovesTheLaterCopiesAndReportsTheFolderItCannotRead) {
  Scan(false);
  const std::string failure = "RDMAIL:cannot read the message file \"" + root +
                              "/.A.B/cur/unreadable\": Permission denied(" + std::to_string(kStoreFailure) + ")";
  ASSERT_EQ(context.messages.size(), 1u);
  EXPECT_EQ(Narrow(context.messages[0]), failure);
  // M3P1 has the text of M1P1 but came 60 seconds later, so it is no duplicate.
  EXPECT_EQ(ListNames(root + "/cur"), (Names{"1000.M1P1.host:2,S", "1000.M3P1.host:2,S", "1000.M4P1.host:2,S"}));
  EXPECT_EQ(ListNames(root + "/new"), Names{});
  EXPECT_EQ(ListNames(root + "/.A/cur"), Names{"2000.M1P1.host:2,S"});
  // One unreadable file keeps the whole folder as it was, even its two readable copies.
  EXPECT_EQ(ListNames(root + "/.A.B/cur"), (Names{"3000.M1P1.host", "3000.M2P1.host", "unreadable"}));
  EXPECT_EQ(ListNames(root + "/.Trash/new"), Names{"1000.M2P1.host"});
  // The unique part 2000.M2P1.host is taken in the trash despite the different flags, so "-1" goes
  // in before ":2,RS".
  EXPECT_EQ(ListNames(root + "/.Trash/cur"), (Names{"2000.M2P1.host-1:2,RS", "2000.M2P1.host:2,T"}));
  EXPECT_EQ(fixture::ReadFile(root + "/.Trash/cur/2000.M2P1.host-1:2,RS"), Message("list"));
  // One entry for each move: the taken name was avoided before the announcement, not after a
  // failed try.
  EXPECT_EQ(observer->Sources(), (Names{root + "/new/1000.M2P1.host", root + "/.A/cur/2000.M2P1.host:2,RS"}));
}

TEST_F(ScanTest, DryRunTellsTheSameMovesAndTouchesNothing) {
  Scan(true);
  EXPECT_EQ(observer->Sources(), (Names{root + "/new/1000.M2P1.host", root + "/.A/cur/2000.M2P1.host:2,RS"}));
  // The messages are still read in a dry run, so the unreadable one is reported here too.
  EXPECT_EQ(context.messages.size(), 1u);
  EXPECT_EQ(ListNames(root + "/new"), Names{"1000.M2P1.host"});
  EXPECT_EQ(ListNames(root + "/.A/cur"), (Names{"2000.M1P1.host:2,S", "2000.M2P1.host:2,RS"}));
  EXPECT_EQ(ListNames(root + "/.Trash/cur"), Names{"2000.M2P1.host:2,T"});
}

TEST_F(ScanTest, MailDeliveredWhileAFolderIsWalkedStays) {
  // Copies of "meeting" arrive in the Inbox as its walk begins.
  context.onPump = [&](int pump) {
    // Written at the first pump only; it matches M1P1 in text and time, so a walk that picked it
    // up would move it.
    if (pump == 1) WriteFile(root + "/new/1000.M9P1.host", Message("meeting"), kReceived);
  };
  Scan(false);
  // M2P1, there from the start, still goes to the trash.
  EXPECT_EQ(ListNames(root + "/new"), Names{"1000.M9P1.host"});
  EXPECT_EQ(ListNames(root + "/.Trash/new"), Names{"1000.M2P1.host"});
}

}  // namespace
}  // namespace fennrow::maildir
