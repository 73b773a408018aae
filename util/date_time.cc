/*
 * Turns date serials into calendar parts and text, and reads text back into serials. Both
 * directions pass through whole days counted from 1970-01-01, with kEpochOffset as the shift to
 * the serial's own day. Outward, DayAndSecond checks and rounds the serial, SplitDate derives the
 * parts, and DateText and FormatDate write them. Inward, ParseDateText drives one Reader through
 * ReadDate and ReadTime, which restore its position on failure; when there is a date, MakeDate
 * checks the ranges and builds the serial. No changing state is shared between calls.
 */
#include "util/date_time.h"

#include <algorithm>
#include <cmath>

#include "util/ascii.h"
#include "util/error.h"

namespace fennrow {

// The year is made to begin in March, so the leap day falls at its end and the month lengths
// follow one formula of 153 days per five months. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted by 399 first to get the floor;
  // yoe then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

namespace {

// H. Hinnant's civil calendar algorithms.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before the division by 365. On the last day of an era,
  // doe 146096, they give 145999 / 365 = 399, where the plain quotient would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// 1899-12-30, day 0 of the serials, counted from 1970-01-01.
constexpr int64_t kEpochOffset = -25569;

// The serial split into its day and its second of the day, rounded.
void DayAndSecond(double serial, int64_t& day, int64_t& second) {
  // Written as a negated test so that NaN fails it too. The bounds are a day wider than the limits
  // because the time adds to the magnitude: -657434.75 is still 100-01-01, at 18:00.
  if (!(serial > kMinDateSerial - 1 && serial < kMaxDateSerial + 1)) throw errors::Overflow();
  double whole = std::trunc(serial);
  double fraction = std::fabs(serial - whole);
  day = static_cast<int64_t>(whole);
  second = static_cast<int64_t>(std::floor(fraction * 86400.0 + 0.5));
  if (second >= 86400) {
    // Rounded up to the next midnight: the time runs forward within a
    // day whatever the sign of the serial.
    second = 0;
    ++day;
    // The first check lets through 2958465.999999, whose time rounds up to a day beyond the last
    // one.
    if (day > static_cast<int64_t>(kMaxDateSerial)) throw errors::Overflow();
  }
}

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string Number(int64_t value, int width = 1) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<size_t>(width)) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return Ascii((value < 0 ? "-" : "") + digits);
}

const char16_t* const kDayNames[7] = {u"日曜日", u"月曜日", u"火曜日", u"水曜日",
                                      u"木曜日", u"金曜日", u"土曜日"};
const char16_t* const kDayAbbreviations[7] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
constexpr char16_t kMorning[] = u"午前";
constexpr char16_t kAfternoon[] = u"午後";

std::u16string ShortDate(const DateParts& p) {
  return Number(p.year, 4) + u"/" + Number(p.month, 2) + u"/" + Number(p.day, 2);
}

std::u16string LongDate(const DateParts& p) {
  return Number(p.year) + u"年" + Number(p.month) + u"月" + Number(p.day) + u"日";
}

std::u16string TimeText(const DateParts& p) {
  return Number(p.hour) + u":" + Number(p.minute, 2) + u":" + Number(p.second, 2);
}

using ascii::ToLower;

