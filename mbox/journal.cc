#include "mbox/journal.h"

#include <algorithm>

namespace fennrow::mbox {
namespace {

using store::AppendEscaped;
using store::AppendJournalNumber;
using store::EndJournalLine;
using store::EscapePath;
using store::JournalLine;
using store::JournalNumber;
using store::UnescapePath;

const store::JournalKind kKind{"fennrow-mbox-journal", {"1"}, "fennrow journal of an mbox store"};

bool IsDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

JournalWriter::JournalWriter(std::string path, std::string store, std::string trash, SystemCalls& calls)
    : file_(std::move(path), calls), store_(std::move(store)), trash_(std::move(trash)) {}

JournalWriter::~JournalWriter() {
  try {
    Close();
  } catch (const JournalError&) {
    // Close() was called by the owner when the outcome mattered.
  }
}

void JournalWriter::Before(const Rewrite& r) {
  if (!file_.created())
    file_.Create(JournalLine({std::string(kKind.magic), std::string(kKind.versions.front()), EscapePath(store_),
                              EscapePath(trash_)}));
  ++seq_;
  std::string out;
  size_t start = out.size();
  out += "R\t";
  AppendJournalNumber(out, seq_);
  out += '\t';
  AppendEscaped(out, r.file);
  out += '\t';
  AppendJournalNumber(out, r.size);
  out += '\t';
  store::AppendJournalTime(out, r.mtime);
  out += '\t' + r.digest + '\t';
  AppendJournalNumber(out, r.newSize);
  out += '\t' + r.newDigest + '\t';
  AppendEscaped(out, r.backup);
  out += '\t';
  AppendJournalNumber(out, r.trashSize);
  EndJournalLine(out, start);
  for (const MovedMessage& m : r.moved) {
    start = out.size();
    out += "M\t";
    AppendJournalNumber(out, seq_);
    out += '\t';
    AppendJournalNumber(out, m.offset);
    out += '\t';
    AppendJournalNumber(out, m.length);
    out += '\t' + m.digest + '\t';
    AppendJournalNumber(out, m.trashOffset);
    EndJournalLine(out, start);
  }
  file_.Write(out);
  file_.Sync();
}

void JournalWriter::After(bool done) {
  file_.Write(JournalLine({done ? "D" : "F", std::to_string(seq_)}));
  file_.Sync();
}

void JournalWriter::Close() {
  if (file_.created()) file_.Sync();
}

bool IsJournal(const std::string& path, SystemCalls& calls) { return store::StartsLikeJournal(calls, path, kKind); }

JournalContents ReadJournal(const std::string& path, SystemCalls& calls) {
  JournalContents contents;
  const auto record = [&](const std::string&, const std::vector<std::string>& f) {
    const std::optional<uint64_t> seq = f.size() >= 2 ? JournalNumber(f[1]) : std::nullopt;
    if (!seq) return false;
    if (f[0] == "R" && f.size() == 10) {
      JournalRewrite r;
      r.seq = *seq;
      const auto file = UnescapePath(f[2]), backup = UnescapePath(f[8]);
      const auto size = JournalNumber(f[3]), newSize = JournalNumber(f[6]), trashSize = JournalNumber(f[9]);
      const auto mtime = store::JournalTime(f[4]);
      if (!file || !backup || !size || !newSize || !trashSize || !mtime || !IsDigest(f[5]) || !IsDigest(f[7]))
        return false;
      r.file = *file, r.size = *size, r.mtime = *mtime, r.digest = f[5], r.newSize = *newSize, r.newDigest = f[7];
      r.backup = *backup, r.trashSize = *trashSize;
      contents.rewrites.push_back(std::move(r));
      return true;
    }
    JournalRewrite* current = contents.rewrites.empty() ? nullptr : &contents.rewrites.back();
    if (!current || current->seq != *seq) return false;
    if (f[0] == "M" && f.size() == 6) {
      const auto offset = JournalNumber(f[2]), length = JournalNumber(f[3]), trashOffset = JournalNumber(f[5]);
      if (!offset || !length || !trashOffset || !IsDigest(f[4]) || current->done || current->failed) return false;
      current->moved.push_back({*offset, *length, f[4], *trashOffset});
      return true;
    }
    if ((f[0] == "D" || f[0] == "F") && f.size() == 2 && !current->done && !current->failed) {
      (f[0] == "D" ? current->done : current->failed) = true;
      return true;
    }
    return false;
  };
  store::ReadJournalFile(calls, path, kKind, record, contents);
  return contents;
}

}  // namespace fennrow::mbox
