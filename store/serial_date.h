#pragma once
// Serial dates, the host's date-time values: days since 1899-12-30 as a
// double, the fraction being the time of day. Before that day the whole
// part counts the days back and the fraction still runs forward from
// midnight (-1.75 is 1899-12-29 18:00), so the value is not monotonic
// there.

#include <cstdint>

namespace fennrow::store {

inline double SerialDateFromUnix(int64_t seconds) {
  constexpr int64_t kSecondsPerDay = 86400;
  constexpr int64_t kUnixEpochSerial = 25569;  // 1970-01-01
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) rest += kSecondsPerDay, --days;
  const int64_t serialDay = days + kUnixEpochSerial;
  const double fraction = static_cast<double>(rest) / kSecondsPerDay;
  return serialDay >= 0 ? static_cast<double>(serialDay) + fraction : static_cast<double>(serialDay) - fraction;
}

}  // namespace fennrow::store
