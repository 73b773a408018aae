#include "dedup/scan.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/memory_host.h"
#include "tests/support/recording_context.h"

namespace fennrow::testing {
namespace {

using dedup::CheckState;
using options::ComparisonOptions;
using Labels = std::vector<std::u16string>;

constexpr ComparisonOptions kDefaults{false, true};

ItemProperties Mail(std::u16string subject, std::u16string sender, double sent, double received) {
  return {sent, received, std::move(subject), std::move(sender)};
}

class ScanTest : public ::testing::Test {
 protected:
  void Run(ComparisonOptions options = kDefaults) {
    dedup::RDMail(store.Application(), options, context);
  }
  Labels Deleted() const { return store.DeletedItems()->Labels(); }

  // Inbox (empty) > A > A1, and Inbox > B; two copies "<name>-1", "<name>-2"
  // in each of A, A1 and B.
  void AddTree() {
    auto a = store.Inbox()->AddFolder(u"A");
    auto a1 = a->AddFolder(u"A1");
    auto b = store.Inbox()->AddFolder(u"B");
    for (const auto& folder : {a, a1, b}) {
      folder->AddMail(Mail(u"s", u"x", 1, 2), folder->Name() + u"-1");
      folder->AddMail(Mail(u"s", u"x", 1, 2), folder->Name() + u"-2");
    }
  }

