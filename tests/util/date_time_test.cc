// Dates of the Variant model: the calendar, the Japanese forms, the date
// texts the date test accepts and the date format language.

#include "util/date_time.h"

#include <gtest/gtest.h>

#include "tests/util/variant_rows.h"
#include "util/error.h"

namespace fennrow {
namespace {

// 2004-01-05 (a Monday) 09:05:03, and 2004-12-31 (a Friday) 15:07:09.
constexpr double kMorning = 37991.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0;
// Dates are serial numbers here: whole days counted from 1899-12-30, with the time of day as the
// fraction. The tests take serials apart and put them together, read them from texts, write them
// as texts and format them by pattern. Nearly all tests lean on two sample moments: the morning
// one has one-digit fields that show padding, the afternoon one has two-digit fields and an hour
// past noon. Results are compared exactly, so the samples are built from whole seconds divided by
// 86400.
constexpr double kAfternoon = 38352.0 + (15 * 3600 + 7 * 60 + 9) / 86400.0;

TEST(Calendar, SplitsSerialsIntoCalendarParts) {
  struct Row {
    double serial;
    int year, month, day, hour, minute, second, weekday, day_of_year;
  };
  const Row rows[] = {
      {0, 1899, 12, 30, 0, 0, 0, 7, 364},
      {1, 1899, 12, 31, 0, 0, 0, 1, 365},
      {kMorning, 2004, 1, 5, 9, 5, 3, 2, 5},
      {kAfternoon, 2004, 12, 31, 15, 7, 9, 6, 366},
      {-1.25, 1899, 12, 29, 6, 0, 0, 6, 363},
      {-0.25, 1899, 12, 30, 6, 0, 0, 7, 364},
      {0.999999999, 1899, 12, 31, 0, 0, 0, 1, 365},  // rounded up to midnight
      {60, 1900, 2, 28, 0, 0, 0, 4, 59},
      {61, 1900, 3, 1, 0, 0, 0, 5, 60},  // 1900 is no leap year
      {-657434, 100, 1, 1, 0, 0, 0, 6, 1},
      {-657434.5, 100, 1, 1, 12, 0, 0, 6, 1},
      {2958465.99998, 9999, 12, 31, 23, 59, 58, 6, 365},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "serial " << r.serial);
    DateParts p = SplitDate(r.serial);
    EXPECT_EQ(p.year, r.year);
    EXPECT_EQ(p.month, r.month);
    EXPECT_EQ(p.day, r.day);
    EXPECT_EQ(p.hour, r.hour);
    EXPECT_EQ(p.minute, r.minute);
    EXPECT_EQ(p.second, r.second);
    EXPECT_EQ(p.weekday, r.weekday);
    EXPECT_EQ(p.day_of_year, r.day_of_year);
    // Only whole serials are put back together. Fractions need not return the same number: -0.25
    // splits like 0.25, and 0.999999999 has been rounded to 1.
    if (r.serial == static_cast<int>(r.serial)) {
      EXPECT_EQ(MakeDate(r.year, r.month, r.day, r.hour, r.minute, r.second), r.serial);
    }
  }
}

TEST(Calendar, OutsideTheRangeOverflows) {
  // The first two values lie one day outside either end. 1e300 fits no integer type, so the range
  // has to be checked before any cast to one.
  for (double serial : {-657435.0, 2958466.0, 1e300}) {
    SCOPED_TRACE(serial);
    try {
      SplitDate(serial);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), errors::kOverflow);
    }
  }
  // MakeDate reports a bad date with an empty result where SplitDate raises an error. Year 99 is
  // not widened to 1999 here, and February 29 of 2003 does not roll over into March.
  EXPECT_EQ(MakeDate(99, 12, 31), std::nullopt);
  EXPECT_EQ(MakeDate(10000, 1, 1), std::nullopt);
  EXPECT_EQ(MakeDate(2003, 2, 29), std::nullopt);
  EXPECT_EQ(MakeDate(2004, 2, 29), 38046.0);
}

struct ParseRow {
  const char16_t* input;
  std::optional<double> expected;
  int line;
};
#define DATE_TEXT(text, serial) ParseRow{text, serial, __LINE__}
#define NOT_DATE(text) ParseRow{text, std::nullopt, __LINE__}

// Adds up whole seconds before the single division, so 10:30 is 37800 / 86400 = 0.4375.
constexpr double Time(int h, int m, int s) { return (h * 3600 + m * 60 + s) / 86400.0; }

