#include "headers/line_breaks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fennrow::headers {
namespace {

// Texts of every length around the 16- and 64-byte steps, with breaks,
// colons, blanks, controls and 8-bit bytes at random places.
std::string RandomText(std::mt19937& random, size_t size) {
  static constexpr char kBytes[] = {'\n', '\n', ':', ' ', '\t', '\r', '\0', '\x7f', '\x80', '\xff', '!', '~', 'a', 'Z'};
  std::string text(size, 'x');
  std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(sizeof kBytes));
  for (char& c : text) {
    const int k = pick(random);
    if (k < static_cast<int>(sizeof kBytes)) c = kBytes[k];
  }
  return text;
}

// Where a byte-by-byte search from `from` meets the first byte `stops`
// holds for, or the size of the text.
template <typename Stops>
size_t PlainFirst(const std::string& text, size_t from, Stops stops) {
  while (from < text.size() && !stops(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

TEST(LineBreaks, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(7);
  for (size_t size = 0; size <= 200; ++size) {
    for (int round = 0; round < 20; ++round) {
      const std::string text = RandomText(random, size);
      SCOPED_TRACE(testing::Message() << "size " << size << " round " << round);
      // Forward from break to break, as the header reader walks...
      LineBreaks walk(text);
      for (size_t from = 0;;) {
        const size_t found = walk.Find(from);
        ASSERT_EQ(found, text.find('\n', from));
        if (found == std::string::npos) break;
        from = found + 1;
      }
      // ...and from any place, also backwards.
      LineBreaks jumps(text);
      for (size_t from = size + 1; from-- > 0;) ASSERT_EQ(jumps.Find(from), text.find('\n', from)) << from;
    }
  }
}

TEST(FirstNonPrintableOr, StopsAtTheFirstByteNoNameHolds) {
  std::mt19937 random(11);
  for (size_t size = 0; size <= 80; ++size) {
    for (int round = 0; round < 50; ++round) {
      std::string text = RandomText(random, size);
      // Mostly name characters, so that names run past 16 bytes too.
      for (char& c : text) {
        if (c != 'x' && random() % 4 != 0) c = random() % 8 == 0 ? '?' : '-';
      }
      const auto name = [](unsigned char b) { return b < 33 || b > 126 || b == ':'; };
      EXPECT_EQ(FirstNonPrintableOr(text, 0, ':'), PlainFirst(text, 0, name)) << testing::PrintToString(text);
      // From any place, and with another byte that stops the run.
      const auto token = [](unsigned char b) { return b < 33 || b > 126 || b == '?'; };
      for (size_t from = 0; from <= text.size(); ++from) {
        ASSERT_EQ(FirstNonPrintableOr(text, from, '?'), PlainFirst(text, from, token))
            << testing::PrintToString(text) << " from " << from;
      }
    }
  }
}

TEST(FirstEightBitOr, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(13);
  for (size_t size = 0; size <= 80; ++size) {
    for (int round = 0; round < 50; ++round) {
      std::string text = RandomText(random, size);
      // Mostly 7-bit, so that the byte sought lies anywhere, at the end too.
      for (char& c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 && random() % 4 != 0) c = 'y';
        if (random() % 40 == 0) c = '\x1b';
      }
      const auto stops = [](unsigned char b) { return b >= 0x80 || b == 0x1b; };
      ASSERT_EQ(FirstEightBitOr(text, '\x1b'), PlainFirst(text, 0, stops)) << testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace fennrow::headers
