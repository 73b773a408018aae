#pragma once
// The duplicate decision for one sorted folder, in one pass.
//
// The scan walks each mail item back over the ones sorted before it and
// stops at the first one received earlier; the item is a duplicate when a
// match comes before that stop. So a later copy is a duplicate exactly when
// the nearest earlier mail item with the same key lies after the nearest
// earlier mail item received before it. Both "nearest earlier" positions
// come from one forward pass: a hash table of keys for the first, a stack
// of ever-earlier received times for the second. O(n) expected, whatever
// the received times.
//
// The texts are kept as a hash only: a few bytes per item, however long the
// subjects. Where two hashes agree, the caller's SameTexts compares the
// texts themselves, so the decision stays exact.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dedup/scan.h"

namespace fennrow::dedup {

// What the scan keeps of the item at one position.
struct MailKey {
  bool isMail = false;
  double sentOn = 0;
  double receivedTime = 0;
  uint64_t textHash = 0;  // TextHash(subject, senderName)
};

uint64_t TextHash(std::u16string_view subject, std::u16string_view senderName);
// A hash of bytes, and a value mixed into a hash.
uint64_t HashBytes(std::string_view bytes);
uint64_t MixHash(uint64_t h, uint64_t value);

// The key's parts that the comparison options make count.
class KeyRules {
 public:
  explicit KeyRules(const ComparisonOptions& options) : options_(options) {}
  // A key with a date that equals nothing (NaN) can match no other item.
  bool CanMatch(const MailKey& key) const;
  // Equal for keys with equal texts and equal counted dates.
  uint64_t Hash(const MailKey& key) const;
  bool SameDates(const MailKey& a, const MailKey& b) const;

 private:
  ComparisonOptions options_;
};

// Whether the mail items at two indexes of the keys have equal subjects and
// equal sender names. May throw; FindDuplicates passes it on.
using SameTexts = std::function<bool(size_t, size_t)>;

enum class Verdict : uint8_t { NotMail, Keep, Duplicate };

// One verdict per position of `keys` (position 1 first), in the same order.
// `matches`, when given, is filled with one index per position: for a
// duplicate, the index of the mail item it matched, the nearest earlier
// one with the same key (the copy the walk would find); for the others,
// kNoMatch.
inline constexpr uint32_t kNoMatch = UINT32_MAX;
std::vector<Verdict> FindDuplicates(const std::vector<MailKey>& keys, const ComparisonOptions& options,
                                    const SameTexts& sameTexts, std::vector<uint32_t>* matches = nullptr);

}  // namespace fennrow::dedup