// Two-digit years turn at 30: 29 gives 2029 and 30 gives 1930, while a three-digit year such as
// 100 is taken as it stands. Both separators of a date must be the same, and a blank must part
// date and time. A half-day mark may stand before or after the time and needs an hour up to 12:
// 12:00 in the morning is 0.0, 12:30 pm stays 12:30, and "13:00 PM" is refused. 24:00 is no time.
TEST(DateText, ReadsDatesTimesAndBoth) {
  const ParseRow rows[] = {
      DATE_TEXT(u"2004/1/5", 37991.0),
      DATE_TEXT(u"2004/01/05", 37991.0),
      DATE_TEXT(u"2004-01-05", 37991.0),
      DATE_TEXT(u"  2004/1/5  ", 37991.0),
      DATE_TEXT(u"04/1/5", 37991.0),
      DATE_TEXT(u"29/1/1", MakeDate(2029, 1, 1)),
      DATE_TEXT(u"30/1/1", MakeDate(1930, 1, 1)),
      DATE_TEXT(u"100/1/1", -657434.0),
      DATE_TEXT(u"2004年1月5日", 37991.0),
      DATE_TEXT(u"2004/1/5 10:30", 37991.0 + Time(10, 30, 0)),
      DATE_TEXT(u"2004-01-05 10:30", 37991.0 + Time(10, 30, 0)),
      DATE_TEXT(u"2004/1/5  10:30:15", 37991.0 + Time(10, 30, 15)),
      DATE_TEXT(u"2004年1月5日 10:30", 37991.0 + Time(10, 30, 0)),
      DATE_TEXT(u"10:30", Time(10, 30, 0)),
      DATE_TEXT(u"10:30:15", Time(10, 30, 15)),
      DATE_TEXT(u"0:00", 0.0),
      DATE_TEXT(u"23:59:59", Time(23, 59, 59)),
      DATE_TEXT(u"午後3:05", Time(15, 5, 0)),
      DATE_TEXT(u"午前 12:00", 0.0),
      DATE_TEXT(u"3:05 PM", Time(15, 5, 0)),
      DATE_TEXT(u"12:30 pm", Time(12, 30, 0)),
      DATE_TEXT(u"2004/1/5 午後3:05:07", 37991.0 + Time(15, 5, 7)),
      DATE_TEXT(u"1899/12/29 6:00", -1.25),
      NOT_DATE(u""),
      NOT_DATE(u"abc"),
      NOT_DATE(u"2004"),
      NOT_DATE(u"1.5"),
      NOT_DATE(u"2004/1"),
      NOT_DATE(u"1/5"),  // would need the current year
      NOT_DATE(u"2004/1-5"),
      NOT_DATE(u"2004/2/30"),
      NOT_DATE(u"2004/13/1"),
      NOT_DATE(u"2004/0/1"),
      NOT_DATE(u"10000/1/1"),
      NOT_DATE(u"2004/1/5/"),
      NOT_DATE(u"2004/1/5 x"),
      NOT_DATE(u"2004/1/510:30"),
      NOT_DATE(u"24:00"),
      NOT_DATE(u"10:60"),
      NOT_DATE(u"10:30:60"),
      NOT_DATE(u"13:00 PM"),
      NOT_DATE(u"午後"),
      NOT_DATE(u"10:"),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ": \"" << Utf8(row.input) << "\"");
    // Comparing the optionals covers accepted and refused texts in one step.
    EXPECT_EQ(ParseDateText(row.input), row.expected);
  }
}

// The hour is not padded, unlike month, day, minutes and seconds, and the year has four digits. A
// day without a time shows just the date and a time on day zero just the time; serial 0 is both
// and shows as "0:00:00".
TEST(DateText, TextFormDropsMidnightAndTheZeroDate) {
  EXPECT_EQ(DateText(kMorning), u"2004/01/05 9:05:03");
  EXPECT_EQ(DateText(kAfternoon), u"2004/12/31 15:07:09");
  EXPECT_EQ(DateText(37991), u"2004/01/05");
  EXPECT_EQ(DateText(Time(10, 30, 0)), u"10:30:00");
  EXPECT_EQ(DateText(0), u"0:00:00");
  EXPECT_EQ(DateText(-657434), u"0100/01/01");
  // A text form reads back as the same date.
  for (double serial : {kMorning, kAfternoon, 37991.0, Time(10, 30, 0), -1.25}) {
    // The samples lie on whole seconds, which is as fine as the text goes, so the exact comparison
    // can hold.
    EXPECT_EQ(ParseDateText(DateText(serial)), serial) << serial;
  }
}

