// Holds our Linux code against the Windows kernel's own, under Wine: the
// initialization-file reader (cross-built from platform/posix/ini_file.cc)
// against GetPrivateProfileStringA on the same generated files, and the
// code page 932 conversion (the Win32 layer, which is the kernel's
// MultiByteToWideChar / WideCharToMultiByte) against the table the Linux
// layer wrote during the build (cp932_table_main.cc, iconv underneath).

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/ini_file.h"
#include "platform/win32/system_win32.h"
#include "tests/platform/hex.h"
#include "tests/platform/layer.h"

namespace fennrow::platform {
namespace {

using testing::HexUnits;
using testing::HexBytes;

TEST(CompareWithKernel, CodePage932OnEveryCode) {
  std::ifstream table(FENNROW_CP932_TABLE);
  ASSERT_TRUE(table) << FENNROW_CP932_TABLE;
  const win32::Win32CodePage932 kernel;
  int encoded = 0, decoded = 0, differ = 0;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string kind, first;
    fields >> kind >> first;
    if (kind == "E") {
      const auto unit = static_cast<char16_t>(std::stoul(first, nullptr, 16));
      std::string expected;
      fields >> expected;
      const std::string got = HexBytes(kernel.FromUnicode(std::u16string(1, unit)));
      ++encoded;
      if (got != expected && ++differ <= 20) {
        ADD_FAILURE() << "U+" << first << ": Linux " << expected << ", Windows " << got;
      }
    } else if (kind == "D") {
      std::string bytes;
      for (size_t i = 0; i + 1 < first.size(); i += 2) {
        bytes += static_cast<char>(std::stoul(first.substr(i, 2), nullptr, 16));
      }
      std::string expected;
      std::getline(fields, expected);
      const std::string got = HexUnits(kernel.ToUnicode(bytes));
      ++decoded;
      if (got != expected && ++differ <= 20) {
        ADD_FAILURE() << "bytes " << first << ": Linux" << expected << ", Windows" << got;
      }
    }
  }
  EXPECT_EQ(encoded, 0x10000);
  EXPECT_EQ(decoded, 0x100 + 0x80 * 0x100);
  EXPECT_EQ(differ, 0);
  std::printf("code page 932: %d code units encoded, %d byte sequences decoded, %d differ\n",
              encoded, decoded, differ);
}

// Random initialization files made of the odd pieces the rules speak of.
class FileMaker {
 public:
  explicit FileMaker(uint32_t seed) : random_(seed) {}

  template <class T>
  const T& Pick(const std::vector<T>& choices) {
    return choices[Below(choices.size())];
  }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }

  std::string Blanks() {
    static const std::vector<std::string> kBlanks = {"", "", "", " ", "\t", "  ", "\v", "\f",
                                                     "\x1A", " \t "};
    return Pick(kBlanks);
  }

  std::string Name() {
    static const std::vector<std::string> kNames = {
        "s", "S", "sec", "Sec One", "key", "KEY", "k2", "\x83\x41", "\x83\x61", "\x82\x60",
        "\x82\x81", "\x83\x5D", "\x83\x5B", "a]b", ";c", "[x", "", "\x81\x40k", "x y", "=",
        "\x88\x9F\x88\xA0", "\xB1\xB2", "\x8A\xBF\x8E\x9A"};
    return Pick(kNames);
  }

  std::string Value() {
    static const std::vector<std::string> kValues = {
        "v", "", "value one", "\"q\"", "'q'", "\"q'", "\"", "'", "\" a \"", "a ; c", "a=b",
        "\x8A\xBF\x8E\x9A", "\xB1\xDE", "x\x81", std::string("a\0b", 3), "\"\"", "  ",
        "\x83\x5D]", std::string(300, 'x'), "\x88\x9F\x88\x9F\x88\x9F\x88\x9F\x88\x9F"};
    return Pick(kValues);
  }

  std::string LineBreak() {
    static const std::vector<std::string> kBreaks = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
    return Pick(kBreaks);
  }

  std::string File() {
    std::string content;
    const size_t lines = 1 + Below(24);
    for (size_t i = 0; i < lines; ++i) {
      const size_t kind = Below(10);
      if (kind < 3) {
        content += Blanks() + "[" + Blanks() + Name() + Blanks() + (Chance(90) ? "]" : "") +
                   (Chance(15) ? " junk" : "") + Blanks();
      } else if (kind < 8) {
        content += Blanks() + Name() + Blanks() + "=" + Blanks() + Value() + Blanks();
      } else if (kind < 9) {
        content += Blanks() + Name();
      } else {
        content += Blanks();
      }
      if (i + 1 < lines || Chance(80)) content += LineBreak();
    }
    return content;
  }

