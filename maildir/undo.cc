#include "maildir/undo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/posix/system_reason.h"
#include "store/move_file.h"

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

// A message file as undo reaches it: its name within the folder open as
// `folder`, a descriptor of Bounds, and its path, for the reports.
struct Place {
  int folder = -1;
  std::string name;
  std::string path;
};

// The folders a journal's header names, which bound what undo acts on: a
// message goes back only from a file in the trash's cur/ or new/ to a file
// in a maildir folder of the store that is not in the trash, and only
// through folders that are no symbolic links, each opened from the
// store's (or the trash's) top without following one. A Maildir++ folder
// (".Work") belongs to the store above it, whose other folders its run
// may have scanned. The folders stay open: what undo examines, renames
// and removes it names within them, so that a folder swapped for a link
// after the check changes nothing.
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
  std::optional<std::string> Refusal(const JournalEntry& e) {
    if (!IsPlainAbsolute(store_) || !IsPlainAbsolute(trash_))
      return "the journal's header names no absolute folders for the store and the trash";
    const auto source = MessageBelow(store_, e.source);
    if (!source || MessageBelow(trash_, e.source))
      return "its source lies outside the maildir folders of the store " + store_ + " named by the journal";
    for (const std::string* target : {&e.target, e.done ? &*e.done : nullptr}) {
      if (target && !MessageBelow(trash_, *target))
        return "its place in the trash " + *target + " lies outside the trash " + trash_ + " named by the journal";
    }
    if (const auto why = Open(false, ParentView(*source)).second) return why;
    return Open(true, ParentView(*MessageBelow(trash_, e.target))).second;
  }

  // The message file at `path` (checked by Refusal) in the store or, with
  // `inTrash`, the trash; nullopt where its folder cannot be opened.
  std::optional<Place> PlaceOf(bool inTrash, const std::string& path) {
    const auto below = MessageBelow(inTrash ? trash_ : store_, path);
    if (!below) return std::nullopt;
    const int folder = Open(inTrash, ParentView(*below)).first;
    if (folder < 0) return std::nullopt;
    return Place{folder, std::string(LastComponent(path)), path};
  }
  // The part of `path` below the trash, where it is a message file there.
  std::optional<std::string_view> BelowTrash(std::string_view path) const { return MessageBelow(trash_, path); }
  // The folder `below` of the trash (a maildir's cur/ or new/), opened as
  // Refusal opens them; -1 where it cannot be.
  int TrashFolder(const std::string& below) { return Open(true, below).first; }

 private:
  // The folder `below` of the store or the trash, opened once, one
  // component at a time from the top without following a link: its
  // descriptor, or -1 and why it cannot be opened.
  std::pair<int, std::optional<std::string>> Open(bool inTrash, std::string_view below) {
    const FileDescriptor& root = inTrash ? trashRoot_ : storeRoot_;
    const std::string& rootPath = inTrash ? trash_ : store_;
    if (!root.valid()) return {-1, Unopened(rootPath, inTrash ? trashError_ : storeError_)};
    auto& opened = (inTrash ? trashFolders_ : storeFolders_)[std::string(below)];
    if (opened.folder.valid() || opened.why) return {opened.folder.get(), opened.why};
    FileDescriptor folder;
    int at = root.get();
    std::string path = rootPath;
    for (size_t start = 0; start <= below.size();) {
      const size_t end = std::min(below.find('/', start), below.size());
      const std::string name(below.substr(start, end - start));
      path += "/" + name;
      FileDescriptor next = OpenDirectoryAt(calls_, at, name.c_str());
      if (!next.valid()) {
        opened.why = Unopened(path, errno);
        return {-1, opened.why};
      }
      folder = std::move(next);
      at = folder.get();
      start = end + 1;
    }
    opened.folder = std::move(folder);
    return {opened.folder.get(), std::nullopt};
  }

  static std::string Unopened(const std::string& path, int error) {
    if (error == ELOOP || error == ENOTDIR) return path + " is a symbolic link or no folder; it is not followed";
    return "cannot open the folder " + path + ": " + SystemReason("open", error);
  }

  SystemCalls& calls_;
  std::string store_, trash_;
  FileDescriptor storeRoot_, trashRoot_;
  int storeError_ = 0, trashError_ = 0;
  // The folders below each top opened so far, by their path below it.
  struct Opened {
    FileDescriptor folder;
    std::optional<std::string> why;  // why it cannot be opened
  };
  std::map<std::string, Opened, std::less<>> storeFolders_, trashFolders_;
};

// The names in a trash folder's cur/ and new/ by inode number, listed once
// per folder, so that an undo of many moves lists the trash once, not once
// per move. Entries may go stale as undo moves files away; every hit is
// checked with lstat before use.
class TrashIndex {
 public:
  TrashIndex(SystemCalls& calls, Bounds& bounds) : calls_(calls), bounds_(bounds) {}

