#include "cli/imap_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/terminal.h"
#include "cli/text.h"
#include "maildir/errors.h"
#include "maildir/filesystem.h"

namespace fennrow::cli {
namespace {

constexpr const char* kImapJournalVersion = "1";

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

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
  auto n = JournalNumber(text);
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

ImapJournal::ImapJournal(std::string path) : path_(std::move(path)) {}

ImapJournal::~ImapJournal() {
  try {
    Close();
  } catch (const JournalError&) {
    // Close() was called by the owner when the outcome mattered.
  }
  if (fd_ >= 0) ::close(fd_);
}

void ImapJournal::Write(const std::string& text, bool sync) {
  if (path_.empty()) return;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) throw JournalError(Reason("cannot create journal " + path_, errno));
    const std::string header = JournalLine({kImapJournalMagic, kImapJournalVersion, EscapePath(account_), EscapePath(trash_)});
    Write(header, true);
    const int dir = ::open(maildir::ParentPath(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw JournalError(Reason("cannot write journal " + path_, errno));
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync && ::fdatasync(fd_) != 0) throw JournalError(Reason("cannot sync journal " + path_, errno));
}

void ImapJournal::BeforeMoves(const imap::MoveBatch& batch) {
  ++seq_;
  std::string messages;
  for (const imap::BatchMessage& m : batch.messages) {
    if (!messages.empty()) messages += ',';
    messages += std::to_string(m.uid) + ":" + std::to_string(m.size) + ":" + std::to_string(m.internalDate) + ":" +
                Hex(m.fingerprint);
  }
  try {
    // Synced before the batch goes out: it is the only record of where
    // these messages went.
    Write(JournalLine({"M", std::to_string(seq_), EscapePath(batch.mailbox), std::to_string(batch.uidValidity),
                       std::to_string(batch.trashUidValidity), std::to_string(batch.trashUidNext), messages}),
          true);
  } catch (const JournalError& e) {
    // A batch that cannot be journalled must not go out, and neither
    // should the ones after it: stop the scan as Ctrl-C would.
    failed_ = true;
    RequestCancel();
    throw RuntimeError(maildir::kStoreFailure, FromUtf8(e.what()));
  }
}

void ImapJournal::Copied(const imap::MoveBatch&, const imap::CopyResult& copies) {
  try {
    Write(JournalLine({"C", std::to_string(seq_), std::to_string(copies.uidValidity), Mapping(copies)}), true);
  } catch (const JournalError&) {
    // The M line is there: undo finds the copies from the trash's UIDNEXT.
    failed_ = true;
  }
}

void ImapJournal::AfterMoves(const imap::MoveBatch& batch, const imap::CopyResult* result, const RuntimeError*) {
  if (result) moved_ += batch.messages.size();
  try {
    Write(result ? JournalLine({"D", std::to_string(seq_), std::to_string(result->uidValidity), Mapping(*result)})
                 : JournalLine({"F", std::to_string(seq_)}),
          false);
  } catch (const JournalError&) {
    failed_ = true;
  }
}

void ImapJournal::Close() {
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) throw JournalError(Reason("cannot sync journal " + path_, errno));
}

bool IsImapJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string start(std::strlen(kImapJournalMagic) + 1, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  return in && start == std::string(kImapJournalMagic) + "\t";
}

ImapJournalContents ReadImapJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw JournalError(Reason("cannot read journal " + path, errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::string> lines = Split(text, '\n');
  const bool lastComplete = !text.empty() && text.back() == '\n';
  if (lastComplete) lines.pop_back();
  ImapJournalContents contents;
  auto header = lines.empty() ? std::nullopt : JournalFields(lines[0]);
  if (!header || header->size() != 4 || (*header)[0] != kImapJournalMagic)
    throw JournalError(path + " is not a fennrow journal of an IMAP account");
  if ((*header)[1] != kImapJournalVersion) throw JournalError(path + " is a journal of another version (" + (*header)[1] + ")");
  contents.account = UnescapePath((*header)[2]).value_or("");
  contents.trash = UnescapePath((*header)[3]).value_or("");
  for (size_t i = 1; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    auto fields = last && !lastComplete ? std::nullopt : JournalFields(lines[i]);
    bool ok = false;
    ImapJournalBatch* current = contents.batches.empty() ? nullptr : &contents.batches.back();
    const std::optional<uint64_t> number = fields && fields->size() >= 2 ? JournalNumber((*fields)[1]) : std::nullopt;
    const bool hasSeq = number.has_value();
    const uint64_t seq = number.value_or(0);
    if (hasSeq && (*fields)[0] == "M" && fields->size() == 7) {
      ImapJournalBatch b;
      b.seq = seq;
      auto mailbox = UnescapePath((*fields)[2]);
      auto validity = Uid((*fields)[3]), trashValidity = Uid((*fields)[4]), next = Uid((*fields)[5]);
      ok = mailbox && validity && trashValidity && next;
      for (const std::string& m : Split((*fields)[6], ',')) {
        const auto parts = Split(m, ':');
        std::optional<uint32_t> uid, size;
        std::optional<uint64_t> fingerprint;
        std::optional<int64_t> date;
        if (parts.size() == 4) {
          uid = Uid(parts[0]), size = Uid(parts[1]), fingerprint = FromHex(parts[3]);
          char* end = nullptr;
          const long long d = std::strtoll(parts[2].c_str(), &end, 10);
          if (!parts[2].empty() && end && *end == '\0') date = d;
        }
        if (!uid || !size || !fingerprint || !date) {
          ok = false;
          break;
        }
        b.messages.push_back({*uid, *size, *date, *fingerprint});
      }
      if (ok) {
        b.mailbox = *mailbox, b.uidValidity = *validity, b.trashUidValidity = *trashValidity, b.trashUidNext = *next;
        contents.batches.push_back(std::move(b));
      }
    } else if (hasSeq && current && current->seq == seq && fields->size() == 4 &&
               ((*fields)[0] == "C" || (*fields)[0] == "D")) {
      auto validity = Uid((*fields)[2]);
      auto map = ParseMapping((*fields)[3]);
      if (validity && map) {
        const bool done = (*fields)[0] == "D";
        (done ? current->doneValidity : current->copiedValidity) = *validity;
        (done ? current->done : current->copied) = std::move(*map);
        ok = true;
      }
    } else if (hasSeq && current && current->seq == seq && fields->size() == 2 && (*fields)[0] == "F") {
      current->failed = true;
      ok = true;
    }
    if (!ok) {
      ++contents.damagedLines;
      if (!last) contents.damagedBeforeEnd = true;
    }
  }
  return contents;
}

namespace {

// Where undo found one message of a batch.
struct Whereabouts {
  const imap::BatchMessage* message = nullptr;
  uint32_t trashUid = 0;  // 0: not in the trash
  bool inMailbox = false;
};

std::string Name(const ImapJournalBatch& b, uint32_t uid) { return b.mailbox + " UID " + std::to_string(uid); }

}  // namespace

UndoResult UndoImap(const ImapJournalContents& journal, imap::Session& session,
                    const std::function<void(const std::string&, const std::string&)>& report) {
  UndoResult result;
  const std::string& trash = journal.trash;
  const bool byMove = session.Has("MOVE");
  for (auto it = journal.batches.rbegin(); it != journal.batches.rend(); ++it) {
    const ImapJournalBatch& b = *it;
    const bool confirmed = b.doneValidity.has_value();
    if (b.failed && b.copied.empty()) continue;  // nothing moved, nothing copied
    auto refuseAll = [&](const std::string& reason) {
      for (const imap::BatchMessage& m : b.messages) report(Name(b, m.uid), reason);
      result.notRestored += static_cast<int>(b.messages.size());
    };
    try {
      const imap::Selection source = session.Select(b.mailbox, false);
      if (source.uidValidity != b.uidValidity) {
        refuseAll("the UIDVALIDITY of " + b.mailbox + " is " + std::to_string(source.uidValidity) + ", not " +
                  std::to_string(b.uidValidity) + " as when it was scanned: its messages can no longer be named");
        continue;
      }
      std::vector<uint32_t> uids;
      for (const imap::BatchMessage& m : b.messages) uids.push_back(m.uid);
      const std::vector<uint32_t> present = confirmed ? std::vector<uint32_t>() : session.PresentUids(uids);
      const std::set<uint32_t> stayed(present.begin(), present.end());
      // A fallback move cut short flagged them \Deleted; that flag was ours.
      if (!present.empty() && !b.copied.empty()) session.SetDeleted(present, false);

      const imap::Selection bin = session.Select(trash, false);
      const uint32_t recordedValidity = b.doneValidity ? *b.doneValidity : b.copiedValidity ? *b.copiedValidity
                                                                                            : b.trashUidValidity;
      if (bin.uidValidity != recordedValidity) {
        const std::string reason = "the UIDVALIDITY of " + trash + " changed since the run: its messages can no longer be named";
        for (const imap::BatchMessage& m : b.messages) {
          if (stayed.count(m.uid)) {
            ++result.inPlace;
          } else {
            report(Name(b, m.uid), reason);
            ++result.notRestored;
          }
        }
        continue;
      }
      // Every message of the trash that may be one of ours, by its UID there.
      std::map<uint32_t, const imap::BatchMessage*> byTrashUid;
      const std::map<uint32_t, uint32_t>& known = confirmed ? b.done : b.copied;
      std::vector<uint32_t> candidates;
      for (const auto& [uid, trashUid] : known) candidates.push_back(trashUid);
      // Messages whose trash UID nobody told (no answer came, or no
      // COPYUID in it) are looked for among what the trash received since.
      const bool search = std::any_of(b.messages.begin(), b.messages.end(), [&](const imap::BatchMessage& m) {
        return !known.count(m.uid) && !stayed.count(m.uid);
      });
      if (search && bin.uidNext > b.trashUidNext) {
        for (uint32_t u = b.trashUidNext; u < bin.uidNext; ++u) candidates.push_back(u);
      }
      std::map<uint32_t, std::pair<uint32_t, std::pair<int64_t, uint64_t>>> found;  // trash uid -> size, date, print
      if (!candidates.empty()) {
        session.FetchHeaders(candidates, [&](const imap::FetchedMessage& f) {
          found[f.uid] = {f.size, {f.internalDate, imap::Fingerprint(f.header)}};
        });
      }
      auto same = [&](uint32_t trashUid, const imap::BatchMessage& m) {
        const auto f = found.find(trashUid);
        return f != found.end() && f->second.first == m.size && f->second.second.first == m.internalDate &&
               f->second.second.second == m.fingerprint;
      };
      std::vector<Whereabouts> where;
      std::set<uint32_t> taken;
      for (const auto& [uid, trashUid] : known) taken.insert(trashUid);
      for (const imap::BatchMessage& m : b.messages) {
        Whereabouts w{&m, 0, stayed.count(m.uid) > 0};
        if (const auto k = known.find(m.uid); k != known.end()) {
          if (same(k->second, m)) w.trashUid = k->second;
        } else if (!w.inMailbox) {
          for (const auto& [trashUid, info] : found) {
            if (!taken.count(trashUid) && same(trashUid, m)) {
              w.trashUid = trashUid;
              break;
            }
          }
        }
        if (w.trashUid) taken.insert(w.trashUid);
        where.push_back(w);
      }
      // Copies of messages that never left are removed from the trash;
      // the others go back.
      std::vector<uint32_t> extra, back;
      for (const Whereabouts& w : where) {
        if (w.inMailbox) {
          ++result.inPlace;
          if (w.trashUid) extra.push_back(w.trashUid);
        } else if (w.trashUid) {
          back.push_back(w.trashUid);
        } else {
          report(Name(b, w.message->uid), "not found in " + trash + " (restored already, deleted or moved elsewhere)");
          ++result.notRestored;
        }
      }
      if (!extra.empty()) {
        session.SetDeleted(extra, true);
        session.ExpungeUids(extra);
      }
      if (!back.empty()) {
        if (byMove) {
          session.Move(back, b.mailbox);
        } else {
          session.Copy(back, b.mailbox);
          session.SetDeleted(back, true);
          session.ExpungeUids(back);
        }
        result.restored += static_cast<int>(back.size());
      }
    } catch (const RuntimeError& e) {
      refuseAll(ToUtf8(e.Description()));
      if (session.Lost()) {
        // Nothing more can be done over this connection; the older
        // batches are reported too, so that the count is complete.
        for (++it; it != journal.batches.rend(); ++it) {
          for (const imap::BatchMessage& m : it->messages) report(Name(*it, m.uid), "the connection was lost");
          result.notRestored += static_cast<int>(it->messages.size());
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace fennrow::cli
