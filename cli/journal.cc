#include "cli/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <unordered_map>

#include "maildir/filesystem.h"
#include "maildir/move_file.h"

namespace fennrow::cli {
namespace {

constexpr const char* kMagic = "fennrow-journal";
constexpr const char* kVersion = "2";
// Version 1 recorded no modification time.
constexpr const char* kVersionWithoutTime = "1";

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

std::string Hex8(uint32_t value) {
  std::string out;
  AppendHex8(out, value);
  return out;
}

// Ends the line that starts at `start` of `out`: a tab, the CRC of
// everything before it on the line, the line break.
void EndLine(std::string& out, size_t start) {
  const uint32_t crc = Crc32(std::string_view(out).substr(start));
  out += '\t';
  AppendHex8(out, crc);
  out += '\n';
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// One complete line: the fields, a tab, the CRC of everything before it.
std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += fields[i];
  }
  EndLine(line, 0);
  return line;
}

// The fields of a line whose CRC matches, or nullopt.
std::optional<std::vector<std::string>> Fields(const std::string& line) {
  size_t tab = line.rfind('\t');
  if (tab == std::string::npos) return std::nullopt;
  std::string body = line.substr(0, tab);
  if (line.substr(tab + 1) != Hex8(Crc32(body))) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t next = body.find('\t', start);
    fields.push_back(body.substr(start, next - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return fields;
}

std::optional<uint64_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A modification time as "<seconds>.<nanoseconds, 9 digits>".
void AppendTime(std::string& out, const struct timespec& t) {
  AppendNumber(out, static_cast<long long>(t.tv_sec));
  out += '.';
  char digits[9];
  auto nanoseconds = static_cast<unsigned long>(t.tv_nsec);
  for (int i = 8; i >= 0; --i, nanoseconds /= 10) digits[i] = static_cast<char>('0' + nanoseconds % 10);
  out.append(digits, sizeof digits);
}

// `path` with the bytes a line cannot hold (controls, DEL) and '%'
// written as %XX, appended to `out`.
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

std::optional<struct timespec> ParseTime(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
  const bool negative = !text.empty() && text[0] == '-';
  auto seconds = Number(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)));
  auto nanoseconds = Number(text.substr(dot + 1));
  if (!seconds || !nanoseconds || *seconds > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(negative ? -static_cast<int64_t>(*seconds) : static_cast<int64_t>(*seconds));
  t.tv_nsec = static_cast<long>(*nanoseconds);
  return t;
}


}  // namespace

std::string JournalLine(const std::vector<std::string>& fields) { return Line(fields); }
std::optional<std::vector<std::string>> JournalFields(const std::string& line) { return Fields(line); }
std::optional<uint64_t> JournalNumber(const std::string& text) { return Number(text); }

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
      char c = text[k];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

JournalWriter::JournalWriter(std::string path, std::string store, std::string trash, maildir::SystemCalls& calls)
    : path_(std::move(path)), store_(std::move(store)), trash_(std::move(trash)), calls_(calls) {}

JournalWriter::~JournalWriter() {
  try {
    Close();
  } catch (const JournalError&) {
    // Close() was called by the owner when the outcome mattered.
  }
}

void JournalWriter::Open() {
  // O_EXCL: a journal is never written over another file, not even an
  // older journal of the same name.
  fd_ = maildir::OpenFile(calls_, path_, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (!fd_.valid()) throw JournalError(Reason("cannot create journal " + path_, errno));
  WriteAll(Line({kMagic, kVersion, EscapePath(store_), EscapePath(trash_)}));
  Sync();
  // The journal's own directory entry has to be on disk before any move
  // that only it can undo.
  touched_.push_back(maildir::ParentPath(path_));
  SyncFolders();
}

void JournalWriter::AppendMoveRecord(std::string& out, const std::string& source, const std::string& target,
                                     const struct stat& st) {
  const size_t start = out.size();
  out += "M\t";
  AppendNumber(out, ++seq_);
  out += '\t';
  AppendNumber(out, st.st_dev);
  out += '\t';
  AppendNumber(out, st.st_ino);
  out += '\t';
  AppendNumber(out, st.st_size);
  out += '\t';
  AppendTime(out, st.st_mtim);
  out += '\t';
  AppendEscaped(out, source);
  out += '\t';
  AppendEscaped(out, target);
  EndLine(out, start);
}

void JournalWriter::WriteAll(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = calls_.Write(fd_.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JournalError(Reason("cannot write journal " + path_, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void JournalWriter::Sync() {
  if (maildir::RetryOnInterrupt([&] { return calls_.Fdatasync(fd_.get()); }) != 0) {
    throw JournalError(Reason("cannot sync journal " + path_, errno));
  }
}

void JournalWriter::SyncFolders() {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  for (const std::string& folder : touched_) {
    const maildir::FileDescriptor fd = maildir::OpenFile(calls_, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd.valid() || maildir::RetryOnInterrupt([&] { return calls_.Fsync(fd.get()); }) != 0) {
      throw JournalError(Reason("cannot sync the folder " + folder, errno));
    }
  }
  touched_.clear();
}

// Writes `records` after what is pending, which needs the folders of the
// moves it confirms on the disk first, and syncs them all.
void JournalWriter::Append(std::string_view records) {
  if (pending_.empty()) {
    WriteAll(records);
  } else {
    SyncFolders();
    std::string text;
    text.reserve(pending_.size() + records.size());
    text += pending_;
    text += records;
    WriteAll(text);
    pending_.clear();
  }
  Sync();
}

void JournalWriter::Plan(const std::vector<maildir::PlannedMove>& moves) {
  if (moves.empty()) return;
  if (!fd_.valid()) Open();
  // Moves planned before and never begun (the scan of their folder
  // stopped) are no longer coming.
  planned_.Clear();
  unsettled_ = 0;
  batch_.clear();
  for (const maildir::PlannedMove& move : moves) {
    AppendMoveRecord(batch_, move.source, move.target, move.status);
    Planned& planned = planned_.Put(move.source);
    planned.seq = seq_;
    planned.target.assign(move.target);
  }
  Append(batch_);
  unsettled_ = moves.size();
}

void JournalWriter::Intend(const std::string& source, const std::string& target) {
  struct stat st {};
  if (calls_.Lstat(source.c_str(), &st) != 0) throw JournalError(Reason("cannot examine " + source, errno));
  Intend(source, target, st);
}

void JournalWriter::Intend(const std::string& source, const std::string& target, const struct stat& st) {
  if (!fd_.valid()) Open();
  if (const Planned* planned = planned_.Take(source)) {
    if (planned->target == target) {
      current_ = planned->seq;
      currentPlanned_ = true;
      return;
    }
    // Planned under another name that was taken meanwhile: that one will
    // not be attempted any more.
    if (unsettled_ > 0) --unsettled_;
  }
  std::string record;
  AppendMoveRecord(record, source, target, st);
  Append(record);
  current_ = seq_;
  currentPlanned_ = false;
}

void JournalWriter::Done(const std::string& finalTarget) {
  if (!fd_.valid()) return;
  const size_t start = pending_.size();
  pending_ += "D\t";
  AppendNumber(pending_, current_);
  pending_ += '\t';
  AppendEscaped(pending_, finalTarget);
  EndLine(pending_, start);
  // The moves of a batch go into one or two folders: each is noted once
  // in a row.
  const std::string_view folder = maildir::ParentView(finalTarget);
  if (touched_.empty() || touched_.back() != folder) touched_.emplace_back(folder);
  Settled();
}

void JournalWriter::Failed() {
  if (!fd_.valid()) return;
  pending_ += Line({"F", std::to_string(current_)});
  Settled();
}

void JournalWriter::Settled() {
  if (!currentPlanned_) return;
  currentPlanned_ = false;
  // The batch is through: its renames, then its confirmations, to the disk.
  if (unsettled_ > 0 && --unsettled_ == 0) Confirm();
}

void JournalWriter::Confirm() {
  if (pending_.empty() && touched_.empty()) return;
  SyncFolders();
  if (pending_.empty()) return;
  // Written once: emptied also when the write fails. Its room stays for
  // the next batch: growing it anew for every batch had the allocator
  // merge its free chunks over and over.
  try {
    WriteAll(pending_);
  } catch (...) {
    pending_.clear();
    throw;
  }
  pending_.clear();
  Sync();
}

void JournalWriter::Close() {
  if (!fd_.valid()) return;
  Confirm();
}

JournalContents ReadJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw JournalError(Reason("cannot read journal " + path, errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw JournalError(Reason("cannot read journal " + path, errno));
  const std::string text = buffer.str();

  JournalContents contents;
  std::vector<std::string> lines;
  size_t start = 0;
  bool lastComplete = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      lastComplete = false;
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return contents;

  auto header = lines.size() > 1 || lastComplete ? Fields(lines[0]) : std::nullopt;
  if (!header) {
    // A crash while the header was being written leaves one unfinished
    // line that starts like a journal; anything else is not ours to act on.
    const std::string& first = lines[0];
    const std::string magic = kMagic;
    const bool likeHeader = first.compare(0, std::min(first.size(), magic.size()), magic, 0,
                                          std::min(first.size(), magic.size())) == 0;
    if (lines.size() == 1 && !lastComplete && likeHeader) return contents;
    throw JournalError(path + " is not a fennrow journal");
  }
  if (header->size() != 4 || (*header)[0] != kMagic)
    throw JournalError(path + " is not a fennrow journal");
  const bool withTime = (*header)[1] == kVersion;
  if (!withTime && (*header)[1] != kVersionWithoutTime)
    throw JournalError(path + " is a journal of another version (" + (*header)[1] + ")");
  const size_t moveFields = withTime ? 8 : 7;
  contents.store = UnescapePath((*header)[2]).value_or("");
  contents.trash = UnescapePath((*header)[3]).value_or("");

  // Confirmations of a batch come after all its records: found by number.
  std::unordered_map<uint64_t, size_t> bySeq;
  const auto entryOf = [&](const std::optional<uint64_t>& seq) -> JournalEntry* {
    if (!seq) return nullptr;
    const auto found = bySeq.find(*seq);
    return found == bySeq.end() ? nullptr : &contents.entries[found->second];
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    auto fields = (last && !lastComplete) ? std::nullopt : Fields(lines[i]);
    bool ok = false;
    if (fields && (*fields)[0] == "M" && fields->size() == moveFields) {
      JournalEntry e;
      const std::vector<std::string>& f = *fields;
      auto seq = Number(f[1]), dev = Number(f[2]), ino = Number(f[3]), size = Number(f[4]);
      auto mtime = withTime ? ParseTime(f[5]) : std::nullopt;
      auto source = UnescapePath(f[moveFields - 2]), target = UnescapePath(f[moveFields - 1]);
      if (seq && dev && ino && size && source && target && (mtime || !withTime)) {
        e.seq = *seq, e.dev = *dev, e.ino = *ino, e.size = *size, e.mtime = mtime;
        e.source = *source, e.target = *target;
        bySeq[e.seq] = contents.entries.size();
        contents.entries.push_back(std::move(e));
        ok = true;
      }
    } else if (fields && (*fields)[0] == "F" && fields->size() == 2) {
      if (JournalEntry* e = entryOf(Number((*fields)[1]))) {
        e->failed = true;
        ok = true;
      }
    } else if (fields && (*fields)[0] == "D" && fields->size() == 3) {
      JournalEntry* e = entryOf(Number((*fields)[1]));
      auto target = UnescapePath((*fields)[2]);
      if (e && target) {
        e->done = *target;
        ok = true;
      }
    }
    if (!ok) {
      ++contents.damagedLines;
      if (!last) contents.damagedBeforeEnd = true;
    }
  }
  return contents;
}

namespace {

// The recorded message: its inode, which a rename keeps, and, since an
// inode number is reused once the trash is emptied, its size and
// modification time, which a rename keeps too.
bool IsRecordedMessage(const struct stat& st, const JournalEntry& e) {
  if (static_cast<uint64_t>(st.st_dev) != e.dev || static_cast<uint64_t>(st.st_ino) != e.ino) return false;
  if (static_cast<uint64_t>(st.st_size) != e.size) return false;
  return !e.mtime || (st.st_mtim.tv_sec == e.mtime->tv_sec && st.st_mtim.tv_nsec == e.mtime->tv_nsec);
}

// The names in a trash folder's cur/ and new/ by inode number, listed once
// per folder, so that an undo of many moves lists the trash once, not once
// per move. Entries may go stale as undo moves files away; every hit is
// checked with lstat before use.
class TrashIndex {
 public:
  explicit TrashIndex(maildir::SystemCalls& calls) : calls_(calls) {}

  const std::unordered_multimap<uint64_t, std::string>& Folder(const std::string& folder) {
    auto [it, added] = folders_.try_emplace(folder);
    if (added) {
      for (const char* sub : {"/cur", "/new"}) {
        const std::string dir = folder + sub;
        try {
          maildir::ForEachEntry(calls_, dir, [&](maildir::DirectoryEntry& entry) {
            if (entry.name[0] != '.') it->second.emplace(entry.inode, dir + "/" + entry.name);
          });
        } catch (const RuntimeError&) {
          // A trash folder that cannot be listed holds nothing undo can find.
        }
      }
    }
    return it->second;
  }

 private:
  maildir::SystemCalls& calls_;
  std::unordered_map<std::string, std::unordered_multimap<uint64_t, std::string>> folders_;
};

// Where the message of `e` is in the trash now: its confirmed or intended
// target, else (a move that picked a fresh name and was not confirmed, or a
// mail program that renamed it to change its flags) any name in the
// target's maildir folder with the same inode.
std::optional<std::string> FindInTrash(const JournalEntry& e, TrashIndex& index, maildir::SystemCalls& calls) {
  struct stat st {};
  for (const std::string* candidate : {e.done ? &*e.done : nullptr, &e.target}) {
    if (candidate && calls.Lstat(candidate->c_str(), &st) == 0 && IsRecordedMessage(st, e)) return *candidate;
  }
  const auto& names = index.Folder(maildir::ParentPath(maildir::ParentPath(e.target)));
  for (auto [it, end] = names.equal_range(e.ino); it != end; ++it) {
    if (calls.Lstat(it->second.c_str(), &st) == 0 && IsRecordedMessage(st, e)) return it->second;
  }
  return std::nullopt;
}

}  // namespace

UndoResult Undo(const JournalContents& journal,
                const std::function<void(const std::string&, const std::string&)>& report, maildir::SystemCalls& calls) {
  UndoResult result;
  TrashIndex index(calls);
  // The messages that newer entries put back or found in place. An older
  // entry of the same message is an attempt that did not carry it to the
  // trash (a planned move of a file that another program renamed first).
  std::set<std::pair<uint64_t, uint64_t>> settled;
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
    const JournalEntry& e = *it;
    const bool settledBefore = settled.count({e.dev, e.ino}) > 0;
    settled.insert({e.dev, e.ino});
    struct stat st {};
    const bool sourceTaken = calls.Lstat(e.source.c_str(), &st) == 0;
    const std::optional<std::string> inTrash = FindInTrash(e, index, calls);
    if (sourceTaken && IsRecordedMessage(st, e)) {
      // Still (or again) at its source. A second name in the trash for the
      // same inode is what an interrupted link-and-unlink move leaves; the
      // message is whole at its source, so that name goes.
      if (inTrash && calls.Unlink(inTrash->c_str()) != 0) {
        report(e.source, Reason("cannot remove the extra name " + *inTrash, errno));
        ++result.notRestored;
        continue;
      }
      // A move that failed was no move: nothing to count.
      if (!e.failed || inTrash) ++result.inPlace;
      continue;
    }
    if (!inTrash) {
      // A move that failed was no move. Its message was renamed by another
      // program, or moved under a fresh name by a later entry, which undo
      // has settled already.
      if (e.failed || settledBefore) continue;
      report(e.source, "not found in the trash (deleted, moved elsewhere or changed since the move)");
      ++result.notRestored;
      continue;
    }
    if (sourceTaken) {
      report(e.source, "another file now has this name; the message stays at " + *inTrash);
      ++result.notRestored;
      continue;
    }
    const maildir::MoveOutcome moved = maildir::MoveFileNoReplace(calls, *inTrash, e.source);
    if (moved.error) {
      report(e.source, Reason("cannot move back from " + *inTrash, moved.error) +
                           (moved.alsoAtTarget ? " (it is under both names now; run undo again)" : ""));
      ++result.notRestored;
      continue;
    }
    ++result.restored;
  }
  return result;
}

}  // namespace fennrow::cli