  MemoryStore store;
  RecordingContext context;
};

struct RuleCase {
  const char* name;
  ComparisonOptions options;
  std::vector<ItemProperties> mails;  // labelled m0, m1, ... in this order
  Labels moved;
};

TEST_F(ScanTest, DuplicateRule) {
  const RuleCase cases[] = {
      {"two copies: the later one moves", kDefaults,
       {Mail(u"件名", u"山田", 1, 2), Mail(u"件名", u"山田", 1, 2)}, {u"m1"}},
      {"three copies: two move, the first sorted stays", kDefaults,
       {Mail(u"s", u"x", 1, 2), Mail(u"s", u"x", 1, 2), Mail(u"s", u"x", 1, 2)}, {u"m2", u"m1"}},
      {"sent times differ, received equal: moved with SDT off", {false, true},
       {Mail(u"s", u"x", 1, 5), Mail(u"s", u"x", 2, 5)}, {u"m1"}},
      {"sent times differ, received equal: kept with SDT on", {true, true},
       {Mail(u"s", u"x", 1, 5), Mail(u"s", u"x", 2, 5)}, {}},
      {"received times differ: the received-time stop keeps it", {true, false},
       {Mail(u"s", u"x", 1, 5), Mail(u"s", u"x", 1, 6)}, {}},
      {"both flags off: subject and sender only", {false, false},
       {Mail(u"s", u"x", 1, 5), Mail(u"s", u"x", 2, 5)}, {u"m1"}},
      {"both flags off: the stop still applies", {false, false},
       {Mail(u"s", u"x", 1, 5), Mail(u"s", u"x", 2, 6)}, {}},
      {"an earlier-received item in between stops the search", {false, true},
       {Mail(u"s", u"x", 1, 5), Mail(u"t", u"y", 2, 4), Mail(u"s", u"x", 3, 5)}, {}},
      {"later-received items in between do not", {false, true},
       {Mail(u"s", u"x", 1, 5), Mail(u"t", u"y", 2, 9), Mail(u"s", u"x", 3, 5)}, {u"m2"}},
      {"subjects differ in letter case", kDefaults,
       {Mail(u"Hello", u"x", 1, 2), Mail(u"hello", u"x", 1, 2)}, {}},
      {"subjects differ in a trailing blank", kDefaults,
       {Mail(u"Hello", u"x", 1, 2), Mail(u"Hello ", u"x", 1, 2)}, {}},
      {"senders differ in width", kDefaults,
       {Mail(u"s", u"ABC", 1, 2), Mail(u"s", u"ＡＢＣ", 1, 2)}, {}},
      {"empty subjects and senders are equal", kDefaults,
       {Mail(u"", u"", 1, 2), Mail(u"", u"", 1, 2)}, {u"m1"}},
      {"the sort decides which copy stays", kDefaults,
       {Mail(u"s", u"x", 3, 2), Mail(u"s", u"x", 1, 2)}, {u"m0"}},
  };
  for (const RuleCase& c : cases) {
    for (bool keepsProperties : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (keepsProperties ? ", store keeps properties" : ""));
      MemoryStore fresh;
      fresh.SetKeepsProperties(keepsProperties);
      for (size_t k = 0; k < c.mails.size(); ++k) {
        std::string label = "m" + std::to_string(k);
        fresh.Inbox()->AddMail(c.mails[k], std::u16string(label.begin(), label.end()));
      }
      RecordingContext quiet;
      dedup::RDMail(fresh.Application(), c.options, quiet);
      EXPECT_EQ(fresh.DeletedItems()->Labels(), c.moved);
      EXPECT_TRUE(quiet.messages.empty());
    }
  }
}

// Other clients change the folder while the scan hands the user interface
// its turn: the scan moves only the object it judged, and only while its
// properties are still the ones it judged.
TEST_F(ScanTest, LiveCollectionMovesOnlyWhatWasJudged) {
  struct Change {
    int pump;                      // during this message processing
    std::u16string deliverLabel;   // delivered at `position`, or
    ItemProperties delivered;
    int32_t position = 0;
    std::u16string deleteLabel;    // deleted
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    Labels moved;
  };
  // Sorted c, a1, a2, b; a2 is the copy of a1 (received alike). The walk
  // processes b at pump 1, a2 at pump 2.
  const ItemProperties x = Mail(u"x", u"y", 0.5, 5);
  const Case cases[] = {
      {"nothing changes", {}, {u"a2"}},
      {"delivered below before the copy's turn: a1 is where a2 was", {{1, u"x", x, 1, {}}}, {}},
      {"delivered below during the copy's own turn", {{2, u"x", x, 1, {}}}, {u"a2"}},
      {"deleted below before the copy's turn: b is where a2 was", {{1, {}, {}, 0, u"c"}}, {}},
      {"deleted below during the copy's own turn", {{2, {}, {}, 0, u"c"}}, {u"a2"}},
      {"a copy of a1 delivered above is never judged", {{1, u"a1-again", Mail(u"a", u"x", 2, 5), 5, {}}}, {u"a2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore fresh;
    auto inbox = fresh.Inbox();
    inbox->AddMail(Mail(u"c", u"x", 1, 5), u"c");
    inbox->AddMail(Mail(u"a", u"x", 2, 5), u"a1");
    inbox->AddMail(Mail(u"a", u"x", 3, 5), u"a2");
    inbox->AddMail(Mail(u"b", u"x", 4, 5), u"b");
    RecordingContext live;
    live.onPump = [&](int pump) {
      for (const Change& change : c.changes) {
        if (change.pump != pump) continue;
        if (!change.deliverLabel.empty()) inbox->Deliver(change.delivered, change.deliverLabel, change.position);
        if (!change.deleteLabel.empty()) inbox->Delete(change.deleteLabel);
      }
    };
    dedup::RDMail(fresh.Application(), kDefaults, live);
    EXPECT_EQ(fresh.DeletedItems()->Labels(), c.moved);
    EXPECT_TRUE(live.messages.empty());
  }
}

TEST_F(ScanTest, IndicatorStepsOncePerMailItemFromTheLastPosition) {
  for (int k = 1; k <= 8; ++k) {
    // Distinct sent times keep the arrival order; position 3 is no mail.
    if (k == 3) {
      store.Inbox()->AddOther(Mail(u"r", u"", k, k));
    } else {
      store.Inbox()->AddMail(Mail(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + k)), u"x", k, k));
    }
  }
  Run();
  // Position 3 is skipped, so the sequence jumps from "―" to "｜".
  EXPECT_EQ(context.glyphs, (Labels{u"―", u"／", u"｜", u"＼", u"―", u"｜", u"＼"}));
  EXPECT_EQ(context.pumps, 7);
}

TEST_F(ScanTest, FolderOfOtherItemsOnly) {
  store.Inbox()->AddOther(Mail(u"s", u"x", 1, 2));
  store.Inbox()->AddOther(Mail(u"s", u"x", 1, 2));
  Run();
  EXPECT_TRUE(context.glyphs.empty());
  EXPECT_EQ(context.pumps, 0);
  EXPECT_TRUE(Deleted().empty());
  EXPECT_EQ(store.Inbox()->Size(), 2u);
}

TEST_F(ScanTest, OtherItemsAreNeverComparedOrMoved) {
  store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2), u"first");
  store.Inbox()->AddOther(Mail(u"s", u"x", 1, 2), u"report");
  store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2), u"copy");
  Run();
  EXPECT_EQ(Deleted(), Labels{u"copy"});
  EXPECT_EQ(store.Inbox()->Labels(), (Labels{u"first", u"report"}));
}

