#include "store/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/posix/own_file.h"
#include "platform/posix/system_reason.h"

namespace fennrow::store {
namespace {

using platform::posix::OpenFile;
using platform::posix::RetryOnInterrupt;
using platform::posix::SystemReason;

uint32_t Crc32(std::string_view text) {
  // The table of the byte at a time, and seven more for the bytes further
  // on in a word: eight bytes take eight look-ups, with no wait of one on
  // the next.
  static const std::array<std::array<uint32_t, 256>, 8> tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
    return t;
  }();
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
  uint32_t c = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint32_t low = c ^ (byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24);
    const uint32_t high = byte(i + 4) | byte(i + 5) << 8 | byte(i + 6) << 16 | byte(i + 7) << 24;
    c = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^ tables[5][(low >> 16) & 0xFFu] ^
        tables[4][low >> 24] ^ tables[3][high & 0xFFu] ^ tables[2][(high >> 8) & 0xFFu] ^
        tables[1][(high >> 16) & 0xFFu] ^ tables[0][high >> 24];
  }
  for (; i < text.size(); ++i) c = tables[0][(c ^ byte(i)) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void AppendHex8(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xFu];
}

// Whether `start` (the whole file, or as much of it as was read) begins
// as a header of `kind` does, or is the beginning of one.
bool StartsLikeHeader(std::string_view start, const JournalKind& kind) {
  const std::string header = std::string(kind.magic) + '\t';
  const size_t n = std::min(start.size(), header.size());
  return n > 0 && start.compare(0, n, header, 0, n) == 0;
}

// The journal at `path`, opened through `calls` and examined on its
// descriptor before anything in it is believed: see ReadJournalFile.
platform::posix::FileDescriptor OpenJournal(SystemCalls& calls, const std::string& path) {
  using platform::posix::OwnFileProblem;
  platform::posix::OwnFile file = platform::posix::OpenOwnFile(calls, path, 022, kMaxJournalSize);
  switch (file.problem) {
    case OwnFileProblem::None:
      break;
    case OwnFileProblem::CannotOpen:
      throw JournalError("cannot read journal " + path + ": " + SystemReason("open", file.error) +
                         (file.error == ELOOP ? " (a symbolic link is not followed; name the journal itself)" : ""));
    case OwnFileProblem::CannotExamine:
      throw JournalError("cannot read journal " + path + ": " + SystemReason("fstat", file.error));
    case OwnFileProblem::NotRegular:
      throw JournalError("journal " + path + " is not a regular file");
    case OwnFileProblem::OtherOwner:
      throw JournalError("journal " + path + " belongs to another user; it is not used");
    case OwnFileProblem::OpenToOthers:
      throw JournalError("journal " + path + " may be changed by other users; it is not used until only its owner "
                         "can (chmod 600 " + path + ")");
    case OwnFileProblem::TooLarge:
      throw JournalError("journal " + path + " is larger than " + std::to_string(kMaxJournalSize >> 20) +
                         " MiB; it is not read");
  }
  return std::move(file.fd);
}

// All of the journal at `path`, through `calls`.
std::string ReadAll(SystemCalls& calls, const std::string& path) {
  const platform::posix::FileDescriptor fd = OpenJournal(calls, path);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return calls.Read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) throw JournalError("cannot read journal " + path + ": " + SystemReason("read", errno));
    if (n == 0) return text;
    // It may have grown since it was examined.
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxJournalSize))
      throw JournalError("journal " + path + " is larger than " + std::to_string(kMaxJournalSize >> 20) +
                         " MiB; it is not read");
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

void EndJournalLine(std::string& out, size_t start) {
  const uint32_t crc = Crc32(std::string_view(out).substr(start));
  out += '\t';
  AppendHex8(out, crc);
  out += '\n';
}

std::string JournalLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += fields[i];
  }
  EndJournalLine(line, 0);
  return line;
}

