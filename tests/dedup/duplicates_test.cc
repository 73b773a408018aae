// The one-pass decision keeps only hashes of the texts; two different texts
// with the same hash must still be told apart by comparing them, wherever
// the texts come from.

#include "dedup/duplicates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "dedup/folder_read.h"
#include "tests/support/memory_host.h"

namespace fennrow::dedup {
namespace {

MailKey Key(uint64_t textHash, double received = 1) { return {true, 1, received, textHash}; }

TEST(FindDuplicatesTest, EqualHashesAreConfirmedByTheTexts) {
  // Every hash collides. Positions 1 and 2 are copies, and so are 0 and 3;
  // 0 and 1 differ in the sender only, 3 and 4 in where the subject ends.
  const std::u16string texts[][2] = {{u"a", u"x"}, {u"a", u"y"}, {u"a", u"y"}, {u"a", u"x"}, {u"ax", u""}};
  const std::vector<Verdict> expected = {Verdict::Keep, Verdict::Keep, Verdict::Duplicate, Verdict::Duplicate,
                                         Verdict::Keep};
  const std::vector<std::pair<size_t, size_t>> pairs = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {3, 4}, {2, 4}};
  const std::vector<MailKey> collided(std::size(texts), Key(7));

  // The texts as the caller tells them, then as the scan's read of a folder
  // does, from its own copy and from a store that keeps them.
  auto told = [&](size_t a, size_t b) { return texts[a][0] == texts[b][0] && texts[a][1] == texts[b][1]; };
  std::vector<std::pair<size_t, size_t>> asked;
  auto record = [&](size_t a, size_t b) {
    asked.emplace_back(a, b);
    return told(a, b);
  };
  EXPECT_EQ(FindDuplicates(collided, {false, true}, record), expected);
  EXPECT_EQ(asked, pairs);

  for (bool keepsProperties : {false, true}) {
    SCOPED_TRACE(keepsProperties ? "store keeps the texts" : "texts kept by the read");
    fennrow::testing::MemoryStore store;
    store.SetKeepsProperties(keepsProperties);
    for (const auto& text : texts) store.Inbox()->AddMail({1, 1, text[0], text[1]});
    std::shared_ptr<host::Items> items = store.Inbox()->GetItems();
    FolderRead read(*items, items->Count());
    std::vector<MailKey> keys = read.Keys();
    for (MailKey& key : keys) key.textHash = 7;
    asked.clear();
    EXPECT_EQ(FindDuplicates(keys, {false, true},
                             [&](size_t a, size_t b) {
                               asked.emplace_back(a, b);
                               return read.SameTexts(a, b);
                             }),
              expected);
    EXPECT_EQ(asked, pairs);
  }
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
