#pragma once
// Our reader and editor of initialization files (the rules are those of
// platform/profile_files.h), working on the code page 932 bytes of the file.
//
// It follows Windows' reader where a file is odd: text is read character by
// character, a lead byte taking the byte after it (so a ']' or '[' that is
// the second byte of a kanji is no bracket, and a line break right after a
// lead byte belongs to that character); a section line is '[' up to the
// last ']' of the line, anything after it ignored; a name or value holding
// a NUL ends there; the lines before the first section form the section
// with the empty name, which hides any later "[]".
//
// Written in portable C++ only: the Windows tests build the reader too and
// compare it with the platform's own. The writing of files is in
// profile_files_posix.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fennrow::platform::ini {

// A larger file is not read (and not written): its values are the
// defaults, a write into it is refused.
inline constexpr std::uintmax_t kMaxFileSize = 32u << 20;

struct Line {
  enum class Kind { kBlank, kSection, kEntry };
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // end of the line, before its line break
  size_t next = 0;   // first byte after its line break
  Kind kind = Kind::kBlank;
  std::string_view name;                  // section name or key, trimmed
  std::optional<std::string_view> value;  // after '=', trimmed; none without '='
};

// The lines of content, in order.
std::vector<Line> SplitLines(std::string_view content);

// The lines of one section: the header's index (none for the lines before
// the first section) and the range [first, end) of the lines under it.
struct Section {
  std::optional<size_t> header;
  size_t first = 0;
  size_t end = 0;
};

// The first section called name (trimmed; ASCII letters in any case), or
// none. The empty name always has its section.
std::optional<Section> FindSection(const std::vector<Line>& lines, std::string_view name);

// The index of the first line of section whose key is key (trimmed, ASCII
// letters in any case), or none.
std::optional<size_t> FindKey(const std::vector<Line>& lines, const Section& section,
                              std::string_view key);

// True when two names are equal as the reader compares them: up to a NUL,
// ASCII letters in any case, two-byte characters exactly.
bool NamesEqual(std::string_view a, std::string_view b);

// Trims the blanks a name or value may have around it.
std::string_view Trim(std::string_view text);

// The value that a lookup returns for the entry: up to its first NUL, less
// one pair of matching quotes around it.
std::string_view EntryValue(std::string_view value);

// Copies text into buffer as GetPrivateProfileStringA does: at most
// buffer.size() - 1 bytes, never half a two-byte character, then a NUL.
// Returns the number of bytes copied.
uint32_t CopyToBuffer(std::string_view text, std::span<char> buffer);

// The value of key in section of content, or none when missing.
std::optional<std::string_view> Lookup(std::string_view content, std::string_view section,
                                       std::string_view key);

// The whole file, or the error code (platform/profile_files.h) why not: a
// missing file or folder, one that is not a regular file, one larger than
// kMaxFileSize, one that cannot be read.
struct Loaded {
  std::string content;
  uint32_t error = 0;
};
Loaded LoadFile(const std::filesystem::path& path);

// The content with key in section set to value: an existing key's line is
// rewritten as key=value (the key spelled as in the file, the line break
// kept); a missing key is added after the last non-blank line of its
// section; a missing section is added at the end. Every other byte stays as
// it was. New lines end as the file's first line does (CR LF in a file
// without one). None when the new entry would not read back as written.
std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value);

// GetPrivateProfileStringA on the file at path. When error is given, it
// receives LoadFile's error code.
uint32_t GetString(const std::filesystem::path& path, std::string_view section,
                   std::string_view key, std::string_view default_value, std::span<char> buffer,
                   uint32_t* error = nullptr);

}  // namespace fennrow::platform::ini
