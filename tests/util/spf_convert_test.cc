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

// One conversion to text. line is filled from __LINE__, so it tells where the row stands in the
// source.
struct TextRow {
  Variant input;
  std::u16string expected;
  int line;
};
// The C++ type of input picks the Variant's kind: 2.5 makes a Double, 1.0f / 3.0f a Single.
// __LINE__ expands where the macro is used and so gives the row's own line. Values from the
// Variant factories or ObjectOf are written as full rows.
#define TEXT(input, expected) TextRow{Variant(input), expected, __LINE__}

// A third shows 15 digits as a Double and 7 as a Single. 1e15 changes to exponent form while 1e14
// is still written out. Currency counts ten-thousandths, so 12345 reads 1.2345. Empty text stands
// for Null and Empty as well as for a caught error, so a caller cannot tell them apart.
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

// The trim works on the text form, so numbers and objects are accepted too. It takes off U+0020
// and stops at other white space: line feed, tab and the ideographic space U+3000 stay.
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

// Empty, empty text, zero and Missing count as values and pass through. The row with 1.5 and a
// Null substitute shows that the second argument is not used when the first is not Null.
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

namespace more {

using fennrow::ForEachRow;

// 2004-01-05 09:05:03.
constexpr double kMorning = 37991.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0;

struct DateStrRow {
  Variant input;
  Variant pattern;
  std::u16string expected;
  int line;
};

// An empty or Null pattern falls back to the general form that dfVntToStr gives, with the hour 9
// unpadded; hh:nn pads it to 09:05, n standing for minutes. A time without a day sits on day 0, so
// 10:30 prints as 1899/12/30.
TEST(DfVntToDateStr, FormatsDatesAndDateTextsOnly) {
  const DateStrRow rows[] = {
      {Variant::Date(kMorning), Variant(u"yyyy/mm/dd"), u"2004/01/05", __LINE__},
      {Variant::Date(kMorning), Variant(u"hh:nn"), u"09:05", __LINE__},
      {Variant::Date(kMorning), Variant(u""), u"2004/01/05 9:05:03", __LINE__},
      {Variant::Date(kMorning), Variant::Null(), u"2004/01/05 9:05:03", __LINE__},
      {Variant(u"2004/1/5 10:30"), Variant(u"yyyy年m月d日 h時n分"), u"2004年1月5日 10時30分", __LINE__},
      {Variant(u"10:30"), Variant(u"yyyy/mm/dd"), u"1899/12/30", __LINE__},
      {ObjectOf(Variant(u"2004/1/5")), Variant(u"dddd"), u"", __LINE__},  // the date test takes no object
      // A number is no date; nor are Null, Empty and other texts.
      {Variant(1.0), Variant(u"yyyy"), u"", __LINE__},
      {Variant(int32_t{37991}), Variant(u"yyyy"), u"", __LINE__},
      {Variant::Null(), Variant(u"yyyy"), u"", __LINE__},
      {Variant::Empty(), Variant(u"yyyy"), u"", __LINE__},
      {Variant(u"abc"), Variant(u"yyyy"), u"", __LINE__},
      // A Date beyond the calendar's range fails inside: the empty text.
      {Variant::Date(1e7), Variant(u"yyyy"), u"", __LINE__},
  };
  ForEachRow(rows, [](const DateStrRow& row) {
    EXPECT_EQ(modSPF::dfVntToDateStr(row.input, row.pattern), row.expected);
  });
}

struct BoolRow {
  Variant input;
  bool expected;
  int line;
};

// A number other than zero is true, also as text or as a Date: 0.5 is noon on day 0 and gives
// true, although dfVntToLng gives 0 for a Date. False can be a converted value or a failure.
TEST(DfVntToBln, ConvertsAndGivesFalseOnFailure) {
  const BoolRow rows[] = {
      {Variant(u"true"), true, __LINE__},
      {Variant(u"FALSE"), false, __LINE__},
      {Variant(int32_t{2}), true, __LINE__},
      {Variant(u"-1"), true, __LINE__},
      {Variant(u"0"), false, __LINE__},
      {Variant(0.0), false, __LINE__},
      {Variant::Date(0.5), true, __LINE__},
      {Variant::Empty(), false, __LINE__},
      {Variant::Null(), false, __LINE__},
      {Variant(u"yes"), false, __LINE__},
      {Variant::Missing(), false, __LINE__},
      {Nothing(), false, __LINE__},
  };
  ForEachRow(rows, [](const BoolRow& row) { EXPECT_EQ(modSPF::dfVntToBln(row.input), row.expected); });
}

struct IntRow {
  Variant input;
  int16_t expected;
  int line;
};

// The value is first rounded to a Long, half to even, then narrowed to 16 bits. -32768.5 becomes
// -32768 and fits; 32767.5 becomes 32768 and does not. 40000 fails at the narrowing, 3e9 already
// at the Long; both give 0.
TEST(DfVntToInt, NarrowsTheLongAndGivesZeroOnOverflow) {
  const IntRow rows[] = {
      {Variant(2.5), 2, __LINE__},
      {Variant(-32768.5), -32768, __LINE__},
      {Variant(32767.4), 32767, __LINE__},
      {Variant(u"-1,000"), -1000, __LINE__},
      {Variant(true), -1, __LINE__},
      {Variant(40000.0), 0, __LINE__},
      {Variant(32767.5), 0, __LINE__},
      {Variant(int32_t{-32769}), 0, __LINE__},
      {Variant(3e9), 0, __LINE__},
      {Variant::Null(), 0, __LINE__},
      {Variant(u"x"), 0, __LINE__},
      {Variant::Date(3.0), 0, __LINE__},
  };
  ForEachRow(rows, [](const IntRow& row) { EXPECT_EQ(modSPF::dfVntToInt(row.input), row.expected); });
}

// Shared by four tests that compare for exact equality, so expected must be the very Double the
// conversion ends in, not a close one.
struct DoubleRow {
  Variant input;
  double expected;
  int line;
};

// Texts may hold group commas and an exponent marked E or D: 2D-1 is 0.2. 1e309 lies beyond the
// largest Double, about 1.8e308, and gives 0 instead of infinity.
TEST(DfVntToDbl, GivesTheNumberOrZero) {
  const DoubleRow rows[] = {
      {Variant(u"1,000.5"), 1000.5, __LINE__},
      {Variant(u"1.5E3"), 1500.0, __LINE__},
      {Variant(u"2D-1"), 0.2, __LINE__},
      {Variant(true), -1.0, __LINE__},
      {Variant::Currency(12345), 1.2345, __LINE__},
      {Variant::Decimal(u"0.1"), 0.1, __LINE__},
      {Variant(1e300), 1e300, __LINE__},
      {Variant::Null(), 0.0, __LINE__},
      {Variant(u"abc"), 0.0, __LINE__},
      {Variant::Date(37991.5), 0.0, __LINE__},
      {Variant(u"1e309"), 0.0, __LINE__},
  };
  ForEachRow(rows, [](const DoubleRow& row) { EXPECT_EQ(modSPF::dfVntToDbl(row.input), row.expected); });
}

// 0.1 as a Single differs from 0.1 as a Double, so expected starts from 0.1f and is widened, which
// is exact. The largest Single is about 3.4028e38, so 3.4e38 fits and 3.5e38 gives 0.
TEST(DfVntToSng, GivesTheSingleOrZero) {
  const DoubleRow rows[] = {
      {Variant(0.1), static_cast<double>(0.1f), __LINE__},
      {Variant(u"-2.5"), -2.5, __LINE__},
      {Variant(3.4e38), static_cast<double>(3.4e38f), __LINE__},
      {Variant(3.5e38), 0.0, __LINE__},
      {Variant(u"1e39"), 0.0, __LINE__},
      {Variant::Null(), 0.0, __LINE__},
      {Variant(u"x"), 0.0, __LINE__},
  };
  ForEachRow(rows, [](const DoubleRow& row) {
    EXPECT_EQ(static_cast<double>(modSPF::dfVntToSng(row.input)), row.expected);
  });
}

// A half in the fifth decimal goes to the even fourth: 0.00025 gives 0.0002, 0.00035 gives 0.0004.
// Currency ends at 922337203685477.5807. The rows at that limit are texts because Doubles of this
// size lie 0.125 apart and cannot tell 5807 from 5808 in the decimals.
TEST(DfVntToCur, RoundsToFourDecimalsAsADouble) {
  const DoubleRow rows[] = {
      {Variant(1.23456), 1.2346, __LINE__},
      {Variant(u"0.00025"), 0.0002, __LINE__},
      {Variant(u"0.00035"), 0.0004, __LINE__},
      {Variant(u"-1,234.56785"), -1234.5678, __LINE__},
      {Variant(true), -1.0, __LINE__},
      {Variant(u"922337203685477.5807"), 922337203685477.5807, __LINE__},
      {Variant(u"922337203685477.5808"), 0.0, __LINE__},
      {Variant(1e16), 0.0, __LINE__},
      {Variant::Null(), 0.0, __LINE__},
      {Variant(u"abc"), 0.0, __LINE__},
  };
  ForEachRow(rows, [](const DoubleRow& row) { EXPECT_EQ(modSPF::dfVntToCur(row.input), row.expected); });
}

struct VariantRow {
  Variant input;
  Variant expected;
  int line;
};

// The largest Decimal is 2 to the power 96, less 1; one more overflows. Failure gives Empty rather
// than 0, so a caller can tell it from a converted zero.
TEST(DfVntToDec, GivesADecimalOrEmpty) {
  const VariantRow rows[] = {
      {Variant(0.1), Variant::Decimal(u"0.1"), __LINE__},
      {Variant(u"1,234.50"), Variant::Decimal(u"1234.50"), __LINE__},
      {Variant(u"79228162514264337593543950335"), Variant::Decimal(u"79228162514264337593543950335"), __LINE__},
      {Variant(int32_t{-3}), Variant::Decimal(u"-3"), __LINE__},
      {Variant(u"79228162514264337593543950336"), Variant(), __LINE__},
      {Variant(1e29), Variant(), __LINE__},
      {Variant::Null(), Variant(), __LINE__},
      {Variant(u"abc"), Variant(), __LINE__},
      {Variant::Date(1.0), Variant(), __LINE__},
  };
  ForEachRow(rows, [](const VariantRow& row) { EXPECT_EQ(modSPF::dfVntToDec(row.input), row.expected); });
}

// The time is cut off toward zero. In a negative Date the fraction still counts forward from its
// day, so -1.25 is 6:00 on day -1 and becomes -1; rounding down would give the day before.
// Failures give day 0, the same result as a bare time such as 10:30.
TEST(DfVntToDate, KeepsTheCalendarDayOnly) {
  const VariantRow rows[] = {
      {Variant(u"2004/1/5 10:30"), Variant::Date(37991.0), __LINE__},
      {Variant::Date(kMorning), Variant::Date(37991.0), __LINE__},
      {Variant::Date(-1.25), Variant::Date(-1.0), __LINE__},
      {Variant(u"10:30"), Variant::Date(0.0), __LINE__},
      {Variant::Date(-657434.5), Variant::Date(-657434.0), __LINE__},
      {Variant::Null(), Variant::Date(0.0), __LINE__},
      {Variant(u"abc"), Variant::Date(0.0), __LINE__},
      {Variant(37991.5), Variant::Date(0.0), __LINE__},
      {Variant::Empty(), Variant::Date(0.0), __LINE__},
      {Variant::Date(1e7), Variant::Date(0.0), __LINE__},
  };
  ForEachRow(rows, [](const VariantRow& row) { EXPECT_EQ(modSPF::dfVntToDate(row.input), row.expected); });
}

// A positive number comes back as a Double, even from the Long 5. True counts as -1 and so is not
// positive. Whatever is dropped gives Empty.
TEST(DfCPNum, KeepsOnlyPositiveNumbers) {
  const VariantRow rows[] = {
      {Variant(u"0.1"), Variant(0.1), __LINE__},
      {Variant(int32_t{5}), Variant(5.0), __LINE__},
      {Variant(true), Variant(), __LINE__},
      {Variant(int32_t{0}), Variant(), __LINE__},
      {Variant(int32_t{-5}), Variant(), __LINE__},
      {Variant(u"abc"), Variant(), __LINE__},
      {Variant::Null(), Variant(), __LINE__},
  };
  ForEachRow(rows, [](const VariantRow& row) { EXPECT_EQ(modSPF::dfCPNum(row.input), row.expected); });
}

// This differs from dfVntToLng, which takes 2.5 to the even 2: here it becomes 3. Texts are
// converted first, and failures give 0.
TEST(DfRoundJ, RoundsHalvesAwayFromZero) {
  const DoubleRow rows[] = {
      {Variant(2.5), 3.0, __LINE__},
      {Variant(-2.5), -3.0, __LINE__},
      {Variant(1.4999), 1.0, __LINE__},
      {Variant(0.5), 1.0, __LINE__},
      {Variant(u"-7.5"), -8.0, __LINE__},
      {Variant(0.0), 0.0, __LINE__},
      // a + 0.5 in Double arithmetic: the largest Double below 0.5 rounds up.
      {Variant(0.49999999999999994), 1.0, __LINE__},
      {Variant(u"abc"), 0.0, __LINE__},
      {Variant::Null(), 0.0, __LINE__},
  };
  ForEachRow(rows, [](const DoubleRow& row) { EXPECT_EQ(modSPF::dfRoundJ(row.input), row.expected); });
}

struct RangeRow {
  Variant num, min, max;
  bool expected;
  int line;
  // A second name for num, so that this row has an input member like the other row types. An
  // implicit copy of a row would stay bound to the num of the row it was copied from.
  const Variant& input = num;
};

// Both bounds belong to the range, and swapped bounds are not put in order: 5 between 10 and 1 is
// false. The text 1,000 passes as within 0 to 10, so it is not read as one thousand here, while
// dfVntToLng makes 1234 of 1,234.
TEST(DfIsInRange, ComparesTheNumbersOfTheTextForms) {
  const RangeRow rows[] = {
      {Variant(int32_t{5}), Variant(int32_t{1}), Variant(int32_t{10}), true, __LINE__},
      {Variant(int32_t{1}), Variant(int32_t{1}), Variant(int32_t{1}), true, __LINE__},
      {Variant(int32_t{10}), Variant(int32_t{1}), Variant(int32_t{10}), true, __LINE__},
      {Variant(10.5), Variant(int32_t{1}), Variant(int32_t{10}), false, __LINE__},
      {Variant(int32_t{5}), Variant(int32_t{10}), Variant(int32_t{1}), false, __LINE__},
      {Variant(int32_t{5}), Variant::Null(), Variant(int32_t{10}), false, __LINE__},
      {Variant::Null(), Variant(int32_t{1}), Variant(int32_t{10}), false, __LINE__},
      {Variant(u"abc"), Variant(int32_t{0}), Variant(int32_t{10}), false, __LINE__},
      {Variant(u"1,000"), Variant(int32_t{0}), Variant(int32_t{10}), true, __LINE__},
      {Variant(true), Variant(int32_t{-1}), Variant(int32_t{0}), true, __LINE__},
      {Variant(int32_t{5}), Variant::Empty(), Variant(int32_t{10}), true, __LINE__},
      {Variant(u"\t-1.5\n"), Variant(-1.5), Variant(-1.5), true, __LINE__},
      {Variant(u" - 1 . 5 "), Variant(-2.0), Variant(2.0), false, __LINE__},  // not numeric
      {Variant(u"&H10"), Variant(int32_t{16}), Variant(int32_t{16}), true, __LINE__},
      {Variant(1e20), Variant(1e19), Variant(1e21), true, __LINE__},  // text 1E+20
      {Variant(1.0 / 30.0), Variant(0.03), Variant(0.04), true, __LINE__},
      {Variant::Date(1.0), Variant(int32_t{0}), Variant(int32_t{2}), false, __LINE__},
  };
  ForEachRow(rows, [](const RangeRow& row) {
    EXPECT_EQ(modSPF::dfIsInRange(row.num, row.min, row.max), row.expected);
  });
}

// An inch has 1440 twips and 25.4 mm, so a millimetre is about 56.69 twips; with the factor 57, 10
// mm give 570 instead of about 567. The result is not rounded: 0.5 gives 28.5.
TEST(DfmmToTwips, UsesTheWholeFactor57) {
  EXPECT_EQ(modSPF::dfmmToTwips(10), 570.0);
  EXPECT_EQ(modSPF::dfmmToTwips(-1), -57.0);
  EXPECT_EQ(modSPF::dfmmToTwips(0), 0.0);
  EXPECT_EQ(modSPF::dfmmToTwips(0.5), 28.5);
}

}  // namespace more
}  // namespace
