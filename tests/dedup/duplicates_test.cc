// The one-pass decision keeps only hashes of the texts; two different texts
// with the same hash must still be told apart by comparing them.

#include "dedup/duplicates.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace fennrow::dedup {
namespace {

MailKey Key(uint64_t textHash, double received = 1) { return {true, 1, received, textHash}; }

TEST(FindDuplicatesTest, EqualHashesAreConfirmedByTheTexts) {
  // Positions 0 and 1 collide but differ; 2 is a real copy of 1, 3 of 0.
  std::vector<MailKey> keys = {Key(7), Key(7), Key(7), Key(7)};
  std::set<std::pair<size_t, size_t>> same = {{1, 2}, {0, 3}};
  std::vector<std::pair<size_t, size_t>> asked;
  auto sameTexts = [&](size_t a, size_t b) {
    asked.emplace_back(a, b);
    return same.count({a, b}) > 0 || same.count({b, a}) > 0;
  };
  std::vector<Verdict> verdicts = FindDuplicates(keys, {false, true}, sameTexts);
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Keep, Verdict::Keep, Verdict::Duplicate,
                                            Verdict::Duplicate}));
  EXPECT_EQ(asked, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {0, 2}, {1, 2}, {0, 3}}));
}

TEST(FindDuplicatesTest, TextsAreNotComparedWhenHashesOrDatesDiffer) {
  std::vector<MailKey> keys = {Key(1), Key(2), Key(1, 5)};
  auto sameTexts = [](size_t, size_t) -> bool {
    ADD_FAILURE() << "no pair has equal hashes and equal dates";
    return true;
  };
  EXPECT_EQ(FindDuplicates(keys, {false, true}, sameTexts),
            (std::vector<Verdict>{Verdict::Keep, Verdict::Keep, Verdict::Keep}));
}

TEST(FindDuplicatesTest, TextHashTellsTheFieldsApart) {
  EXPECT_NE(TextHash(u"ab", u"c"), TextHash(u"a", u"bc"));
  EXPECT_EQ(TextHash(u"件名", u"山田"), TextHash(u"件名", u"山田"));
}

}  // namespace
}  // namespace fennrow::dedup
