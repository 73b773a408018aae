#pragma once
// Near misses: two texts that the scan finds different, although they
// differ only in letter case, in the width of their characters (full-width
// and half-width forms) or in blanks. fennrow compares texts exactly, as
// its rule says; these functions only explain why two mails that look
// alike were both kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "options/comparison_options.h"

namespace fennrow::cli {

// Ways in which texts may differ and still look alike; combinable.
enum Fold : unsigned {
  kFoldCase = 1,    // "Meeting" and "meeting", "Ａ" and "ａ"
  kFoldWidth = 2,   // "Ａ" and "A", "ｶﾞ" and "ガ", U+3000 and a space
  kFoldBlanks = 4,  // leading and trailing blanks, runs of blanks
};

// `text` with the given differences taken out: letters in lower case,
// full-width and half-width forms in their usual width, blanks trimmed and
// each run of blanks made one space.
std::u16string Folded(std::u16string_view text, unsigned folds);

// The fewest folds under which two different texts become equal, or nullopt
// when they differ in more than these ways (or do not differ at all).
std::optional<unsigned> NearMiss(std::u16string_view a, std::u16string_view b);

// "letter case", "width", "blanks", "letter case and blanks", ...
std::string FoldNames(unsigned folds);

// A mail item the scan keeps although it would move as a duplicate of the
// one at `original` if letter case, width and blanks did not count.
struct NearMissPair {
  int32_t position = 0, original = 0;  // 1-based, in the sorted collection
  std::string why;                     // "subjects differ only in letter case"
};

// The near misses of one sorted collection of `count` items, under the
// scan's rule with its received-time stop. Reads each item's properties
// once. Throws what the host throws.
std::vector<NearMissPair> FindNearMisses(host::Items& items, int32_t count, const options::ComparisonOptions& options);

}  // namespace fennrow::cli
