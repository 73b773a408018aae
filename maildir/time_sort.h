#pragma once
// Sorting records by two times, as a folder's items are sorted by their
// sent and received times: a radix sort, byte by byte from the lowest,
// that passes over only the bytes in which the times differ. The times
// of one folder share their high bytes, so that 10^6 items take some six
// passes over a compact array instead of the 2 * 10^7 comparisons of a
// comparison sort; only the items equal in both times are compared.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fennrow::maildir {

struct TimeKey {
  int64_t first = 0;
  int64_t second = 0;
  uint32_t index = 0;  // the record's, for the caller
};

namespace detail {

// One stable pass of the radix sort over the byte at `shift` of the time
// `Time`, from `from` into `to`. `flip` turns a time into an unsigned
// number that sorts as wanted.
template <int64_t TimeKey::*Time>
void TimePass(const TimeKey* from, TimeKey* to, size_t n, int shift, uint64_t flip) {
  const auto digit = [&](const TimeKey& key) {
    return static_cast<size_t>(((static_cast<uint64_t>(key.*Time) ^ flip) >> shift) & 0xFF);
  };
  std::array<size_t, 256> start{};
  for (size_t i = 0; i < n; ++i) ++start[digit(from[i])];
  size_t sum = 0;
  for (size_t& s : start) sum += std::exchange(s, sum);
  for (size_t i = 0; i < n; ++i) to[start[digit(from[i])]++] = from[i];
}

}  // namespace detail

// Sorts `keys` by `first`, then by `second`, both ascending or both
// descending; keys equal in both go in the order of `tie`, a strict weak
// order as std::sort takes. The result is the order std::sort gives with
// the comparison these make together.
template <typename Tie>
void SortByTimes(std::vector<TimeKey>& keys, bool descending, Tie tie) {
  const size_t n = keys.size();
  if (n < 2) return;
  // The bytes in which some key differs from the first: the others put
  // every key in one bucket, and their passes would change nothing.
  uint64_t firstDiffers = 0, secondDiffers = 0;
  for (const TimeKey& key : keys) {
    firstDiffers |= static_cast<uint64_t>(key.first) ^ static_cast<uint64_t>(keys[0].first);
    secondDiffers |= static_cast<uint64_t>(key.second) ^ static_cast<uint64_t>(keys[0].second);
  }
  // The sign bit flipped makes signed order unsigned order; every other
  // bit flipped too reverses it.
  const uint64_t flip = descending ? ~(uint64_t{1} << 63) : uint64_t{1} << 63;
  std::vector<TimeKey> buffer(n);
  TimeKey* from = keys.data();
  TimeKey* to = buffer.data();
  // The second time first: the passes are stable, so the first time's
  // passes, which come last, decide.
  const auto passes = [&](auto pass, uint64_t differs) {
    for (int shift = 0; shift < 64; shift += 8) {
      if (((differs >> shift) & 0xFF) == 0) continue;
      pass(from, to, n, shift, flip);
      std::swap(from, to);
    }
  };
  passes(detail::TimePass<&TimeKey::second>, secondDiffers);
  passes(detail::TimePass<&TimeKey::first>, firstDiffers);
  if (from != keys.data()) std::copy(from, from + n, keys.data());
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && keys[j].first == keys[i].first && keys[j].second == keys[i].second) ++j;
    if (j - i > 1) std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j), tie);
    i = j;
  }
}

}  // namespace fennrow::maildir