bool IsBlank(char16_t c) { return ascii::IsBlank(c) || c == u'\u3000'; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A small reader over the text of a date or time.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : s_(text) {}

  bool AtEnd() const { return i_ >= s_.size(); }
  size_t Position() const { return i_; }
  void Seek(size_t pos) { i_ = pos; }

  // Skips blanks; true when there were any.
  bool SkipBlanks() {
    size_t start = i_;
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    return i_ > start;
  }

  // 1 to max_digits decimal digits.
  std::optional<int> Digits(size_t max_digits, size_t* count = nullptr) {
    size_t start = i_;
    int value = 0;
    while (i_ < s_.size() && IsDigit(s_[i_]) && i_ - start < max_digits) {
      value = value * 10 + (s_[i_] - u'0');
      ++i_;
    }
    // A digit still waiting means the run is longer than max_digits. The whole read then fails
    // instead of splitting the number, so "20045" is not taken as the year 2004 followed by 5.
    if (i_ == start || (i_ < s_.size() && IsDigit(s_[i_]))) {
      i_ = start;
      return std::nullopt;
    }
    if (count) *count = i_ - start;
    return value;
  }

  bool Take(char16_t c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // A case-insensitive word.
  bool TakeWord(std::u16string_view word) {
    if (s_.size() - i_ < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (ToLower(s_[i_ + k]) != ToLower(word[k])) return false;
    }
    i_ += word.size();
    return true;
  }

 private:
  std::u16string_view s_;
  size_t i_ = 0;
};

// 0 for none, 1 for morning, 2 for afternoon.
int TakeMarker(Reader& r) {
  if (r.TakeWord(kMorning) || r.TakeWord(u"AM")) return 1;
  if (r.TakeWord(kAfternoon) || r.TakeWord(u"PM")) return 2;
  return 0;
}

struct Ymd {
  int year, month, day;
};

// The number of digits decides, not the value: "04" gives 2004, while "0004" stays 4 and is later
// refused by MakeDate.
int WindowYear(int year, size_t digits) {
  if (digits > 2) return year;
  return year < 30 ? 2000 + year : 1900 + year;
}

// Takes the numbers without checking their ranges; MakeDate does that. On failure the reader goes
// back to the start, so "10:30", whose 10 is first read as a year, can be read again as a time.
std::optional<Ymd> ReadDate(Reader& r) {
  size_t start = r.Position();
  size_t year_digits = 0;
  auto y = r.Digits(4, &year_digits);
  if (!y) return std::nullopt;
  char16_t sep = 0;
  if (r.Take(u'/')) {
    sep = u'/';
  } else if (r.Take(u'-')) {
    sep = u'-';
  } else if (r.Take(u'年')) {
    sep = u'年';
  }
  if (sep) {
    auto m = r.Digits(2);
    bool ok = m.has_value();
    if (ok) ok = sep == u'年' ? r.Take(u'月') : r.Take(sep);
    auto d = ok ? r.Digits(2) : std::nullopt;
    ok = d.has_value();
    if (ok && sep == u'年') ok = r.Take(u'日');
    if (ok) return Ymd{WindowYear(*y, year_digits), *m, *d};
  }
  r.Seek(start);
  return std::nullopt;
}

struct Hms {
  int hour, minute, second;
};

// The marker may stand before or after the time, and is looked for behind it when none came in
// front. Minutes are required, so "3 PM" is not a time. The hour returned is on the 24-hour clock.
std::optional<Hms> ReadTime(Reader& r) {
  size_t start = r.Position();
  int marker = TakeMarker(r);
  if (marker) r.SkipBlanks();
  auto h = r.Digits(2);
  std::optional<int> m, s;
  if (h && r.Take(u':')) m = r.Digits(2);
  if (m) {
    size_t before_seconds = r.Position();
    if (r.Take(u':')) {
      s = r.Digits(2);
      if (!s) r.Seek(before_seconds);
    }
    if (!marker) {
      size_t before_marker = r.Position();
      r.SkipBlanks();
      marker = TakeMarker(r);
      if (!marker) r.Seek(before_marker);
    }
    int hour = *h;
    bool ok = *m <= 59 && (!s || *s <= 59);
    if (marker) {
      ok = ok && hour >= 1 && hour <= 12;
      // 12 counts as 0 before the afternoon's 12 hours are added: 12 AM gives 0, 12 PM gives 12
      // and 3 PM gives 15.
      hour = hour % 12 + (marker == 2 ? 12 : 0);
    } else {
      ok = ok && hour <= 23;
    }
    if (ok) return Hms{hour, *m, s ? *s : 0};
  }
  r.Seek(start);
  return std::nullopt;
}

}  // namespace

