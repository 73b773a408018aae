#include "mbox/reader.h"

#include <fcntl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "headers/header_parser.h"
#include "headers/text.h"
#include "platform/posix/file_descriptor.h"
#include "store/errors.h"
#include "store/parallel.h"
#include "util/ascii.h"
#include "util/date_time.h"

namespace fennrow::mbox {
namespace {

using platform::posix::RetryOnInterrupt;

// A header block is read up to its end, but never more than this.
constexpr size_t kHeaderLimit = 256 * 1024;
// The deleted flag of X-Mozilla-Status (Thunderbird's "expunged").
constexpr unsigned long kMozillaDeleted = 0x0008;

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned> Month(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return std::nullopt;
  for (unsigned m = 0; m < kMonths.size(); ++m) {
    if (ascii::EqualsIgnoringCase(word.substr(0, 3), kMonths[m])) return m + 1;
  }
  return std::nullopt;
}

std::optional<int> Number(std::string_view word) {
  if (word.empty() || word.size() > 4) return std::nullopt;
  int n = 0;
  for (const char c : word) {
    if (!IsDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "hh:mm" or "hh:mm:ss" into seconds of the day.
std::optional<int> TimeOfDay(std::string_view word) {
  int parts[3] = {0, 0, 0};
  size_t k = 0;
  size_t start = 0;
  for (;;) {
    const size_t colon = word.find(':', start);
    const std::string_view part = word.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (k == 3 || part.size() != 2 || !IsDigit(part[0]) || !IsDigit(part[1])) return std::nullopt;
    parts[k++] = (part[0] - '0') * 10 + (part[1] - '0');
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (k < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// "+0100", "-0830" into seconds east of UTC.
std::optional<int> Zone(std::string_view word) {
  if (word.size() != 5 || (word[0] != '+' && word[0] != '-')) return std::nullopt;
  const std::optional<int> n = Number(word.substr(1));
  if (!n || *n % 100 > 59) return std::nullopt;
  const int seconds = (*n / 100) * 3600 + (*n % 100) * 60;
  return word[0] == '-' ? -seconds : seconds;
}

// Holds a reference to the classes of the objects GMime's parser makes
// for every message. A GObject class that no one holds is taken up again
// under GLib's one lock of the type system for each object made, which
// kept the threads that read the pieces of a file waiting on each other.
void HoldParserClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const GType types[] = {GMIME_TYPE_MESSAGE, GMIME_TYPE_PART, GMIME_TYPE_TEXT_PART, GMIME_TYPE_MULTIPART,
                           GMIME_TYPE_MESSAGE_PART, GMIME_TYPE_MESSAGE_PARTIAL, GMIME_TYPE_MULTIPART_SIGNED,
                           GMIME_TYPE_MULTIPART_ENCRYPTED, GMIME_TYPE_APPLICATION_PKCS7_MIME, GMIME_TYPE_CONTENT_TYPE,
                           GMIME_TYPE_CONTENT_DISPOSITION, GMIME_TYPE_PARAM, GMIME_TYPE_PARAM_LIST, GMIME_TYPE_HEADER,
                           GMIME_TYPE_HEADER_LIST, GMIME_TYPE_DATA_WRAPPER, GMIME_TYPE_STREAM_FS, GMIME_TYPE_STREAM_MEM,
                           GMIME_TYPE_STREAM_FILTER, GMIME_TYPE_STREAM, GMIME_TYPE_PARSER,
                           INTERNET_ADDRESS_LIST_TYPE, INTERNET_ADDRESS_TYPE_MAILBOX, INTERNET_ADDRESS_TYPE_GROUP};
    for (const GType type : types) {
      if (G_TYPE_IS_CLASSED(type)) g_type_class_ref(type);
    }
  });
}

// The file's header parser: one for the reading thread.
headers::HeaderParser& Parser() {
  thread_local headers::HeaderParser parser;
  return parser;
}

}  // namespace

bool LooksLikeMbox(std::string_view start) { return start.empty() || start.substr(0, 5) == "From "; }

std::optional<int64_t> SeparatorTime(std::string_view line) {
  if (line.substr(0, 5) != "From ") return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<std::string_view> words;
  for (size_t i = 5; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  // The sender first, then (weekday) month day time [zone] year [zone].
  for (size_t k = 1; k + 3 < words.size() + 1; ++k) {
    const std::optional<unsigned> month = Month(words[k]);
    if (!month || words[k].size() > 3 || k + 3 > words.size()) continue;
    const std::optional<int> day = Number(words[k + 1]);
    const std::optional<int> time = k + 2 < words.size() ? TimeOfDay(words[k + 2]) : std::nullopt;
    if (!day || *day < 1 || *day > 31 || !time) continue;
    size_t next = k + 3;
    int zone = 0;
    if (next < words.size()) {
      if (const std::optional<int> z = Zone(words[next])) zone = *z, ++next;
    }
    if (next >= words.size()) continue;
    const std::optional<int> year = Number(words[next]);
    if (!year || words[next].size() != 4 || *year < 1000) continue;
    if (next + 1 < words.size()) {
      if (const std::optional<int> z = Zone(words[next + 1])) zone = *z;
    }
    if (*day > DaysInMonth(*year, static_cast<int>(*month))) continue;
    return DaysFromCivil(*year, *month, *day) * 86400 + *time - zone;
  }
  return std::nullopt;
}

const MboxMessage& MessageAt(const MboxFile& file, const std::string& path, uint64_t offset) {
  const auto& messages = file.messages;
  const auto after = std::upper_bound(messages.begin(), messages.end(), offset,
                                      [](uint64_t at, const MboxMessage& m) { return at < m.offset; });
  if (after != messages.begin() && std::prev(after)->offset == offset) return *std::prev(after);
  std::u16string where = u"no message of the mbox " + store::Quoted(path) + u" starts at byte " +
                         headers::Utf8ToUtf16(std::to_string(offset));
  if (messages.empty()) {
    where += u": it holds none";
  } else if (offset >= static_cast<uint64_t>(file.status.st_size)) {
    where += u": the file has " + headers::Utf8ToUtf16(std::to_string(file.status.st_size)) + u" bytes";
  } else {
    where += u": the message around it starts at byte " + headers::Utf8ToUtf16(std::to_string(std::prev(after)->offset));
    if (after != messages.end()) where += u", the next at byte " + headers::Utf8ToUtf16(std::to_string(after->offset));
  }
  throw RuntimeError(store::kInvalidArgument, where);
}

headers::BodyPrint ReadBody(SystemCalls& calls, int fd, const std::string& path, const MboxMessage& message) {
  constexpr size_t kPiece = 64 * 1024;
  headers::BodyNormaliser body;
  for (uint64_t at = message.body; at < message.offset + message.length;) {
    const std::string bytes =
        ReadAt(calls, fd, path, at, static_cast<size_t>(std::min<uint64_t>(kPiece, message.offset + message.length - at)));
    if (bytes.empty()) break;
    body.Add(bytes);
    at += bytes.size();
  }
  return body.Finish();
}

std::string ReadAt(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = RetryOnInterrupt(
        [&] { return calls.Pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got)); });
    if (n < 0) throw store::SystemError(u"cannot read the mbox", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

namespace {

// Reads the messages of the piece [start, end) of the mbox open as `fd`
// into `into`, through `stream`, a descriptor of the file's own: the first
// at `start`, the last up to `end`. `size` is that of the whole file.
void ReadPiece(SystemCalls& calls, int fd, const std::string& path, GMimeStream* stream, uint64_t start, uint64_t end,
               uint64_t size, bool messageIds, MboxFile& into) {
  headers::HeaderParser& parser = Parser();
  if (g_mime_stream_seek(stream, static_cast<gint64>(start), GMIME_STREAM_SEEK_SET) != static_cast<gint64>(start)) {
    throw store::SystemError(u"cannot read the mbox", path, errno);
  }
  // Mail appended after the fstat is not this read's: the parser sees the
  // file as it was then.
  GOwned<GMimeStream> bounded(g_mime_stream_substream(stream, static_cast<gint64>(start), static_cast<gint64>(end)));
  GOwned<GMimeParser> reader(g_mime_parser_new_with_stream(bounded.get()));
  g_mime_parser_set_format(reader.get(), GMIME_FORMAT_MBOX);
  g_mime_parser_set_respect_content_length(reader.get(), FALSE);

  // Each message's offset is checked where it is used: a "From " line at
  // the start of a line, after the one before.
  const auto fail = [&](uint64_t at) {
    return store::StoreError(u"cannot split the mbox " + store::Quoted(path) + u" at byte " +
                             headers::Utf8ToUtf16(std::to_string(at)));
  };
  MboxFile& file = into;
  while (!g_mime_parser_eos(reader.get())) {
    GOwned<GMimeMessage> message(g_mime_parser_construct_message(reader.get(), nullptr));
    if (!message) {
      if (g_mime_parser_eos(reader.get())) break;
      throw fail(static_cast<uint64_t>(std::max<gint64>(g_mime_parser_tell(reader.get()), 0)));
    }
    // The parser counts from the start of the file, where the piece's stream
    // stands when it starts.
    const gint64 marker = g_mime_parser_get_mbox_marker_offset(reader.get());
    const gint64 headersEnd = g_mime_parser_get_headers_end(reader.get());
    if (marker < 0 || static_cast<uint64_t>(marker) >= end || headersEnd < marker) {
      throw fail(static_cast<uint64_t>(std::max<gint64>(marker, 0)));
    }
    MboxMessage m;
    m.offset = static_cast<uint64_t>(marker);
    if ((!file.messages.empty() && m.offset <= file.messages.back().offset) || (file.messages.empty() && m.offset != start)) {
      throw fail(m.offset);
    }
    // The header block, from the separator line to just past its empty line.
    const uint64_t blockEnd =
        std::min<uint64_t>({size, static_cast<uint64_t>(headersEnd) + 4, m.offset + kHeaderLimit});
    const std::string block = ReadAt(calls, fd, path, m.offset, static_cast<size_t>(blockEnd - m.offset));
    if (block.substr(0, 5) != "From ") throw fail(m.offset);
    if (m.offset > 0 && ReadAt(calls, fd, path, m.offset - 1, 1) != "\n") throw fail(m.offset);
    // The texts go straight into their blocks. A block holds a few dozen
    // kilobytes and one header's texts at most: its places fit 32 bits.
    std::u16string& texts = file.texts.Next();
    m.textBlock = file.texts.Last();
    m.textStart = static_cast<uint32_t>(texts.size());
    headers::HeaderSummary summary;
    if (messageIds) {
      std::string& ids = file.ids.Next();
      MboxFile::IdPlace& id = file.idPlaces.emplace_back();
      id.block = file.ids.Last();
      id.start = static_cast<uint32_t>(ids.size());
      summary = parser.ParseInto(block, texts, ids);
      id.size = static_cast<uint32_t>(ids.size() - id.start);
    } else {
      summary = parser.ParseInto(block, texts);
    }
    m.isMail = summary.isMail;
    m.subjectSize = static_cast<uint32_t>(summary.subjectSize);
    m.senderSize = static_cast<uint32_t>(summary.senderSize);
    const std::optional<int64_t> separator = SeparatorTime(std::string_view(block).substr(0, block.find('\n')));
    m.received = separator ? *separator : file.status.st_mtim.tv_sec;
    m.sent = summary.hasDate ? summary.date : m.received;
    if (const char* status = g_mime_object_get_header(GMIME_OBJECT(message.get()), "X-Mozilla-Status")) {
      char* digitsEnd = nullptr;
      const unsigned long flags = std::strtoul(status, &digitsEnd, 16);
      m.deleted = digitsEnd != status && (flags & kMozillaDeleted) != 0;
    }
    // The body starts after the empty line that ends the header.
    const size_t lf = block.find("\n\n");
    const size_t crlf = block.find("\r\n\r\n");
    const size_t empty = std::min(lf == std::string::npos ? std::string::npos : lf + 2,
                                  crlf == std::string::npos ? std::string::npos : crlf + 4);
    m.body = empty == std::string::npos ? blockEnd : m.offset + empty;
    if (!file.messages.empty()) file.messages.back().length = m.offset - file.messages.back().offset;
    file.messages.push_back(m);
  }
  if (!file.messages.empty()) file.messages.back().length = end - file.messages.back().offset;
}

// Where a piece of the file may start in [from, limit): a "From " line
// right after an empty line. The empty line ends any header block before
// it, and GMime's parser in mbox mode ends a message at every line that
// starts with "From ", so that it splits there whether it reads the file
// from its start or from that line. `limit` where there is none.
uint64_t PieceStart(SystemCalls& calls, int fd, const std::string& path, uint64_t from, uint64_t limit) {
  constexpr size_t kWindow = 64 * 1024;
  constexpr size_t kOverlap = 8;  // "\n\r\nFrom " found across two windows
  for (uint64_t at = from; at < limit; at += kWindow - kOverlap) {
    const std::string bytes = ReadAt(calls, fd, path, at, kWindow);
    for (size_t i = bytes.find("\nFrom "); i != std::string::npos; i = bytes.find("\nFrom ", i + 1)) {
      const bool afterEmpty = (i >= 1 && bytes[i - 1] == '\n') || (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n');
      if (afterEmpty) return std::min(limit, at + i + 1);
    }
    if (bytes.size() < kWindow) break;
  }
  return limit;
}

}  // namespace

MboxFile ReadMbox(SystemCalls& calls, int fd, const std::string& path, bool messageIds, uint64_t pieceBytes,
                  unsigned pieces) {
  MboxFile file;
  if (calls.Fstat(fd, &file.status) != 0) throw store::SystemError(u"cannot read the mbox", path, errno);
  if (!S_ISREG(file.status.st_mode)) throw store::StoreError(store::Quoted(path) + u" is not a regular file");
  const auto size = static_cast<uint64_t>(file.status.st_size);
  if (size == 0) return file;
  if (!LooksLikeMbox(ReadAt(calls, fd, path, 0, 5))) {
    throw store::StoreError(store::Quoted(path) + u" is not an mbox: it does not start with a \"From \" line");
  }

  Parser();  // initialises GMime
  HoldParserClasses();
  // A large file is read in pieces, one thread each, that start where
  // PieceStart finds a separator: GMime builds every part of every message,
  // which takes it a few times as long as the read.
  std::vector<uint64_t> starts = {0};
  const uint64_t count =
      std::min<uint64_t>(pieces > 0 ? pieces : store::UsableProcessors(), size / std::max<uint64_t>(pieceBytes, 1));
  for (uint64_t k = 1; k < count; ++k) {
    const uint64_t from = std::max(size / count * k, starts.back() + 1);
    const uint64_t limit = std::max(from, size / count * (k + 1));
    const uint64_t start = PieceStart(calls, fd, path, from, limit);
    if (start < limit) starts.push_back(start);
  }
  // GMime reads through descriptors of their own, so that their offsets
  // are not the caller's nor each other's: a piece's is a new opening of
  // the same file (through /proc/self/fd), the first's a copy of `fd`.
  std::vector<GOwned<GMimeStream>> streams;
  for (size_t k = 0; k < starts.size(); ++k) {
    int own = -1;
    if (k == 0) {
      own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) throw store::SystemError(u"cannot read the mbox", path, errno);
    } else {
      platform::posix::FileDescriptor again =
          platform::posix::OpenFile(calls, "/proc/self/fd/" + std::to_string(fd), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      // Where the file cannot be opened again, the pieces left go with the one before.
      if (!again.valid() || calls.Fstat(again.get(), &status) != 0 || status.st_ino != file.status.st_ino ||
          status.st_dev != file.status.st_dev) {
        starts.resize(k);
        break;
      }
      own = again.release();
    }
    streams.emplace_back(g_mime_stream_fs_new(own));  // owns `own`
  }
  std::vector<MboxFile> parts(starts.size());
  std::vector<std::exception_ptr> failures(starts.size());
  store::RunTogether(starts.size(), [&](size_t k) {
    try {
      parts[k].status = file.status;
      const uint64_t end = k + 1 < starts.size() ? starts[k + 1] : size;
      ReadPiece(calls, fd, path, streams[k].get(), starts[k], end, size, messageIds, parts[k]);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  });
  // The first failure in the file is the one a single read would meet.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (parts.size() == 1) {
    parts[0].status = file.status;
    return std::move(parts[0]);
  }
  for (MboxFile& part : parts) {
    const uint32_t texts = file.texts.Take(std::move(part.texts));
    const uint32_t ids = file.ids.Take(std::move(part.ids));
    for (MboxMessage& m : part.messages) m.textBlock += texts;
    for (MboxFile::IdPlace& id : part.idPlaces) id.block += ids;
    file.messages.insert(file.messages.end(), part.messages.begin(), part.messages.end());
    file.idPlaces.insert(file.idPlaces.end(), part.idPlaces.begin(), part.idPlaces.end());
    part = MboxFile();
  }
  return file;
}

}  // namespace fennrow::mbox