struct FormatRow {
  double serial;
  const char16_t* pattern;
  const char16_t* expected;
  int line;
};
#define FORMAT(serial, pattern, expected) FormatRow{serial, pattern, expected, __LINE__}

// Letters count in either case. "m" and "mm" mean minutes after an hour token, even with other
// characters between, and the month elsewhere; "mmm" and "mmmm" are the month even after an hour,
// and "n" is minutes. A half-day mark anywhere in the pattern puts the hour on the 12-hour clock,
// also when it comes first ("A/P h"), and hour 0 then shows as 12. Its output follows the letter
// case of the mark.
TEST(DateFormat, Tokens) {
  // Weeks start on Sunday and week 1 is the one with January 1: in 2004 that was a Thursday, so
  // Monday, January 5 is already in week 2. An empty pattern acts like "c". A quote left open runs
  // to the end of the pattern, and a backslash with nothing behind it is dropped.
  const FormatRow rows[] = {
      FORMAT(kMorning, u"yyyy/mm/dd", u"2004/01/05"),
      FORMAT(kMorning, u"YYYY/MM/DD", u"2004/01/05"),
      FORMAT(kMorning, u"yy/m/d", u"04/1/5"),
      FORMAT(kMorning, u"yyyy年m月d日", u"2004年1月5日"),
      FORMAT(kMorning, u"ddd dddd", u"月 月曜日"),
      FORMAT(kAfternoon, u"ddd dddd", u"金 金曜日"),
      FORMAT(kMorning, u"ddddd|dddddd", u"2004/01/05|2004年1月5日"),
      FORMAT(kMorning, u"w ww q y", u"2 2 1 5"),
      FORMAT(kAfternoon, u"w ww q y", u"6 53 4 366"),
      FORMAT(1, u"w ww y", u"1 53 365"),  // 1899-12-31, a Sunday, starts week 53
      FORMAT(kAfternoon, u"mmm mmmm", u"12月 12月"),
      FORMAT(kMorning, u"h:mm:ss", u"9:05:03"),
      FORMAT(kMorning, u"hh:nn:ss", u"09:05:03"),
      FORMAT(kMorning, u"h:m:s", u"9:5:3"),
      FORMAT(kMorning, u"hh時mm分", u"09時05分"),
      FORMAT(kMorning, u"mm/dd hh", u"01/05 09"),
      FORMAT(kMorning, u"hh mmmm", u"09 1月"),
      FORMAT(kMorning, u"ttttt", u"9:05:03"),
      FORMAT(kMorning, u"c", u"2004/01/05 9:05:03"),
      FORMAT(37991, u"c", u"2004/01/05"),
      FORMAT(kMorning, u"", u"2004/01/05 9:05:03"),
      FORMAT(kMorning, u"h AM/PM", u"9 AM"),
      FORMAT(kAfternoon, u"h AM/PM", u"3 PM"),
      FORMAT(kAfternoon, u"hh:nn am/pm", u"03:07 pm"),
      FORMAT(kMorning, u"A/P h", u"A 9"),
      FORMAT(kAfternoon, u"a/p h", u"p 3"),
      FORMAT(kAfternoon, u"hh:nn AMPM", u"03:07 午後"),
      FORMAT(kMorning, u"AMPM h:nn", u"午前 9:05"),
      FORMAT(kAfternoon, u"h:nn", u"15:07"),
      FORMAT(Time(0, 30, 0), u"h:nn AM/PM", u"12:30 AM"),
      FORMAT(Time(12, 0, 0), u"h AM/PM", u"12 PM"),
      FORMAT(kMorning, u"\\d\\a\\y d", u"day 5"),
      FORMAT(kMorning, u"\"yyyy\" yyyy", u"yyyy 2004"),
      FORMAT(kMorning, u"\"h\"mm", u"h01"),  // quoted letters are no hour
      FORMAT(kMorning, u"[x] %", u"[x] %"),
      FORMAT(kMorning, u"\"open", u"open"),
      FORMAT(kMorning, u"d\\", u"5"),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ": \"" << Utf8(row.pattern) << "\"");
    EXPECT_EQ(FormatDate(row.serial, row.pattern), std::u16string(row.expected));
  }
}

}  // namespace
}  // namespace fennrow
