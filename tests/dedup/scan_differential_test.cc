// The engine decides a folder's duplicates in one pass; this test holds it
// to the walk it replaces. A literal reference walk, written straight from
// the rule (every mail item against the ones before it, back to the first
// one received earlier, properties re-read at every comparison), runs on
// the same folders, and both must make the same moves, step the indicator
// at the same positions, and meet a failing property at the same moment.
// For each move the engine also names the mail item the duplicate matched:
// it must be the candidate at which the walk found it, the nearest earlier
// mail item with the same key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dedup/scan.h"
#include "tests/support/memory_host.h"
#include "tests/support/recording_context.h"

namespace fennrow::testing {
namespace {

struct RefItem {
  bool mail;
  ItemProperties props;
  std::u16string label;
};

struct RefFault {
  std::u16string label;
  Member member;
};

// A moved item and the item it duplicates, by label.
using Pair = std::pair<std::u16string, std::u16string>;

struct RefOutcome {
  std::vector<std::u16string> moved;
  std::vector<Pair> pairs;
  std::vector<std::u16string> glyphs;
  bool failed = false;
};

struct FaultHit {};

RefOutcome ReferenceWalk(std::vector<RefItem> items, options::ComparisonOptions options,
                         std::optional<RefFault> fault, int cancelAtStep) {
  // Outlook's order for the scan's sort, ties kept in arrival order.
  std::stable_sort(items.begin(), items.end(), [](const RefItem& a, const RefItem& b) {
    if (auto c = CompareDates(a.props.SentOn, b.props.SentOn); c != 0) return c < 0;
    if (auto c = CompareDates(a.props.ReceivedTime, b.props.ReceivedTime); c != 0) return c < 0;
    return a.props.Subject < b.props.Subject;
  });
  auto read = [&](const RefItem& item, Member member) {
    if (fault && fault->label == item.label && fault->member == member) throw FaultHit{};
    switch (member) {
      case Member::MailSentOn: return item.props.SentOn;
      case Member::MailReceivedTime: return item.props.ReceivedTime;
      default: return 0.0;
    }
  };
  auto text = [&](const RefItem& item, Member member) {
    if (fault && fault->label == item.label && fault->member == member) throw FaultHit{};
    return member == Member::MailSubject ? item.props.Subject : item.props.SenderName;
  };

  RefOutcome out;
  const char16_t* spinner[4] = {u"―", u"＼", u"｜", u"／"};
  int steps = 0;
  try {
    for (size_t i = items.size(); i >= 1; --i) {
      const RefItem& current = items[i - 1];
      if (!current.mail) continue;
      out.glyphs.push_back(spinner[i % 4]);
      if (++steps == cancelAtStep) return out;
      for (size_t j = i - 1; j >= 1; --j) {
        const RefItem& candidate = items[j - 1];
        if (!candidate.mail) continue;
        double a = read(current, Member::MailReceivedTime);
        if (a > read(candidate, Member::MailReceivedTime)) break;
        double s = read(current, Member::MailSentOn);
        if (double t = read(candidate, Member::MailSentOn); options.SDT && s != t) continue;
        double r = read(current, Member::MailReceivedTime);
        if (double t = read(candidate, Member::MailReceivedTime); options.RDT && r != t) continue;
        std::u16string subject = text(current, Member::MailSubject);
        if (subject != text(candidate, Member::MailSubject)) continue;
        std::u16string sender = text(current, Member::MailSenderName);
        if (sender != text(candidate, Member::MailSenderName)) continue;
        out.moved.push_back(current.label);
        out.pairs.emplace_back(current.label, candidate.label);
        break;
      }
    }
  } catch (FaultHit) {
    out.failed = true;
  }
  return out;
}

// Records what the engine says each duplicate matched.
struct PairRecorder : RecordingContext {
  std::vector<Pair> pairs;
  void DuplicateFound(host::Items& items, host::MailItem& duplicate, int32_t original) override {
    std::shared_ptr<host::MailItem> matched = items.Item(original)->AsMailItem();
    pairs.emplace_back(LabelOf(duplicate), matched ? LabelOf(*matched) : u"(no mail item)");
  }
};

// `keepsProperties` picks where the engine finds the texts it compares
// again: in a copy of its own, or read again from a store that holds them.
RefOutcome EngineWalk(const std::vector<RefItem>& items, options::ComparisonOptions options,
                      std::optional<RefFault> fault, int cancelAtStep, bool keepsProperties) {
  MemoryStore store;
  store.SetKeepsProperties(keepsProperties);
  for (const RefItem& item : items) {
    if (item.mail) {
      store.Inbox()->AddMail(item.props, item.label);
    } else {
      store.Inbox()->AddOther(item.props, item.label);
    }
  }
  if (fault) store.Faults().Fail(fault->member, RuntimeError(-2147352567, u"失敗"), fault->label);
  PairRecorder context;
  context.cancelAtPump = cancelAtStep;
  dedup::RDMail(store.Application(), options, context);

  RefOutcome out;
  out.moved = store.DeletedItems()->Labels();
  out.pairs = context.pairs;
  out.glyphs = context.glyphs;
  out.failed = !context.messages.empty();
  if (out.failed) {
    EXPECT_EQ(context.messages.front(), u"RDMAIL:失敗(-2147352567)");
  }
  EXPECT_LE(context.messages.size(), 1u);
  EXPECT_LE(store.OpenItems().peak, 3);
  return out;
}

// Folders drawn from small pools, so that equal and near-equal subjects,
// senders and times are common: case and trailing-blank variants, 0 and -0,
// an occasional NaN, and items of other classes in between.
std::vector<RefItem> RandomFolder(std::mt19937& rng, size_t maxSize) {
  static const std::u16string subjects[] = {u"会議", u"a", u"A", u"a ", u""};
  static const std::u16string senders[] = {u"山田", u"x", u"X"};
  static const double times[] = {0.0, -0.0, 1.0, 1.5, 2.0, 38000.25};
  std::uniform_int_distribution<size_t> size(0, maxSize);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::vector<RefItem> items(size(rng));
  for (size_t k = 0; k < items.size(); ++k) {
    RefItem& item = items[k];
    item.mail = pick(8) != 0;
    item.props.SentOn = times[pick(std::size(times))];
    item.props.ReceivedTime = times[pick(std::size(times))];
    if (pick(50) == 0) item.props.ReceivedTime = std::numeric_limits<double>::quiet_NaN();
    if (pick(50) == 0) item.props.SentOn = std::numeric_limits<double>::quiet_NaN();
    item.props.Subject = subjects[pick(std::size(subjects))];
    item.props.SenderName = senders[pick(std::size(senders))];
    std::string label = "m" + std::to_string(k);
    item.label.assign(label.begin(), label.end());
  }
  return items;
}

void ExpectSame(const RefOutcome& expected, const RefOutcome& actual) {
  EXPECT_EQ(expected.moved, actual.moved);
  EXPECT_EQ(expected.pairs, actual.pairs);
  EXPECT_EQ(expected.glyphs, actual.glyphs);
  EXPECT_EQ(expected.failed, actual.failed);
}

const options::ComparisonOptions kAllOptions[] = {
    {false, true}, {true, false}, {true, true}, {false, false}};

// Run over a store whose collections keep their items' properties and one
// whose collections do not.
class ScanDifferentialTest : public ::testing::TestWithParam<bool> {};

TEST_P(ScanDifferentialTest, SameMovesAsTheLiteralWalk) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 2000; ++round) {
    std::vector<RefItem> items = RandomFolder(rng, 40);
    for (const auto& options : kAllOptions) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " SDT " << options.SDT
                                        << " RDT " << options.RDT);
      ExpectSame(ReferenceWalk(items, options, std::nullopt, 0),
                 EngineWalk(items, options, std::nullopt, 0, GetParam()));
      if (HasFailure()) return;
    }
  }
}

