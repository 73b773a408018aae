#pragma once
// A literal reference of the matching modes, written straight from the
// rules: every pair of mails of a whole store compared, groups formed, the
// copy that stays picked by protect, prefer, keep and order, in that
// order. The differential tests run it on random stores beside the engine
// (on the in-memory host) and beside fennrow (on Maildir stores on disk).

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dedup/copies.h"
#include "tests/support/memory_host.h"

namespace fennrow::testing {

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

// Folder patterns, matched against a folder's name by `matches` (equality
// unless set).
struct Rules {
  std::set<std::u16string> protect;
  std::vector<std::u16string> prefer;
  std::function<bool(const std::u16string& pattern, const std::u16string& name)> matches;
  bool Matches(const std::u16string& pattern, const std::u16string& name) const {
    return matches ? matches(pattern, name) : pattern == name;
  }
  bool Protects(const std::u16string& name) const;
};

// A copy that moved, the original it was listed with, its group, the step.
struct Move {
  std::u16string copy, original;
  uint32_t group;
  dedup::KeptBy keptBy;
  bool operator==(const Move&) const = default;
};
using Pair = std::pair<std::u16string, std::u16string>;

void PrintTo(const Move& move, std::ostream* os);

struct Outcome {
  std::vector<Move> moves;
  std::vector<Pair> nearMisses;
  std::set<std::u16string> bodiesRead;
  uint64_t withoutMessageId = 0;
};

// The folders in the order the scan visits them: the Inbox, then (with
// subfolders) its children depth first, in the order of `folders`.
std::vector<size_t> ScanOrder(const RefStore& store, bool subfolders);

// The reference: the whole store compared pair by pair. Within a folder
// the mails are sorted by sent time, received time and subject, ties in
// the order of `items`.
Outcome Reference(const RefStore& store, const dedup::MatchOptions& options, const Rules& rules, bool subfolders);

// The engine's outcome is the reference's.
void ExpectSame(const Outcome& expected, const Outcome& actual);

}  // namespace fennrow::testing
