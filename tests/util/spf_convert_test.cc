// The modSPF conversion functions: their results, and their neutral
// results where the conversion rules fail inside them.

#include "util/modSPF.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/variant_rows.h"

namespace {

using fennrow::Decimal;

using fennrow::Nothing;
using fennrow::ObjectOf;

struct TextRow {
  Variant input;
  std::u16string expected;
  int line;
};
#define TEXT(input, expected) TextRow{Variant(input), expected, __LINE__}

TEST(DfVntToStr, GivesTheTextFormAndEmptyForNull) {
  const TextRow rows[] = {
      {Variant::Null(), u"", __LINE__},
      {Variant::Empty(), u"", __LINE__},
      TEXT(true, u"True"),
      TEXT(false, u"False"),
      TEXT(int16_t{-32768}, u"-32768"),
      TEXT(int32_t{2147483647}, u"2147483647"),
      TEXT(2.5, u"2.5"),
      TEXT(-0.0, u"0"),
      TEXT(1.0 / 3.0, u"0.333333333333333"),
      TEXT(1e15, u"1E+15"),
      TEXT(100000000000000.0, u"100000000000000"),
      TEXT(1.0f / 3.0f, u"0.3333333"),
      {Variant::Currency(12345), u"1.2345", __LINE__},
      {Variant::Currency(-50000), u"-5", __LINE__},
      {Variant::Decimal(u"-12.50"), u"-12.5", __LINE__},
      {Variant::Date(37991.37850694444), u"2004/01/05 9:05:03", __LINE__},
      TEXT(u"  abc ", u"  abc "),
      {ObjectOf(Variant(u"C:\\WINDOWS")), u"C:\\WINDOWS", __LINE__},
      {ObjectOf(Variant(int32_t{7})), u"7", __LINE__},
      // The run-time errors behind these are caught.
      {Variant::Missing(), u"", __LINE__},
      {Nothing(), u"", __LINE__},
      TEXT(std::nan(""), u""),
  };
  fennrow::ForEachRow(rows, [](const TextRow& row) { EXPECT_EQ(modSPF::dfVntToStr(row.input), row.expected); });
}

TEST(DfVntToTrimStr, RemovesOnlyTheSpacesAtTheEnds) {
  const TextRow rows[] = {
      {Variant::Null(), u"", __LINE__},
      TEXT(u"  abc  ", u"abc"),
      TEXT(u" abc\n", u"abc\n"),
      TEXT(u"\tabc ", u"\tabc"),
      TEXT(u"a  b", u"a  b"),
      TEXT(u"   ", u""),
      TEXT(u"\u3000abc\u3000", u"\u3000abc\u3000"),
      {ObjectOf(Variant(u" C:\\WINDOWS ")), u"C:\\WINDOWS", __LINE__},
      TEXT(-1.5, u"-1.5"),
  };
  fennrow::ForEachRow(rows,
                      [](const TextRow& row) { EXPECT_EQ(modSPF::dfVntToTrimStr(row.input), row.expected); });
}

struct LongRow {
  Variant input;
  int32_t expected;
  int line;
};
#define LNG(input, expected) LongRow{Variant(input), expected, __LINE__}

TEST(DfVntToLng, RoundsHalfToEvenAndGivesZeroOnFailure) {
  const LongRow rows[] = {
      LNG(2.5, 2),
      LNG(3.5, 4),
      LNG(-2.5, -2),
      LNG(-3.5, -4),
      LNG(2.4999999, 2),
      LNG(2147483647.4, 2147483647),
      LNG(-2147483648.5, -2147483648),
      LNG(u"1,234", 1234),
      LNG(u" -7 ", -7),
      LNG(u"2.5", 2),
      LNG(u"&H10", 16),
      LNG(true, -1),
      LNG(false, 0),
      {Variant::Empty(), 0, __LINE__},
      {Variant::Currency(25000), 2, __LINE__},
      {Variant::Currency(35000), 4, __LINE__},
      {Variant::Decimal(u"-2.5"), -2, __LINE__},
      {ObjectOf(Variant(u"12")), 12, __LINE__},
      // Neutral results: Null, no number, a Date, overflow.
      {Variant::Null(), 0, __LINE__},
      LNG(u"12abc", 0),
      LNG(u"", 0),
      {Variant::Date(37991.5), 0, __LINE__},
      LNG(3000000000.0, 0),
      LNG(2147483647.5, 0),
      {Variant::Missing(), 0, __LINE__},
      {Nothing(), 0, __LINE__},
  };
  fennrow::ForEachRow(rows, [](const LongRow& row) { EXPECT_EQ(modSPF::dfVntToLng(row.input), row.expected); });
}

struct NzRow {
  Variant input;
  Variant substitute;
  Variant expected;
  int line;
};

TEST(DfNZ, ReplacesOnlyNull) {
  const NzRow rows[] = {
      {Variant::Null(), Variant(int32_t{0}), Variant(int32_t{0}), __LINE__},
      {Variant::Null(), Variant(u"x"), Variant(u"x"), __LINE__},
      {Variant::Empty(), Variant(int32_t{0}), Variant::Empty(), __LINE__},
      {Variant(u""), Variant(int32_t{0}), Variant(u""), __LINE__},
      {Variant(int32_t{0}), Variant(int32_t{5}), Variant(int32_t{0}), __LINE__},
      {Variant(1.5), Variant::Null(), Variant(1.5), __LINE__},
      {Variant::Missing(), Variant(int32_t{0}), Variant::Missing(), __LINE__},
  };
  fennrow::ForEachRow(rows,
                      [](const NzRow& row) { EXPECT_EQ(modSPF::dfNZ(row.input, row.substitute), row.expected); });
}

}  // namespace
