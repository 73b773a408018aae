#include "mbox/undo.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "mbox/lock.h"
#include "mbox/reader.h"
#include "mbox/rewrite.h"
#include "platform/posix/utf8.h"
#include "store/errors.h"
#include "store/paths.h"

namespace fennrow::mbox {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

// What stops the undo of one rewrite, with the reason to report.
struct Refusal {
  std::string reason;
};

std::string Text(const RuntimeError& e) { return platform::posix::Utf16ToUtf8(e.Description()); }

// Whether `path` is one the journal's store may hold: the store itself,
// or a file below it (a tree's, or the subfolders in STORE.sbd/), named
// as an absolute, normalised path.
bool InsideStore(const std::string& store, const std::string& path) {
  if (store.empty() || path.empty() || path[0] != '/' || store::AbsolutePath(path) != path) return false;
  if (path == store) return true;
  for (const std::string& prefix : {store + "/", store + ".sbd/"}) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// The reason a rewrite's record cannot be acted on, or "".
std::string Damaged(const JournalContents& journal, const JournalRewrite& r) {
  if (!InsideStore(journal.store, r.file)) return "the journal names a file outside its store " + journal.store;
  if (journal.trash.empty() || journal.trash[0] != '/' || store::AbsolutePath(journal.trash) != journal.trash ||
      journal.trash == r.file)
    return "the journal names no trash that can be used";
  if (!IsBackupName(r.file, r.backup)) return "the journal's record of the rewrite is damaged";
  if (r.moved.empty() || r.newSize > r.size) return "the journal's record of the rewrite is damaged";
  uint64_t end = 0, trashEnd = r.trashSize, movedBytes = 0;
  for (const MovedMessage& m : r.moved) {
    const bool fits = m.length > 0 && m.offset >= end && m.offset <= r.size && m.length <= r.size - m.offset &&
                      m.trashOffset >= trashEnd && m.trashOffset - trashEnd <= 1 &&
                      m.trashOffset <= UINT64_MAX - m.length;
    if (!fits) return "the journal's record of the rewrite is damaged";
    end = m.offset + m.length;
    trashEnd = m.trashOffset + m.length;
    movedBytes += m.length;
  }
  if (movedBytes != r.size - r.newSize) return "the journal's record of the rewrite is damaged";
  return "";
}

// An mbox opened and locked for undo.
struct Locked {
  FileDescriptor fd;
  std::unique_ptr<MboxLock> lock;
  struct stat status {};
};

Locked Lock(SystemCalls& calls, const std::string& path) {
  Locked locked;
  locked.fd = OpenForRewrite(calls, path, false);
  if (!locked.fd.valid()) throw store::SystemError(u"cannot open the mbox", path, errno);
  locked.lock = std::make_unique<MboxLock>(calls, path, locked.fd.get());
  if (calls.Fstat(locked.fd.get(), &locked.status) != 0 || !S_ISREG(locked.status.st_mode))
    throw store::SystemError(u"cannot examine the mbox", path, errno);
  return locked;
}

class Restorer {
 public:
  Restorer(const JournalContents& journal, SystemCalls& calls,
           const std::function<void(const std::string&, const std::string&)>& report)
      : journal_(journal), calls_(calls), report_(report) {}

  void Restore(const JournalRewrite& r) {
    if (r.failed) {
      // Given up by the run itself, which left nothing behind.
      result_.inPlace += static_cast<int>(r.moved.size());
      return;
    }
    const std::string damaged = Damaged(journal_, r);
    if (!damaged.empty()) return RefuseAll(r, damaged);
    try {
      for (const std::string& profile : {ProfileOf(calls_, store::ParentPath(r.file)),
                                         ProfileOf(calls_, store::ParentPath(journal_.trash))})
        CheckProfileLock(calls_, profile);
      Locked file = Lock(calls_, r.file);
      std::optional<Locked> trash;
      struct stat trashStatus {};
      // A trash that was never created holds none of them.
      if (calls_.Lstat(journal_.trash.c_str(), &trashStatus) == 0 || errno != ENOENT)
        trash.emplace(Lock(calls_, journal_.trash));
      // A new file left by a run or an undo that was stopped.
      (void)calls_.Unlink(NewFileName(r.file).c_str());
      const auto size = static_cast<uint64_t>(file.status.st_size);
      if (size >= r.size && DigestOfRange(calls_, file.fd.get(), r.file, 0, r.size) == r.digest) {
        // Never replaced, or put back before: whatever of it the trash
        // holds goes.
        if (trash) CutFromTrash(r, *trash, file.fd.get());
        result_.inPlace += static_cast<int>(r.moved.size());
      } else if (size >= r.newSize && DigestOfRange(calls_, file.fd.get(), r.file, 0, r.newSize) == r.newDigest) {
        if (!trash) throw Refusal{"the trash " + journal_.trash + " is gone"};
        PutBack(r, file, *trash);
        result_.restored += static_cast<int>(r.moved.size());
        const FileDescriptor restored = platform::posix::OpenFile(calls_, r.file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (!restored.valid()) throw store::SystemError(u"cannot open the mbox", r.file, errno);
        CutFromTrash(r, *trash, restored.get());
      } else {
        return RefuseAll(r, "the file changed since the run otherwise than by new mail at its end; it was left as it is");
      }
      struct stat backup {};
      if (calls_.Lstat(r.backup.c_str(), &backup) == 0 && S_ISREG(backup.st_mode) &&
          static_cast<uint64_t>(backup.st_size) == r.size && backup.st_mtim.tv_sec == r.mtime.tv_sec &&
          backup.st_mtim.tv_nsec == r.mtime.tv_nsec)
        (void)calls_.Unlink(r.backup.c_str());
    } catch (const Refusal& refusal) {
      RefuseAll(r, refusal.reason);
    } catch (const RuntimeError& e) {
      RefuseAll(r, Text(e));
    }
  }

  const UndoResult& result() const { return result_; }

 private:
  void RefuseAll(const JournalRewrite& r, const std::string& reason) {
    for (const MovedMessage& m : r.moved) report_(r.file + ":" + std::to_string(m.offset), reason);
    result_.notRestored += static_cast<int>(r.moved.size());
  }

  // The original rebuilt: the kept messages from the file, the moved ones
  // from the trash between them, then what was appended since.
  void PutBack(const JournalRewrite& r, Locked& file, Locked& trash) {
    NewFile next(calls_, r.file, file.status.st_mode);
    Sha256 original;
    uint64_t rebuilt = 0;
    const auto add = [&](std::string_view bytes) {
      if (rebuilt < r.size) original.Add(bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), r.size - rebuilt))));
      rebuilt += bytes.size();
      next.Write(bytes);
    };
    uint64_t kept = 0, at = 0;  // in the file now; in the original
    for (const MovedMessage& m : r.moved) {
      ReadRange(calls_, file.fd.get(), r.file, kept, m.offset - at, add);
      kept += m.offset - at;
      Sha256 digest;
      if (m.trashOffset + m.length > static_cast<uint64_t>(trash.status.st_size))
        throw Refusal{"its copy is no longer in the trash " + journal_.trash};
      ReadRange(calls_, trash.fd.get(), journal_.trash, m.trashOffset, m.length, [&](std::string_view bytes) {
        digest.Add(bytes);
        add(bytes);
      });
      if (digest.Hex() != m.digest) throw Refusal{"its copy in the trash " + journal_.trash + " changed since the run"};
      at = m.offset + m.length;
    }
    const auto size = static_cast<uint64_t>(file.status.st_size);
    ReadRange(calls_, file.fd.get(), r.file, kept, size - kept, add);
    if (original.Hex() != r.digest) throw Refusal{"the file rebuilt is not the original"};
    if (size == r.newSize) next.SetTime(r.mtime);
    next.Sync();
    if (!StillTheFile(calls_, r.file, file.fd.get(), file.status)) throw Refusal{"another program wrote to the file meanwhile; it was left as it is"};
    next.Replace();
    (void)calls_.Unlink(IndexFileName(r.file).c_str());
    SyncFolder(calls_, store::ParentPath(r.file));
  }

  // Takes out of the trash what the run appended to it for `r`: the moved
  // messages as `original` (the original file, whole) holds them, each
  // after its line feed, all of them or, after a run stopped while it
  // appended, the first bytes of them. Mail after them stays; anything
  // else there is left alone and reported.
  void CutFromTrash(const JournalRewrite& r, Locked& trash, int original) {
    const auto size = static_cast<uint64_t>(trash.status.st_size);
    const uint64_t end = r.moved.back().trashOffset + r.moved.back().length;
    uint64_t at = r.trashSize;
    for (size_t k = 0; k < r.moved.size() && at < size; ++k) {
      const MovedMessage& m = r.moved[k];
      bool same = m.trashOffset == at || ReadAt(calls_, trash.fd.get(), journal_.trash, at, 1) == "\n";
      at = m.trashOffset;
      const uint64_t length = std::min<uint64_t>(m.length, size > at ? size - at : 0);
      uint64_t from = m.offset;
      if (same) {
        ReadRange(calls_, trash.fd.get(), journal_.trash, at, length, [&](std::string_view bytes) {
          if (same && ReadAt(calls_, original, r.file, from, bytes.size()) != bytes) same = false;
          from += bytes.size();
        });
      }
      if (!same) {
        // Not even the first is there: never appended, or taken out before.
        if (k == 0) return;
        for (const MovedMessage& n : r.moved)
          report_(r.file + ":" + std::to_string(n.offset), "the trash " + journal_.trash + " changed since the run; its copy there stays");
        result_.notRestored += static_cast<int>(r.moved.size());
        return;
      }
      at += length;
    }
    if (size <= r.trashSize) return;
    if (size <= end) {
      if (calls_.Ftruncate(trash.fd.get(), static_cast<off_t>(r.trashSize)) != 0 ||
          RetryOnInterrupt([&] { return calls_.Fsync(trash.fd.get()); }) != 0)
        throw store::SystemError(u"cannot cut the trash back", journal_.trash, errno);
      return;
    }
    NewFile next(calls_, journal_.trash, trash.status.st_mode);
    const auto write = [&](std::string_view bytes) { next.Write(bytes); };
    ReadRange(calls_, trash.fd.get(), journal_.trash, 0, r.trashSize, write);
    ReadRange(calls_, trash.fd.get(), journal_.trash, end, size - end, write);
    next.Sync();
    if (!StillTheFile(calls_, journal_.trash, trash.fd.get(), trash.status)) throw Refusal{"another program wrote to the trash meanwhile"};
    next.Replace();
    SyncFolder(calls_, store::ParentPath(journal_.trash));
  }

  const JournalContents& journal_;
  SystemCalls& calls_;
  const std::function<void(const std::string&, const std::string&)>& report_;
  UndoResult result_;
};

}  // namespace

UndoResult Undo(const JournalContents& journal,
                const std::function<void(const std::string&, const std::string&)>& report, SystemCalls& calls) {
  Restorer restorer(journal, calls, report);
  for (auto it = journal.rewrites.rbegin(); it != journal.rewrites.rend(); ++it) restorer.Restore(*it);
  return restorer.result();
}

}  // namespace fennrow::mbox
