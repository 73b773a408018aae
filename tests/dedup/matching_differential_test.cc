// The matching modes decide which mails are copies over a whole store and
// which copy stays. A literal reference written straight from the rules
// (every pair of mails compared, groups formed, the copy that stays picked
// by protect, prefer, keep and order, in that order) runs on random stores
// and must make the same moves, name the same originals, groups and
// deciding steps, read the same bodies and tell the same near misses as
// the engine, in every combination of the options.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dedup/matching.h"
#include "tests/support/memory_host.h"
#include "tests/support/recording_context.h"

namespace fennrow::testing {
namespace {

using dedup::KeptBy;
using dedup::KeepRule;
using dedup::MatchMode;
using dedup::MatchOptions;

struct RefMail {
  bool mail = true;
  ItemProperties props;
  std::u16string label;
  std::optional<std::string> messageId;
  std::string body;
};

struct RefFolder {
  std::u16string name;
  int parent = -1;  // index of the parent folder; -1 for the Inbox
  std::vector<RefMail> items;
};

struct RefStore {
  std::vector<RefFolder> folders;  // the Inbox first; a parent before its children
};

struct Rules {
  std::set<std::u16string> protect;
  std::vector<std::u16string> prefer;
};

// A copy that moved, the original it was listed with, its group, the step.
struct Move {
  std::u16string copy, original;
  uint32_t group;
  KeptBy keptBy;
  bool operator==(const Move&) const = default;
};
using Pair = std::pair<std::u16string, std::u16string>;

void PrintTo(const Move& move, std::ostream* os) {
  *os << ::testing::PrintToString(move.copy) << " of " << ::testing::PrintToString(move.original) << " group "
      << move.group << " by " << dedup::KeptByName(move.keptBy);
}

struct Outcome {
  std::vector<Move> moves;
  std::vector<Pair> nearMisses;
  std::set<std::u16string> bodiesRead;
  uint64_t withoutMessageId = 0;
};

std::vector<size_t> ScanOrder(const RefStore& store, bool subfolders) {
  std::vector<size_t> order;
  const auto visit = [&](auto& self, size_t f) -> void {
    order.push_back(f);
    if (!subfolders) return;
    for (size_t c = 0; c < store.folders.size(); ++c) {
      if (store.folders[c].parent == static_cast<int>(f)) self(self, c);
    }
  };
  visit(visit, 0);
  return order;
}

// The reference: the whole store compared pair by pair.
Outcome Reference(const RefStore& store, const MatchOptions& options, const Rules& rules, bool subfolders) {
  struct Seen {
    const RefMail* mail;
    size_t folder;
  };
  std::vector<Seen> all;  // in scan order
  std::vector<std::vector<size_t>> byFolder;
  for (size_t f : ScanOrder(store, subfolders)) {
    std::vector<RefMail> items = store.folders[f].items;
    std::stable_sort(items.begin(), items.end(), [](const RefMail& a, const RefMail& b) {
      if (auto c = CompareDates(a.props.SentOn, b.props.SentOn); c != 0) return c < 0;
      if (auto c = CompareDates(a.props.ReceivedTime, b.props.ReceivedTime); c != 0) return c < 0;
      return a.props.Subject < b.props.Subject;
    });
    byFolder.emplace_back();
    for (const RefMail& item : items) {
      if (!item.mail) continue;
      for (const RefFolder& folder : store.folders) {
        for (const RefMail& original : folder.items) {
          if (original.label == item.label) {
            byFolder.back().push_back(all.size());
            all.push_back({&original, f});
          }
        }
      }
    }
  }
  const bool byId = options.mode == MatchMode::MessageId;
  const auto sameKey = [&](const Seen& a, const Seen& b) {
    if (!options.acrossFolders && a.folder != b.folder) return false;
    if (byId) return a.mail->messageId && b.mail->messageId && *a.mail->messageId == *b.mail->messageId;
    const ItemProperties &x = a.mail->props, &y = b.mail->props;
    return x.Subject == y.Subject && x.SenderName == y.SenderName && (!options.keys.SDT || x.SentOn == y.SentOn) &&
           (!options.keys.RDT || x.ReceivedTime == y.ReceivedTime);
  };
  const auto classesOf = [&](auto same) {
    std::vector<std::vector<size_t>> classes;
    for (size_t k = 0; k < all.size(); ++k) {
      auto found = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return same(all[c[0]], all[k]); });
      if (found == classes.end()) {
        classes.push_back({k});
      } else {
        found->push_back(k);
      }
    }
    return classes;
  };
  Outcome out;
  if (byId) {
    for (const Seen& s : all) out.withoutMessageId += !s.mail->messageId;
  }
  const bool bodies = byId && !options.ignoreBody;
  const auto idClasses = classesOf(sameKey);
  const auto groups = classesOf([&](const Seen& a, const Seen& b) {
    return sameKey(a, b) && (!bodies || a.mail->body == b.mail->body);
  });

