#include "platform/posix/ini_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/code_page_932.h"
#include "platform/profile_files.h"
#include "util/ascii.h"

namespace fennrow::platform::ini {
namespace {

// White space and the end-of-file mark of old editors.
bool IsBlank(char c) { return ascii::IsSpace(c) || c == '\x1A'; }

// The length of the character at pos: two for a lead byte with a byte after
// it that is not NUL, else one.
size_t CharLength(std::string_view text, size_t pos) {
  return IsCp932LeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() &&
                 text[pos + 1] != '\0'
             ? 2
             : 1;
}

// The start of every character of text, and text.size() at the end.
std::vector<size_t> CharStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size(); pos += CharLength(text, pos)) starts.push_back(pos);
  starts.push_back(text.size());
  return starts;
}

// Trims text, which starts at a character boundary. A trail byte is never
// blank, so only whole one-byte characters are removed.
std::string_view TrimChars(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  text.remove_prefix(begin);
  const std::vector<size_t> starts = CharStarts(text);
  size_t end = starts.size() - 1;  // index of text.size()
  while (end > 0 && starts[end] - starts[end - 1] == 1 && IsBlank(text[starts[end - 1]])) --end;
  return text.substr(0, starts[end]);
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Line ParseLine(std::string_view content, size_t begin, size_t end, size_t next) {
  Line line;
  line.begin = begin;
  line.end = end;
  line.next = next;
  const std::string_view text = TrimChars(content.substr(begin, end - begin));
  if (text.empty()) return line;
  const std::vector<size_t> starts = CharStarts(text);
  if (text[0] == '[') {
    for (size_t i = starts.size() - 1; i-- > 1;) {
      if (starts[i + 1] - starts[i] == 1 && text[starts[i]] == ']') {
        line.kind = Line::Kind::kSection;
        line.name = TrimChars(text.substr(1, starts[i] - 1));
        return line;
      }
    }
  }
  line.kind = Line::Kind::kEntry;
  // '=' is never the second byte of a character.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    line.name = text;
  } else {
    line.name = TrimChars(text.substr(0, equals));
    line.value = TrimChars(text.substr(equals + 1));
  }
  return line;
}

}  // namespace

std::string_view Trim(std::string_view text) { return TrimChars(text); }

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t begin = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    const char c = content[pos];
    if (c == '\r' || c == '\n') {
      size_t next = pos + 1;
      if (c == '\r' && next < content.size() && content[next] == '\n') ++next;
      lines.push_back(ParseLine(content, begin, pos, next));
      begin = pos = next;
    } else {
      pos += CharLength(content, pos);
    }
  }
  if (begin < content.size()) lines.push_back(ParseLine(content, begin, content.size(), content.size()));
  return lines;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  if (a.size() != b.size()) return false;
  for (size_t pos = 0; pos < a.size();) {
    const size_t length = CharLength(a, pos);
    if (length != CharLength(b, pos)) return false;
    if (length == 1 ? FoldAscii(a[pos]) != FoldAscii(b[pos]) : a.substr(pos, 2) != b.substr(pos, 2)) {
      return false;
    }
    pos += length;
  }
  return true;
}

std::optional<Section> FindSection(const std::vector<Line>& lines, std::string_view name) {
  name = Trim(name);
  auto header_at = [&](size_t from) {
    return static_cast<size_t>(
        std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                     [](const Line& line) { return line.kind == Line::Kind::kSection; }) -
        lines.begin());
  };
  const size_t first_header = header_at(0);
  if (name.empty()) return Section{std::nullopt, 0, first_header};
  for (size_t i = first_header; i < lines.size(); i = header_at(i + 1)) {
    if (NamesEqual(lines[i].name, name)) return Section{i, i + 1, header_at(i + 1)};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, const Section& section,
                              std::string_view key) {
  key = Trim(key);
  for (size_t i = section.first; i < section.end; ++i) {
    if (lines[i].kind == Line::Kind::kEntry && NamesEqual(lines[i].name, key)) return i;
  }
  return std::nullopt;
}

