#include "headers/header_parser.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "headers/encoded_words.h"
#include "headers/line_breaks.h"
#include "headers/text.h"
#include "platform/code_page_932.h"
#include "util/ascii.h"
#include "util/date_time.h"

namespace fennrow::headers {
namespace {

// The instants a serial date can hold: 0100-01-01 to 9999-12-31 23:59:59.
constexpr int64_t kEarliestDate = -59011459200;
constexpr int64_t kLatestDate = 253402300799;

using ascii::EqualsIgnoringCase;
using ascii::IsBlank;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// The three fields the scan reads, raw: unfolded, still encoded. A field
// on one line is a view into the block; a folded one is unfolded into its
// room, which the next block reuses.
struct RawFields {
  bool isMail = false;
  bool complete = false;  // the block holds the empty line that ends the header
  bool hasDate = false, hasSubject = false, hasFrom = false;
  std::string_view date, subject, from;
};

struct UnfoldRoom {
  std::string date, subject, from;
};

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

RawFields SplitFields(std::string_view block, UnfoldRoom& room) {
  RawFields fields;
  size_t pos = 0;
  if (block.substr(0, 5) == "From ") {
    // An mbox postmark left in front of the header by some converters.
    const size_t nl = block.find('\n');
    if (nl == std::string_view::npos || HasNul(block.substr(0, nl))) {
      fields.complete = FindHeaderEnd(block) != std::string_view::npos;
      return fields;
    }
    pos = nl + 1;
  }
  std::string_view* current = nullptr;  // the field being read, if it is one of the three
  std::string* unfolded = nullptr;      // its room
  bool folded = false;                  // the field is in its room
  bool ended = false;                   // by the empty line
  size_t headerEnd = std::string_view::npos;  // found past the three fields
  bool sought = false;
  LineBreaks breaks(block);
  const char* const text = block.data();
  const size_t size = block.size();
  while (pos < size) {
    const size_t start = pos;
    // With the three fields read (and the last one unfolded), only the
    // header's end is left to find: the first empty line, whether or not
    // a line before it is no field. Where the block ends first, its lines
    // decide whether a last line cut after its '\r' ends the header, and
    // they are read on as before.
    if (!sought && fields.hasDate && fields.hasSubject && fields.hasFrom && !IsBlank(text[start])) {
      sought = true;
      if (const size_t rest = FindHeaderEnd(block.substr(start)); rest != std::string_view::npos) {
        headerEnd = start + rest;
        break;
      }
    }
    size_t nl = breaks.Find(start);
    if (nl == std::string_view::npos) nl = size;
    pos = nl + 1;
    const size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;  // without the break
    if (end == start) {
      ended = true;
      break;
    }
    const char first = text[start];
    if (IsBlank(first)) {
      if (!fields.isMail) break;
      // Unfolding: the line break goes, the white space that starts the
      // continuation stays.
      if (current) {
        if (!folded) unfolded->assign(*current);
        folded = true;
        unfolded->append(text + start, end - start);
        *current = *unfolded;
      }
      continue;
    }
    // The name: printable characters up to the colon, then perhaps blanks
    // (the obsolete "Subject :").
    // A name ends at the line's end at the latest: at its '\r' or '\n'.
    const size_t nameEnd = FirstNonPrintableOr(block, start, ':');
    size_t colon = nameEnd;
    if (colon == end || text[colon] != ':') {
      while (colon < end && IsBlank(text[colon])) ++colon;
      if (colon == end || text[colon] != ':') break;
    }
    if (nameEnd == start) break;
    fields.isMail = true;
    current = nullptr;
    std::string_view* target = nullptr;
    std::string* into = nullptr;
    bool* seen = nullptr;
    const size_t nameSize = nameEnd - start;
    switch (first | 0x20) {  // most fields are none of the three
      case 'd':
        if (nameSize == 4 && EqualsIgnoringCase(std::string_view(text + start, 4), "date")) {
          seen = &fields.hasDate, target = &fields.date, into = &room.date;
        }
        break;
      case 's':
        if (nameSize == 7 && EqualsIgnoringCase(std::string_view(text + start, 7), "subject")) {
          seen = &fields.hasSubject, target = &fields.subject, into = &room.subject;
        }
        break;
      case 'f':
        if (nameSize == 4 && EqualsIgnoringCase(std::string_view(text + start, 4), "from")) {
          seen = &fields.hasFrom, target = &fields.from, into = &room.from;
        }
        break;
      default:
        break;
    }
    if (seen && !*seen) {
      *seen = true;
      *target = std::string_view(text + colon + 1, end - colon - 1);
      current = target;
      unfolded = into;
      folded = false;
    }
  }
  // A NUL byte before the empty line makes the file no mail, also after a
  // line that is no field ended the fields.
  size_t end = std::min(pos, block.size());
  fields.complete = ended || headerEnd != std::string_view::npos;
  if (headerEnd != std::string_view::npos) {
    end = headerEnd;
  } else if (!ended) {
    const size_t rest = FindHeaderEnd(block.substr(end));
    fields.complete = rest != std::string_view::npos;
    end = fields.complete ? end + rest : block.size();
  }
  if (HasNul(block.substr(0, end))) {
    RawFields none;
    none.complete = fields.complete;
    return none;
  }
  return fields;
}

struct GFreer {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreer>;

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

bool IsMailbox(InternetAddress* address) {
  return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(address),
                                    internet_address_mailbox_get_type()) != 0;
}

bool IsGroup(InternetAddress* address) {
  return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(address),
                                    internet_address_group_get_type()) != 0;
}

// The first mailbox of `list`, looking into groups in order.
InternetAddress* FirstMailbox(InternetAddressList* list) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (IsMailbox(address)) return address;
    if (IsGroup(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(reinterpret_cast<InternetAddressGroup*>(address));
      if (members) {
        if (InternetAddress* inner = FirstMailbox(members)) return inner;
      }
    }
  }
  return nullptr;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view WithoutLeadingWhiteSpace(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text;
}

// --- The canonical date -------------------------------------------------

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

// Numeric dates, which some mailers write and mail readers show although
// the mail standards have no such form: "[Day, ]YYYY-MM-DD[T]HH:MM[:SS[.f]]
// [zone]" (also with '/'), or "DD.MM.YYYY HH:MM[:SS] [zone]", the zone as
// "Z", "+HH:MM", "+HHMM" or missing (UTC), a comment after it.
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

// --- The simple sender --------------------------------------------------

// The characters of an atom: letters, digits and !#$%&'*+-/=?^_`{|}~.
constexpr std::array<bool, 256> kAtext = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (const char c : std::string_view("!#$%&'*+-/=?^_`{|}~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsAtext(char c) { return kAtext[static_cast<unsigned char>(c)]; }

// What a display phrase of the simple sender holds: atoms, dots, spaces
// and 8-bit text; and what a dot-atom holds.
constexpr std::array<bool, 256> kPhraseText = [] {
  std::array<bool, 256> table = kAtext;
  table['.'] = table[' '] = true;
  for (size_t c = 0x80; c < 0x100; ++c) table[c] = true;
  return table;
}();
constexpr std::array<bool, 256> kDotAtomText = [] {
  std::array<bool, 256> table = kAtext;
  table['.'] = true;
  return table;
}();

// Whether every character of `s` is one of `table`'s, without a branch per
// character: most texts are.
bool AllOf(std::string_view s, const std::array<bool, 256>& table) {
  bool all = true;
  for (const char c : s) all &= table[static_cast<unsigned char>(c)];
  return all;
}

bool IsDotAtom(std::string_view s) {
  return !s.empty() && s.front() != '.' && s.back() != '.' && AllOf(s, kDotAtomText) &&
         s.find("..") == std::string_view::npos;
}

bool IsPlainAddress(std::string_view s) {
  const size_t at = s.find('@');
  return at != std::string_view::npos && IsDotAtom(s.substr(0, at)) && IsDotAtom(s.substr(at + 1));
}

// What GMime trims from the ends of a name: space, tab, CR, LF and form
// feed (not vertical tab).
template <typename Char>
bool IsTrimmedByGMime(Char c) {
  return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\n') || c == Char('\f');
}

// The address of a text that is a plain address, alone or in angle
// brackets.
std::optional<std::string_view> PlainAddressIn(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  if (!IsPlainAddress(text)) return std::nullopt;
  return text;
}

bool HasIdnLabel(std::string_view domain) {
  for (size_t begin = 0; begin <= domain.size();) {
    const size_t end = std::min(domain.find('.', begin), domain.size());
    const std::string_view label = domain.substr(begin, end - begin);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// GMime reads a domain label that starts with "xn--" as an IDN and gives
// its Unicode form, or nothing for one that is no valid IDN ("a@xn--a.com"
// becomes "a@.com"): distinct spellings would read alike, and a label could
// be lost. The address is then the one `field` spells with GMime's local
// part, where it spells one.
std::optional<std::string_view> IdnAddressAsSpelled(std::string_view field, std::string_view gmimeAddress) {
  const size_t gmimeAt = gmimeAddress.rfind('@');
  if (gmimeAt == std::string_view::npos) return std::nullopt;
  const std::string_view local = gmimeAddress.substr(0, gmimeAt);
  const auto inAddress = [&](size_t i) { return IsAtext(field[i]) || field[i] == '.'; };
  for (size_t at = field.find('@'); at != std::string_view::npos; at = field.find('@', at + 1)) {
    size_t begin = at, end = at + 1;
    while (begin > 0 && inAddress(begin - 1)) --begin;
    while (end < field.size() && inAddress(end)) ++end;
    const std::string_view address = field.substr(begin, end - begin);
    if (field.substr(begin, at - begin) == local && IsPlainAddress(address) &&
        HasIdnLabel(field.substr(at + 1, end - at - 1))) {
      return address;
    }
  }
  return std::nullopt;
}

}  // namespace

RawHeaderFields ReadRawFields(std::string_view block) {
  UnfoldRoom room;
  const RawFields raw = SplitFields(block, room);
  return {raw.isMail, raw.hasDate, raw.hasSubject, raw.hasFrom,
          std::string(raw.date), std::string(raw.subject), std::string(raw.from)};
}

size_t FindHeaderEnd(std::string_view text) {
  if (text.substr(0, 1) == "\n") return 1;
  if (text.substr(0, 2) == "\r\n") return 2;
  LineBreaks breaks(text);
  for (size_t nl = breaks.Find(0); nl != std::string_view::npos; nl = breaks.Find(nl + 1)) {
    const std::string_view next = text.substr(nl + 1, 2);
    if (next.substr(0, 1) == "\n") return nl + 2;
    if (next == "\r\n") return nl + 3;
  }
  return std::string_view::npos;
}

struct HeaderParser::Impl {
  GMimeParserOptions* options = nullptr;
  std::map<std::string, std::unique_ptr<CharsetDecoder>, std::less<>> decoders;
  // Room reused from one message to the next.
  UnfoldRoom unfolded;
  EncodedWordScratch words;
  std::string raw8, utf8Room;
  std::u16string name16;

  Impl() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    options = g_mime_parser_options_new();
    // Only the bytes of an encoded-word whose charset iconv does not know
    // reach these; raw text is UTF-8 by the time GMime sees it.
    static const char* fallback[] = {"UTF-8", "CP932", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
  }
  ~Impl() { g_mime_parser_options_free(options); }

  // Appends the UTF-8 of a piece: read in its charset when its bytes are
  // valid there (true), else as 8-bit text of no known charset (false), so
  // that no byte is lost either way. One iconv descriptor per charset and
  // thread; GMime only names the charset for iconv.
  bool Convert(const EncodedPiece& piece, std::string& out) {
    const std::string& charset = piece.charset;
    if (charset == "utf-8" || charset == "us-ascii") {
      if (IsValidUtf8(piece.bytes)) {
        out.append(piece.bytes);
        return true;
      }
    } else if (charset == "cp932") {
      if (AppendCp932AsUtf8(piece.bytes, out)) return true;
    } else if (charset == "iso-8859-1" || charset == "latin1") {
      AppendLatin1AsUtf8(piece.bytes, out);
      return true;
    } else if (charset != "iso-2022-jp") {  // that one only when Shift_JIS lacks a character of it
      auto found = decoders.find(charset);
      if (found == decoders.end()) {
        // GMime names a word's charset for iconv when it reads the word and
        // again when it opens the converter: "iso-10646-x" becomes
        // "iso-10646", then "UCS-2BE".
        const char* name = g_mime_charset_iconv_name(g_mime_charset_iconv_name(charset.c_str()));
        found = decoders.emplace(charset, std::make_unique<CharsetDecoder>(name)).first;
      }
      if (found->second->AppendUtf8(piece.bytes, out)) return true;
    }
    AppendEightBitAsUtf8(piece.Original(), out);
    return false;
  }

  std::optional<std::string> Decode(std::string_view utf8, StrayStart strays = StrayStart::Refuse) {
    if (utf8.find("=?") == std::string_view::npos) return std::string(utf8);
    std::string out;
    if (!AppendDecoded(utf8, strays, out)) return std::nullopt;
    return out;
  }

  // Decode, appended to `out`; false, with `out` as it was, where Decode
  // gives nullopt.
  bool AppendDecoded(std::string_view utf8, StrayStart strays, std::string& out) {
    return AppendDecodedEncodedWords(
        utf8,
        [this](const EncodedPiece& piece, std::string& to) {
          Convert(piece, to);
          return true;
        },
        strays, words, out);
  }

  // Convert, straight into UTF-16 for the common charsets; false, as
  // Convert, where the bytes were read as 8-bit text of no known charset.
  bool Convert(const EncodedPiece& piece, std::u16string& out) {
    const std::string& charset = piece.charset;
    if (charset == "utf-8" || charset == "us-ascii") {
      if (AppendValidUtf8AsUtf16(piece.bytes, out)) return true;
    } else if (charset == "cp932") {
      if (AppendCp932AsUtf16(piece.bytes, out)) return true;
    } else if (charset == "iso-8859-1" || charset == "latin1") {
      AppendLatin1AsUtf16(piece.bytes, out);
      return true;
    }
    utf8Room.clear();
    const bool read = Convert(piece, utf8Room);
    AppendUtf8AsUtf16(utf8Room, out);
    return read;
  }

  // The fast paths' decoding into UTF-16, appended to `out`; false, with
  // `out` as it was, where Decode gives nullopt, and also where a piece
  // cannot be read in its charset: how GMime joins such a piece with its
  // neighbours is its own, so those fields are left to it.
  bool AppendDecoded(std::string_view utf8, StrayStart strays, std::u16string& out) {
    return AppendDecodedEncodedWordsAsUtf16(
        utf8, [this](const EncodedPiece& piece, std::u16string& to) { return Convert(piece, to); }, strays, words,
        out);
  }

  // The common forms of a subject, appended to `out` (see header_parser.h);
  // false, with `out` as it was, for the others.
  bool AppendFastSubject(std::string_view raw, std::u16string& out) {
    const std::string_view text = RawHeaderAsUtf8(raw, raw8);
    if (text.find("=?") == std::string_view::npos) {
      AppendUtf8AsUtf16(WithoutLeadingWhiteSpace(text), out);
      return true;
    }
    const size_t start = out.size();
    if (!AppendDecoded(text, StrayStart::Refuse, out)) return false;
    // Leading white space goes, also where an encoded-word holds it.
    size_t first = start;
    while (first < out.size() && (out[first] == u' ' || out[first] == u'\t' || out[first] == u'\r' || out[first] == u'\n')) {
      ++first;
    }
    out.erase(start, first - start);
    return true;
  }

  // False for a piece GMime would read otherwise than Convert does: code
  // page 932 text with one of the single bytes only Windows defines (0x80,
  // 0xA0, 0xFD-0xFF), which iconv's CP932 lacks, and US-ASCII text with
  // 8-bit bytes, which Convert reads as UTF-8 and GMime as "?". Such pieces
  // are read as Convert reads them.
  static bool LibraryReadsAlike(const EncodedPiece& piece) {
    if (piece.charset == "us-ascii") {
      return std::none_of(piece.bytes.begin(), piece.bytes.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
    if (piece.charset != "cp932") return true;
    const std::string_view bytes = piece.bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (platform::IsCp932LeadByte(b)) {
        ++i;
      } else if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
        return false;
      }
    }
    return true;
  }

  // GMime decodes each piece that is valid in its charset; the rest, and
  // what GMime refuses, is read as Convert reads it.
  std::u16string LibrarySubject(const std::string& utf8) {
    const std::optional<std::string> text = DecodeEncodedWords(
        utf8,
        [this](const EncodedPiece& piece, std::string& out) {
          std::string own;
          if (Convert(piece, own) && LibraryReadsAlike(piece)) {
            // GMime hands back a C string, which ends at a decoded NUL:
            // there our own conversion stands, so nothing after it is lost.
            const GText gmime(g_mime_utils_header_decode_text(options, AsEncodedWord(piece).c_str()));
            if (gmime && (*gmime || own.empty()) && own.find('\0') == std::string::npos) {
              out += gmime.get();
              return true;
            }
          }
          out += own;
          return true;
        },
        StrayStart::KeepAsText);
    return Utf8ToUtf16(WithoutLeadingWhiteSpace(text.value_or(utf8)));
  }

  std::u16string LibrarySender(const std::string& utf8) {
    // A plain address alone is the sender as it stands.
    if (IsPlainAddress(TrimBlanks(utf8))) return Utf8ToUtf16(TrimBlanks(utf8));
    bool decodedNul = false;
    const std::string prepared =
        NormalizeEncodedWords(utf8, [this, &decodedNul](const EncodedPiece& piece) -> std::optional<std::string> {
          std::string own;
          const bool alike = Convert(piece, own) && LibraryReadsAlike(piece);
          // GMime's names are C strings, which end at a decoded NUL; it
          // only needs to see that the name is there.
          bool nul = false;
          for (size_t at = own.find('\0'); at != std::string::npos; at = own.find('\0', at)) {
            own.replace(at, 1, "\xEF\xBF\xBD");  // U+FFFD
            nul = decodedNul = true;
          }
          if (alike && !nul) return std::nullopt;
          return own;
        });
    std::unique_ptr<InternetAddressList, GObjectUnref> list(internet_address_list_parse(options, prepared.c_str()));
    if (InternetAddress* mailbox = list ? FirstMailbox(list.get()) : nullptr) {
      const char* name = internet_address_get_name(mailbox);
      // A name holding a decoded NUL is read as shown, so that nothing
      // after the NUL is lost.
      if (name && *name) return Utf8ToUtf16(decodedNul ? ShownSender(utf8) : std::string(name));
      const char* addr = internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(mailbox));
      const bool alone =
          internet_address_list_length(list.get()) == 1 && internet_address_list_get_address(list.get(), 0) == mailbox;
      if (addr && *addr) return Utf8ToUtf16(AddressAsWritten(utf8, addr, alone));
    }
    return Utf8ToUtf16(ShownSender(utf8));
  }

  // The address of a mailbox without a name, as the field spells it. A
  // field of one mailbox whose address is plain gives it as it stands:
  // GMime would read an encoded-word there, which is none inside an
  // address.
  static std::string AddressAsWritten(std::string_view utf8, const char* address, bool alone) {
    const std::string_view field = TrimBlanks(utf8);
    const size_t open = field.rfind('<');
    const std::string_view last = !field.empty() && field.back() == '>' && open != std::string_view::npos
                                      ? field.substr(open)
                                      : field;
    if (const std::optional<std::string_view> plain = alone ? PlainAddressIn(last) : std::nullopt) {
      return std::string(*plain);
    }
    return std::string(IdnAddressAsSpelled(utf8, address).value_or(address));
  }

  // What a mail reader shows for a From: that names no mailbox it can
  // read: the display phrase before the first '<', decoded and without
  // its quotes, else the whole field as it stands.
  std::string ShownSender(std::string_view utf8) {
    const std::string_view field = TrimBlanks(utf8);
    const size_t open = field.find('<');
    if (open != std::string_view::npos) {
      std::string_view phrase = TrimBlanks(field.substr(0, open));
      std::string unquoted;
      if (!phrase.empty() && phrase.front() == '"') {
        phrase.remove_prefix(1);
        if (!phrase.empty() && phrase.back() == '"') phrase.remove_suffix(1);
        for (size_t i = 0; i < phrase.size(); ++i) {
          if (phrase[i] == '\\' && i + 1 < phrase.size()) ++i;
          unquoted += phrase[i];
        }
      } else {
        unquoted = phrase;
      }
      const std::string name = Decode(unquoted, StrayStart::KeepAsText).value_or(unquoted);
      if (!TrimBlanks(name).empty()) return std::string(TrimBlanks(name));
      if (const std::optional<std::string_view> plain = PlainAddressIn(field.substr(open))) return std::string(*plain);
    }
    const std::string whole = Decode(field, StrayStart::KeepAsText).value_or(std::string(field));
    return TrimBlanks(whole).empty() ? std::string(field) : std::string(TrimBlanks(whole));
  }

  // The common forms of a sender, appended to `out` (see header_parser.h);
  // false, with `out` as it was, for the others.
  bool AppendFastSender(std::string_view raw, std::u16string& out) {
    const std::string_view value = TrimBlanks(RawHeaderAsUtf8(raw, raw8));
    if (value.empty()) return false;
    if (value.back() != '>') {
      if (!IsPlainAddress(value)) return false;
      AppendUtf8AsUtf16(value, out);
      return true;
    }
    const size_t open = value.rfind('<');
    if (open == std::string_view::npos) return false;
    const std::string_view address = value.substr(open + 1, value.size() - open - 2);
    if (!IsPlainAddress(address)) return false;
    const std::string_view phrase = TrimBlanks(value.substr(0, open));
    std::string_view name;
    if (phrase.empty()) {
      name = address;
    } else if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
      const std::string_view inner = phrase.substr(1, phrase.size() - 2);
      if (inner.empty() || IsTrimmedByGMime(inner.front()) || IsTrimmedByGMime(inner.back()) ||
          inner.find_first_of("\"\\\t\r\n") != std::string_view::npos || inner.find("=?") != std::string_view::npos) {
        return false;
      }
      name = inner;
    } else {
      if (!AllOf(phrase, kPhraseText)) return false;
      name = phrase;
      if (phrase.find("=?") != std::string_view::npos) {
        name16.clear();
        if (!AppendDecoded(phrase, StrayStart::Refuse, name16)) return false;
        // White space at either end of the decoded name is GMime's to trim.
        if (!name16.empty() && (IsTrimmedByGMime(name16.front()) || IsTrimmedByGMime(name16.back()))) {
          return false;
        }
        if (name16.empty()) {
          name = address;
        } else {
          out += name16;
          return true;
        }
      }
    }
    AppendUtf8AsUtf16(name, out);
    return true;
  }
};

HeaderParser::HeaderParser() : impl_(std::make_unique<Impl>()) {}
HeaderParser::~HeaderParser() = default;

std::optional<std::u16string> HeaderParser::FastSubject(std::string_view raw) {
  std::u16string subject;
  if (!impl_->AppendFastSubject(raw, subject)) return std::nullopt;
  return subject;
}

std::u16string HeaderParser::LibrarySubject(std::string_view raw) {
  return impl_->LibrarySubject(RawHeaderToUtf8(raw));
}

std::u16string HeaderParser::Subject(std::string_view raw) {
  std::optional<std::u16string> subject = FastSubject(raw);
  return subject ? std::move(*subject) : LibrarySubject(raw);
}

std::optional<std::u16string> HeaderParser::FastSenderName(std::string_view raw) {
  std::u16string sender;
  if (!impl_->AppendFastSender(raw, sender)) return std::nullopt;
  return sender;
}

std::u16string HeaderParser::LibrarySenderName(std::string_view raw) {
  return impl_->LibrarySender(RawHeaderToUtf8(raw));
}

std::u16string HeaderParser::SenderName(std::string_view raw) {
  std::optional<std::u16string> sender = FastSenderName(raw);
  return sender ? std::move(*sender) : LibrarySenderName(raw);
}

std::optional<int64_t> HeaderParser::FastDate(std::string_view raw) {
  std::optional<int64_t> date = CanonicalDate(raw, false);
  if (date && *date > kLatestDate) return std::nullopt;  // left to the range check of LibraryDate
  return date;
}

std::optional<int64_t> HeaderParser::ObsoleteDate(std::string_view raw) {
  std::optional<int64_t> date = CanonicalDate(raw, true);
  if (date && *date > kLatestDate) return std::nullopt;
  return date;
}

std::optional<int64_t> HeaderParser::LibraryDate(std::string_view raw) {
  // GMime splits a date at blanks only, so that a zone with a comment
  // right after it ("+0900(JST)") would read as no zone: comments are set
  // apart.
  std::string text;
  text.reserve(raw.size() + 8);
  for (const char c : raw) {
    if (c == '(') text += ' ';
    text += c;
    if (c == ')') text += ' ';
  }
  GDateTime* parsed = g_mime_utils_header_decode_date(text.c_str());
  if (!parsed) return std::nullopt;
  const int64_t date = g_date_time_to_unix(parsed);
  g_date_time_unref(parsed);
  if (date < kEarliestDate || date > kLatestDate) return std::nullopt;
  return date;
}

std::optional<int64_t> HeaderParser::Date(std::string_view raw) {
  if (std::optional<int64_t> date = ObsoleteDate(raw)) return date;
  if (std::optional<int64_t> date = LibraryDate(raw)) return date;
  // What the library refuses may still be a date a mail reader shows.
  const std::optional<int64_t> date = NumericDate(raw);
  if (date && (*date < kEarliestDate || *date > kLatestDate)) return std::nullopt;
  return date;
}

HeaderSummary HeaderParser::ParseInto(std::string_view block, std::u16string& texts) {
  const RawFields raw = SplitFields(block, impl_->unfolded);
  HeaderSummary summary;
  summary.complete = raw.complete;
  summary.isMail = raw.isMail;
  if (!raw.isMail) return summary;
  if (raw.hasDate) {
    const std::optional<int64_t> date = Date(raw.date);
    summary.hasDate = date.has_value();
    summary.date = date.value_or(0);
  }
  size_t start = texts.size();
  if (raw.hasSubject && !impl_->AppendFastSubject(raw.subject, texts)) texts += LibrarySubject(raw.subject);
  summary.subjectSize = texts.size() - start;
  start = texts.size();
  if (raw.hasFrom && !impl_->AppendFastSender(raw.from, texts)) texts += LibrarySenderName(raw.from);
  summary.senderSize = texts.size() - start;
  return summary;
}

MessageHeaders HeaderParser::Parse(std::string_view block) {
  std::u16string texts;
  const HeaderSummary summary = ParseInto(block, texts);
  MessageHeaders headers;
  headers.isMail = summary.isMail;
  headers.hasDate = summary.hasDate;
  headers.date = summary.date;
  headers.subject = texts.substr(0, summary.subjectSize);
  headers.senderName = texts.substr(summary.subjectSize, summary.senderSize);
  return headers;
}

}  // namespace fennrow::headers