  const auto protectedOf = [&](size_t k) { return rules.protect.count(store.folders[all[k].folder].name) > 0; };
  std::map<size_t, std::pair<size_t, KeptBy>> keptOf;  // group's first member -> kept, step
  for (const auto& group : groups) {
    if (group.size() < 2) continue;
    std::vector<size_t> running;
    KeptBy step = KeptBy::Order;
    for (size_t k : group) {
      if (protectedOf(k)) running.push_back(k);
    }
    if (running.size() == 1) step = KeptBy::Protect;
    if (running.empty()) running = group;
    if (running.size() > 1) {
      for (const std::u16string& preferred : rules.prefer) {
        std::vector<size_t> in;
        for (size_t k : running) {
          if (store.folders[all[k].folder].name == preferred) in.push_back(k);
        }
        if (in.empty()) continue;
        running = in;
        if (running.size() == 1) step = KeptBy::Prefer;
        break;
      }
    }
    if (running.size() > 1) {
      std::optional<double> best;
      for (size_t k : running) {
        const double t = all[k].mail->props.ReceivedTime;
        if (std::isnan(t)) continue;
        if (!best || (options.keep == KeepRule::Oldest ? t < *best : t > *best)) best = t;
      }
      if (best) {
        std::vector<size_t> at;
        for (size_t k : running) {
          if (all[k].mail->props.ReceivedTime == *best) at.push_back(k);
        }
        running = at;
        if (running.size() == 1) step = options.keep == KeepRule::Oldest ? KeptBy::Oldest : KeptBy::Newest;
      }
    }
    keptOf[group[0]] = {running[0], step};
  }
  // Groups numbered by their first members, in scan order.
  std::map<size_t, uint32_t> groupOf;  // member -> group number
  std::map<uint32_t, size_t> firstOf;
  uint32_t number = 0;
  for (const auto& [first, kept] : keptOf) {
    (void)kept;
    ++number;
    firstOf[number] = first;
    for (const auto& group : groups) {
      if (group[0] == first) {
        for (size_t k : group) groupOf[k] = number;
      }
    }
  }
  // The moves in the order of the walk: folder by folder, last first.
  for (const auto& folder : byFolder) {
    for (auto it = folder.rbegin(); it != folder.rend(); ++it) {
      const auto found = groupOf.find(*it);
      if (found == groupOf.end()) continue;
      const auto [kept, step] = keptOf[firstOf[found->second]];
      if (*it == kept || protectedOf(*it)) continue;
      out.moves.push_back({all[*it].mail->label, all[kept].mail->label, found->second, step});
    }
  }
  if (bodies) {
    for (const auto& ids : idClasses) {
      if (ids.size() < 2 || !all[ids[0]].mail->messageId) continue;
      std::vector<size_t> shown;  // per body, in the order met
      std::set<std::string> met;
      for (size_t k : ids) {
        out.bodiesRead.insert(all[k].mail->label);
        if (!met.insert(all[k].mail->body).second) continue;
        const auto kept = keptOf.find(k);
        shown.push_back(kept != keptOf.end() ? kept->second.first : k);
      }
      for (size_t s = 1; s < shown.size(); ++s) out.nearMisses.emplace_back(all[shown[0]].mail->label, all[shown[s]].mail->label);
    }
  }
  return out;
}

// Message-IDs and bodies by label; a body's print is its text.
class FakeContents : public host::MessageContents {
 public:
  explicit FakeContents(const RefStore& store) {
    for (const RefFolder& folder : store.folders) {
      for (const RefMail& mail : folder.items) {
        ids_[mail.label] = mail.messageId.value_or("");
        bodies_[mail.label] = mail.body;
      }
    }
  }
  std::string_view MessageId(host::Items& items, int32_t index) override {
    return ids_.at(LabelOf(*items.Item(index)->AsMailItem()));
  }
  std::vector<host::BodyPrint> ReadBodies(host::Items& items, const std::vector<int32_t>& indexes) override {
    std::vector<host::BodyPrint> prints;
    for (int32_t index : indexes) {
      const std::u16string label = LabelOf(*items.Item(index)->AsMailItem());
      EXPECT_TRUE(read.insert(label).second) << "body read twice";
      const std::string& body = bodies_.at(label);
      host::BodyPrint print;
      print.read = true;
      print.size = body.size();
      std::copy(body.begin(), body.end(), print.digest.begin());
      prints.push_back(print);
    }
    return prints;
  }
  std::set<std::u16string> read;

 private:
  std::map<std::u16string, std::string> ids_;
  std::map<std::u16string, std::string> bodies_;
};

