// Symbolic links inside a store, where anyone who can write in the store
// may put them: a scan follows none, so that it reads and moves nothing
// outside the store, and refuses a trash that is not the folder it seems.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "dedup/scan.h"
#include "maildir/store.h"
#include "tests/support/maildir_fixture.h"
#include "tests/support/recording_context.h"

namespace fennrow::maildir {
namespace {

using fixture::Differences;
using fixture::ListNames;
using fixture::Mail;
using fixture::MakeMaildir;
using fixture::Narrow;
using fixture::Snapshot;
using fixture::TempDir;
using fixture::WriteFile;
using Names = std::vector<std::string>;

// Two copies of one mail in the cur/ of `folder`: the second is a duplicate.
void PutCopies(const std::string& folder, const std::string& subject) {
  MakeMaildir(folder);
  for (const char* name : {"/cur/1.M1.h:2,S", "/cur/1.M2.h:2,S"}) WriteFile(folder + name, Mail({"Subject: " + subject}));
}

TEST(Links, AreNotFollowedInsideTheStore) {
  struct Row {
    const char* name;
    std::string link;     // relative to the test's folder, made a link to...
    std::string target;   // ...this, also relative to it
    std::string refusal;  // what opening the store says; empty: the scan runs
  };
  const std::string followsNone = " is a symbolic link, and fennrow follows no link inside a store";
  const Row rows[] = {
      {"the Inbox's cur/ leads outside", "m/cur", "outside/cur", "\"@/m/cur\"" + followsNone},
      {"a folder's cur/ leads outside", "m/.A/cur", "outside/cur", ""},
      {"the trash leads outside", "m/.Trash", "outside",
       "the trash \"@/m/.Trash\"" + followsNone + "; name the folder it leads to with --trash"},
      {"the trash's cur/ leads outside", "m/.Trash/cur", "outside/cur", "\"@/m/.Trash/cur\"" + followsNone},
      {"the trash's cur/ is the Inbox's cur/", "m/.Trash/cur", "m/cur", "\"@/m/.Trash/cur\"" + followsNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string m = dir / "m";
    PutCopies(m, "inbox");
    PutCopies(m + "/.A", "a");
    MakeMaildir(m + "/.Trash");
    PutCopies(dir / "outside", "outside");
    std::filesystem::remove_all(dir / row.link);
    ASSERT_EQ(::symlink((dir / row.target).c_str(), (dir / row.link).c_str()), 0);
    const auto outside = Snapshot(dir / "outside");
    const auto before = Snapshot(dir.Path());

    StoreOptions options;
    options.inbox = m;
    const fixture::Failure opened = fixture::FailureOf([&] {
      testing::RecordingContext context;
      context.subfolders = dedup::CheckState::Checked;
      dedup::RDMail(OpenStore(options), options::ComparisonOptions{}, context);
      // The folder behind the link fails; the others are scanned.
      ASSERT_EQ(context.messages.size(), 1u);
      EXPECT_NE(Narrow(context.messages[0]).find("\"" + m + "/.A/cur\"" + followsNone), std::string::npos)
          << Narrow(context.messages[0]);
      EXPECT_EQ(ListNames(m + "/.Trash/cur"), Names{"1.M2.h:2,S"});
      EXPECT_EQ(ListNames(m + "/cur"), Names{"1.M1.h:2,S"});
    });
    if (row.refusal.empty()) {
      EXPECT_EQ(opened.number, 0) << opened.description;
    } else {
      std::string refusal = row.refusal;
      refusal.replace(refusal.find('@'), 1, dir.Path());
      EXPECT_EQ(opened.description, refusal);
      options.dryRun = true;  // which creates nothing that would meet the link
      EXPECT_EQ(fixture::FailureOf([&] { OpenStore(options); }).description, refusal);
      EXPECT_EQ(Differences(before, Snapshot(dir.Path())), "");
    }
    EXPECT_EQ(Differences(outside, Snapshot(dir / "outside")), "");
  }
}

}  // namespace
}  // namespace fennrow::maildir
