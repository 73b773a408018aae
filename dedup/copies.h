#pragma once
// The command-line tool's matching modes: which mails of the folders a run
// reads are copies of one another, and which copy of each group stays.
// A second decision over the same reads as the per-folder rule
// (duplicates.h), which stays the default and the add-in's only one.
//
// Copies are mails with one key, compared within one folder or, across
// folders, over all the folders read:
// - by keys: equal subjects and sender names and, as the comparison
//   options say, equal sent and received times, by equality alone (the
//   per-folder walk's received-time stop is no part of it);
// - by Message-ID: equal Message-IDs, byte for byte, and bodies that agree
//   (host/contents.h), unless the bodies are ignored. A mail without a
//   Message-ID is no copy of any; bodies are read only for the mails whose
//   Message-ID another mail compared with them shares. A Message-ID whose
//   mails' bodies differ makes a group of each body that two or more share;
//   the others stay, and are told as near misses.
//
// In a group, the copy that stays as its original is chosen in this order:
// 1. every copy in a protected folder stays, and when there is any, the
//    original is one of them;
// 2. of those still in the running, the ones in the folders the earliest
//    preference names, where any is;
// 3. the earliest received time (--keep=oldest) or the latest (newest);
//    a received time that is no number never wins;
// 4. the first in the order of the reads: folders as the scan visits them,
//    within a folder the sorted positions.
// The step at which one copy was left is the one that chose it. Every
// other copy that is not protected moves.

#include <cstdint>
#include <string_view>
#include <vector>

#include "dedup/duplicates.h"
#include "host/contents.h"

namespace fennrow::dedup {

enum class MatchMode : uint8_t { Keys, MessageId };
enum class KeepRule : uint8_t { Oldest, Newest };
// The step of the choice that left one copy (see above).
enum class KeptBy : uint8_t { Protect, Prefer, Oldest, Newest, Order };
// "protect", "prefer", "oldest", "newest", "order".
std::string_view KeptByName(KeptBy step);

struct MatchOptions {
  MatchMode mode = MatchMode::Keys;
  ComparisonOptions keys;  // what the key mode compares
  bool ignoreBody = false;  // the Message-ID mode compares the Message-ID alone
  bool acrossFolders = false;
  KeepRule keep = KeepRule::Oldest;
};

// What the choice knows of a folder.
inline constexpr uint32_t kNoPreference = UINT32_MAX;
struct FolderRule {
  bool protect = false;
  // The index of the first preference that names the folder; lower is
  // preferred.
  uint32_t prefer = kNoPreference;
};

// What an entry holds for a mail without a Message-ID; MessageIdHash gives
// it to none.
inline constexpr uint64_t kNoMessageId = 0;

// One mail item of the reads, in the order of the reads. A run across
// folders holds one for every mail it reads, so it holds no more than it
// must: its key stays with the reads (CopyReads::Key), and a Message-ID is
// known by its hash until two hashes agree.
struct CopyEntry {
  uint32_t folder = 0;   // index of its folder, in the order the scan visits them
  int32_t position = 0;  // 1-based, in its folder's sorted collection
  uint64_t messageIdHash = kNoMessageId;  // MessageIdHash of its Message-ID
};

// What the decision asks of the reads, by index of the entries. Each may
// throw RuntimeError; DecideCopies passes it on.
class CopyReads {
 public:
  virtual ~CopyReads() = default;
  // The key of an entry's mail item (isMail is true), as it was read.
  virtual const MailKey& Key(size_t entry) = 0;
  // Whether two entries whose keys' hashes agree have equal subjects and
  // sender names.
  virtual bool SameTexts(size_t a, size_t b) = 0;
  // Whether two entries whose Message-IDs' hashes agree have equal ones.
  virtual bool SameMessageId(size_t a, size_t b) = 0;
  // The bodies of `entries` (ascending), one print each, in their order.
  virtual std::vector<host::BodyPrint> ReadBodies(const std::vector<size_t>& entries) = 0;
};

struct CopyGroup {
  std::vector<uint32_t> members;  // entries, ascending
  uint32_t kept = 0;              // the original, one of the members
  KeptBy keptBy = KeptBy::Order;
};

// Two mails of one Message-ID whose bodies differ: `kept` is the original
// of its body's group or the first mail of its body, `other` the first of
// another body.
struct BodyMismatch {
  uint32_t kept = 0, other = 0;
  uint64_t keptSize = 0, otherSize = 0;
};

struct CopyDecision {
  std::vector<CopyGroup> groups;  // in the order of their first members
  // Per entry: the index of its group in `groups`, when it moves.
  std::vector<uint32_t> movesWith;  // kNoMatch where it stays
  std::vector<BodyMismatch> nearMisses;
  uint64_t withoutMessageId = 0;  // Message-ID mode: mails compared with none
};

// `entries` in the order of the reads; `folders` indexed by their folder.
CopyDecision DecideCopies(const std::vector<CopyEntry>& entries, const std::vector<FolderRule>& folders,
                          const MatchOptions& options, CopyReads& reads);

// The hash of a Message-ID that CopyEntry keeps: never kNoMessageId.
uint64_t MessageIdHash(std::string_view messageId);

}  // namespace fennrow::dedup
