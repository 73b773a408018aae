#include "maildir/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "platform/posix/system_reason.h"

namespace fennrow::maildir {
namespace {

using platform::posix::SystemReason;
using store::AppendEscaped;
using store::AppendJournalNumber;
using store::EndJournalLine;
using store::EscapePath;
using store::JournalLine;
using store::JournalNumber;
using store::UnescapePath;

constexpr const char* kMagic = "fennrow-journal";
constexpr const char* kVersion = "2";
// Version 1 recorded no modification time.
constexpr const char* kVersionWithoutTime = "1";

const store::JournalKind kKind{kMagic, {kVersion, kVersionWithoutTime}, "fennrow journal"};

}  // namespace

JournalWriter::JournalWriter(std::string path, std::string store, std::string trash, SystemCalls& calls)
    : file_(std::move(path), calls), store_(std::move(store)), trash_(std::move(trash)), calls_(calls) {}

JournalWriter::~JournalWriter() {
  try {
    Close();
  } catch (const JournalError&) {
    // Close() was called by the owner when the outcome mattered.
  }
}

void JournalWriter::Open() { file_.Create(JournalLine({kMagic, kVersion, EscapePath(store_), EscapePath(trash_)})); }

void JournalWriter::AppendMoveRecord(std::string& out, const std::string& source, const std::string& target,
                                     const struct stat& st) {
  const size_t start = out.size();
  out += "M\t";
  AppendJournalNumber(out, ++seq_);
  out += '\t';
  AppendJournalNumber(out, st.st_dev);
  out += '\t';
  AppendJournalNumber(out, st.st_ino);
  out += '\t';
  AppendJournalNumber(out, st.st_size);
  out += '\t';
  store::AppendJournalTime(out, st.st_mtim);
  out += '\t';
  AppendEscaped(out, source);
  out += '\t';
  AppendEscaped(out, target);
  EndJournalLine(out, start);
}

void JournalWriter::SyncFolders() {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  for (const std::string& folder : touched_) file_.SyncFolder(folder);
  touched_.clear();
}

// Writes `records` after what is pending, which needs the folders of the
// moves it confirms on the disk first, and syncs them all.
void JournalWriter::Append(std::string_view records) {
  if (pending_.empty()) {
    file_.Write(records);
  } else {
    SyncFolders();
    std::string text;
    text.reserve(pending_.size() + records.size());
    text += pending_;
    text += records;
    file_.Write(text);
    pending_.clear();
  }
  file_.Sync();
}

void JournalWriter::Plan(const std::vector<PlannedMove>& moves) {
  if (moves.empty()) return;
  if (!file_.created()) Open();
  Abandon();
  batch_.clear();
  for (const PlannedMove& move : moves) {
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
  if (calls_.Lstat(source.c_str(), &st) != 0)
    throw JournalError("cannot examine " + source + ": " + SystemReason("lstat", errno));
  Intend(source, target, st);
}

void JournalWriter::Intend(const std::string& source, const std::string& target, const struct stat& st) {
  if (!file_.created()) Open();
  if (const Planned* planned = planned_.Take(source)) {
    if (planned->target == target) {
      current_ = planned->seq;
      currentPlanned_ = true;
      return;
    }
    // Planned under another name that was taken meanwhile: that one will
    // not be attempted any more.
    pending_ += JournalLine({"F", std::to_string(planned->seq)});
    if (unsettled_ > 0) --unsettled_;
  }
  std::string record;
  AppendMoveRecord(record, source, target, st);
  Append(record);
  current_ = seq_;
  currentPlanned_ = false;
}

void JournalWriter::Done(const std::string& finalTarget) {
  if (!file_.created()) return;
  const size_t start = pending_.size();
  pending_ += "D\t";
  AppendJournalNumber(pending_, current_);
  pending_ += '\t';
  AppendEscaped(pending_, finalTarget);
  EndJournalLine(pending_, start);
  // The moves of a batch go into one or two folders: each is noted once
  // in a row.
  const std::string_view folder = ParentView(finalTarget);
  if (touched_.empty() || touched_.back() != folder) touched_.emplace_back(folder);
  Settled();
}

void JournalWriter::Failed() {
  if (!file_.created()) return;
  pending_ += JournalLine({"F", std::to_string(current_)});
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
    file_.Write(pending_);
  } catch (...) {
    pending_.clear();
    throw;
  }
  pending_.clear();
  file_.Sync();
}

void JournalWriter::EndPlanned() {
  if (!file_.created()) return;
  Abandon();
  Confirm();
}

void JournalWriter::Abandon() {
  planned_.ForEachLeft([&](const Planned& planned) { pending_ += JournalLine({"F", std::to_string(planned.seq)}); });
  planned_.Clear();
  unsettled_ = 0;
}

void JournalWriter::Close() { EndPlanned(); }

JournalContents ReadJournal(const std::string& path, SystemCalls& calls) {
  JournalContents contents;
  // Confirmations of a batch come after all its records: found by number.
  std::unordered_map<uint64_t, size_t> bySeq;
  const auto entryOf = [&](const std::optional<uint64_t>& seq) -> JournalEntry* {
    if (!seq) return nullptr;
    const auto found = bySeq.find(*seq);
    return found == bySeq.end() ? nullptr : &contents.entries[found->second];
  };
  const auto record = [&](const std::string& version, const std::vector<std::string>& f) {
    const bool withTime = version == kVersion;
    const size_t moveFields = withTime ? 8 : 7;
    if (f[0] == "M" && f.size() == moveFields) {
      auto seq = JournalNumber(f[1]), dev = JournalNumber(f[2]), ino = JournalNumber(f[3]), size = JournalNumber(f[4]);
      auto mtime = withTime ? store::JournalTime(f[5]) : std::nullopt;
      auto source = UnescapePath(f[moveFields - 2]), target = UnescapePath(f[moveFields - 1]);
      if (!seq || !dev || !ino || !size || !source || !target || (withTime && !mtime)) return false;
      JournalEntry e;
      e.seq = *seq, e.dev = *dev, e.ino = *ino, e.size = *size, e.mtime = mtime;
      e.source = *source, e.target = *target;
      bySeq[e.seq] = contents.entries.size();
      contents.entries.push_back(std::move(e));
      return true;
    }
    if (f[0] == "F" && f.size() == 2) {
      JournalEntry* e = entryOf(JournalNumber(f[1]));
      if (e) e->failed = true;
      return e != nullptr;
    }
    if (f[0] == "D" && f.size() == 3) {
      JournalEntry* e = entryOf(JournalNumber(f[1]));
      const auto target = UnescapePath(f[2]);
      if (e && target) e->done = *target;
      return e && target;
    }
    return false;
  };
  store::ReadJournalFile(calls, path, kKind, record, contents);
  return contents;
}

}  // namespace fennrow::maildir