std::optional<std::vector<std::string>> JournalFields(const std::string& line) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::string_view body = std::string_view(line).substr(0, tab);
  std::string crc;
  AppendHex8(crc, Crc32(body));
  if (line.compare(tab + 1, std::string::npos, crc) != 0) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t next = body.find('\t', start);
    fields.emplace_back(body.substr(start, next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return fields;
}

std::optional<uint64_t> JournalNumber(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

void AppendJournalTime(std::string& out, const struct timespec& t) {
  AppendJournalNumber(out, static_cast<long long>(t.tv_sec));
  out += '.';
  char digits[9];
  auto nanoseconds = static_cast<unsigned long>(t.tv_nsec);
  for (int i = 8; i >= 0; --i, nanoseconds /= 10) digits[i] = static_cast<char>('0' + nanoseconds % 10);
  out.append(digits, sizeof digits);
}

std::optional<struct timespec> JournalTime(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
  const bool negative = !text.empty() && text[0] == '-';
  auto seconds = JournalNumber(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)));
  auto nanoseconds = JournalNumber(text.substr(dot + 1));
  if (!seconds || !nanoseconds || *seconds > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(negative ? -static_cast<int64_t>(*seconds) : static_cast<int64_t>(*seconds));
  t.tv_nsec = static_cast<long>(*nanoseconds);
  return t;
}

void AppendEscaped(std::string& out, std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The bytes that stand as they are go in by the run.
  size_t run = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x20 && c != 0x7F && c != '%') continue;
    out.append(path, run, i - run);
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    run = i + 1;
  }
  out.append(path, run, path.size() - run);
}

std::string EscapePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  AppendEscaped(out, path);
  return out;
}

std::optional<std::string> UnescapePath(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int value = 0;
    for (size_t k = i + 1; k <= i + 2; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

void ReadJournalFile(SystemCalls& calls, const std::string& path, const JournalKind& kind,
                     const std::function<bool(const std::string& version, const std::vector<std::string>& fields)>& record,
                     JournalSummary& summary) {
  const std::string text = ReadAll(calls, path);
  size_t end = text.find('\n');
  if (end == std::string::npos) {
    // Empty, or one unfinished line: a crash while the header was being
    // written leaves one that starts like a header; anything else is not
    // ours to act on.
    if (text.empty() || StartsLikeHeader(text, kind)) return;
    throw JournalError(path + " is not a " + std::string(kind.name));
  }
  const auto fields = JournalFields(text.substr(0, end));
  if (!fields || fields->size() != 4 || (*fields)[0] != kind.magic)
    throw JournalError(path + " is not a " + std::string(kind.name));
  const std::string& version = (*fields)[1];
  if (std::find(kind.versions.begin(), kind.versions.end(), version) == kind.versions.end())
    throw JournalError(path + " is a journal of another version (" + version + ")");
  summary.store = UnescapePath((*fields)[2]).value_or("");
  summary.trash = UnescapePath((*fields)[3]).value_or("");

  for (size_t start = end + 1; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    const bool cut = end == std::string::npos;
    if (cut) end = text.size();
    const bool last = end + 1 >= text.size();
    const auto line = cut ? std::nullopt : JournalFields(text.substr(start, end - start));
    if (!line || !record(version, *line)) {
      ++summary.damagedLines;
      if (!last) summary.damagedBeforeEnd = true;
    }
  }
}

bool StartsLikeJournal(SystemCalls& calls, const std::string& path, const JournalKind& kind) {
  const platform::posix::OwnFile file = platform::posix::OpenOwnFile(calls, path, 022, kMaxJournalSize);
  if (file.problem != platform::posix::OwnFileProblem::None) return false;
  const platform::posix::FileDescriptor& fd = file.fd;
  std::string start(kind.magic.size() + 1, '\0');
  size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = RetryOnInterrupt([&] { return calls.Read(fd.get(), start.data() + got, start.size() - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  start.resize(got);
  return StartsLikeHeader(start, kind);
}

void JournalFile::Create(std::string_view header) {
  fd_ = OpenFile(calls_, path_, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (!fd_.valid()) throw JournalError("cannot create journal " + path_ + ": " + SystemReason("open", errno));
  Write(header);
  Sync();
  SyncFolder(std::filesystem::path(path_).parent_path().string());
}

void JournalFile::Write(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = RetryOnInterrupt([&] { return calls_.Write(fd_.get(), p, left); });
    if (n < 0) throw JournalError("cannot write journal " + path_ + ": " + SystemReason("write", errno));
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void JournalFile::Sync() {
  if (RetryOnInterrupt([&] { return calls_.Fdatasync(fd_.get()); }) != 0)
    throw JournalError("cannot sync journal " + path_ + ": " + SystemReason("fdatasync", errno));
}

void JournalFile::SyncFolder(const std::string& folder) {
  const platform::posix::FileDescriptor fd = OpenFile(calls_, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) throw JournalError("cannot sync the folder " + folder + ": " + SystemReason("open", errno));
  if (RetryOnInterrupt([&] { return calls_.Fsync(fd.get()); }) != 0)
    throw JournalError("cannot sync the folder " + folder + ": " + SystemReason("fsync", errno));
}

}  // namespace fennrow::store
