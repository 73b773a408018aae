// Measures the header parser on hostile and on common fields.
//
//   header_bench [BYTES ...]     default: 12500 25000 50000 100000 200000
//
// For each size it builds a Subject: and a From: field of that many bytes
// from a repeated piece and times HeaderParser::Parse on the block, best
// of three. Time linear in the size shows as a steady ns_per_byte. Prints
// one line per case and size:
//   headers case=NAME bytes=B seconds=S ns_per_byte=X

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "headers/header_parser.h"

namespace {

struct Case {
  const char* name;
  const char* field;  // "Subject" or "From"
  const char* piece;  // repeated to the size
};

constexpr Case kCases[] = {
    {"stray_words_blank", "Subject", "=?a?Q?x "},
    {"stray_words_joined", "Subject", "=?a?Q?x"},
    {"stray_starts", "Subject", "=?"},
    {"open_charset", "Subject", "=?abcdefgh"},
    {"encoded_words", "Subject", "=?UTF-8?B?44GC44GE?= "},
    {"plain_text", "Subject", "hello world "},
    {"stray_words_from", "From", "=?a?Q?x "},
    {"angle_brackets_from", "From", "<<a "},
};

double Seconds(fennrow::headers::HeaderParser& parser, const std::string& block) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const fennrow::headers::MessageHeaders headers = parser.Parse(block);
    const auto t1 = std::chrono::steady_clock::now();
    if (!headers.isMail) std::abort();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {12500, 25000, 50000, 100000, 200000};
  fennrow::headers::HeaderParser parser;
  for (const Case& c : kCases) {
    for (size_t size : sizes) {
      std::string value;
      while (value.size() < size) value += c.piece;
      value.resize(size);
      const std::string block = std::string(c.field) + ": " + value + "\n\nbody\n";
      const double seconds = Seconds(parser, block);
      std::printf("headers case=%s bytes=%zu seconds=%.6f ns_per_byte=%.1f\n", c.name, size, seconds,
                  seconds * 1e9 / static_cast<double>(size));
      std::fflush(stdout);
    }
  }
  return 0;
}
