#include "tests/support/matching_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace fennrow::testing {

using dedup::KeptBy;
using dedup::KeepRule;
using dedup::MatchMode;
using dedup::MatchOptions;

bool Rules::Protects(const std::u16string& name) const {
  for (const std::u16string& pattern : protect) {
    if (Matches(pattern, name)) return true;
  }
  return false;
}

void PrintTo(const Move& move, std::ostream* os) {
  *os << ::testing::PrintToString(move.copy) << " of " << ::testing::PrintToString(move.original) << " group "
      << move.group << " by " << dedup::KeptByName(move.keptBy);
}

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

  const auto protectedOf = [&](size_t k) { return rules.Protects(store.folders[all[k].folder].name); };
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
          if (rules.Matches(preferred, store.folders[all[k].folder].name)) in.push_back(k);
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

void ExpectSame(const Outcome& expected, const Outcome& actual) {
  EXPECT_EQ(actual.moves, expected.moves);
  EXPECT_EQ(actual.nearMisses, expected.nearMisses);
  EXPECT_EQ(actual.bodiesRead, expected.bodiesRead);
  EXPECT_EQ(actual.withoutMessageId, expected.withoutMessageId);
}

}  // namespace fennrow::testing