  // A name as a caller may spell it: other case, blanks around.
  std::string Spelled(std::string name) {
    for (char& c : name) {
      if (Chance(30) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return Chance(20) ? " " + name + "\t" : name;
  }

 private:
  std::mt19937 random_;
};

// Whether the text a lookup copies from (the entry's value, else the
// default) stands in quotes.
bool QuotedSource(std::string_view content, const std::string& section, const std::string& key,
                  std::string_view default_value) {
  const std::vector<ini::Line> lines = ini::SplitLines(content);
  std::string_view source = default_value;
  if (const auto found = ini::FindSection(lines, section)) {
    const auto entry = ini::FindKey(lines, *found, key);
    if (entry && lines[*entry].value) source = *lines[*entry].value;
  }
  source = source.substr(0, source.find('\0'));
  return source.size() >= 2 && (source.front() == '"' || source.front() == '\'') &&
         source.back() == source.front();
}

TEST(CompareWithKernel, InitializationFileReader) {
  testing::TempFolder folder;
  FileMaker maker(20261220);
  const std::vector<std::string> defaults = {"D", "  d  ", "\"q\"", "", "d\t", "'d'"};
  const std::vector<size_t> sizes = {256, 256, 256, 1, 2, 3, 5, 8};
  const win32::Win32CodePage932 code_page;
  int files = 0, lookups = 0, agree = 0, split = 0, quote_cut = 0, same_text = 0;
  for (int n = 0; n < 400; ++n) {
    // A new name for each file: the kernel keeps files it has read.
    const std::filesystem::path file = folder.path() / ("f" + std::to_string(n) + ".ini");
    const std::string content = maker.File();
    testing::WriteAll(file, content);
    ++files;
    for (int q = 0; q < 30; ++q) {
      const std::string section = maker.Spelled(maker.Name());
      const std::string key = maker.Spelled(maker.Name());
      const std::string& default_value = maker.Pick(defaults);
      const size_t size = maker.Pick(sizes);
      std::string ours(size, ' '), theirs(size, ' ');
      const uint32_t ours_count = ini::GetString(file, section, key, default_value, ours);
      const DWORD theirs_count =
          GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                   theirs.data(), static_cast<DWORD>(size),
                                   testing::AnsiPath(file).c_str());
      ++lookups;
      const bool same = ours_count == theirs_count &&
                        ours.substr(0, ours_count + 1) == theirs.substr(0, theirs_count + 1);
      if (same) {
        ++agree;
        continue;
      }
      // The one known difference: a cut that would split a two-byte
      // character. We stop before the character; the kernel under Wine
      // stops there too but counts and skips the byte after it, which keeps
      // whatever the buffer held.
      if (theirs_count == size - 1 && ours_count + 1 == theirs_count &&
          ours.substr(0, ours_count) == theirs.substr(0, ours_count) &&
          theirs[ours_count] == ' ') {
        ++split;
        continue;
      }
      // The other: a quoted text cut where its closing quote would not
      // fit. Wine drops the closing quote of what it copied, which is by
      // then the last character kept.
      if (ours_count + 1 == size && ours_count == theirs_count + 1 &&
          ours.substr(0, theirs_count) ==
                                                 theirs.substr(0, theirs_count) &&
          QuotedSource(content, section, key, default_value)) {
        ++quote_cut;
        continue;
      }
      // And: bytes that are no character of the code page, or one of its
      // duplicate codes. The kernel reads the file as text and writes the
      // value back in code page 932, so it returns U+30FB's bytes or the
      // first code; the text both stand for is the same.
      if (ours_count == theirs_count && code_page.ToUnicode(ours.substr(0, ours_count)) ==
                                            code_page.ToUnicode(theirs.substr(0, theirs_count))) {
        ++same_text;
        continue;
      }
      ADD_FAILURE() << "file " << HexBytes(content) << "\n[" << HexBytes(section) << "] " << HexBytes(key)
                    << " default " << HexBytes(default_value) << " size " << size << "\nours "
                    << ours_count << " " << HexBytes(ours.substr(0, ours_count)) << "\nkernel "
                    << theirs_count << " " << HexBytes(theirs.substr(0, theirs_count));
      if (lookups - agree - split - quote_cut - same_text > 10) return;
    }
  }
  std::printf(
      "initialization files: %d files, %d lookups, %d agree; differ only where a cut splits a "
      "two-byte character: %d, where a cut leaves out a closing quote: %d, in the bytes of the "
      "same text: %d\n",
      files, lookups, agree, split, quote_cut, same_text);
  EXPECT_EQ(agree + split + quote_cut + same_text, lookups);
  EXPECT_GT(agree, lookups * 9 / 10);
}

}  // namespace
}  // namespace fennrow::platform
