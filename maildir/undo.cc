#include "maildir/undo.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>

#include "maildir/move_file.h"
#include "platform/posix/system_reason.h"

namespace fennrow::maildir {
namespace {

using platform::posix::SystemReason;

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
  explicit TrashIndex(SystemCalls& calls) : calls_(calls) {}

  const std::unordered_multimap<uint64_t, std::string>& Folder(const std::string& folder) {
    auto [it, added] = folders_.try_emplace(folder);
    if (added) {
      for (const char* sub : {"/cur", "/new"}) {
        const std::string dir = folder + sub;
        try {
          ForEachEntry(calls_, dir, [&](DirectoryEntry& entry) {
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
  SystemCalls& calls_;
  std::unordered_map<std::string, std::unordered_multimap<uint64_t, std::string>> folders_;
};

// Where the message of `e` is in the trash now: its confirmed or intended
// target, else (a move that picked a fresh name and was not confirmed, or a
// mail program that renamed it to change its flags) any name in the
// target's maildir folder with the same inode.
std::optional<std::string> FindInTrash(const JournalEntry& e, TrashIndex& index, SystemCalls& calls) {
  struct stat st {};
  for (const std::string* candidate : {e.done ? &*e.done : nullptr, &e.target}) {
    if (candidate && calls.Lstat(candidate->c_str(), &st) == 0 && IsRecordedMessage(st, e)) return *candidate;
  }
  const auto& names = index.Folder(ParentPath(ParentPath(e.target)));
  for (auto [it, end] = names.equal_range(e.ino); it != end; ++it) {
    if (calls.Lstat(it->second.c_str(), &st) == 0 && IsRecordedMessage(st, e)) return it->second;
  }
  return std::nullopt;
}

// Puts the messages of a journal back, one entry at a time.
class Restorer {
 public:
  Restorer(SystemCalls& calls, const std::function<void(const std::string&, const std::string&)>& report)
      : calls_(calls), report_(report), index_(calls) {}

  // Every entry of the journal comes through here, newest first, before
  // anything is done with the paths it names.
  void Restore(const JournalEntry& e) {
    const bool settledBefore = !settled_.insert({e.dev, e.ino}).second;
    struct stat st {};
    const bool sourceTaken = calls_.Lstat(e.source.c_str(), &st) == 0;
    const std::optional<std::string> inTrash = FindInTrash(e, index_, calls_);
    if (sourceTaken && IsRecordedMessage(st, e)) {
      // Still (or again) at its source. A second name in the trash for the
      // same inode is what an interrupted link-and-unlink move leaves; the
      // message is whole at its source, so that name goes.
      if (inTrash && calls_.Unlink(inTrash->c_str()) != 0) {
        NotRestored(e, "cannot remove the extra name " + *inTrash + ": " + SystemReason("unlink", errno));
        return;
      }
      // A move that failed was no move: nothing to count.
      if (!e.failed || inTrash) ++result_.inPlace;
      return;
    }
    if (!inTrash) {
      // A move that failed was no move. Its message was renamed by another
      // program, or moved under a fresh name by a later entry, which undo
      // has settled already.
      if (e.failed || settledBefore) return;
      NotRestored(e, "not found in the trash (deleted, moved elsewhere or changed since the move)");
      return;
    }
    if (sourceTaken) {
      NotRestored(e, "another file now has this name; the message stays at " + *inTrash);
      return;
    }
    const MoveOutcome moved = MoveFileNoReplace(calls_, *inTrash, e.source);
    if (moved.error) {
      NotRestored(e, "cannot move back from " + *inTrash + ": " + SystemReason(moved.call, moved.error) +
                         (moved.alsoAtTarget ? " (it is under both names now; run undo again)" : ""));
      return;
    }
    ++result_.restored;
  }

  const UndoResult& result() const { return result_; }

 private:
  void NotRestored(const JournalEntry& e, const std::string& reason) {
    report_(e.source, reason);
    ++result_.notRestored;
  }

  SystemCalls& calls_;
  const std::function<void(const std::string&, const std::string&)>& report_;
  TrashIndex index_;
  // The messages that newer entries put back or found in place. An older
  // entry of the same message is an attempt that did not carry it to the
  // trash (a planned move of a file that another program renamed first).
  std::set<std::pair<uint64_t, uint64_t>> settled_;
  UndoResult result_;
};

}  // namespace

UndoResult Undo(const JournalContents& journal,
                const std::function<void(const std::string&, const std::string&)>& report, SystemCalls& calls) {
  Restorer restorer(calls, report);
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) restorer.Restore(*it);
  return restorer.result();
}

}  // namespace fennrow::maildir
