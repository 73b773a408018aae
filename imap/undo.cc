#include "imap/undo.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/posix/utf8.h"

namespace fennrow::imap {
namespace {

// Where undo found one message of a batch.
struct Whereabouts {
  const BatchMessage* message = nullptr;
  uint32_t trashUid = 0;  // 0: not in the trash
  bool inMailbox = false;
};

std::string Name(const JournalBatch& b, uint32_t uid) { return b.mailbox + " UID " + std::to_string(uid); }

// Puts the messages of a journal back, one batch at a time.
class Restorer {
 public:
  Restorer(Session& session, const std::string& trash,
           const std::function<void(const std::string&, const std::string&)>& report)
      : session_(session), trash_(trash), report_(report), byMove_(session.Has("MOVE")) {}

  // Every batch of the journal comes through here, newest first, before
  // anything is done with the mailboxes and messages it names.
  void Restore(const JournalBatch& b) {
    if (b.failed && b.copied.empty()) return;  // nothing moved, nothing copied
    try {
      MoveBack(b);
    } catch (const RuntimeError& e) {
      RefuseAll(b, platform::posix::Utf16ToUtf8(e.Description()));
    }
  }

  // A batch that the connection, lost over a newer one, cannot reach any
  // more: reported too, so that the count is complete.
  void Unreachable(const JournalBatch& b) { RefuseAll(b, "the connection was lost"); }

  const UndoResult& result() const { return result_; }

 private:
  void RefuseAll(const JournalBatch& b, const std::string& reason) {
    for (const BatchMessage& m : b.messages) report_(Name(b, m.uid), reason);
    result_.notRestored += static_cast<int>(b.messages.size());
  }

  void MoveBack(const JournalBatch& b) {
    const bool confirmed = b.doneValidity.has_value();
    const Selection source = session_.Select(b.mailbox, false);
    if (source.uidValidity != b.uidValidity) {
      RefuseAll(b, "the UIDVALIDITY of " + b.mailbox + " is " + std::to_string(source.uidValidity) + ", not " +
                std::to_string(b.uidValidity) + " as when it was scanned: its messages can no longer be named");
      return;
    }
    std::vector<uint32_t> uids;
    for (const BatchMessage& m : b.messages) uids.push_back(m.uid);
    const std::vector<uint32_t> present = confirmed ? std::vector<uint32_t>() : session_.PresentUids(uids);
    const std::set<uint32_t> stayed(present.begin(), present.end());
    // A fallback move cut short flagged them \Deleted; that flag was ours.
    if (!present.empty() && !b.copied.empty()) session_.SetDeleted(present, false);

    const Selection bin = session_.Select(trash_, false);
    const uint32_t recordedValidity = b.doneValidity ? *b.doneValidity : b.copiedValidity ? *b.copiedValidity
                                                                                          : b.trashUidValidity;
    if (bin.uidValidity != recordedValidity) {
      const std::string reason = "the UIDVALIDITY of " + trash_ + " changed since the run: its messages can no longer be named";
      for (const BatchMessage& m : b.messages) {
        if (stayed.count(m.uid)) {
          ++result_.inPlace;
        } else {
          report_(Name(b, m.uid), reason);
          ++result_.notRestored;
        }
      }
      return;
    }
    // Every message of the trash that may be one of ours, by its UID there.
    const std::map<uint32_t, uint32_t>& known = confirmed ? b.done : b.copied;
    std::vector<uint32_t> candidates;
    for (const auto& [uid, trashUid] : known) candidates.push_back(trashUid);
    // Messages whose trash UID nobody told (no answer came, or no
    // COPYUID in it) are looked for among what the trash received since.
    const bool search = std::any_of(b.messages.begin(), b.messages.end(), [&](const BatchMessage& m) {
      return !known.count(m.uid) && !stayed.count(m.uid);
    });
    if (search && bin.uidNext > b.trashUidNext) {
      for (uint32_t u = b.trashUidNext; u < bin.uidNext; ++u) candidates.push_back(u);
    }
    std::map<uint32_t, std::pair<uint32_t, std::pair<int64_t, uint64_t>>> found;  // trash uid -> size, date, print
    if (!candidates.empty()) {
      session_.FetchHeaders(candidates, [&](const FetchedMessage& f) {
        found[f.uid] = {f.size, {f.internalDate, Fingerprint(f.header)}};
      });
    }
    auto same = [&](uint32_t trashUid, const BatchMessage& m) {
      const auto f = found.find(trashUid);
      return f != found.end() && f->second.first == m.size && f->second.second.first == m.internalDate &&
             f->second.second.second == m.fingerprint;
    };
    std::vector<Whereabouts> where;
    std::set<uint32_t> taken;
    for (const auto& [uid, trashUid] : known) taken.insert(trashUid);
    for (const BatchMessage& m : b.messages) {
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
        ++result_.inPlace;
        if (w.trashUid) extra.push_back(w.trashUid);
      } else if (w.trashUid) {
        back.push_back(w.trashUid);
      } else {
        report_(Name(b, w.message->uid), "not found in " + trash_ + " (restored already, deleted or moved elsewhere)");
        ++result_.notRestored;
      }
    }
    if (!extra.empty()) {
      session_.SetDeleted(extra, true);
      session_.ExpungeUids(extra);
    }
    if (!back.empty()) {
      if (byMove_) {
        session_.Move(back, b.mailbox);
      } else {
        session_.Copy(back, b.mailbox);
        session_.SetDeleted(back, true);
        session_.ExpungeUids(back);
      }
      result_.restored += static_cast<int>(back.size());
    }
  }

  Session& session_;
  const std::string& trash_;
  const std::function<void(const std::string&, const std::string&)>& report_;
  const bool byMove_;
  UndoResult result_;
};

}  // namespace

UndoResult Undo(const JournalContents& journal, Session& session,
                const std::function<void(const std::string&, const std::string&)>& report) {
  Restorer restorer(session, journal.trash, report);
  for (auto it = journal.batches.rbegin(); it != journal.batches.rend(); ++it) {
    if (session.Lost()) {
      restorer.Unreachable(*it);
    } else {
      restorer.Restore(*it);
    }
  }
  return restorer.result();
}

}  // namespace fennrow::imap