  // The names of the maildir folder of the trash that holds `target`, a
  // place in the trash that Bounds::Refusal let pass.
  const std::unordered_multimap<uint64_t, Place>& Folder(const std::string& target) {
    const std::string_view maildir = ParentView(ParentView(*bounds_.BelowTrash(target)));
    auto [it, added] = folders_.try_emplace(std::string(maildir));
    if (!added) return it->second;
    for (const char* sub : {"cur", "new"}) {
      const int directory = bounds_.TrashFolder(maildir == "." ? std::string(sub) : JoinPath(maildir, sub));
      if (directory < 0) continue;  // holds nothing undo can find
      const std::string path = JoinPath(ParentView(ParentView(target)), sub);
      try {
        ForEachEntryIn(calls_, directory, path, [&](DirectoryEntry& entry) {
          if (entry.name[0] != '.') {
            it->second.emplace(entry.inode, Place{directory, entry.name, JoinPath(path, entry.name)});
          }
        });
      } catch (const RuntimeError&) {
        // A trash folder that cannot be listed holds nothing undo can find.
      }
    }
    return it->second;
  }

 private:
  SystemCalls& calls_;
  Bounds& bounds_;
  // By the maildir folder's path below the trash.
  std::unordered_map<std::string, std::unordered_multimap<uint64_t, Place>> folders_;
};

// Where the message of `e` is in the trash now: its confirmed or intended
// target, else (a move that picked a fresh name and was not confirmed, or a
// mail program that renamed it to change its flags) any name in the
// target's maildir folder with the same inode.
std::optional<Place> FindInTrash(const JournalEntry& e, Bounds& bounds, TrashIndex& index, SystemCalls& calls) {
  struct stat st {};
  const auto holds = [&](const Place& place) {
    return calls.LstatAt(place.folder, place.name.c_str(), &st) == 0 && IsRecordedMessage(st, e);
  };
  for (const std::string* candidate : {e.done ? &*e.done : nullptr, &e.target}) {
    if (!candidate) continue;
    if (std::optional<Place> place = bounds.PlaceOf(true, *candidate); place && holds(*place)) return place;
  }
  const auto& names = index.Folder(e.target);
  for (auto [it, end] = names.equal_range(e.ino); it != end; ++it) {
    if (holds(it->second)) return it->second;
  }
  return std::nullopt;
}

// Puts the messages of a journal back, one entry at a time.
class Restorer {
 public:
  Restorer(SystemCalls& calls, Bounds& bounds,
           const std::function<void(const std::string&, const std::string&)>& report)
      : calls_(calls), bounds_(bounds), report_(report), index_(calls, bounds) {}

  // Every entry of the journal comes through here, newest first, before
  // anything is done with the paths it names; after the check, every call
  // names its file within the folders the check opened.
  void Restore(const JournalEntry& e) {
    if (const std::optional<std::string> refusal = bounds_.Refusal(e)) {
      NotRestored(e, "refused, nothing done: " + *refusal);
      return;
    }
    const Place source = *bounds_.PlaceOf(false, e.source);
    const bool settledBefore = !settled_.insert({e.dev, e.ino}).second;
    struct stat st {};
    const bool sourceTaken = calls_.LstatAt(source.folder, source.name.c_str(), &st) == 0;
    const std::optional<Place> inTrash = FindInTrash(e, bounds_, index_, calls_);
    if (sourceTaken && IsRecordedMessage(st, e)) {
      // Still (or again) at its source. A second name in the trash for the
      // same inode, under the very name the move gave it, is what an
      // interrupted link-and-unlink move leaves; the message is whole at
      // its source, so that name goes. Any other name of it in the trash
      // is no name undo made (a mail server's hard link, say) and stays.
      const bool extraName = inTrash && (inTrash->path == e.target || (e.done && inTrash->path == *e.done)) &&
                             inTrash->path != e.source && st.st_nlink > 1;
      if (extraName &&
          RetryOnInterrupt([&] { return calls_.UnlinkAt(inTrash->folder, inTrash->name.c_str()); }) != 0) {
        NotRestored(e, "cannot remove the extra name " + inTrash->path + ": " + SystemReason("unlink", errno));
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
      NotRestored(e, "another file now has this name; the message stays at " + inTrash->path);
      return;
    }
    const store::MoveOutcome moved =
        store::MoveFileNoReplace(calls_, inTrash->folder, inTrash->name.c_str(), source.folder, source.name.c_str());
    if (moved.error) {
      NotRestored(e, "cannot move back from " + inTrash->path + ": " + SystemReason(moved.call, moved.error) +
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
  Bounds& bounds_;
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
  Bounds bounds(calls, journal.store, journal.trash);
  Restorer restorer(calls, bounds, report);
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) restorer.Restore(*it);
  return restorer.result();
}

}  // namespace fennrow::maildir