std::string_view EntryValue(std::string_view value) {
  value = UpToNul(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

uint32_t CopyToBuffer(std::string_view text, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  size_t length = 0;
  while (length < text.size()) {
    const size_t next = length + CharLength(text, length);
    if (next > buffer.size() - 1) break;
    length = next;
  }
  std::copy_n(text.begin(), length, buffer.begin());
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

std::optional<std::string_view> Lookup(std::string_view content, std::string_view section,
                                       std::string_view key) {
  const std::vector<Line> lines = SplitLines(content);
  const std::optional<Section> found = FindSection(lines, section);
  if (!found) return std::nullopt;
  const std::optional<size_t> entry = FindKey(lines, *found, key);
  if (!entry || !lines[*entry].value) return std::nullopt;
  return EntryValue(*lines[*entry].value);
}

Loaded LoadFile(const std::filesystem::path& path) {
  Loaded loaded;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    loaded.error = std::filesystem::exists(path.parent_path().empty() ? "." : path.parent_path(), ec)
                       ? kErrorFileNotFound
                       : kErrorPathNotFound;
    return loaded;
  }
  if (!std::filesystem::is_regular_file(status)) {
    loaded.error = kErrorAccessDenied;
    return loaded;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    loaded.error = kErrorAccessDenied;
    return loaded;
  }
  if (size > kMaxFileSize) {
    loaded.error = kErrorFileTooLarge;
    return loaded;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    loaded.error = kErrorAccessDenied;
    return loaded;
  }
  // The file may change size between the two looks; read what is there,
  // within the limit.
  loaded.content.resize(static_cast<size_t>(size));
  in.read(loaded.content.data(), static_cast<std::streamsize>(size));
  loaded.content.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    loaded.content.clear();
    loaded.error = kErrorAccessDenied;
    return loaded;
  }
  char extra;
  while (in.get(extra)) {
    if (loaded.content.size() >= kMaxFileSize) {
      loaded.content.clear();
      loaded.error = kErrorFileTooLarge;
      return loaded;
    }
    loaded.content.push_back(extra);
  }
  return loaded;
}

namespace {

// Adds line breaks until the reader sees the text's last line end: a break
// right after a dangling lead byte belongs to that byte's character.
void EndWithLineBreak(std::string& text, std::string_view eol) {
  for (;;) {
    const std::vector<Line> lines = SplitLines(text);
    if (lines.empty() || lines.back().next > lines.back().end) return;
    text += eol;
  }
}

std::string Edit(std::string_view content, std::string_view section, std::string_view key,
                 std::string_view value) {
  const std::vector<Line> lines = SplitLines(content);
  std::string eol = "\r\n";
  if (!lines.empty() && lines.front().next > lines.front().end) {
    eol = content.substr(lines.front().end, lines.front().next - lines.front().end);
  }
  std::string entry = std::string(key) + "=" + std::string(value) + eol;
  const std::optional<Section> found = FindSection(lines, section);
  if (!found) {
    std::string result(content);
    EndWithLineBreak(result, eol);
    return result + "[" + std::string(section) + "]" + eol + entry;
  }
  if (const std::optional<size_t> at = FindKey(lines, *found, key)) {
    const Line& line = lines[*at];
    return std::string(content.substr(0, line.begin)) + std::string(line.name) + "=" +
           std::string(value) + std::string(content.substr(line.end));
  }
  // After the section's last non-blank line, or right after its header.
  std::optional<size_t> after = found->header;
  for (size_t i = found->first; i < found->end; ++i) {
    if (lines[i].kind != Line::Kind::kBlank) after = i;
  }
  if (after && lines[*after].next == lines[*after].end) {
    // That line is the last one and has no line break.
    std::string result(content);
    EndWithLineBreak(result, eol);
    return result + entry;
  }
  const size_t at = after ? lines[*after].next : 0;
  return std::string(content.substr(0, at)) + entry + std::string(content.substr(at));
}

}  // namespace

std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value) {
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  value = UpToNul(value);
  std::string result = Edit(content, section, key, value);
  // A name or value that the reader would take apart (a key holding '=' or
  // starting with '[', a section name holding ']', a dangling lead byte
  // that swallows the line break) would write other entries than the one
  // asked for.
  const std::optional<std::string_view> read_back = Lookup(result, section, key);
  if (!read_back || *read_back != EntryValue(Trim(value))) return std::nullopt;
  return result;
}

uint32_t GetString(const std::filesystem::path& path, std::string_view section,
                   std::string_view key, std::string_view default_value,
                   std::span<char> buffer, uint32_t* error) {
  const Loaded loaded = LoadFile(path);
  if (error != nullptr) *error = loaded.error;
  std::optional<std::string_view> value;
  if (loaded.error == 0) value = Lookup(loaded.content, section, key);
  if (!value) {
    // The default loses its trailing spaces (spaces only), then is read
    // like a value: up to a NUL, less one pair of quotes.
    default_value = UpToNul(default_value);
    while (!default_value.empty() && default_value.back() == ' ') default_value.remove_suffix(1);
    value = EntryValue(default_value);
  }
  return CopyToBuffer(*value, buffer);
}

}  // namespace fennrow::platform::ini
