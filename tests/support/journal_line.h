#pragma once
// A journal line as the tests expect it, made apart from the journal's own
// code: the fields as given, a tab, the CRC-32 computed bit by bit, the
// line feed.

#include <cstdint>
#include <cstdio>
#include <string>

namespace fennrow::fixture {

inline std::string ExpectedJournalLine(const std::string& body) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : body) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc ^ 0xFFFFFFFFu);
  return body + "\t" + hex + "\n";
}

}  // namespace fennrow::fixture
