#include "maildir/undo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>

#include "maildir/move_file.h"
#include "platform/posix/system_reason.h"

namespace fennrow::maildir {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::OpenFile;
using platform::posix::RetryOnInterrupt;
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

// The part of `path` below the folder `root`, when `path` is a message
// file there: every component a plain name (not empty, "." or ".."), the
// file's folder a cur/ or new/. nullopt otherwise.
std::optional<std::string_view> MessageBelow(std::string_view root, std::string_view path) {
  if (root.empty() || root[0] != '/' || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/')
    return std::nullopt;
  const std::string_view below = path.substr(root.size() + 1);
  std::string_view folder;  // the component before the last
  for (size_t start = 0;;) {
    const size_t end = std::min(below.find('/', start), below.size());
    const std::string_view part = below.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (end == below.size()) break;
    folder = part;
    start = end + 1;
  }
  if (folder != "cur" && folder != "new") return std::nullopt;
  return below;
}

// Whether `path` is absolute and names its folder plainly: no empty, "."
// or ".." component, no "/" at the end.
bool IsPlainAbsolute(std::string_view path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos &&
         path.find("/../") == std::string_view::npos && !path.ends_with("/.") && !path.ends_with("/..");
}

// The folders a journal's header names, which bound what undo acts on: a
// message goes back only from a file in the trash's cur/ or new/ to a file
// in a maildir folder of the store that is not in the trash, and only
// through folders that are no symbolic links, each opened from the
// store's (or the trash's) top without following one. A Maildir++ folder
// (".Work") belongs to the store above it, whose other folders its run
// may have scanned.
class Bounds {
 public:
  Bounds(SystemCalls& calls, const std::string& store, const std::string& trash)
      : calls_(calls), store_(store), trash_(trash) {
    if (!IsPlainAbsolute(store_) || !IsPlainAbsolute(trash_)) return;
    const std::string parent = ParentPath(store_);
    if (store_.compare(parent.size() + 1, 1, ".") == 0 && parent.size() > 1) store_ = parent;
    storeRoot_ = OpenFile(calls_, store_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    storeError_ = errno;
    trashRoot_ = OpenFile(calls_, trash_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    trashError_ = errno;
  }

  // Why undo may not act on the paths of `e`; nullopt when it may.
  std::optional<std::string> Refusal(const JournalEntry& e) const {
    if (!IsPlainAbsolute(store_) || !IsPlainAbsolute(trash_))
      return "the journal's header names no absolute folders for the store and the trash";
    const auto source = MessageBelow(store_, e.source);
    if (!source || MessageBelow(trash_, e.source))
      return "its source lies outside the maildir folders of the store " + store_ + " named by the journal";
    for (const std::string* target : {&e.target, e.done ? &*e.done : nullptr}) {
      if (target && !MessageBelow(trash_, *target))
        return "its place in the trash " + *target + " lies outside the trash " + trash_ + " named by the journal";
    }
    if (const auto why = LinkOnTheWay(storeRoot_, storeError_, store_, *source)) return why;
    return LinkOnTheWay(trashRoot_, trashError_, trash_, *MessageBelow(trash_, e.target));
  }

 private:
  // Why the folders from `root` down to the file at `below` cannot be
  // opened one by one without following a link; nullopt when they can.
  std::optional<std::string> LinkOnTheWay(const FileDescriptor& root, int rootError, const std::string& rootPath,
                                          std::string_view below) const {
    if (!root.valid()) return Unopened(rootPath, rootError);
    FileDescriptor folder;
    int at = root.get();
    std::string path = rootPath;
    for (size_t start = 0, end; (end = below.find('/', start)) != std::string_view::npos; start = end + 1) {
      const std::string name(below.substr(start, end - start));
      path += "/" + name;
      FileDescriptor next(calls_, RetryOnInterrupt([&] {
        return calls_.OpenAt(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      }));
      if (!next.valid()) return Unopened(path, errno);
      folder = std::move(next);
      at = folder.get();
    }
    return std::nullopt;
  }

  static std::string Unopened(const std::string& path, int error) {
    if (error == ELOOP || error == ENOTDIR) return path + " is a symbolic link or no folder; it is not followed";
    return "cannot open the folder " + path + ": " + SystemReason("open", error);
  }

  SystemCalls& calls_;
  std::string store_, trash_;
  FileDescriptor storeRoot_, trashRoot_;
  int storeError_ = 0, trashError_ = 0;
};

// Puts the messages of a journal back, one entry at a time.
class Restorer {
 public:
  Restorer(SystemCalls& calls, const Bounds& bounds,
           const std::function<void(const std::string&, const std::string&)>& report)
      : calls_(calls), bounds_(bounds), report_(report), index_(calls) {}

  // Every entry of the journal comes through here, newest first, before
  // anything is done with the paths it names.
  void Restore(const JournalEntry& e) {
    if (const std::optional<std::string> refusal = bounds_.Refusal(e)) {
      NotRestored(e, "refused, nothing done: " + *refusal);
      return;
    }
    const bool settledBefore = !settled_.insert({e.dev, e.ino}).second;
    struct stat st {};
    const bool sourceTaken = calls_.Lstat(e.source.c_str(), &st) == 0;
    const std::optional<std::string> inTrash = FindInTrash(e, index_, calls_);
    if (sourceTaken && IsRecordedMessage(st, e)) {
      // Still (or again) at its source. A second name in the trash for the
      // same inode, under the very name the move gave it, is what an
      // interrupted link-and-unlink move leaves; the message is whole at
      // its source, so that name goes. Any other name of it in the trash
      // is no name undo made (a mail server's hard link, say) and stays.
      const bool extraName = inTrash && (*inTrash == e.target || (e.done && *inTrash == *e.done)) &&
                             *inTrash != e.source && st.st_nlink > 1;
      if (extraName && calls_.Unlink(inTrash->c_str()) != 0) {
        NotRestored(e, "cannot remove the extra name " + *inTrash + ": " + SystemReason("unlink", errno));
        return;
      }
      // A move that failed was no move: nothing to count.
      if (!e.failed || extraName) ++result_.inPlace;
      return;
    }
    if (!inTrash) {
      // Moved under a fresh name by a later entry, which undo has settled
      // already.
      if (settledBefore) return;
      // A move that did not happen, of a message that is not where it was:
      // gone before the move.
      if (e.failed) {
        ++result_.neverMoved;
        return;
      }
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
  const Bounds& bounds_;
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
  const Bounds bounds(calls, journal.store, journal.trash);
  Restorer restorer(calls, bounds, report);
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) restorer.Restore(*it);
  return restorer.result();
}

}  // namespace fennrow::maildir
