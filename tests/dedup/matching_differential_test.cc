// The matching modes decide which mails are copies over a whole store and
// which copy stays. The literal reference (matching_reference.h) runs on
// random stores and must make the same moves, name the same originals,
// groups and deciding steps, read the same bodies and tell the same near
// misses as the engine, in every combination of the options.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dedup/matching.h"
#include "tests/support/matching_reference.h"
#include "tests/support/memory_host.h"
#include "tests/support/recording_context.h"

namespace fennrow::testing {
namespace {

using dedup::KeptBy;
using dedup::KeepRule;
using dedup::MatchMode;
using dedup::MatchOptions;

// Message-IDs and bodies by label; a body's print is its text.
class FakeContents : public host::MessageContents {
 public:
  // Files every item under its label, so labels must be unique in the store: a repeated one would
  // overwrite the earlier entry. A mail without a Message-ID is kept as an empty string, which is
  // what MessageId() then answers for it.
  explicit FakeContents(const RefStore& store) {
    for (const RefFolder& folder : store.folders) {
      for (const RefMail& mail : folder.items) {
        ids_[mail.label] = mail.messageId.value_or("");
        bodies_[mail.label] = mail.body;
      }
    }
  }
  // The view points into ids_, which is not changed after construction, so it stays valid as long
  // as this object lives.
  std::string_view MessageId(host::Items& items, int32_t index) override {
    return ids_.at(LabelOf(*items.Item(index)->AsMailItem()));
  }
  // Gives one print for each index, in the order asked. Each label may be read once in the whole
  // run; a second read fails the test, even when it comes in a later call.
  std::vector<host::BodyPrint> ReadBodies(host::Items& items, const std::vector<int32_t>& indexes) override {
    std::vector<host::BodyPrint> prints;
    for (int32_t index : indexes) {
      const std::u16string label = LabelOf(*items.Item(index)->AsMailItem());
      EXPECT_TRUE(read.insert(label).second) << "body read twice";
      const std::string& body = bodies_.at(label);
      host::BodyPrint print;
      print.read = true;
      print.size = body.size();
      // The text is copied unhashed, with no check of its length, so a body must fit in the
      // digest. RandomStore's bodies have one character: "B" gives size 1 and a digest that starts
      // with 'B'.
      std::copy(body.begin(), body.end(), print.digest.begin());
      prints.push_back(print);
    }
    return prints;
  }
  // Labels of the bodies asked for so far; Engine() hands them on as the outcome's bodiesRead.
  std::set<std::u16string> read;

