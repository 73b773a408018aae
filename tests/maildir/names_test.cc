/*
 * Checks how a message file name is split and how its name in the trash is made. UniquePart cuts
 * at the first colon, and TrashFileName puts "-" and the attempt number before the first comma or
 * colon, attempt 0 leaving the name as it is. Names that could leave the folder, are hidden, hold
 * a zero byte or are too long must be refused with an error.
 */
#include "maildir/names.h"

#include <gtest/gtest.h>

#include "maildir/errors.h"

namespace fennrow::maildir {
namespace {

TEST(UniquePart, IsTheNameBeforeTheInfo) {
  EXPECT_EQ(UniquePart("1700000000.M1P2.host:2,S"), "1700000000.M1P2.host");
  EXPECT_EQ(UniquePart("1700000000.M1P2.host"), "1700000000.M1P2.host");
  EXPECT_EQ(UniquePart("a:b:c"), "a");
  EXPECT_EQ(UniquePart(":2,"), "");
}

TEST(TrashFileName, KeepsTheNameOrInsertsACounterBeforeFieldsAndInfo) {
  struct Row {
    std::string name;
    unsigned attempt;
    std::string out;
  };
  // In "x:2,a,b" the comma belongs to the info after the colon, so the counter goes before the
  // colon: "x-10:2,a,b".
  const Row rows[] = {
      {"1700000000.M1P2.host", 0, "1700000000.M1P2.host"},
      {"1700000000.M1P2.host:2,S", 0, "1700000000.M1P2.host:2,S"},
      {"1700000000.M1P2.host", 1, "1700000000.M1P2.host-1"},
      {"1700000000.M1P2.host:2,S", 2, "1700000000.M1P2.host-2:2,S"},
      {"1700000000.M1P2.host,S=120,W=123:2,RS", 3, "1700000000.M1P2.host-3,S=120,W=123:2,RS"},
      {"x:2,a,b", 10, "x-10:2,a,b"},
      {std::string(200, 'a'), 7, std::string(200, 'a') + "-7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " #" + std::to_string(row.attempt));
    EXPECT_EQ(TrashFileName(row.name, row.attempt), row.out);
  }
}

TEST(TrashFileName, RefusesUnsafeNames) {
  const std::string rows[] = {
      "", ".", "..", ".hidden", "../escape", "a/b", "/abs", std::string("a\0b", 3), std::string(256, 'a'),
  };
  for (const std::string& name : rows) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsSafeFileName(name));
    try {
      TrashFileName(name, 0);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), kStoreFailure);
    }
  }
  // A safe name whose fresh name would be too long.
  EXPECT_EQ(TrashFileName(std::string(253, 'a'), 0), std::string(253, 'a'));
  // 253 letters and "-10" make 256 bytes, one more than a file name may have.
  EXPECT_THROW(TrashFileName(std::string(253, 'a'), 10), RuntimeError);
}

}  // namespace
}  // namespace fennrow::maildir
