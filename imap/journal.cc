#include "imap/journal.h"

#include <cstdio>
#include <cstdlib>

namespace fennrow::imap {
namespace {

using store::EscapePath;
using store::JournalLine;
using store::JournalNumber;
using store::UnescapePath;

const store::JournalKind kKind{"fennrow-imap-journal", {"1"}, "fennrow journal of an IMAP account"};

std::string Hex(uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::optional<uint64_t> FromHex(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return value;
}

std::optional<uint32_t> Uid(const std::string& text) {
  auto n = store::JournalNumber(text);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t next = text.find(separator, start);
    parts.push_back(text.substr(start, next - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return parts;
}

std::string Mapping(const imap::CopyResult& result) {
  std::string text;
  for (size_t i = 0; i < result.uids.size(); ++i) {
    if (!text.empty()) text += ',';
    text += std::to_string(result.uids[i]) + "=" + std::to_string(result.trashUids[i]);
  }
  return text;
}

std::optional<std::map<uint32_t, uint32_t>> ParseMapping(const std::string& text) {
  std::map<uint32_t, uint32_t> map;
  for (const std::string& pair : Split(text, ',')) {
    const auto parts = Split(pair, '=');
    if (parts.size() != 2) return std::nullopt;
    auto from = Uid(parts[0]), to = Uid(parts[1]);
    if (!from || !to) return std::nullopt;
    if (*to != 0) map[*from] = *to;
  }
  return map;
}

}  // namespace

JournalWriter::JournalWriter(std::string path, std::string account, std::string trash, SystemCalls& calls)
    : file_(std::move(path), calls), account_(std::move(account)), trash_(std::move(trash)) {}

JournalWriter::~JournalWriter() {
  try {
    Close();
  } catch (const JournalError&) {
    // Close() was called by the owner when the outcome mattered.
  }
}

void JournalWriter::Write(const std::string& line, bool sync) {
  if (!file_.created())
    file_.Create(JournalLine({std::string(kKind.magic), std::string(kKind.versions.front()), EscapePath(account_),
                              EscapePath(trash_)}));
  file_.Write(line);
  if (sync) file_.Sync();
}

void JournalWriter::Before(const MoveBatch& batch) {
  ++seq_;
  std::string messages;
  for (const BatchMessage& m : batch.messages) {
    if (!messages.empty()) messages += ',';
    messages += std::to_string(m.uid) + ":" + std::to_string(m.size) + ":" + std::to_string(m.internalDate) + ":" +
                Hex(m.fingerprint);
  }
  // Synced before the batch goes out: it is the only record of where
  // these messages went.
  Write(JournalLine({"M", std::to_string(seq_), EscapePath(batch.mailbox), std::to_string(batch.uidValidity),
                     std::to_string(batch.trashUidValidity), std::to_string(batch.trashUidNext), messages}),
        true);
}

void JournalWriter::Copied(const CopyResult& copies) {
  Write(JournalLine({"C", std::to_string(seq_), std::to_string(copies.uidValidity), Mapping(copies)}), true);
}

void JournalWriter::After(const CopyResult* result) {
  Write(result ? JournalLine({"D", std::to_string(seq_), std::to_string(result->uidValidity), Mapping(*result)})
               : JournalLine({"F", std::to_string(seq_)}),
        false);
}

void JournalWriter::Close() {
  if (file_.created()) file_.Sync();
}

bool IsJournal(const std::string& path, SystemCalls& calls) { return store::StartsLikeJournal(calls, path, kKind); }

JournalContents ReadJournal(const std::string& path, SystemCalls& calls) {
  JournalContents contents;
  const auto record = [&](const std::string&, const std::vector<std::string>& f) {
    JournalBatch* current = contents.batches.empty() ? nullptr : &contents.batches.back();
    const std::optional<uint64_t> seq = f.size() >= 2 ? JournalNumber(f[1]) : std::nullopt;
    if (!seq) return false;
    if (f[0] == "M" && f.size() == 7) {
      JournalBatch b;
      b.seq = *seq;
      const auto mailbox = UnescapePath(f[2]);
      const auto validity = Uid(f[3]), trashValidity = Uid(f[4]), next = Uid(f[5]);
      if (!mailbox || !validity || !trashValidity || !next) return false;
      for (const std::string& m : Split(f[6], ',')) {
        const auto parts = Split(m, ':');
        if (parts.size() != 4) return false;
        const auto uid = Uid(parts[0]), size = Uid(parts[1]);
        const auto fingerprint = FromHex(parts[3]);
        char* end = nullptr;
        const long long date = std::strtoll(parts[2].c_str(), &end, 10);
        if (!uid || !size || !fingerprint || parts[2].empty() || !end || *end != '\0') return false;
        b.messages.push_back({*uid, *size, date, *fingerprint});
      }
      b.mailbox = *mailbox, b.uidValidity = *validity, b.trashUidValidity = *trashValidity, b.trashUidNext = *next;
      contents.batches.push_back(std::move(b));
      return true;
    }
    if (!current || current->seq != *seq) return false;
    if ((f[0] == "C" || f[0] == "D") && f.size() == 4) {
      const auto validity = Uid(f[2]);
      auto map = ParseMapping(f[3]);
      if (!validity || !map) return false;
      const bool done = f[0] == "D";
      (done ? current->doneValidity : current->copiedValidity) = *validity;
      (done ? current->done : current->copied) = std::move(*map);
      return true;
    }
    if (f[0] == "F" && f.size() == 2) {
      current->failed = true;
      return true;
    }
    return false;
  };
  store::ReadJournalFile(calls, path, kKind, record, contents);
  return contents;
}

}  // namespace fennrow::imap