TEST_F(ScanTest, SubfoldersDepthFirstOnlyWhenTicked) {
  AddTree();
  // The Inbox itself is empty: its subfolders are still visited.
  for (CheckState state : {CheckState::Unchecked, CheckState::Undetermined}) {
    context.subfolders = state;
    Run();
    EXPECT_TRUE(Deleted().empty());
  }
  context.subfolders = CheckState::Checked;
  Run();
  EXPECT_EQ(Deleted(), (Labels{u"A-2", u"A1-2", u"B-2"}));
  EXPECT_TRUE(context.messages.empty());
}

TEST_F(ScanTest, ItemsOfDifferentFoldersAreNeverCompared) {
  store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2));
  store.Inbox()->AddFolder(u"A")->AddMail(Mail(u"s", u"x", 1, 2));
  context.subfolders = CheckState::Checked;
  Run();
  EXPECT_TRUE(Deleted().empty());
}

TEST_F(ScanTest, CancelDuringMessageProcessing) {
  for (int k = 0; k < 6; ++k) store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2), u"m");
  store.Inbox()->AddFolder(u"A")->AddMail(Mail(u"s", u"x", 1, 2));
  context.subfolders = CheckState::Checked;
  context.cancelAtPump = 3;
  Run();
  // Positions 6 and 5 moved; the item whose processing saw the click is not
  // compared, and no subfolder is begun.
  EXPECT_EQ(Deleted().size(), 2u);
  EXPECT_EQ(context.pumps, 3);
  EXPECT_EQ(context.subfolderReads, 0);
  EXPECT_TRUE(context.messages.empty());
}

TEST_F(ScanTest, CancelBeforeASubfolder) {
  auto a = store.Inbox()->AddFolder(u"A");
  auto b = store.Inbox()->AddFolder(u"B");
  a->AddMail(Mail(u"s", u"x", 1, 2));
  b->AddMail(Mail(u"s", u"x", 1, 2));
  b->AddMail(Mail(u"s", u"x", 1, 2));
  context.subfolders = CheckState::Checked;
  context.onPump = [&](int) { context.cancel = true; };  // clicked while A is walked
  Run();
  EXPECT_EQ(context.pumps, 1);
  EXPECT_EQ(b->Size(), 2u);
}

TEST_F(ScanTest, FailureInASubfolderIsShownOnceAndTheNextSiblingRuns) {
  AddTree();
  store.Faults().Fail(Member::ItemsSort, RuntimeError(-2147221233, u"並べ替えできません。"), u"A");
  context.subfolders = CheckState::Checked;
  Run();
  EXPECT_EQ(context.messages, Labels{u"RDMAIL:並べ替えできません。(-2147221233)"});
  // A and its subfolder are left alone; B is scanned.
  EXPECT_EQ(Deleted(), Labels{u"B-2"});
}

TEST_F(ScanTest, RefusedMoveKeepsEarlierMovesAndStopsTheFolder) {
  for (int k = 0; k < 4; ++k) {
    std::string label = "m" + std::to_string(k);
    store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2), std::u16string(label.begin(), label.end()));
  }
  store.Faults().Fail(Member::MailMove, RuntimeError(-2147467259, u"移動できません。"), u"m2");
  auto sub = store.Inbox()->AddFolder(u"A");
  sub->AddMail(Mail(u"s", u"x", 1, 2));
  sub->AddMail(Mail(u"s", u"x", 1, 2));
  context.subfolders = CheckState::Checked;
  Run();
  EXPECT_EQ(Deleted(), Labels{u"m3"});
  EXPECT_EQ(context.messages, Labels{u"RDMAIL:移動できません。(-2147467259)"});
  EXPECT_EQ(sub->Size(), 2u);  // the failing folder's subfolders are not processed
  EXPECT_EQ(store.Inbox()->Size(), 3u);
}

