#include "dedup/copies.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fennrow::dedup {
namespace {

// The entries that may be copies of one another, as classes of equal keys
// (or equal Message-IDs), each ascending, in the order of their first
// entries.
using Classes = std::vector<std::vector<uint32_t>>;

class Grouping {
 public:
  Grouping(const std::vector<CopyEntry>& entries, const MatchOptions& options, CopyReads& reads)
      : entries_(entries), options_(options), rules_(options.keys), reads_(reads) {}

  // Entries with equal hashes, then split by exact comparison. Classes of
  // one entry are left out.
  Classes Split(uint64_t& withoutMessageId) {
    std::vector<std::pair<uint64_t, uint32_t>> hashed;
    hashed.reserve(entries_.size());
    for (uint32_t e = 0; e < entries_.size(); ++e) {
      const CopyEntry& entry = entries_[e];
      uint64_t h;
      if (options_.mode == MatchMode::MessageId) {
        if (entry.messageIdHash == kNoMessageId) {
          ++withoutMessageId;
          continue;
        }
        h = entry.messageIdHash;
      } else {
        const MailKey& key = reads_.Key(e);
        if (!rules_.CanMatch(key)) continue;
        h = rules_.Hash(key);
      }
      if (!options_.acrossFolders) h = MixHash(h, entry.folder);
      hashed.emplace_back(h, e);
    }
    std::sort(hashed.begin(), hashed.end());
    Classes classes;
    for (size_t run = 0; run < hashed.size();) {
      size_t end = run + 1;
      while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
      if (end - run > 1) {
        // Within a run, each entry joins the first class whose first entry
        // it equals; almost always there is one class.
        Classes local;
        for (size_t k = run; k < end; ++k) {
          const uint32_t e = hashed[k].second;
          auto found = std::find_if(local.begin(), local.end(), [&](const std::vector<uint32_t>& c) { return Same(c[0], e); });
          if (found == local.end()) {
            local.push_back({e});
          } else {
            found->push_back(e);
          }
        }
        for (std::vector<uint32_t>& c : local) {
          if (c.size() > 1) classes.push_back(std::move(c));
        }
      }
      run = end;
    }
    std::sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    return classes;
  }

 private:
  bool Same(uint32_t a, uint32_t b) {
    const CopyEntry& x = entries_[a];
    const CopyEntry& y = entries_[b];
    if (!options_.acrossFolders && x.folder != y.folder) return false;
    if (options_.mode == MatchMode::MessageId) return x.messageIdHash == y.messageIdHash && reads_.SameMessageId(a, b);
    const MailKey& p = reads_.Key(a);
    const MailKey& q = reads_.Key(b);
    return p.textHash == q.textHash && rules_.SameDates(p, q) && reads_.SameTexts(a, b);
  }

  const std::vector<CopyEntry>& entries_;
  const MatchOptions& options_;
  KeyRules rules_;
  CopyReads& reads_;
};

// Whether received time `a` wins over `b` under the keep rule.
bool Earlier(double a, double b) { return a < b; }
bool Later(double a, double b) { return a > b; }

CopyGroup Choose(std::vector<uint32_t> members, const std::vector<CopyEntry>& entries,
                 const std::vector<FolderRule>& folders, KeepRule keep, CopyReads& reads) {
  CopyGroup group;
  group.members = members;
  std::vector<uint32_t> running = std::move(members);
  const auto narrow = [&](auto keepIf) {
    std::vector<uint32_t> left;
    for (const uint32_t e : running) {
      if (keepIf(e)) left.push_back(e);
    }
    if (!left.empty()) running = std::move(left);
  };
  const auto settled = [&](KeptBy step) {
    if (running.size() != 1) return false;
    group.kept = running[0];
    group.keptBy = step;
    return true;
  };
  const auto ruleOf = [&](uint32_t e) { return folders[entries[e].folder]; };
  narrow([&](uint32_t e) { return ruleOf(e).protect; });
  if (settled(KeptBy::Protect)) return group;
  uint32_t best = kNoPreference;
  for (const uint32_t e : running) best = std::min(best, ruleOf(e).prefer);
  if (best != kNoPreference) narrow([&](uint32_t e) { return ruleOf(e).prefer == best; });
  if (settled(KeptBy::Prefer)) return group;
  const auto wins = keep == KeepRule::Oldest ? Earlier : Later;
  bool timed = false;
  double winner = 0;
  for (const uint32_t e : running) {
    const double t = reads.Key(e).receivedTime;
    if (std::isnan(t)) continue;
    if (!timed || wins(t, winner)) winner = t;
    timed = true;
  }
  if (timed) narrow([&](uint32_t e) { return reads.Key(e).receivedTime == winner; });
  if (settled(keep == KeepRule::Oldest ? KeptBy::Oldest : KeptBy::Newest)) return group;
  group.kept = running[0];
  group.keptBy = KeptBy::Order;
  return group;
}

}  // namespace