TEST_P(ScanDifferentialTest, LargeFoldersWithSpreadTimes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<RefItem> items = RandomFolder(rng, 10);
    items.resize(3000);
    std::uniform_int_distribution<int> value(0, 200);
    for (size_t k = 0; k < items.size(); ++k) {
      RefItem& item = items[k];
      item.mail = value(rng) % 9 != 0;
      item.props.SentOn = value(rng) / 4.0;
      item.props.ReceivedTime = item.props.SentOn + value(rng) % 3;
      item.props.Subject = std::u16string(1, static_cast<char16_t>(u'a' + value(rng) % 20));
      item.props.SenderName = value(rng) % 2 ? u"x" : u"y";
      std::string label = "m" + std::to_string(k);
      item.label.assign(label.begin(), label.end());
    }
    for (const auto& options : kAllOptions) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " SDT " << options.SDT
                                        << " RDT " << options.RDT);
      ExpectSame(ReferenceWalk(items, options, std::nullopt, 0),
                 EngineWalk(items, options, std::nullopt, 0, GetParam()));
    }
  }
}

TEST_P(ScanDifferentialTest, CancelStopsAtTheSameItem) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::vector<RefItem> items = RandomFolder(rng, 30);
    int cancelAt = std::uniform_int_distribution<int>(1, 30)(rng);
    SCOPED_TRACE(::testing::Message() << "round " << round << " cancel at " << cancelAt);
    ExpectSame(ReferenceWalk(items, {false, true}, std::nullopt, cancelAt),
               EngineWalk(items, {false, true}, std::nullopt, cancelAt, GetParam()));
    if (HasFailure()) return;
  }
}

// A property that fails on one item: the engine must show the failure only
// if the walk would have read that property, and only after the moves the
// walk would have made before it.
TEST_P(ScanDifferentialTest, FailingPropertyMetAtTheSameMoment) {
  static const Member members[] = {Member::MailSentOn, Member::MailReceivedTime,
                                   Member::MailSubject, Member::MailSenderName};
  std::mt19937 rng(4242);
  int failures = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<RefItem> items = RandomFolder(rng, 25);
    if (items.empty()) continue;
    RefFault fault{items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)].label,
                   members[std::uniform_int_distribution<size_t>(0, 3)(rng)]};
    const auto& options = kAllOptions[round % 4];
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RefOutcome expected = ReferenceWalk(items, options, fault, 0);
    failures += expected.failed;
    ExpectSame(expected, EngineWalk(items, options, fault, 0, GetParam()));
    if (HasFailure()) return;
  }
  // Both kinds of outcome must have been exercised.
  EXPECT_GT(failures, 100);
  EXPECT_LT(failures, 1400);
}

INSTANTIATE_TEST_SUITE_P(Stores, ScanDifferentialTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& store) {
                           return store.param ? "KeepsProperties" : "ReadOnce";
                         });

}  // namespace
}  // namespace fennrow::testing
