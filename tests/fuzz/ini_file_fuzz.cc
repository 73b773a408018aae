// The initialization-file reader and editor: an edit changes one entry and
// nothing else, every other entry reads as before, and a lookup copies as
// the platform's reader does.

#include <algorithm>
#include <vector>

#include "platform/code_page_932.h"
#include "platform/posix/ini_file.h"
#include "tests/fuzz/fuzz.h"

namespace ini = fennrow::platform::ini;

namespace {

// Every (section, key) of content that a lookup can reach.
std::vector<std::pair<std::string_view, std::string_view>> Entries(std::string_view content) {
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  std::string_view section;
  for (const ini::Line& line : ini::SplitLines(content)) {
    if (line.kind == ini::Line::Kind::kSection) section = line.name;
    if (line.kind == ini::Line::Kind::kEntry) entries.emplace_back(section, line.name);
  }
  return entries;
}

// ini::Lookup on lines already split.
std::optional<std::string_view> LookupIn(const std::vector<ini::Line>& lines,
                                         std::string_view section, std::string_view key) {
  const std::optional<ini::Section> found = ini::FindSection(lines, section);
  if (!found) return std::nullopt;
  const std::optional<size_t> entry = ini::FindKey(lines, *found, key);
  if (!entry || !lines[*entry].value) return std::nullopt;
  return ini::EntryValue(*lines[*entry].value);
}

// True when text, read character by character, ends in a lead byte that
// has no byte after it.
bool EndsInLeadByte(std::string_view text) {
  size_t pos = 0, start = 0;
  while (pos < text.size()) {
    start = pos;
    pos += fennrow::platform::IsCp932LeadByte(static_cast<unsigned char>(text[pos])) &&
                   pos + 1 < text.size() && text[pos + 1] != '\0'
               ? size_t{2}
               : size_t{1};
  }
  return !text.empty() && pos - start == 1 &&
         fennrow::platform::IsCp932LeadByte(static_cast<unsigned char>(text[start]));
}

}  // namespace

// Input: section \x01 key \x01 value \x01 buffer size byte, then the file.
FENNROW_FUZZ_TARGET(ini_file) {
  const auto fields = fennrow::fuzz::Fields(data, size, '\x01', 5);
  const std::string_view section = fields[0], key = fields[1], value = fields[2];
  const std::string_view content = fields[4];

  const std::optional<std::string> edited = ini::SetValue(content, section, key, value);
  if (edited) {
    // The entry reads back as written.
    const auto read = ini::Lookup(*edited, section.substr(0, section.find('\0')),
                                  key.substr(0, key.find('\0')));
    FENNROW_FUZZ_CHECK(read.has_value());

    // Every other byte stays: what was removed lies within one line, as
    // the reader splits the file (a line break after a lead byte is part of
    // that byte's character, not the end of the line).
    const size_t prefix = static_cast<size_t>(
        std::mismatch(content.begin(), content.end(), edited->begin(), edited->end()).first -
        content.begin());
    size_t suffix = 0;
    while (suffix < content.size() - prefix && suffix < edited->size() - prefix &&
           content[content.size() - 1 - suffix] == (*edited)[edited->size() - 1 - suffix]) {
      ++suffix;
    }
    const std::string_view removed = content.substr(prefix, content.size() - prefix - suffix);
    if (!removed.empty()) {
      const std::vector<ini::Line> lines = ini::SplitLines(content);
      FENNROW_FUZZ_CHECK(std::any_of(lines.begin(), lines.end(), [&](const ini::Line& line) {
        return line.begin <= prefix && prefix + removed.size() <= line.end;
      }));
    }

    // Every other entry reads as before, but for one case: a file that ends
    // in a lead byte without its trail byte. Whatever is written after it
    // starts with a line break, which the reader takes as that trail byte,
    // as the platform's own reader and writer do; the entry on that last
    // line then ends in another undefined character.
    const std::vector<ini::Line> lines = ini::SplitLines(content);
    const bool dangling = !lines.empty() && lines.back().next == lines.back().end &&
                          EndsInLeadByte(content.substr(lines.back().begin));
    const std::string_view last = dangling ? lines.back().name : std::string_view();
    const std::vector<ini::Line> editedLines = ini::SplitLines(*edited);
    for (const auto& [s, k] : Entries(content)) {
      if (dangling && k.data() == last.data()) continue;
      if (ini::NamesEqual(s, ini::Trim(section.substr(0, section.find('\0')))) &&
          ini::NamesEqual(k, ini::Trim(key.substr(0, key.find('\0'))))) {
        continue;
      }
      FENNROW_FUZZ_CHECK(LookupIn(editedLines, s, k) == LookupIn(lines, s, k));
    }
  }

  // A lookup copied into a buffer: at most size - 1 bytes, never half a
  // two-byte character, then a NUL.
  const std::optional<std::string_view> found = ini::Lookup(content, section, key);
  if (found) {
    const size_t capacity = fields[3].empty() ? 1 : static_cast<unsigned char>(fields[3][0]) + 1u;
    std::vector<char> buffer(capacity, '\x7F');
    const uint32_t copied = ini::CopyToBuffer(*found, buffer);
    FENNROW_FUZZ_CHECK(copied < capacity);
    FENNROW_FUZZ_CHECK(buffer[copied] == '\0');
    FENNROW_FUZZ_CHECK(std::string_view(buffer.data(), copied) == found->substr(0, copied));
    // The copy ends on a character boundary of the value.
    size_t pos = 0;
    while (pos < copied) {
      pos += fennrow::platform::IsCp932LeadByte(static_cast<unsigned char>((*found)[pos])) &&
                     pos + 1 < found->size() && (*found)[pos + 1] != '\0'
                 ? size_t{2}
                 : size_t{1};
    }
    FENNROW_FUZZ_CHECK(pos == copied);
  }
}
