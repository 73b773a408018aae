#include "mbox/export.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "headers/fields.h"
#include "store/errors.h"
#include "store/paths.h"
#include "util/ascii.h"

namespace fennrow::mbox {
namespace {

// The first field `name` of `header`, its folded lines joined.
std::string_view FirstField(std::string_view header, std::string_view name, std::string& room) {
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ascii::EqualsIgnoringCase(line.substr(0, name.size()), name)) {
      room.assign(line.substr(name.size() + 1));
      for (size_t next = end + 1; next < header.size() && (header[next] == ' ' || header[next] == '\t');) {
        size_t lineEnd = header.find('\n', next);
        if (lineEnd == std::string_view::npos) lineEnd = header.size();
        room.append(header.substr(next, lineEnd - next));
        next = lineEnd + 1;
      }
      return headers::TrimBlanks(room);
    }
    at = end + 1;
  }
  return {};
}

// The address of a field: what its angle brackets hold, else its first
// word that holds an '@'; kept only when it is printable ASCII without
// blanks, as a "From " line needs it.
std::string AddressOf(std::string_view value) {
  std::string_view address;
  const size_t open = value.find('<');
  const size_t close = open == std::string_view::npos ? open : value.find('>', open);
  if (close != std::string_view::npos) {
    address = value.substr(open + 1, close - open - 1);
  } else {
    for (size_t at = 0; at < value.size();) {
      const size_t end = std::min(value.find_first_of(" \t,", at), value.size());
      const std::string_view word = value.substr(at, end - at);
      if (word.find('@') != std::string_view::npos) {
        address = word;
        break;
      }
      at = end + 1;
    }
  }
  address = headers::TrimBlanks(address);
  const bool plain = !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    return c > ' ' && c < 0x7f;
  });
  return plain ? std::string(address) : std::string();
}

}  // namespace

std::string SeparatorFor(std::string_view header, int64_t received) {
  std::string room;
  std::string sender = AddressOf(FirstField(header, "Return-Path", room));
  if (sender.empty()) sender = AddressOf(FirstField(header, "From", room));
  if (sender.empty()) sender = "MAILER-DAEMON";
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(received);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char date[64];
  std::snprintf(date, sizeof date, "%s %s %2d %02d:%02d:%02d %d", kDays[static_cast<size_t>(utc.tm_wday) % 7],
                kMonths[static_cast<size_t>(utc.tm_mon) % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                utc.tm_year + 1900);
  return "From " + sender + " " + date + "\n";
}

std::string QuoteFromLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    const size_t marks = line.find_first_not_of('>');
    if (marks != std::string_view::npos && line.substr(marks, 5) == "From ") out += '>';
    out += line;
    at = end;
  }
  return out;
}

ExportFile::ExportFile(SystemCalls& calls, std::string path)
    : calls_(calls),
      path_(std::move(path)),
      file_(calls_, path_,
            store::JoinPath(store::ParentPath(path_), "." + std::string(store::LastComponent(path_)) +
                                                          ".fennrow-export-" + std::to_string(::getpid()))) {}

void ExportFile::AddMboxMessage(int fd, const std::string& file, uint64_t offset, uint64_t length) {
  bool first = true;
  char last = '\n';
  ReadRange(calls_, fd, file, offset, length, [&](std::string_view piece) {
    // A message that is not where the reads found it: another program has
    // rewritten the file since.
    if (first && piece.substr(0, 5) != "From ") {
      throw store::StoreError(u"the mbox " + store::Quoted(file) + u" changed while it was read");
    }
    first = false;
    Write(piece);
    last = piece.back();
  });
  if (last != '\n') Write("\n");
}

void ExportFile::AddMessageFile(std::string_view content, int64_t received) {
  size_t body = 0;
  if (content.substr(0, 5) == "From ") {
    body = std::min(content.find('\n'), content.size());
    body = body < content.size() ? body + 1 : body;
    Write(content.substr(0, body));
    if (body == content.size() || content[body - 1] != '\n') Write("\n");
  } else {
    const size_t end = headers::FindHeaderEnd(content);
    Write(SeparatorFor(content.substr(0, end == std::string_view::npos ? content.size() : end), received));
  }
  const std::string quoted = QuoteFromLines(content.substr(body));
  Write(quoted);
  if (!quoted.empty() && quoted.back() != '\n') Write("\n");
  Write("\n");
}

void ExportFile::Place() {
  file_.Sync();
  file_.PlaceNoReplace();
  SyncFolder(calls_, store::ParentPath(path_));
}

}  // namespace fennrow::mbox
