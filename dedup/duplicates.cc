#include "dedup/duplicates.h"

#include <cmath>
#include <functional>
#include <string_view>

namespace fennrow::dedup {
namespace {

// Dates compare as doubles: 0 and -0 are equal and hash alike.
uint64_t DateBits(double value) {
  double normal = value == 0 ? 0.0 : value;
  uint64_t bits;
  static_assert(sizeof bits == sizeof normal);
  __builtin_memcpy(&bits, &normal, sizeof bits);
  return bits;
}

// How many keys ahead of the one probing its slot the next slots are
// fetched into the cache.
constexpr size_t kProbeAhead = 8;

uint64_t Mix(uint64_t h, uint64_t value) {
  h = (h ^ value) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

// The bytes mixed into `h` eight at a time, then `length`, which keeps one
// text apart from the next.
uint64_t MixBytes(uint64_t h, const char* bytes, size_t left, uint64_t length) {
  for (; left >= 8; bytes += 8, left -= 8) {
    uint64_t word;
    __builtin_memcpy(&word, bytes, 8);
    h = Mix(h, word);
  }
  if (left > 0) {
    uint64_t word = 0;
    __builtin_memcpy(&word, bytes, left);
    h = Mix(h, word);
  }
  return Mix(h, length);
}

// The code units of `text` mixed into `h` four at a time, then its length.
uint64_t MixText(uint64_t h, std::u16string_view text) {
  return MixBytes(h, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), text.size());
}

}  // namespace

bool KeyRules::CanMatch(const MailKey& key) const {
  return !(options_.SDT && std::isnan(key.sentOn)) && !(options_.RDT && std::isnan(key.receivedTime));
}

uint64_t KeyRules::Hash(const MailKey& key) const {
  uint64_t h = key.textHash;
  if (options_.SDT) h = Mix(h, DateBits(key.sentOn));
  if (options_.RDT) h = Mix(h, DateBits(key.receivedTime));
  return h;
}

bool KeyRules::SameDates(const MailKey& a, const MailKey& b) const {
  return (!options_.SDT || a.sentOn == b.sentOn) && (!options_.RDT || a.receivedTime == b.receivedTime);
}

uint64_t HashBytes(std::string_view bytes) {
  return MixBytes(0x13198a2e03707344ULL, bytes.data(), bytes.size(), bytes.size());
}

uint64_t MixHash(uint64_t h, uint64_t value) { return Mix(h, value); }

uint64_t TextHash(std::u16string_view subject, std::u16string_view senderName) {
  return MixText(MixText(0x243f6a8885a308d3ULL, subject), senderName);
}

std::vector<Verdict> FindDuplicates(const std::vector<MailKey>& keys, const ComparisonOptions& options,
                                    const SameTexts& sameTexts, std::vector<uint32_t>* matches) {
  const size_t n = keys.size();
  std::vector<Verdict> verdicts(n, Verdict::NotMail);
  if (matches) matches->assign(n, kNoMatch);
  KeyRules rules(options);

  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  const size_t mask = capacity - 1;
  // Each slot holds, for one key, the last position seen with it (+1; 0 is
  // a free slot) and the upper half of the key's hash, so that a probe reads
  // an item only when the hashes agree.
  std::vector<uint64_t> slots(capacity, 0);
  // Positions whose received times rise strictly from the bottom up: the
  // top is the nearest earlier item received before the current one.
  std::vector<uint32_t> earlier;

  for (size_t i = 0; i < n; ++i) {
    // The slots of a large folder lie beyond the processor's cache: the one
    // the key a few places on will probe is fetched meanwhile.
    if (i + kProbeAhead < n) __builtin_prefetch(&slots[static_cast<size_t>(rules.Hash(keys[i + kProbeAhead])) & mask]);
    const MailKey& key = keys[i];
    if (!key.isMail) continue;

    int64_t stop = -1;
    const double received = key.receivedTime;
    if (!std::isnan(received)) {
      while (!earlier.empty() && !(received > keys[earlier.back()].receivedTime)) earlier.pop_back();
      if (!earlier.empty()) stop = earlier.back();
      earlier.push_back(static_cast<uint32_t>(i));
    }

    int64_t match = -1;
    if (rules.CanMatch(key)) {
      const uint64_t h = rules.Hash(key);
      const uint64_t tag = h & 0xFFFFFFFF00000000ULL;
      const uint64_t mine = tag | static_cast<uint32_t>(i + 1);
      for (size_t slot = static_cast<size_t>(h) & mask;; slot = (slot + 1) & mask) {
        const uint64_t held = slots[slot];
        if (held == 0) {
          slots[slot] = mine;
          break;
        }
        const size_t other = static_cast<uint32_t>(held) - 1;
        if ((held & 0xFFFFFFFF00000000ULL) == tag && keys[other].textHash == key.textHash &&
            rules.SameDates(keys[other], key) && sameTexts(other, i)) {
          match = static_cast<int64_t>(other);
          slots[slot] = mine;
          break;
        }
      }
    }
    verdicts[i] = match > stop ? Verdict::Duplicate : Verdict::Keep;
    if (matches && match > stop) (*matches)[i] = static_cast<uint32_t>(match);
  }
  return verdicts;
}

}  // namespace fennrow::dedup
