// The 96-bit Decimal and the Variant that carries it.

#include "util/decimal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/variant_rows.h"
#include "util/error.h"
#include "util/variant.h"

namespace fennrow {
namespace {

// Decimals are built from digits and an exponent, from doubles, from integers or from texts, and
// then checked through their text form, their scale or an error number. The second half checks the
// Variant that carries them: which kind a constructor gives, what the accessors return or refuse,
// and when two Variants are equal. Error checks run through this helper, which calls the lambda
// and returns the number of the RuntimeError it raises, or 0 if it raises none; exceptions of
// other types pass through and fail the test.
template <typename F>
int32_t ErrorOf(F f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

// The value is digits times ten to the exponent. A negative exponent becomes the scale, capped at
// 28; a positive one is multiplied out, so 12 with exponent 3 is 12000 at scale 0. The scale is
// checked apart from the text because the text hides trailing zeros: 150 at scale 2 reads "1.5". A
// negative zero shows no sign.
TEST(Decimal, FromDigitsKeepsScaleAndRoundsHalfToEven) {
  struct Row {
    bool negative;
    const char* digits;
    int32_t exponent;
    const char16_t* text;
    int scale;
  };
  // The last row has to be rounded in one step from all its digits: ...335.49 goes to ...335.
  // Rounding first to ...335.5 and then again would give ...336, which is out of range.
  const Row rows[] = {
      {false, "0", 0, u"0", 0},
      {true, "0", 0, u"0", 0},
      {false, "150", -2, u"1.5", 2},
      {true, "5", -1, u"-0.5", 1},
      {false, "12", 3, u"12000", 0},
      {false, "79228162514264337593543950335", 0, u"79228162514264337593543950335", 0},
      {false, "1", -28, u"0.0000000000000000000000000001", 28},
      {false, "15", -29, u"0.0000000000000000000000000002", 28},   // 1.5 units: to 2
      {false, "25", -29, u"0.0000000000000000000000000002", 28},   // 2.5 units: to 2
      {false, "251", -30, u"0.0000000000000000000000000003", 28},  // above half
      {false, "4", -29, u"0", 28},
      {false, "1", -40, u"0", 28},
      // 30 significant digits do not fit: the last fraction digit goes.
      {false, "123456789012345678901234567895", -1, u"12345678901234567890123456790", 0},
      {false, "792281625142643375935439503354", -1, u"79228162514264337593543950335", 0},
      {true, "7922816251426433759354395033549", -2, u"-79228162514264337593543950335", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.digits << "e" << r.exponent);
    Decimal d = DecimalFromDigits(r.negative, r.digits, r.exponent);
    EXPECT_EQ(DecimalToText(d), r.text);
    EXPECT_EQ(d.scale, r.scale);
  }
}

// The largest value is 2^96 - 1. The second case is that value plus a half; its last digit 5 is
// odd, so the tie goes up to 2^96 and overflows. Infinity and NaN report the same error.
TEST(Decimal, BeyondTheRangeOverflows) {
  EXPECT_EQ(ErrorOf([] { DecimalFromDigits(false, "79228162514264337593543950336", 0); }), errors::kOverflow);
  EXPECT_EQ(ErrorOf([] { DecimalFromDigits(false, "792281625142643375935439503355", -1); }), errors::kOverflow);
  EXPECT_EQ(ErrorOf([] { DecimalFromDigits(false, "1", 29); }), errors::kOverflow);
  EXPECT_EQ(ErrorOf([] { DecimalFromDouble(8e28); }), errors::kOverflow);
  EXPECT_EQ(ErrorOf([] { DecimalFromDouble(INFINITY); }), errors::kOverflow);
  EXPECT_EQ(ErrorOf([] { DecimalFromDouble(NAN); }), errors::kOverflow);
}

// The sixteenth digit and those after it are rounded away and filled with zeros:
// 123456789012345678 becomes 123456789012346000. What lies below 28 decimals becomes zero.
TEST(Decimal, FromDoubleTakesFifteenDigits) {
  EXPECT_EQ(DecimalToText(DecimalFromDouble(0.1)), u"0.1");
  EXPECT_EQ(DecimalToText(DecimalFromDouble(-1.0 / 3.0)), u"-0.333333333333333");
  EXPECT_EQ(DecimalToText(DecimalFromDouble(123456789012345678.0)), u"123456789012346000");
  EXPECT_EQ(DecimalToText(DecimalFromDouble(1e-30)), u"0");
  EXPECT_EQ(DecimalToText(DecimalFromDouble(7.9e28)), u"79000000000000000000000000000");
}

// The comparisons are exact, so the division by the power of ten must not add a rounding error: 1
// at scale 1 has to be the same double as the literal 0.1.
TEST(Decimal, ToDoubleIsTheNearestDouble) {
  EXPECT_EQ(DecimalToDouble(DecimalFromDigits(false, "1", -1)), 0.1);
  EXPECT_EQ(DecimalToDouble(DecimalFromDigits(true, "33", -2)), -0.33);
  EXPECT_EQ(DecimalToDouble(DecimalFromDigits(false, "79228162514264337593543950335", 0)), 7.922816251426434e28);
}

// Ties go to the even digit: 1.23455 gives 1.2346 and 1.23445 gives 1.2344, but 1.234451 lies
// above the half and gives 1.2345. Narrowing to an integer follows the same rule, 2.5 to 2 and
// -3.5 to -4.
TEST(Decimal, RoundsAndNarrows) {
  Decimal d = DecimalFromDigits(false, "123455", -5);  // 1.23455
  EXPECT_EQ(DecimalToText(DecimalRound(d, 4)), u"1.2346");
  EXPECT_EQ(DecimalToText(DecimalRound(DecimalFromDigits(false, "123445", -5), 4)), u"1.2344");
  EXPECT_EQ(DecimalToText(DecimalRound(DecimalFromDigits(false, "1234451", -6), 4)), u"1.2345");
  // Asking for more decimals than the number has leaves it unchanged and adds no zeros.
  EXPECT_EQ(DecimalRound(d, 9), d);
  EXPECT_EQ(DecimalToInt64(DecimalFromDigits(false, "25", -1)), 2);
  EXPECT_EQ(DecimalToInt64(DecimalFromDigits(true, "35", -1)), -4);
  // The magnitude 9223372036854775808 fits 64 bits only with a minus sign, so the sign must be
  // known before the range is judged.
  EXPECT_EQ(DecimalToInt64(DecimalFromDigits(true, "9223372036854775808", 0)), INT64_MIN);
  EXPECT_EQ(ErrorOf([] { DecimalToInt64(DecimalFromDigits(false, "9223372036854775808", 0)); }), errors::kOverflow);
  EXPECT_EQ(DecimalToText(DecimalFromInt64(INT64_MIN)), u"-9223372036854775808");
  EXPECT_EQ(DecimalToText(DecimalFromInt64(-12345, 4)), u"-1.2345");
}

// Values are compared, not their stored form: 1 equals 1.000 and 0 equals -0. The scales have to
// be aligned first, so 1.01 against 1.1 is 101 against 110. Between two negative numbers the
// larger magnitude is the smaller value.
TEST(Decimal, ComparesValues) {
  auto dec = [](const char16_t* text) { return Variant::Decimal(text).AsDecimal(); };
  EXPECT_EQ(CompareDecimal(dec(u"1"), dec(u"1.000")), 0);
  EXPECT_EQ(CompareDecimal(dec(u"0"), dec(u"-0")), 0);
  EXPECT_EQ(CompareDecimal(dec(u"1.01"), dec(u"1.1")), -1);
  EXPECT_EQ(CompareDecimal(dec(u"10"), dec(u"9.99")), 1);
  EXPECT_EQ(CompareDecimal(dec(u"-2"), dec(u"1")), -1);
  EXPECT_EQ(CompareDecimal(dec(u"-2"), dec(u"-10")), 1);
  EXPECT_EQ(CompareDecimal(dec(u"0.001"), dec(u"0")), 1);
}

// The C++ type of the argument selects the kind, so 1, 1.0f and 1.0 give three different ones. The
// u"x" row matters because a pointer converts to bool by itself, and without a constructor for
// text pointers it would become a Boolean. A missing argument is no kind of its own but an Error
// with a certain code.
TEST(VariantValue, ConstructorsAndFactoriesGiveTheirKinds) {
  struct Row {
    Variant input;
    VariantKind kind;
    int line;
  };
  const Row rows[] = {
      {Variant(), VariantKind::Empty, __LINE__},
      {Variant::Empty(), VariantKind::Empty, __LINE__},
      {Variant::Null(), VariantKind::Null, __LINE__},
      {Variant(true), VariantKind::Boolean, __LINE__},
      {Variant(int16_t{1}), VariantKind::Integer, __LINE__},
      {Variant(1), VariantKind::Long, __LINE__},
      {Variant(1.0f), VariantKind::Single, __LINE__},
      {Variant(1.0), VariantKind::Double, __LINE__},
      {Variant::Currency(1), VariantKind::Currency, __LINE__},
      {Variant::Decimal(u"1"), VariantKind::Decimal, __LINE__},
      {Variant::Date(1), VariantKind::Date, __LINE__},
      {Variant(u"x"), VariantKind::String, __LINE__},
      {Variant(std::u16string(u"x")), VariantKind::String, __LINE__},
      {Nothing(), VariantKind::Object, __LINE__},
      {Variant::Error(0x80020004u), VariantKind::Error, __LINE__},
      {Variant::Missing(), VariantKind::Error, __LINE__},
  };
  ForEachRow(rows, [](const Row& row) { EXPECT_EQ(row.input.Kind(), row.kind); });
}

TEST(VariantValue, ReadsBackWhatWasStored) {
  EXPECT_TRUE(Variant(true).AsBoolean());
  EXPECT_EQ(Variant(int16_t{-5}).AsInteger(), -5);
  EXPECT_EQ(Variant(-5).AsLong(), -5);
  EXPECT_EQ(Variant(0.5f).AsSingle(), 0.5f);
  EXPECT_EQ(Variant(0.25).AsDouble(), 0.25);
  EXPECT_EQ(Variant::Currency(-12345).AsCurrency(), -12345);
  EXPECT_EQ(Variant::Date(37991.5).AsDate(), 37991.5);
  EXPECT_EQ(Variant(u"abc").AsString(), u"abc");
  EXPECT_EQ(Variant::Error(0x80020004u).AsError(), kDispEParamNotFound);
  EXPECT_TRUE(Variant::Missing().IsMissing());
  EXPECT_FALSE(Variant::Error(5).IsMissing());
  // Blanks around the text are ignored and the trailing zero is kept, so the number is stored as
  // 1250 with scale 2.
  Decimal d = Variant::Decimal(u"  -12.50 ").AsDecimal();
  EXPECT_TRUE(d.negative);
  EXPECT_EQ(d.scale, 2);
  EXPECT_EQ(d.lo, 1250u);
  // A null text pointer gives an empty String and is not read.
  EXPECT_EQ(Variant(static_cast<const char16_t*>(nullptr)).AsString(), u"");
}

// Accessors do not convert: a Long has no Double to give, and neither has a Date, although its
// serial is a number.
TEST(VariantValue, WrongAccessorAndBadDecimalTextRaise) {
  EXPECT_EQ(ErrorOf([] { Variant(1).AsDouble(); }), errors::kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { Variant::Date(1).AsDouble(); }), errors::kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { Variant().AsString(); }), errors::kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { Variant::Decimal(u"abc"); }), errors::kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { Variant::Decimal(u"1e30"); }), errors::kOverflow);
}

TEST(VariantValue, EqualityIsKindAndValue) {
  EXPECT_EQ(Variant(1), Variant(1));
  EXPECT_NE(Variant(1), Variant(int16_t{1}));
  EXPECT_NE(Variant(1.0), Variant::Date(1.0));
  EXPECT_NE(Variant(0.0), Variant(-0.0));
  EXPECT_NE(Variant(NAN), Variant(NAN));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant::Null(), Variant());
  EXPECT_NE(Variant::Decimal(u"1.0"), Variant::Decimal(u"1"));  // the scale is part of it
  // Objects are equal by identity: the copy refers to the same object, while a second object with
  // the same default value is a different one.
  Variant a = ObjectOf(Variant(1));
  Variant b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, ObjectOf(Variant(1)));
}

}  // namespace
}  // namespace fennrow