std::string_view KeptByName(KeptBy step) {
  switch (step) {
    case KeptBy::Protect: return "protect";
    case KeptBy::Prefer: return "prefer";
    case KeptBy::Oldest: return "oldest";
    case KeptBy::Newest: return "newest";
    case KeptBy::Order: break;
  }
  return "order";
}

uint64_t MessageIdHash(std::string_view messageId) {
  const uint64_t h = HashBytes(messageId);
  return h == kNoMessageId ? kNoMessageId + 1 : h;
}

CopyDecision DecideCopies(const std::vector<CopyEntry>& entries, const std::vector<FolderRule>& folders,
                          const MatchOptions& options, CopyReads& reads) {
  CopyDecision decision;
  const Classes classes = Grouping(entries, options, reads).Split(decision.withoutMessageId);
  const auto choose = [&](std::vector<uint32_t> members) {
    decision.groups.push_back(Choose(std::move(members), entries, folders, options.keep, reads));
    return decision.groups.back().kept;
  };

  if (options.mode == MatchMode::MessageId && !options.ignoreBody) {
    // One read for the bodies of every class, then each class split by
    // its bodies.
    std::vector<size_t> wanted;
    for (const auto& c : classes) wanted.insert(wanted.end(), c.begin(), c.end());
    std::sort(wanted.begin(), wanted.end());
    const std::vector<host::BodyPrint> prints = reads.ReadBodies(wanted);
    const auto printOf = [&](uint32_t e) -> const host::BodyPrint& {
      return prints[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), e) - wanted.begin())];
    };
    for (const auto& c : classes) {
      // Each body joins the first kind it agrees with; a body that was not
      // read agrees with none and is no near miss either.
      Classes kinds;
      for (const uint32_t e : c) {
        const host::BodyPrint& print = printOf(e);
        if (!print.read) continue;
        auto found = std::find_if(kinds.begin(), kinds.end(),
                                  [&](const std::vector<uint32_t>& k) { return printOf(k[0]).digest == print.digest; });
        if (found == kinds.end()) {
          kinds.push_back({e});
        } else {
          found->push_back(e);
        }
      }
      // Every kind but the first is told against the first: its original,
      // or its one mail.
      uint32_t first = 0;
      for (size_t k = 0; k < kinds.size(); ++k) {
        const uint32_t shown = kinds[k].size() > 1 ? choose(std::move(kinds[k])) : kinds[k][0];
        if (k == 0) {
          first = shown;
        } else {
          decision.nearMisses.push_back({first, shown, printOf(first).size, printOf(shown).size});
        }
      }
    }
  } else {
    for (const auto& c : classes) choose(c);
  }

  std::sort(decision.groups.begin(), decision.groups.end(),
            [](const CopyGroup& a, const CopyGroup& b) { return a.members[0] < b.members[0]; });
  decision.movesWith.assign(entries.size(), kNoMatch);
  for (uint32_t g = 0; g < decision.groups.size(); ++g) {
    const CopyGroup& group = decision.groups[g];
    for (const uint32_t e : group.members) {
      if (e != group.kept && !folders[entries[e].folder].protect) decision.movesWith[e] = g;
    }
  }
  return decision;
}

}  // namespace fennrow::dedup