 private:
  std::map<std::u16string, std::string> ids_;
  std::map<std::u16string, std::string> bodies_;
};

// The overrides that forward to RecordingContext give a call the same answer through either base,
// so the subfolder setting and the recorded messages exist once.
struct MatchRecorder : RecordingContext, dedup::MatchContext {
  std::vector<Move> moves;
  std::vector<Pair> nearMisses;
  bool CancelRequested() override { return RecordingContext::CancelRequested(); }
  dedup::CheckState IncludeSubfolders() override { return RecordingContext::IncludeSubfolders(); }
  void SetBusyIndicator(const std::u16string& glyph) override { RecordingContext::SetBusyIndicator(glyph); }
  void ProcessMessages() override { RecordingContext::ProcessMessages(); }
  void ShowInformation(const std::u16string& text) override { RecordingContext::ShowInformation(text); }
  // Labels are taken at the moment of the call and kept in call order, which Engine() later
  // compares with the order in the deleted items.
  void CopyFound(host::MailItem& copy, host::MailItem& original, uint32_t group, KeptBy keptBy) override {
    moves.push_back({LabelOf(copy), LabelOf(original), group, keptBy});
  }
  void BodiesDiffer(host::MailItem& kept, uint64_t, host::MailItem& other, uint64_t) override {
    nearMisses.emplace_back(LabelOf(kept), LabelOf(other));
  }
};

// Builds the store, runs the engine on it and gathers what it did in the form the reference uses.
// With `messages` null, a message shown to the user fails the test; otherwise the caller receives
// them to judge.
Outcome Engine(const RefStore& ref, const MatchOptions& options, const Rules& rules, bool subfolders,
               bool keepsProperties, std::vector<std::u16string>* messages = nullptr) {
  MemoryStore store;
  store.SetKeepsProperties(keepsProperties);
  std::vector<std::shared_ptr<MemoryFolder>> folders;
  for (const RefFolder& folder : ref.folders) {
    // A parent is an index into the folders built so far, so a folder must come after its parent
    // in the list. A negative parent stands for the Inbox, which the store already has.
    folders.push_back(folder.parent < 0 ? store.Inbox() : folders[static_cast<size_t>(folder.parent)]->AddFolder(folder.name));
    for (const RefMail& mail : folder.items) {
      if (mail.mail) {
        folders.back()->AddMail(mail.props, mail.label);
      } else {
        folders.back()->AddOther(mail.props, mail.label);
      }
    }
  }
  FakeContents contents(ref);
  MatchRecorder context;
  context.subfolders = subfolders ? dedup::CheckState::Checked : dedup::CheckState::Unchecked;
  // Rules go by name, so folders of the same name share one. The first match in `prefer` wins:
  // with {Work, Sent, Work}, Work gets 0 and Sent 1, and a folder not listed keeps kNoPreference.
  const auto ruleOf = [&](host::MAPIFolder& folder) {
    const std::u16string name = dynamic_cast<MemoryFolder&>(folder).Name();
    dedup::FolderRule rule;
    rule.protect = rules.protect.count(name) > 0;
    for (size_t k = 0; k < rules.prefer.size() && rule.prefer == dedup::kNoPreference; ++k) {
      if (rules.prefer[k] == name) rule.prefer = static_cast<uint32_t>(k);
    }
    return rule;
  };
  const dedup::MatchSummary summary = dedup::MatchMail(store.Application(), options, context, &contents, ruleOf);
  Outcome out;
  out.moves = context.moves;
  out.nearMisses = context.nearMisses;
  out.bodiesRead = contents.read;
  out.withoutMessageId = summary.withoutMessageId;
  // What was told as moving is what moved.
  std::vector<std::u16string> told;
  for (const Move& move : context.moves) told.push_back(move.copy);
  // The order counts too: a move told but not made, made but not told, or made out of turn fails
  // here.
  EXPECT_EQ(store.DeletedItems()->Labels(), told);
  if (messages) {
    *messages = context.messages;
  } else {
    EXPECT_EQ(context.messages, std::vector<std::u16string>{});
  }
  return out;
}

// Stores in which copies are common: a mailbox imported twice (new
// received times), copies in other folders, the same Message-ID with a
// changed body, mails without a Message-ID, items of other classes.
RefStore RandomStore(std::mt19937& rng) {
  // Draws from 0 to n - 1. n must not be 0, since n - 1 would wrap around; hence the check for an
  // empty `originals` before a copy is drawn.
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const std::u16string names[] = {u"Sent", u"Work", u"Archive", u"2019"};
  RefStore store;
  store.folders.push_back({u"受信トレイ", -1, {}});
  for (int n = static_cast<int>(pick(5)); n > 0; --n) {
    // The parent is drawn from the folders already present, so it always precedes its child, as
    // Engine() needs. Names may repeat, even under one parent.
    store.folders.push_back({names[pick(std::size(names))], static_cast<int>(pick(store.folders.size())), {}});
  }
  static const std::u16string subjects[] = {u"会議", u"a", u"A"};
  static const std::u16string senders[] = {u"山田", u"x"};
  static const double times[] = {1.0, 2.0, 3.0, 38000.25};
  static const std::string bodies[] = {"A", "B", "C"};
  std::vector<RefMail> originals;
  const size_t size = pick(30);
  for (size_t k = 0; k < size; ++k) {
    RefMail mail;
    std::string label = "m" + std::to_string(k);
    mail.label.assign(label.begin(), label.end());
    const bool copy = !originals.empty() && pick(2) == 0;
    if (copy) {
      const std::u16string own = mail.label;
      // The assignment replaces the label as well, so the mail's own is saved before and put back
      // after; otherwise two items would share one label.
      mail = originals[pick(originals.size())];
      mail.label = own;
      if (pick(2) == 0) mail.props.ReceivedTime = times[pick(std::size(times))];  // imported again
      // The draw may hit the body the mail already has: 1/8 times 2/3 leaves about one copy in
      // twelve really changed.
      if (pick(8) == 0) mail.body = bodies[pick(std::size(bodies))];              // a changed body
      if (pick(12) == 0) mail.messageId.reset();
    } else {
      mail.props.SentOn = times[pick(std::size(times))];
      mail.props.ReceivedTime = times[pick(std::size(times))];
      // NaN is equal to nothing, itself included, so this tests how both sides treat a time that
      // cannot be matched. Copies inherit it unless their time is drawn again.
      if (pick(40) == 0) mail.props.ReceivedTime = std::numeric_limits<double>::quiet_NaN();
      mail.props.Subject = subjects[pick(std::size(subjects))];
      mail.props.SenderName = senders[pick(std::size(senders))];
      // With only six ids, unrelated originals often share one, which yields equal Message-IDs
      // with different bodies. One original in eight has none.
      if (pick(8) != 0) mail.messageId = "id" + std::to_string(pick(6)) + "@example.com";
      mail.body = bodies[pick(std::size(bodies))];
      mail.mail = pick(10) != 0;
      // Only originals are put here, so a copy is never made from an altered copy.
      originals.push_back(mail);
    }
    // The folder is drawn without regard to the original's, so copies fall both within one folder
    // and across several.
    store.folders[pick(store.folders.size())].items.push_back(mail);
  }
  return store;
}

// The names are drawn without looking at the store, so a rule may name a folder that is absent,
// list one twice, or both protect and prefer the same one.
Rules RandomRules(std::mt19937& rng) {
  static const std::u16string names[] = {u"受信トレイ", u"Sent", u"Work", u"Archive", u"2019"};
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Rules rules;
  if (pick(3) == 0) rules.protect.insert(names[pick(std::size(names))]);
  for (int n = static_cast<int>(pick(3)); n > 0; --n) rules.prefer.push_back(names[pick(std::size(names))]);
  return rules;
}

TEST(MatchingDifferentialTest, SameMovesAsTheLiteralReference) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may draw differently in another.
  std::mt19937 rng(20260101);
  std::map<KeptBy, int> steps;
  int moved = 0, nearMisses = 0;
  for (int round = 0; round < 3000; ++round) {
    const RefStore store = RandomStore(rng);
    const Rules rules = RandomRules(rng);
    MatchOptions options;
    options.mode = rng() % 2 ? MatchMode::MessageId : MatchMode::Keys;
    options.ignoreBody = rng() % 4 == 0;
    options.acrossFolders = rng() % 2;
    options.keep = rng() % 2 ? KeepRule::Newest : KeepRule::Oldest;
    // Draws in a braced list are made from left to right, so the sequence of random numbers stays
    // fixed.
    options.keys = {rng() % 2 == 0, rng() % 2 == 0};
    const bool subfolders = rng() % 6 != 0;
    // Passed to the engine alone: whether the store keeps properties must not change the outcome.
    const bool keeps = rng() % 2;
    SCOPED_TRACE(::testing::Message() << "round " << round << " by id " << (options.mode == MatchMode::MessageId)
                                      << " ignore body " << options.ignoreBody << " across " << options.acrossFolders
                                      << " newest " << (options.keep == KeepRule::Newest) << " SDT "
                                      << options.keys.SDT << " RDT " << options.keys.RDT << " subfolders "
                                      << subfolders);
    const Outcome expected = Reference(store, options, rules, subfolders);
    ExpectSame(expected, Engine(store, options, rules, subfolders, keeps));
    // Stops at the first round that differs, whose trace gives the options; the totals below would
    // mean nothing after a partial run.
    if (HasFailure()) return;
    for (const Move& move : expected.moves) ++steps[move.keptBy];
    moved += static_cast<int>(expected.moves.size());
    nearMisses += static_cast<int>(expected.nearMisses.size());
  }
  // Every step of the choice must have decided somewhere.
  for (KeptBy step : {KeptBy::Protect, KeptBy::Prefer, KeptBy::Oldest, KeptBy::Newest, KeptBy::Order}) {
    // These floors keep the test from passing on stores that exercise too little. A step that
    // never decided reads as 0 here and fails.
    EXPECT_GT(steps[step], 50) << dedup::KeptByName(step);
  }
  // Over 3000 rounds this asks for more than one move a round on average.
  EXPECT_GT(moved, 3000);
  EXPECT_GT(nearMisses, 200);
}

}  // namespace
}  // namespace fennrow::testing
