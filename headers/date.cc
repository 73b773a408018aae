#include "headers/date.h"

#include <algorithm>
#include <array>

#include "headers/fields.h"
#include "util/ascii.h"
#include "util/date_time.h"

namespace fennrow::headers {
namespace {

using ascii::IsBlank;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr uint32_t Pack3(int a, int b, int c) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
}

template <size_t N>
constexpr std::array<uint32_t, N> PackNames(const char (&names)[N][4]) {
  std::array<uint32_t, N> packed{};
  for (size_t i = 0; i < N; ++i) packed[i] = Pack3(names[i][0], names[i][1], names[i][2]);
  return packed;
}

constexpr char kDayNames[7][4] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr char kMonthNames[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<uint32_t, 7> kDays = PackNames(kDayNames);
constexpr std::array<uint32_t, 12> kMonths = PackNames(kMonthNames);

class DateCursor {
 public:
  explicit DateCursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ == s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Skip(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // At least `least` blanks.
  bool Blanks(size_t least) {
    size_t n = 0;
    while (IsBlank(Peek())) ++pos_, ++n;
    return n >= least;
  }
  // How many digits follow.
  size_t Digits() const {
    size_t n = pos_;
    while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9') ++n;
    return n - pos_;
  }
  // Exactly `min`..`max` digits.
  bool Number(size_t min, size_t max, int& value) {
    size_t n = 0;
    value = 0;
    while (n < max && Peek() >= '0' && Peek() <= '9') value = value * 10 + (s_[pos_++] - '0'), ++n;
    return n >= min && !(Peek() >= '0' && Peek() <= '9');
  }
  // Three letters, matched without case against `names` (three lower-case
  // letters each, packed by Pack3).
  template <size_t N>
  int Name(const std::array<uint32_t, N>& names) {
    if (pos_ + 3 > s_.size()) return -1;
    const uint32_t key = Pack3(s_[pos_] | 0x20, s_[pos_ + 1] | 0x20, s_[pos_ + 2] | 0x20);
    for (size_t i = 0; i < N; ++i) {
      if (key == names[i] && !IsAsciiAlpha(pos_ + 3 < s_.size() ? s_[pos_ + 3] : ' ')) {
        pos_ += 3;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // The letters of `word`, not followed by a letter.
  bool Word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    if (pos_ + word.size() < s_.size() && IsAsciiAlpha(s_[pos_ + word.size()])) return false;
    pos_ += word.size();
    return true;
  }
  // A comment "(...)" without nested parentheses or escapes.
  bool Comment() {
    if (!Skip('(')) return false;
    while (!AtEnd() && Peek() != ')' && Peek() != '(' && Peek() != '\\') ++pos_;
    return Skip(')');
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The zones RFC 5322 still reads by name; nullopt for another name (the
// military letters and local names, which readers disagree on).
// In capitals only: GMime reads "pdt" as an unknown zone.
std::optional<int> NamedZone(DateCursor& c) {
  static constexpr std::string_view kNames[] = {"UT", "GMT", "Z", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"};
  static constexpr int kHours[] = {0, 0, 0, -5, -4, -6, -5, -7, -6, -8, -7};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (c.Word(kNames[i])) return kHours[i] * 3600;
  }
  return std::nullopt;
}

// The two digits at `at` as a number, or -1.
int TwoDigits(std::string_view s, size_t at) {
  const unsigned tens = static_cast<unsigned char>(s[at]) - unsigned{'0'};
  const unsigned ones = static_cast<unsigned char>(s[at + 1]) - unsigned{'0'};
  return tens < 10 && ones < 10 ? static_cast<int>(tens * 10 + ones) : -1;
}

// What nearly every mailer writes, "Day, D Mon YYYY HH:MM:SS +HHMM" with
// one blank at each place, the day name and the day's second digit
// optional, read at fixed places; nullopt for any other text, which the
// cursor below reads instead. Where this gives a date the cursor gives
// the same.
std::optional<int64_t> CommonDate(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() >= 5 && IsAsciiAlpha(text[0])) {
    const uint32_t name = Pack3(text[0] | 0x20, text[1] | 0x20, text[2] | 0x20);
    if (std::find(kDays.begin(), kDays.end(), name) == kDays.end() || text.substr(3, 2) != ", ") return std::nullopt;
    text.remove_prefix(5);
  }
  // "D " or "DD ", then "Mon YYYY HH:MM:SS +HHMM".
  constexpr size_t kRest = 23;
  int day = -1;
  if (text.size() == kRest + 2 && text[1] == ' ') {
    const unsigned digit = static_cast<unsigned char>(text[0]) - unsigned{'0'};
    day = digit < 10 ? static_cast<int>(digit) : -1;
    text.remove_prefix(2);
  } else if (text.size() == kRest + 3 && text[2] == ' ') {
    day = TwoDigits(text, 0);
    text.remove_prefix(3);
  }
  if (day < 1 || text.size() != kRest || text[3] != ' ' || text[8] != ' ' || text[11] != ':' || text[14] != ':' ||
      text[17] != ' ' || (text[18] != '+' && text[18] != '-')) {
    return std::nullopt;
  }
  const uint32_t monthName = Pack3(text[0] | 0x20, text[1] | 0x20, text[2] | 0x20);
  const auto found = std::find(kMonths.begin(), kMonths.end(), monthName);
  const int century = TwoDigits(text, 4), years = TwoDigits(text, 6);
  const int hour = TwoDigits(text, 9), minute = TwoDigits(text, 12), second = TwoDigits(text, 15);
  const int zoneHours = TwoDigits(text, 19), zoneMinutes = TwoDigits(text, 21);
  if (found == kMonths.end() || century < 0 || years < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || zoneHours < 0 || zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59) {
    return std::nullopt;
  }
  const int year = century * 100 + years;
  const int month = static_cast<int>(found - kMonths.begin()) + 1;
  if (year < 1970 || day > DaysInMonth(year, month)) return std::nullopt;
  const int64_t offset = (text[18] == '+' ? 1 : -1) * (zoneHours * 3600 + zoneMinutes * 60);
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// The date of RFC 5322, "[Day, ]D Mon YYYY HH:MM[:SS] +HHMM [(comment)]"
// from 1970 on; with `obsolete`, also its obsolete forms: a two-digit year
// (00-49 for 2000-2049, 70-99 for 1970-1999) and the zone names UT, GMT,
// Z and those of North America, in capitals.
std::optional<int64_t> CanonicalDate(std::string_view text, bool obsolete) {
  if (const std::optional<int64_t> date = CommonDate(text)) return date;
  DateCursor c(text);
  c.Blanks(0);
  if (IsAsciiAlpha(c.Peek())) {
    if (c.Name(kDays) < 0 || !c.Skip(',')) return std::nullopt;
    c.Blanks(0);
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  if (!c.Number(1, 2, day) || !c.Blanks(1)) return std::nullopt;
  const int month = c.Name(kMonths) + 1;
  if (month == 0 || !c.Blanks(1)) return std::nullopt;
  const size_t yearDigits = c.Digits();
  if (!(yearDigits == 4 || (obsolete && yearDigits == 2)) || !c.Number(2, 4, year) || !c.Blanks(1)) {
    return std::nullopt;
  }
  if (yearDigits == 2) {
    if (year >= 50 && year < 70) return std::nullopt;
    year += year < 50 ? 2000 : 1900;
  }
  if (!c.Number(2, 2, hour) || !c.Skip(':') || !c.Number(2, 2, minute)) return std::nullopt;
  if (c.Skip(':') && !c.Number(2, 2, second)) return std::nullopt;
  if (!c.Blanks(1)) return std::nullopt;
  int64_t offset = 0;
  if (const int sign = c.Skip('+') ? 1 : c.Skip('-') ? -1 : 0; sign != 0) {
    if (!c.Number(4, 4, zone) || zone / 100 > 23 || zone % 100 > 59) return std::nullopt;
    offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
  } else if (const std::optional<int> named = obsolete ? NamedZone(c) : std::nullopt) {
    offset = *named;
  } else {
    return std::nullopt;
  }
  c.Blanks(0);
  if (c.Peek() == '(' && !c.Comment()) return std::nullopt;
  c.Blanks(0);
  if (!c.AtEnd()) return std::nullopt;
  if (year < 1970 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// CanonicalDate up to the last serial date; a later one is left to the
// range check of LibraryDate.
std::optional<int64_t> CanonicalSerialDate(std::string_view raw, bool obsolete) {
  std::optional<int64_t> date = CanonicalDate(raw, obsolete);
  if (date && *date > kLatestDate) return std::nullopt;
  return date;
}

}  // namespace

std::optional<int64_t> FastDate(std::string_view raw) { return CanonicalSerialDate(raw, false); }

std::optional<int64_t> ObsoleteDate(std::string_view raw) { return CanonicalSerialDate(raw, true); }

std::optional<int64_t> NumericDate(std::string_view text) {
  DateCursor c(text);
  c.Blanks(0);
  if (IsAsciiAlpha(c.Peek())) {
    if (c.Name(kDays) < 0) return std::nullopt;
    c.Skip(',');
    c.Blanks(0);
  }
  int first = 0, month = 0, last = 0, year = 0, day = 0;
  if (!c.Number(1, 4, first)) return std::nullopt;
  if (c.Skip('-') || c.Skip('/')) {
    if (first < 1000 || !c.Number(1, 2, month) || !(c.Skip('-') || c.Skip('/')) || !c.Number(1, 2, day)) {
      return std::nullopt;
    }
    year = first;
    if (!c.Skip('T') && !c.Blanks(1)) return std::nullopt;
  } else if (c.Skip('.')) {
    if (!c.Number(1, 2, month) || !c.Skip('.') || !c.Number(4, 4, last) || !c.Blanks(1)) return std::nullopt;
    day = first, year = last;
  } else {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0, fraction = 0;
  if (!c.Number(1, 2, hour) || !c.Skip(':') || !c.Number(2, 2, minute)) return std::nullopt;
  if (c.Skip(':')) {
    if (!c.Number(2, 2, second)) return std::nullopt;
    if (c.Skip('.') && !c.Number(1, 9, fraction)) return std::nullopt;
  }
  c.Blanks(0);
  int offset = 0;
  if (c.Skip('Z')) {
  } else if (const int sign = c.Skip('+') ? 1 : c.Skip('-') ? -1 : 0; sign != 0) {
    int zone = 0, zoneMinutes = 0;
    if (c.Digits() == 2 && c.Number(2, 2, zone)) {
      if (!c.Skip(':') || !c.Number(2, 2, zoneMinutes)) return std::nullopt;
      zone = zone * 100 + zoneMinutes;
    } else if (!c.Number(4, 4, zone)) {
      return std::nullopt;
    }
    if (zone / 100 > 23 || zone % 100 > 59) return std::nullopt;
    offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
  }
  c.Blanks(0);
  if (c.Peek() == '(' && !c.Comment()) return std::nullopt;
  c.Blanks(0);
  if (!c.AtEnd()) return std::nullopt;
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace fennrow::headers