TEST_F(ScanTest, SetupFailures) {
  struct Case {
    const char* name;
    Member member;
    std::u16string label;
  };
  const Case cases[] = {
      {"name space", Member::ApplicationGetNamespace, u""},
      {"default folder", Member::NameSpaceGetDefaultFolder, u""},
      {"items", Member::FolderItems, u"受信トレイ"},
      {"count", Member::ItemsCount, u"受信トレイ"},
      {"item", Member::ItemsItem, u"受信トレイ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore fresh;
    fresh.Inbox()->AddMail(Mail(u"s", u"x", 1, 2));
    fresh.Inbox()->AddMail(Mail(u"s", u"x", 1, 2));
    fresh.Faults().Fail(c.member, RuntimeError(440, u"オートメーション エラーです。"), c.label);
    RecordingContext quiet;
    dedup::RDMail(fresh.Application(), kDefaults, quiet);
    EXPECT_EQ(quiet.messages, Labels{u"RDMAIL:オートメーション エラーです。(440)"});
    EXPECT_TRUE(fresh.DeletedItems()->Labels().empty());
  }
}

TEST_F(ScanTest, NoApplication) {
  dedup::RDMail(nullptr, kDefaults, context);
  ASSERT_EQ(context.messages.size(), 1u);
  EXPECT_EQ(context.messages[0],
            u"RDMAIL:オブジェクト変数または With ブロック変数が設定されていません。(91)");
}

TEST_F(ScanTest, ElementOfFoldersThatIsNoFolder) {
  auto a = store.Inbox()->AddFolder(u"A");
  store.Inbox()->AddNonFolderChild();
  auto c = store.Inbox()->AddFolder(u"C");
  a->AddMail(Mail(u"s", u"x", 1, 2), u"a1");
  a->AddMail(Mail(u"s", u"x", 1, 2), u"a2");
  c->AddMail(Mail(u"s", u"x", 1, 2), u"c1");
  c->AddMail(Mail(u"s", u"x", 1, 2), u"c2");
  context.subfolders = CheckState::Checked;
  Run();
  EXPECT_EQ(context.messages, Labels{u"RDMAIL:型が一致しません。(13)"});
  EXPECT_EQ(Deleted(), Labels{u"a2"});  // the Inbox's walk of its subfolders ends there
}

TEST_F(ScanTest, ElementOfFoldersThatHoldsNothing) {
  store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2), u"i1");
  store.Inbox()->AddNothingChild();
  store.Inbox()->AddFolder(u"C")->AddMail(Mail(u"s", u"x", 1, 2), u"c1");
  context.subfolders = CheckState::Checked;
  // Were nothing taken for the Inbox, it would be scanned again and again.
  context.onPump = [&](int pump) { context.cancel = pump > 5; };
  Run();
  EXPECT_EQ(context.messages,
            Labels{u"RDMAIL:オブジェクト変数または With ブロック変数が設定されていません。(91)"});
  EXPECT_EQ(context.pumps, 1);
}

// Whatever a host or the user interface throws ends the folder with a
// message; nothing leaves the scan.
TEST_F(ScanTest, NoExceptionLeavesTheScan) {
  const std::function<void()> throws[] = {
      [] { throw std::runtime_error("boom"); },
      [] { throw 42; },
      [] { throw std::bad_alloc(); },
  };
  for (const auto& raise : throws) {
    MemoryStore fresh;
    fresh.Inbox()->AddMail(Mail(u"s", u"x", 1, 2));
    auto sub = fresh.Inbox()->AddFolder(u"A");
    sub->AddMail(Mail(u"s", u"x", 1, 2));
    sub->AddMail(Mail(u"s", u"x", 1, 2));
    RecordingContext hostile;
    hostile.subfolders = CheckState::Checked;
    hostile.onPump = [&](int pump) {
      if (pump == 1) raise();
    };
    EXPECT_NO_THROW(dedup::RDMail(fresh.Application(), kDefaults, hostile));
    ASSERT_EQ(hostile.messages.size(), 1u);
    EXPECT_EQ(hostile.messages[0].rfind(u"RDMAIL:", 0), 0u);
    EXPECT_EQ(sub->Size(), 2u);  // the failing folder's subfolders are left alone
  }
}

