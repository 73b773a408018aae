#pragma once
// Dates of the Variant model and the Japanese locale's date forms, built
// in: short date yyyy/MM/dd, long date yyyy年M月d日, time H:mm:ss, day
// names 日曜日 / 日, month names 1月, markers 午前 / 午後.
//
// A date is a serial: whole days since 1899-12-30, the fraction being the
// time of day. For a negative serial the whole part is the day and the
// fraction, without its sign, the time: -1.25 is 1899-12-29 06:00.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennrow {

inline constexpr double kMinDateSerial = -657434.0;  // 100-01-01
inline constexpr double kMaxDateSerial = 2958465.0;  // 9999-12-31, the day itself

// The proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);  // days since 1970-01-01
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // month 1 to 12

struct DateParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 7;  // 1 for Sunday .. 7 for Saturday
  int day_of_year = 364;
};

// The calendar parts of a serial, the time rounded to the second. Throws
// the overflow error for a serial outside 100-01-01 .. 9999-12-31.
DateParts SplitDate(double serial);

// The serial of a calendar day and time; nothing for a day that does not
// exist or lies outside 100-01-01 .. 9999-12-31.
std::optional<double> MakeDate(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0);

// Reads a date, a time of day, or a date followed by a time, with blanks
// around them: 2004/1/5, 2004-01-05, 2004年1月5日, 10:30, 10:30:15,
// 午後3:05, 3:05 PM, 2004/1/5 10:30. A year of one or two digits is
// 2000-2029 for 0 to 29 and 1930-1999 for 30 to 99. A time alone gives
// the zero date with that time. Nothing when the text is none of these.
std::optional<double> ParseDateText(std::u16string_view text);

// The text form of a date: the short date, a blank and the time; the date
// alone at midnight, the time alone on the zero date (2004/01/05 9:05:03).
std::u16string DateText(double serial);

// The date written with the date format language (d dd ddd dddd ddddd
// dddddd w ww m mm mmm mmmm q y yy yyyy h hh n nn s ss ttttt c AM/PM am/pm
// A/P a/p AMPM / : \x "text"); weeks begin on Sunday and week 1 holds
// January 1. An empty pattern gives the text form.
std::u16string FormatDate(double serial, std::u16string_view pattern);

}  // namespace fennrow
