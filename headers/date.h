#pragma once
// The grammars of the Date: field that are read without GMime: the date of
// RFC 5322 with its obsolete forms (the fast paths of field_readers.h), and
// the numeric forms that some mailers write.

#include <cstdint>
#include <optional>
#include <string_view>

namespace fennrow::headers {

// The instants a serial date can hold: 0100-01-01 to 9999-12-31 23:59:59.
constexpr int64_t kEarliestDate = -59011459200;
constexpr int64_t kLatestDate = 253402300799;

// Seconds since 1970 UTC; nullopt when the date is not in the common form
// (a date in that form is always readable) or lies after 9999-12-31.
std::optional<int64_t> FastDate(std::string_view raw);
// FastDate with the obsolete forms that readers agree on as well: a
// two-digit year (00-49, 70-99) and the zone names UT, GMT, Z, EST, EDT,
// CST, CDT, MST, MDT, PST and PDT in capitals. HeaderParser::Date tries it
// first; where it gives a result, LibraryDate gives the same.
std::optional<int64_t> ObsoleteDate(std::string_view raw);

// Numeric dates, which some mailers write and mail readers show although
// the mail standards have no such form: "[Day, ]YYYY-MM-DD[T]HH:MM[:SS[.f]]
// [zone]" (also with '/'), or "DD.MM.YYYY HH:MM[:SS] [zone]", the zone as
// "Z", "+HH:MM", "+HHMM" or missing (UTC), a comment after it. Seconds
// since 1970 UTC, not checked against the serial range.
std::optional<int64_t> NumericDate(std::string_view text);

}  // namespace fennrow::headers