DateParts SplitDate(double serial) {
  int64_t day = 0;
  int64_t second = 0;
  DayAndSecond(serial, day, second);
  DateParts p;
  CivilFromDays(day + kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(second / 3600);
  p.minute = static_cast<int>(second / 60 % 60);
  p.second = static_cast<int>(second % 60);
  // Day 0 is a Saturday: (0 + 6) % 7 + 1 = 7. The second modulo lifts negative remainders: day -8
  // gives -2, then 5, then 6, a Friday.
  p.weekday = static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
  p.day_of_year = static_cast<int>(day + kEpochOffset - DaysFromCivil(p.year, 1, 1)) + 1;
  return p;
}

std::optional<double> MakeDate(int year, int month, int day, int hour, int minute, int second) {
  // The month test must come before DaysInMonth, which uses the month as an array index.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  double days = static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
  double time = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Before day 0 the time is subtracted, the form DayAndSecond expects: 1899-12-29 06:00 is -1 -
  // 0.25 = -1.25. Adding would give -0.75, which is 18:00 on the zero date.
  return days >= 0 ? days + time : days - time;
}

std::optional<double> ParseDateText(std::u16string_view text) {
  Reader r(text);
  r.SkipBlanks();
  std::optional<Ymd> date = ReadDate(r);
  std::optional<Hms> time;
  if (date) {
    bool blank = r.SkipBlanks();
    // The Japanese form may run straight into the time.
    if (!r.AtEnd() && (blank || text[r.Position() - 1] == u'日')) {
      time = ReadTime(r);
      if (!time) return std::nullopt;
    }
  } else {
    time = ReadTime(r);
    if (!time) return std::nullopt;
  }
  r.SkipBlanks();
  if (!r.AtEnd()) return std::nullopt;
  Hms t = time.value_or(Hms{0, 0, 0});
  if (!date) return (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  return MakeDate(date->year, date->month, date->day, t.hour, t.minute, t.second);
}

std::u16string DateText(double serial) {
  int64_t day = 0;
  int64_t second = 0;
  DayAndSecond(serial, day, second);
  DateParts p = SplitDate(serial);
  // Tested on the rounded day, so 0.999999 counts as day 1 and gives a date. Coming before the
  // midnight test, it makes serial 0 read 0:00:00.
  if (day == 0) return TimeText(p);
  if (second == 0) return ShortDate(p);
  return ShortDate(p) + u" " + TimeText(p);
}

namespace {

// The length of the run of letter c (either case) at position i.
size_t RunLength(std::u16string_view s, size_t i, char16_t c) {
  size_t n = 0;
  while (i + n < s.size() && ToLower(s[i + n]) == c) ++n;
  return n;
}

// True when the pattern holds an AM/PM token outside quotes and escapes,
// which turns the hours to the 12-hour clock.
bool HasMarkerToken(std::u16string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    if (c == u'"') {
      size_t close = p.find(u'"', i + 1);
      // An unclosed quote makes the rest literal, as in FormatDate, so no marker can follow.
      if (close == std::u16string_view::npos) return false;
      i = close;
    } else if (c == u'\\') {
      ++i;
    } else if (ToLower(c) == u'a') {
      Reader r(p.substr(i));
      if (r.TakeWord(u"am/pm") || r.TakeWord(u"a/p") || r.TakeWord(u"ampm")) return true;
    }
  }
  return false;
}

}  // namespace

std::u16string FormatDate(double serial, std::u16string_view pattern) {
  if (pattern.empty()) return DateText(serial);
  const DateParts p = SplitDate(serial);
  // The whole pattern is scanned first because the marker can follow the hour: "h:mm AM/PM" at
  // 15:05 must already write 3 for the h.
  const bool twelve = HasMarkerToken(pattern);
  const int hour = twelve ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
  const bool afternoon = p.hour >= 12;

  std::u16string out;
  bool after_hour = false;  // the last token was h or hh
  size_t i = 0;
  while (i < pattern.size()) {
    const char16_t c = pattern[i];
    const char16_t lc = ToLower(c);
    bool hour_token = false;
    if (c == u'"') {
      size_t close = pattern.find(u'"', i + 1);
      size_t end = close == std::u16string_view::npos ? pattern.size() : close;
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end == pattern.size() ? end : end + 1;
      continue;  // literals leave the h-before-m link alone
    }
    if (c == u'\\') {
      if (i + 1 < pattern.size()) out += pattern[i + 1];
      i += 2;
      continue;
    }
    if (lc == u'd') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u'd'), 6);
      switch (n) {
        case 1: out += Number(p.day); break;
        case 2: out += Number(p.day, 2); break;
        case 3: out += kDayAbbreviations[p.weekday - 1]; break;
        case 4: out += kDayNames[p.weekday - 1]; break;
        case 5: out += ShortDate(p); break;
        default: out += LongDate(p); break;
      }
      i += n;
    } else if (lc == u'w') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u'w'), 2);
      if (n == 1) {
        out += Number(p.weekday);
      } else {
        // Weekday of January 1, 0 for Sunday.
        int jan1 = ((p.weekday - 1 - (p.day_of_year - 1)) % 7 + 7) % 7;
        // For Monday 2004-01-05, jan1 is 4 (Thursday) and day_of_year is 5, so (4 + 4) / 7 + 1
        // gives week 2.
        out += Number((p.day_of_year - 1 + jan1) / 7 + 1);
      }
      i += n;
    } else if (lc == u'm') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u'm'), 4);
      // One or two letters mean minutes when the last token was an hour, even across separators
      // and literals, as in "h:mm". Three or more give the month name in either case.
      if (n <= 2 && after_hour) {
        out += Number(p.minute, static_cast<int>(n));
      } else if (n <= 2) {
        out += Number(p.month, static_cast<int>(n));
      } else {
        out += Number(p.month) + u"月";
      }
      i += n;
    } else if (lc == u'q') {
      out += Number((p.month - 1) / 3 + 1);
      i += 1;
    } else if (lc == u'y') {
      size_t run = RunLength(pattern, i, u'y');
      // A run of three is taken as yy and then y, so "yyy" on 2004-01-05 gives "04" and "5".
      size_t n = run >= 4 ? 4 : (run >= 2 ? 2 : 1);
      if (n == 4) {
        out += Number(p.year);
      } else if (n == 2) {
        out += Number(p.year % 100, 2);
      } else {
        out += Number(p.day_of_year);
      }
      i += n;
    } else if (lc == u'h') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u'h'), 2);
      out += Number(hour, static_cast<int>(n));
      hour_token = true;
      i += n;
    } else if (lc == u'n') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u'n'), 2);
      out += Number(p.minute, static_cast<int>(n));
      i += n;
    } else if (lc == u's') {
      size_t n = std::min<size_t>(RunLength(pattern, i, u's'), 2);
      out += Number(p.second, static_cast<int>(n));
      i += n;
    } else if (lc == u't' && RunLength(pattern, i, u't') >= 5) {
      out += TimeText(p);
      i += 5;
    } else if (lc == u'c') {
      out += DateText(serial);
      i += 1;
    } else if (lc == u'a') {
      Reader r(pattern.substr(i));
      if (r.TakeWord(u"am/pm")) {
        out.append(pattern.substr(afternoon ? i + 3 : i, 2));
        i += 5;
      } else if (r.TakeWord(u"a/p")) {
        out += pattern[afternoon ? i + 2 : i];
        i += 3;
      } else if (r.TakeWord(u"ampm")) {
        out += afternoon ? kAfternoon : kMorning;
        i += 4;
      } else {
        out += c;
        i += 1;
        continue;
      }
    } else if (c == u'/' || c == u':') {
      out += c;  // the Japanese date and time separators are these
      i += 1;
      continue;
    } else {
      out += c;
      i += 1;
      continue;
    }
    // Literals and separators skip this line by continue, so the link to the hour survives them.
    // Other tokens clear it: in "h:mm m" the mm is the minute and the last m the month.
    after_hour = hour_token;
  }
  return out;
}

}  // namespace fennrow
