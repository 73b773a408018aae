// The conversion rules of the Variant model, row by row, with the run-time
// error of every rule that fails.

#include "util/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/util/variant_rows.h"
#include "util/error.h"

namespace fennrow {
namespace {

// Tables of inputs and expected results pin how Variants of the different kinds are tested and
// converted. The yes-or-no tests walk their rows with ForEachRow and compare a bool, while the
// conversion tests hand a table and a small As... wrapper to CheckRows. The wrapper puts the plain
// C++ result back into a Variant, so one row form serves every target kind. Two error numbers
// recur: kMismatch for a value that is no number, date or word of the wanted sort, and kOverflow
// for one that is, but lies outside the target's range. The tests share no mutable state and can
// run in any order.
constexpr int32_t kOverflow = errors::kOverflow;
constexpr int32_t kMismatch = errors::kTypeMismatch;


// A case for a yes-or-no test. The line number travels with the row, since a failure inside the
// shared loop would otherwise point at the loop and not at the data.
struct TestRow {
  Variant input;
  bool expected;
  int line;
};
// This has to be a macro: __LINE__ then expands where the row is written, and the bare kind name
// can be pasted behind row_kind::, where a function of that name must exist.
#define TEST_ROW(kind, value, expected) TestRow{row_kind::kind(value), expected, __LINE__}

// The false rows are the values most easily confused with Null: Empty, an empty text, zero and the
// error value of a left-out argument.
TEST(NullTest, IsTrueOnlyForNull) {
  const TestRow rows[] = {
      TEST_ROW(Null, 0, true),          TEST_ROW(Empty, 0, false),
      TEST_ROW(String, u"", false),     TEST_ROW(Long, 0, false),
      TEST_ROW(Error, kDispEParamNotFound, false),
  };
  ForEachRow(rows, [](const TestRow& row) { EXPECT_EQ(IsNull(row.input), row.expected); });
}

// The kind is judged first and the content only for texts and objects. Empty counts as numeric but
// Null does not, and a Date is refused although 37991 is stored as a number. An object is judged
// by its default value, so one holding "3" passes and one holding "x" fails. Nothing has no
// default value and must answer false here instead of raising an error. The object rows are
// written out in braces because TEST_ROW covers just the kinds that have a row_kind function.
TEST(NumericTest, CoversTheNumberKindsAndNumericTexts) {
  const TestRow rows[] = {
      TEST_ROW(Empty, 0, true),
      TEST_ROW(Boolean, true, true),
      TEST_ROW(Integer, 1, true),
      TEST_ROW(Long, 1, true),
      TEST_ROW(Single, 1.5, true),
      TEST_ROW(Double, 1.5, true),
      TEST_ROW(Currency, 1, true),
      TEST_ROW(Decimal, u"1.5", true),
      TEST_ROW(String, u" 12 ", true),
      TEST_ROW(String, u"12abc", false),
      TEST_ROW(Null, 0, false),
      TEST_ROW(Date, 37991, false),
      TEST_ROW(Error, kDispEParamNotFound, false),
      {ObjectOf(Variant(u"3")), true, __LINE__},
      {ObjectOf(Variant(u"x")), false, __LINE__},
      {Nothing(), false, __LINE__},
  };
  ForEachRow(rows, [](const TestRow& row) { EXPECT_EQ(IsNumeric(row.input), row.expected); });
}

// An empty expected value means that the text must be refused, so a single table can check both
// the yes-or-no test and the value that is read.
struct NumberTextRow {
  const char16_t* input;
  std::optional<double> expected;
  int line;
};
#define NUM(text, value) NumberTextRow{text, value, __LINE__}
#define NOT_NUM(text) NumberTextRow{text, std::nullopt, __LINE__}

// Commas are dropped between digits of the whole part, even doubled ("1,,2" is 12), but may not
// lead, end, stand before the point or follow it. A point needs a digit after it, not before it:
// "-.5" is read, "1." is not. Both E and D start an exponent, which needs digits. Blanks around
// the number are ignored, including tab, line feed and the ideographic space. &H and &O texts take
// no sign and at most 32 bits: &HFFFF stays 65535, while &HFFFFFFFF is 4294967295 - 4294967296 =
// -1.
TEST(NumericText, FollowsTheGrammar) {
  const NumberTextRow rows[] = {
      NUM(u"0", 0.0),
      NUM(u"  42  ", 42.0),
      NUM(u"\t42\n", 42.0),
      NUM(u"\u300042", 42.0),
      NUM(u"+1.5", 1.5),
      NUM(u"-.5", -0.5),
      NUM(u"1,234,567", 1234567.0),
      NUM(u"1,,2", 12.0),
      NUM(u"1,000.25", 1000.25),
      NUM(u"1.5E3", 1500.0),
      NUM(u"1.5e-3", 0.0015),
      NUM(u"2D2", 200.0),
      NUM(u"2d+2", 200.0),
      NUM(u"&HFF", 255.0),
      NUM(u"&hff", 255.0),
      NUM(u"&O17", 15.0),
      NUM(u"&HFFFF", 65535.0),
      NUM(u"&H7FFFFFFF", 2147483647.0),
      NUM(u"&HFFFFFFFF", -1.0),  // the top bit of 32 gives the sign
      NUM(u"1e-400", 0.0),       // below the smallest Double: zero, in range
      NUM(u"1.7976931348623157e308", std::numeric_limits<double>::max()),
      NUM(u"0.1", 0.1),
      NOT_NUM(u""),
      NOT_NUM(u"   "),
      NOT_NUM(u"."),
      NOT_NUM(u"1."),
      NOT_NUM(u"1.2.3"),
      NOT_NUM(u",1"),
      NOT_NUM(u"1,"),
      NOT_NUM(u"1,.5"),
      NOT_NUM(u"1.2,3"),
      NOT_NUM(u"--1"),
      NOT_NUM(u"+-1"),
      NOT_NUM(u"1-"),
      NOT_NUM(u"(1)"),
      NOT_NUM(u"1 2"),
      NOT_NUM(u"1e"),
      NOT_NUM(u"1e+"),
      NOT_NUM(u"e1"),
      NOT_NUM(u"12abc"),
      NOT_NUM(u"&H"),
      NOT_NUM(u"&HG"),
      NOT_NUM(u"&O8"),
      NOT_NUM(u"-&H10"),
      NOT_NUM(u"&H100000000"),
      NOT_NUM(u"1e309"),
      NOT_NUM(u"-1.8e308"),
      NOT_NUM(u"\uff11"),  // full-width digit one
      NOT_NUM(u"\u00a51"),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ": \"" << Utf8(row.input) << "\"");
    auto value = NumericTextValue(row.input);
    // The test and the reader must agree on every row; otherwise a text could be called numeric
    // and then fail to convert.
    EXPECT_EQ(IsNumericText(row.input), row.expected.has_value());
    // ASSERT leaves the test at the first disagreement, because *row.expected below may be read
    // only when both sides hold a value. Rows after that one are then not run.
    ASSERT_EQ(value.has_value(), row.expected.has_value());
    if (value) {
      // The comparison is exact, without a tolerance, so "0.1" has to give the very Double that
      // the C++ literal 0.1 gives.
      EXPECT_EQ(*value, *row.expected);
    }
  }
}

// Length alone must not decide. The same 100000 nines are too large as a whole number but lie next
// to 1 behind "0.", where the nearest Double is 1.0 itself.
TEST(NumericText, HugeTextsAreNoProblem) {
  std::u16string digits(100000, u'9');
  EXPECT_FALSE(IsNumericText(digits));  // 1E+100000
  EXPECT_TRUE(IsNumericText(u"0." + digits));
  EXPECT_EQ(NumericTextValue(u"0." + digits), 1.0);
  // The digit 1 stands at decimal place 100001, far below the smallest Double, so the value is
  // zero and the text still counts as numeric.
  std::u16string zeros = u"0." + std::u16string(100000, u'0') + u"1";
  EXPECT_EQ(NumericTextValue(zeros), 0.0);
  // These exponents have twenty digits and fit no 64-bit integer. Reading them must not wrap
  // round: the large one makes the text non-numeric, the small one on the next line gives zero.
  EXPECT_EQ(NumericTextValue(u"1e99999999999999999999"), std::nullopt);
  EXPECT_EQ(NumericTextValue(u"1e-99999999999999999999"), 0.0);
}

// A value passes by its kind, Date, or as a String that reads as a date or time. Double 37991 is
// refused although a Date may hold the same number. Unlike IsNumeric, this test does not look into
// objects: the last row holds a good date text and is still false.
TEST(DateTest, IsTrueForDatesAndDateTexts) {
  const TestRow rows[] = {
      TEST_ROW(Date, 0, true),
      TEST_ROW(Date, 37991.5, true),
      TEST_ROW(String, u"2004/1/5", true),
      TEST_ROW(String, u"2004-01-05 10:30", true),
      TEST_ROW(String, u"10:30:15", true),
      TEST_ROW(String, u" 2004/01/05 ", true),
      TEST_ROW(String, u"2004年1月5日", true),
      TEST_ROW(String, u"2004/2/30", false),
      TEST_ROW(String, u"abc", false),
      TEST_ROW(String, u"1", false),
      TEST_ROW(String, u"", false),
      TEST_ROW(Double, 37991, false),
      TEST_ROW(Long, 1, false),
      TEST_ROW(Empty, 0, false),
      TEST_ROW(Null, 0, false),
      {ObjectOf(Variant(u"2004/1/5")), false, __LINE__},
  };
  ForEachRow(rows, [](const TestRow& row) { EXPECT_EQ(IsDate(row.input), row.expected); });
}

// Boxes the text as a String Variant. An error raised by the conversion is not caught here, which
// the CONV_FAILS rows rely on; the same goes for the wrappers further down.
Variant AsText(const Variant& v) { return Variant(TextForm(v)); }

// A Double shows at most 15 significant digits and a Single 7, so 0.1 + 0.2 gives "0.3". Whole
// parts longer than that switch to the exponent form; 999999999999999.5 does so because it first
// rounds up to 1E+15. Small numbers stay plain while their digits fit into 15 decimals, or 7 for a
// Single: 5.6789e-11 needs exactly 15 and stays plain, 5.6789e-12 would need 16 and becomes
// "5.6789E-12". For the same reason 1/3 is plain but 1/30 is not. Negative zero loses its sign.
TEST(TextForm, EveryKind) {
  // Currency rows give the stored count of ten-thousandths, so 12345 reads "1.2345". Its lowest
  // value is written as a subtraction because 9223372036854775808 fits no signed 64-bit literal. A
  // Decimal drops trailing zeros in its text. A Date leaves out a midnight time and a zero day.
  // Nothing raises kObjectNotSet, not kMismatch, so the two failures can be told apart.
  const ConvRow rows[] = {
      CONV(Empty, 0, String, u""),
      CONV(Boolean, true, String, u"True"),
      CONV(Boolean, false, String, u"False"),
      CONV(Integer, -32768, String, u"-32768"),
      CONV(Long, -2147483648, String, u"-2147483648"),
      CONV(Double, 0, String, u"0"),
      CONV(Double, -0.0, String, u"0"),
      CONV(Double, 2.5, String, u"2.5"),
      CONV(Double, -1234.5678, String, u"-1234.5678"),
      CONV(Double, 0.1 + 0.2, String, u"0.3"),
      CONV(Double, 123456789012345.0, String, u"123456789012345"),
      CONV(Double, 1234567890123456.0, String, u"1.23456789012346E+15"),
      CONV(Double, 999999999999999.0, String, u"999999999999999"),
      CONV(Double, 999999999999999.5, String, u"1E+15"),
      CONV(Double, 1e15, String, u"1E+15"),
      CONV(Double, 1.2e15, String, u"1.2E+15"),
      CONV(Double, 1e100, String, u"1E+100"),
      CONV(Double, -1e-300, String, u"-1E-300"),
      CONV(Double, 5.6789e-11, String, u"0.000000000056789"),
      CONV(Double, 5.6789e-12, String, u"5.6789E-12"),
      CONV(Double, 1e-5, String, u"0.00001"),
      CONV(Double, 1.0 / 3.0, String, u"0.333333333333333"),
      CONV(Double, 1.0 / 30.0, String, u"3.33333333333333E-02"),
      CONV(Double, 1.23456789012345e-5, String, u"1.23456789012345E-05"),
      // An exact half at the last place rounds away from zero.
      CONV(Double, 645213507528018.5, String, u"645213507528019"),
      CONV(Double, -1477014870412665.0, String, u"-1.47701487041267E+15"),
      CONV(Double, 0.1, String, u"0.1"),
      CONV(Single, 5711162.5, String, u"5711163"),
      CONV(Single, -6046604.5, String, u"-6046605"),
      CONV(Single, 0.1, String, u"0.1"),
      CONV(Single, 1.0 / 3.0, String, u"0.3333333"),
      CONV(Single, 1234567, String, u"1234567"),
      CONV(Single, 12345678, String, u"1.234568E+07"),
      CONV(Single, 1e-7, String, u"0.0000001"),
      CONV(Single, 3.4028234663852886e38, String, u"3.402823E+38"),
      CONV(Currency, 0, String, u"0"),
      CONV(Currency, 12345, String, u"1.2345"),
      CONV(Currency, 10000, String, u"1"),
      CONV(Currency, -5, String, u"-0.0005"),
      CONV(Currency, 9223372036854775807, String, u"922337203685477.5807"),
      CONV(Currency, -9223372036854775807 - 1, String, u"-922337203685477.5808"),
      CONV(Decimal, u"79228162514264337593543950335", String, u"79228162514264337593543950335"),
      CONV(Decimal, u"-0.0000000000000000000000000001", String, u"-0.0000000000000000000000000001"),
      CONV(Decimal, u"1.50", String, u"1.5"),
      CONV(Date, 37991.378506944444, String, u"2004/01/05 9:05:03"),
      CONV(Date, 37991, String, u"2004/01/05"),
      CONV(Date, 0.4375, String, u"10:30:00"),
      CONV(Date, 0, String, u"0:00:00"),
      CONV(Date, -1.25, String, u"1899/12/29 6:00:00"),
      CONV(String, u"x", String, u"x"),
      CONV_FAILS(Null, 0, kMismatch),
      CONV_FAILS(Error, kDispEParamNotFound, kMismatch),
      CONV_FAILS(Double, std::numeric_limits<double>::infinity(), kOverflow),
      CONV_FAILS(Date, 3e6, kOverflow),
      {ObjectOf(Variant(u"C:\\WINDOWS")), Variant(u"C:\\WINDOWS"), 0, __LINE__},
      {Nothing(), Variant(), errors::kObjectNotSet, __LINE__},
  };
  CheckRows(rows, AsText);
}

// The C++ type of the result picks the Variant's kind: 32 bits make a Long and, in the next
// wrapper, 16 bits make an Integer.
Variant AsLong(const Variant& v) { return Variant(ToLong(v)); }
Variant AsInteger(const Variant& v) { return Variant(ToInteger(v)); }

TEST(WholeNumber, RoundsHalfToEvenWithinTheLongRange) {
  // The other kinds follow the same rounding. Currency 25000 is 2.5 and gives 2, but -25001 is
  // -2.5001, past the half, and gives -3. Currency 21474836475000 is 2147483647.5 and overflows.
  // True is -1. The text "3000000000" is a proper number that is too large, hence kOverflow,
  // whereas "12abc" is no number at all, hence kMismatch.
  const ConvRow rows[] = {
      CONV(Double, 2.5, Long, 2),
      CONV(Double, 3.5, Long, 4),
      CONV(Double, -2.5, Long, -2),
      CONV(Double, -3.5, Long, -4),
      CONV(Double, 0.5, Long, 0),
      CONV(Double, 2.5000001, Long, 3),
      CONV(Double, -0.4999999, Long, 0),
      CONV(Double, 2147483647.49, Long, 2147483647),
      CONV(Double, -2147483648.5, Long, -2147483648),
      CONV_FAILS(Double, 2147483647.5, kOverflow),
      CONV_FAILS(Double, -2147483648.51, kOverflow),
      CONV_FAILS(Double, 3e9, kOverflow),
      CONV_FAILS(Double, std::nan(""), kOverflow),
      CONV(Single, 2.5, Long, 2),
      CONV(Boolean, true, Long, -1),
      CONV(Boolean, false, Long, 0),
      CONV(Empty, 0, Long, 0),
      CONV(Integer, -7, Long, -7),
      CONV(Currency, 25000, Long, 2),
      CONV(Currency, 35000, Long, 4),
      CONV(Currency, -25000, Long, -2),
      CONV(Currency, -25001, Long, -3),
      CONV_FAILS(Currency, 21474836475000, kOverflow),
      CONV(Decimal, u"2.5", Long, 2),
      CONV(Decimal, u"-3.5", Long, -4),
      CONV_FAILS(Decimal, u"2147483648", kOverflow),
      CONV(Date, 37991.75, Long, 37992),
      CONV(String, u"1,234", Long, 1234),
      CONV(String, u"2.5", Long, 2),
      CONV(String, u"-3.5e0", Long, -4),
      CONV(String, u"&HFFFFFFFF", Long, -1),
      CONV_FAILS(String, u"3000000000", kOverflow),
      CONV_FAILS(String, u"12abc", kMismatch),
      CONV_FAILS(String, u"", kMismatch),
      CONV_FAILS(Null, 0, kMismatch),
      CONV_FAILS(Error, kDispEParamNotFound, kMismatch),
  };
  CheckRows(rows, AsLong);
}

// The same rule at the 16-bit ends: 32767.5 goes to the even 32768 and overflows, -32768.5 goes to
// the even -32768 and fits.
TEST(WholeNumber, NarrowsTo16Bits) {
  const ConvRow rows[] = {
      CONV(Double, 32767.49, Integer, 32767),
      CONV(Double, -32768.5, Integer, -32768),
      CONV_FAILS(Double, 32767.5, kOverflow),
      CONV_FAILS(Double, -32768.51, kOverflow),
      CONV_FAILS(Long, 40000, kOverflow),
      CONV(String, u"-32,768", Integer, -32768),
      CONV(Boolean, true, Integer, -1),
  };
  CheckRows(rows, AsInteger);
}

Variant AsDouble(const Variant& v) { return Variant(ToDouble(v)); }
Variant AsSingle(const Variant& v) { return Variant(ToSingle(v)); }

// A Single widens to the value it really holds, so the expected result is 0.1f as a Double, which
// differs from 0.1. A Date gives its serial number. A text beyond the Double range is a mismatch
// here, since the number grammar already refuses it.
TEST(Floating, GivesTheNumberItself) {
  const ConvRow rows[] = {
      CONV(Double, 2.5, Double, 2.5),
      CONV(Single, 0.1, Double, static_cast<double>(0.1f)),
      CONV(Boolean, true, Double, -1),
      CONV(Empty, 0, Double, 0),
      CONV(Long, -5, Double, -5),
      CONV(Currency, 12345, Double, 1.2345),
      CONV(Decimal, u"0.1", Double, 0.1),
      CONV(Decimal, u"79228162514264337593543950335", Double, 7.9228162514264338e28),
      CONV(Date, 37991.5, Double, 37991.5),
      CONV(String, u"1,000.5", Double, 1000.5),
      CONV(String, u"1e308", Double, 1e308),
      CONV_FAILS(String, u"abc", kMismatch),
      CONV_FAILS(String, u"1e309", kMismatch),  // not a numeric text
      CONV_FAILS(Null, 0, kMismatch),
  };
  CheckRows(rows, AsDouble);
}

// The largest Single, about 3.4028235e38, must pass and 3.5e38 must not. The text "1e39" is a
// valid Double, so it is read first and then overflows on narrowing, unlike "1e309" in the test
// above. Too small a number becomes zero without an error.
TEST(Floating, SingleHasItsOwnRange) {
  const ConvRow rows[] = {
      CONV(Double, 0.1, Single, static_cast<double>(0.1f)),
      CONV(Double, 3.4028234663852886e38, Single, 3.4028234663852886e38),
      CONV(String, u"-3.4E+38", Single, -3.4e38),
      CONV_FAILS(Double, 3.5e38, kOverflow),
      CONV_FAILS(Double, -1e39, kOverflow),
      CONV_FAILS(String, u"1e39", kOverflow),
      CONV(Double, 1e-50, Single, 0),
  };
  CheckRows(rows, AsSingle);
}

// ToCurrency gives a count of ten-thousandths, and the named factory is what marks that integer as
// Currency.
Variant AsCurrency(const Variant& v) { return Variant::Currency(ToCurrency(v)); }

// Rounding happens in units of 0.0001: "0.00015" is 1.5 units and "0.00025" is 2.5 units, and both
// go to 2, while "0.000250001" lies above the half and gives 3. From a text the range is
// symmetric: -922337203685477.5808 is refused, although a stored Currency can hold it. "&H10" is
// 16, thus 160000 units.
TEST(CurrencyConversion, RoundsToFourDecimalsHalfToEven) {
  const ConvRow rows[] = {
      CONV(Double, 1.2345, Currency, 12345),
      CONV(Double, 0.00005, Currency, 0),
      CONV(Double, 2.5, Currency, 25000),
      CONV(Double, -1.5, Currency, -15000),
      CONV(String, u"0.00015", Currency, 2),
      CONV(String, u"0.00025", Currency, 2),
      CONV(String, u"-0.00025", Currency, -2),
      CONV(String, u"0.000250001", Currency, 3),
      CONV(String, u"922337203685477.5807", Currency, 9223372036854775807),
      CONV(String, u"-922337203685477.5807", Currency, -9223372036854775807),
      CONV_FAILS(String, u"922337203685477.5808", kOverflow),
      CONV_FAILS(String, u"-922337203685477.5808", kOverflow),
      CONV_FAILS(String, u"1e30", kOverflow),
      CONV(String, u"&H10", Currency, 160000),
      CONV_FAILS(Double, 1e15, kOverflow),
      CONV(Decimal, u"1.23455", Currency, 12346),
      CONV(Decimal, u"1.23445", Currency, 12344),
      CONV(Boolean, true, Currency, -10000),
      CONV(Long, 7, Currency, 70000),
      CONV_FAILS(String, u"x", kMismatch),
  };
  CheckRows(rows, AsCurrency);
}

Variant AsDecimal(const Variant& v) { return Variant(ToDecimal(v)); }

// Floating sources pass on the digits of their text form, 15 for a Double and 7 for a Single, so
// 0.1 becomes exactly 0.1 and not its longer binary expansion. Texts keep up to 28 decimals:
// 0.12345678901234567890123456789 has 29, and its last 9 rounds the 8 before it up. 1.5e-28 goes
// to 2 units of the last place, 1e-29 to zero. The upper limit is 79228162514264337593543950335,
// and one more overflows.
TEST(DecimalConversion, KeepsTheDigitsOfTheSource) {
  const ConvRow rows[] = {
      CONV(Double, 0.1, Decimal, u"0.1"),
      CONV(Double, 1.0 / 3.0, Decimal, u"0.333333333333333"),
      CONV(Double, 1e20, Decimal, u"100000000000000000000"),
      CONV(Double, -2.5, Decimal, u"-2.5"),
      CONV(Single, 0.1, Decimal, u"0.1"),
      CONV(Single, 1.0 / 3.0, Decimal, u"0.3333333"),
      CONV(Long, -7, Decimal, u"-7"),
      CONV(Currency, 12345, Decimal, u"1.2345"),
      CONV(Boolean, true, Decimal, u"-1"),
      CONV(Empty, 0, Decimal, u"0"),
      CONV(String, u"1,234.5678", Decimal, u"1234.5678"),
      CONV(String, u"79228162514264337593543950335", Decimal, u"79228162514264337593543950335"),
      CONV(String, u"-79228162514264337593543950335", Decimal, u"-79228162514264337593543950335"),
      CONV(String, u"0.12345678901234567890123456789", Decimal, u"0.1234567890123456789012345679"),
      CONV(String, u"1.5e-28", Decimal, u"0.0000000000000000000000000002"),
      CONV(String, u"1e-29", Decimal, u"0"),
      CONV_FAILS(String, u"79228162514264337593543950336", kOverflow),
      CONV_FAILS(Double, 1e29, kOverflow),
      CONV_FAILS(String, u"abc", kMismatch),
      CONV_FAILS(Null, 0, kMismatch),
  };
  CheckRows(rows, AsDecimal);
}

Variant AsBoolean(const Variant& v) { return Variant(ToBoolean(v)); }

// Numbers are compared with zero without being rounded first, so 0.1 and the Currency 0.0001 are
// both true. The words match in any letter case but need the exact text: " True" fails on its
// leading space, while " -1 " passes because the number grammar ignores blanks. Empty is false,
// yet an empty text is a mismatch.
TEST(BooleanConversion, NumbersWordsAndTexts) {
  const ConvRow rows[] = {
      CONV(Empty, 0, Boolean, false),
      CONV(Boolean, true, Boolean, true),
      CONV(Integer, 0, Boolean, false),
      CONV(Long, 2, Boolean, true),
      CONV(Double, 0.1, Boolean, true),
      CONV(Double, -0.0, Boolean, false),
      CONV(Currency, 0, Boolean, false),
      CONV(Currency, 1, Boolean, true),
      CONV(Decimal, u"0.0001", Boolean, true),
      CONV(Date, 0, Boolean, false),
      CONV(Date, 0.5, Boolean, true),
      CONV(String, u"True", Boolean, true),
      CONV(String, u"true", Boolean, true),
      CONV(String, u"tRUE", Boolean, true),
      CONV(String, u"FALSE", Boolean, false),
      CONV(String, u"0", Boolean, false),
      CONV(String, u"0.0", Boolean, false),
      CONV(String, u" -1 ", Boolean, true),
      CONV(String, u"&H0", Boolean, false),
      CONV_FAILS(String, u"yes", kMismatch),
      CONV_FAILS(String, u"on", kMismatch),
      CONV_FAILS(String, u" True", kMismatch),
      CONV_FAILS(String, u"#TRUE#", kMismatch),
      CONV_FAILS(String, u"", kMismatch),
      CONV_FAILS(Null, 0, kMismatch),
      CONV_FAILS(Error, kDispEParamNotFound, kMismatch),
  };
  CheckRows(rows, AsBoolean);
}

// A plain floating-point value would make a Double Variant, so the factory is needed to give the
// Date kind.
Variant AsDate(const Variant& v) { return Variant::Date(ToDate(v)); }

// Numbers are taken as serials here although IsDate refuses them. A time alone lies on day zero:
// 10:30 is 630 of 1440 minutes, 0.4375. The serial -1.25 is day -1 at 6:00, the fraction counting
// forward from midnight.
TEST(DateConversion, DatesAndDateTexts) {
  const ConvRow rows[] = {
      CONV(Date, 37991.25, Date, 37991.25),
      CONV(String, u"2004/1/5", Date, 37991),
      CONV(String, u"2004/1/5 10:30", Date, 37991.4375),
      CONV(String, u"10:30", Date, 0.4375),
      CONV(String, u"1899/12/29 6:00", Date, -1.25),
      CONV(Double, 1.5, Date, 1.5),
      CONV_FAILS(String, u"abc", kMismatch),
      CONV_FAILS(Double, 1e10, kOverflow),
      CONV_FAILS(Null, 0, kMismatch),
  };
  CheckRows(rows, AsDate);
}

// Only U+0020 is removed. Tabs, line ends and the ideographic space stay, and they also shield
// spaces behind them. This is narrower than the number grammar, which skips those characters
// around a number.
TEST(Trimming, RemovesOnlySpacesAtTheEnds) {
  EXPECT_EQ(Trim(u"  a b  "), u"a b");
  EXPECT_EQ(Trim(u"\t a \n"), u"\t a \n");
  EXPECT_EQ(Trim(u" \r\n"), u"\r\n");
  EXPECT_EQ(Trim(u"\u3000a\u3000"), u"\u3000a\u3000");
  EXPECT_EQ(Trim(u"    "), u"");
  EXPECT_EQ(Trim(u""), u"");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
  EXPECT_EQ(RoundHalfEven(4503599627370495.5), 4503599627370496.0);
  EXPECT_EQ(RoundHalfEven(9007199254740993.0), 9007199254740993.0);
}

// An object reference goes through its default value, which may itself be
// an object; one that never gives a plain value fails instead of looping.
class SelfObject : public AutomationObject, public std::enable_shared_from_this<SelfObject> {
 public:
  // shared_from_this needs an object already owned by a shared_ptr, so a SelfObject must be
  // created with make_shared. In this const method it gives a pointer to const, hence the cast.
  Variant DefaultValue() const override {
    return Variant(std::const_pointer_cast<SelfObject>(shared_from_this()));
  }
};

// The first check goes through two nested objects to the text "12". The second object returns
// itself each time, so following it has to end after a limited number of steps with a type
// mismatch.
TEST(DefaultValue, IsFollowedThroughObjects) {
  EXPECT_EQ(ToLong(ObjectOf(ObjectOf(Variant(u"12")))), 12);
  auto self = std::make_shared<SelfObject>();
  try {
    ToLong(Variant(std::shared_ptr<AutomationObject>(self)));
    // Reached only if nothing was thrown; without it the test would pass when the error is
    // missing.
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), kMismatch);
  }
}

}  // namespace
}  // namespace fennrow