TEST_F(ScanTest, SubfolderBoxReadOncePerFolderAfterItsItems) {
  auto a = store.Inbox()->AddFolder(u"A");
  a->AddFolder(u"A1")->AddMail(Mail(u"s", u"x", 1, 2));
  store.Inbox()->AddMail(Mail(u"s", u"x", 1, 2));
  context.subfolders = CheckState::Checked;
  // Cleared while the Inbox's items are walked: the Inbox reads it afterwards.
  context.onPump = [&](int) { context.subfolders = CheckState::Unchecked; };
  Run();
  EXPECT_EQ(context.subfolderReads, 1);
}

TEST_F(ScanTest, HoldsFewItemObjectsAndLooksUpDeletedItemsPerMove) {
  for (int k = 0; k < 50; ++k) store.Inbox()->AddMail(Mail(u"s", u"x", k % 5, 2));
  Run({true, true});
  EXPECT_EQ(Deleted().size(), 45u);
  // One item at a time while reading; two only where a store that keeps
  // its properties is asked for the texts of a pair again.
  EXPECT_LE(store.OpenItems().peak, 2);
  EXPECT_EQ(store.OpenItems().open, 0);
  // The Inbox once, then Deleted Items for every move.
  EXPECT_EQ(store.Faults().Calls(Member::NameSpaceGetDefaultFolder), 1 + 45);
  EXPECT_EQ(store.Faults().Calls(Member::ApplicationGetNamespace), 1);
  EXPECT_EQ(store.Faults().Calls(Member::ItemsSort), 1);
  EXPECT_EQ(store.Faults().Calls(Member::ItemsCount), 1);
}

// Before the walk, each item is fetched once and each mail item's four
// properties read once; the texts of two items whose hashes agree are
// read again only from a store that keeps them.
TEST_F(ScanTest, ReadsEachItemOnceBeforeTheWalk) {
  // Host calls as the moves are decided.
  struct Counting : RecordingContext {
    explicit Counting(MemoryStore& counted) : store(counted) {}
    void MovesDecided(host::Items&, const std::vector<int32_t>& positions) override {
      for (size_t m = 0; m < calls.size(); ++m) calls[m] = store.Faults().Calls(static_cast<Member>(m));
      moves = positions.size();
    }
    MemoryStore& store;
    std::array<int64_t, static_cast<size_t>(Member::kCount)> calls{};
    size_t moves = 0;
  };
  constexpr int64_t kMails = 30, kOthers = 2, kCopies = 25;
  for (bool keepsProperties : {false, true}) {
    SCOPED_TRACE(keepsProperties ? "store keeps properties" : "store does not");
    MemoryStore fresh;
    fresh.SetKeepsProperties(keepsProperties);
    for (int k = 0; k < kMails; ++k) {
      fresh.Inbox()->AddMail(Mail(u"s", u"x", k % 5, 2));
      if (k % 15 == 7) fresh.Inbox()->AddOther(Mail(u"s", u"x", k % 5, 2));
    }
    Counting counting(fresh);
    dedup::RDMail(fresh.Application(), {true, true}, counting);
    ASSERT_EQ(counting.moves, static_cast<size_t>(kCopies));

    // One comparison per copy, each fetching both items and reading their texts.
    const int64_t again = keepsProperties ? kCopies : 0;
    std::array<int64_t, static_cast<size_t>(Member::kCount)> expected{};
    auto set = [&](Member member, int64_t calls) { expected[static_cast<size_t>(member)] = calls; };
    set(Member::ApplicationGetNamespace, 1);
    set(Member::NameSpaceGetDefaultFolder, 1);
    set(Member::FolderItems, 1);
    set(Member::ItemsSort, 1);
    set(Member::ItemsCount, 1);
    set(Member::ItemsItem, kMails + kOthers + 2 * again);
    set(Member::MailSentOn, kMails);
    set(Member::MailReceivedTime, kMails);
    set(Member::MailSubject, kMails + 2 * again);
    set(Member::MailSenderName, kMails + 2 * again);
    for (size_t m = 0; m < expected.size(); ++m) {
      EXPECT_EQ(counting.calls[m], expected[m]) << "member " << m;
    }
    EXPECT_EQ(fresh.DeletedItems()->Size(), static_cast<size_t>(kCopies));
  }
}

}  // namespace
}  // namespace fennrow::testing