struct MatchRecorder : RecordingContext, dedup::MatchContext {
  std::vector<Move> moves;
  std::vector<Pair> nearMisses;
  bool CancelRequested() override { return RecordingContext::CancelRequested(); }
  dedup::CheckState IncludeSubfolders() override { return RecordingContext::IncludeSubfolders(); }
  void SetBusyIndicator(const std::u16string& glyph) override { RecordingContext::SetBusyIndicator(glyph); }
  void ProcessMessages() override { RecordingContext::ProcessMessages(); }
  void ShowInformation(const std::u16string& text) override { RecordingContext::ShowInformation(text); }
  void CopyFound(host::MailItem& copy, host::MailItem& original, uint32_t group, KeptBy keptBy) override {
    moves.push_back({LabelOf(copy), LabelOf(original), group, keptBy});
  }
  void BodiesDiffer(host::MailItem& kept, uint64_t, host::MailItem& other, uint64_t) override {
    nearMisses.emplace_back(LabelOf(kept), LabelOf(other));
  }
};

Outcome Engine(const RefStore& ref, const MatchOptions& options, const Rules& rules, bool subfolders,
               bool keepsProperties, std::vector<std::u16string>* messages = nullptr) {
  MemoryStore store;
  store.SetKeepsProperties(keepsProperties);
  std::vector<std::shared_ptr<MemoryFolder>> folders;
  for (const RefFolder& folder : ref.folders) {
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
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const std::u16string names[] = {u"Sent", u"Work", u"Archive", u"2019"};
  RefStore store;
  store.folders.push_back({u"受信トレイ", -1, {}});
  for (int n = static_cast<int>(pick(5)); n > 0; --n) {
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
      mail = originals[pick(originals.size())];
      mail.label = own;
      if (pick(2) == 0) mail.props.ReceivedTime = times[pick(std::size(times))];  // imported again
      if (pick(8) == 0) mail.body = bodies[pick(std::size(bodies))];              // a changed body
      if (pick(12) == 0) mail.messageId.reset();
    } else {
      mail.props.SentOn = times[pick(std::size(times))];
      mail.props.ReceivedTime = times[pick(std::size(times))];
      if (pick(40) == 0) mail.props.ReceivedTime = std::numeric_limits<double>::quiet_NaN();
      mail.props.Subject = subjects[pick(std::size(subjects))];
      mail.props.SenderName = senders[pick(std::size(senders))];
      if (pick(8) != 0) mail.messageId = "id" + std::to_string(pick(6)) + "@example.com";
      mail.body = bodies[pick(std::size(bodies))];
      mail.mail = pick(10) != 0;
      originals.push_back(mail);
    }
    store.folders[pick(store.folders.size())].items.push_back(mail);
  }
  return store;
}

Rules RandomRules(std::mt19937& rng) {
  static const std::u16string names[] = {u"受信トレイ", u"Sent", u"Work", u"Archive", u"2019"};
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Rules rules;
  if (pick(3) == 0) rules.protect.insert(names[pick(std::size(names))]);
  for (int n = static_cast<int>(pick(3)); n > 0; --n) rules.prefer.push_back(names[pick(std::size(names))]);
  return rules;
}

void ExpectSame(const Outcome& expected, const Outcome& actual) {
  EXPECT_EQ(actual.moves, expected.moves);
  EXPECT_EQ(actual.nearMisses, expected.nearMisses);
  EXPECT_EQ(actual.bodiesRead, expected.bodiesRead);
  EXPECT_EQ(actual.withoutMessageId, expected.withoutMessageId);
}

TEST(MatchingDifferentialTest, SameMovesAsTheLiteralReference) {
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
    options.keys = {rng() % 2 == 0, rng() % 2 == 0};
    const bool subfolders = rng() % 6 != 0;
    const bool keeps = rng() % 2;
    SCOPED_TRACE(::testing::Message() << "round " << round << " by id " << (options.mode == MatchMode::MessageId)
                                      << " ignore body " << options.ignoreBody << " across " << options.acrossFolders
                                      << " newest " << (options.keep == KeepRule::Newest) << " SDT "
                                      << options.keys.SDT << " RDT " << options.keys.RDT << " subfolders "
                                      << subfolders);
    const Outcome expected = Reference(store, options, rules, subfolders);
    ExpectSame(expected, Engine(store, options, rules, subfolders, keeps));
    if (HasFailure()) return;
    for (const Move& move : expected.moves) ++steps[move.keptBy];
    moved += static_cast<int>(expected.moves.size());
    nearMisses += static_cast<int>(expected.nearMisses.size());
  }
  // Every step of the choice must have decided somewhere.
  for (KeptBy step : {KeptBy::Protect, KeptBy::Prefer, KeptBy::Oldest, KeptBy::Newest, KeptBy::Order}) {
    EXPECT_GT(steps[step], 50) << dedup::KeptByName(step);
  }
  EXPECT_GT(moved, 3000);
  EXPECT_GT(nearMisses, 200);
}

}  // namespace
}  // namespace fennrow::testing
