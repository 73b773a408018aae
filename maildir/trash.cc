#include "maildir/trash.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/names.h"
#include "maildir/parallel.h"
#include "store/move_file.h"

namespace fennrow::maildir {
namespace {

// Beyond any real collision count: a file system that reports every name
// as taken must not keep the move going for ever.
constexpr unsigned kMaxAttempts = 10000;
// Renames of one message by other programs followed during one move.
constexpr unsigned kMaxRenames = 100;
// Files a thread examines at least when a batch of moves is planned: a
// thread costs about as much to start as a few hundred lstat calls.
constexpr size_t kFilesPerExaminer = 512;

size_t NameKey(std::string_view name) { return std::hash<std::string_view>{}(UniquePart(name)); }

// Whether `status` is of the file with inode number `inode` (0: any).
bool Same(const struct stat& status, uint64_t inode) { return inode == 0 || status.st_ino == inode; }

}  // namespace

Trash::Trash(std::shared_ptr<SystemCalls> calls, std::string path, FileDescriptor folder, bool dryRun,
             std::shared_ptr<MoveObserver> observer)
    : calls_(std::move(calls)),
      path_(std::move(path)),
      folder_(std::move(folder)),
      dryRun_(dryRun),
      observer_(std::move(observer)) {}

void Trash::LoadNames() {
  if (loaded_) return;
  // In a dry run the trash, or its cur/ or new/, may not exist yet: then
  // nothing is taken there.
  if (folder_.valid()) directories_ = MailDirectories(*calls_, folder_.get(), path_, dryRun_);
  for (const bool inNew : {false, true}) {
    if (directories_.Of(inNew) < 0) continue;
    ForEachEntryIn(*calls_, directories_.Of(inNew), directories_.PathOf(inNew),
                   [&](DirectoryEntry& entry) { taken_.Insert(NameKey(entry.name)); });
  }
  loaded_ = true;
}

int Trash::LstatIn(const MailDirectories& from, bool inNew, const std::string& name, struct stat* status) const {
  return RetryOnInterrupt([&] { return calls_->LstatAt(from.Of(inNew), name.c_str(), status); });
}

const std::vector<PlannedMove>& Trash::Plan(const MailDirectories& from, const std::vector<File>& files) {
  LoadNames();
  taken_.Reserve(taken_.size() + files.size());
  planned_.StartBatch();
  // Examining the files is most of the work, and each one waits for the
  // file system: several threads share it.
  std::vector<PlannedMove>& moves = moves_;
  moves.resize(files.size());
  std::vector<char> there(files.size());
  const size_t parts = std::min<size_t>(UsableProcessors(), files.size() / kFilesPerExaminer + 1);
  RunTogether(parts, [&](size_t part) {
    std::string name;  // one buffer per thread for the system call's string
    for (size_t i = files.size() * part / parts; i < files.size() * (part + 1) / parts; ++i) {
      name.assign(files[i].name);
      there[i] = LstatIn(from, files[i].inNew, name, &moves[i].status) == 0;
    }
  });
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    PlannedMove& move = moves[i];
    // A file that is gone or another is left to its move, which looks for it.
    if (!there[i] || !S_ISREG(move.status.st_mode) || !Same(move.status, file.inode)) continue;
    AssignMessageFilePath(move.source, from.Folder(), file.inNew, file.name);
    bool named = false;
    for (unsigned attempt = 0; attempt < kMaxAttempts && !named; ++attempt) {
      std::string fileName = TrashFileName(file.name, attempt);
      if (!taken_.Insert(NameKey(fileName))) continue;
      AssignMessageFilePath(move.target, path_, file.inNew, fileName);
      planned_.Put(move.source) = std::move(fileName);
      named = true;
    }
    if (!named) {
      throw StoreError(u"no free name in the trash " + Quoted(path_) + u" for the message file " + Quoted(move.source));
    }
    // Swapped, not moved: the strings of both keep their room.
    if (kept != i) std::swap(moves[kept], move);
    ++kept;
  }
  moves.resize(kept);
  return moves;
}

void Trash::AnnouncePlanned(const std::vector<PlannedMove>& moves) {
  if (observer_ && !moves.empty()) observer_->MovesPlanned(moves);
}

void Trash::EndPlanned() {
  if (observer_) observer_->PlannedMovesEnded();
}

std::vector<std::optional<Trash::Located>> Trash::Locate(const MailDirectories& from, const std::vector<File>& files) {
  // The names of cur/ and new/, by the hashes of their unique parts.
  struct Entry {
    size_t key;       // NameKey
    uint32_t offset;  // into names
    uint16_t size;
    bool inNew;
  };
  std::string names;
  std::vector<Entry> entries;
  for (const bool sub : {false, true}) {
    ForEachEntryIn(*calls_, from.Of(sub), from.PathOf(sub), [&](DirectoryEntry& entry) {
      entries.push_back({NameKey(entry.name), static_cast<uint32_t>(names.size()),
                         static_cast<uint16_t>(entry.name.size()), sub});
      names += entry.name;
    });
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::optional<Located>> found(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    const std::string_view unique = UniquePart(file.name);
    const size_t key = NameKey(file.name);
    auto entry = std::lower_bound(entries.begin(), entries.end(), key,
                                  [](const Entry& e, size_t k) { return e.key < k; });
    for (; entry != entries.end() && entry->key == key && !found[i]; ++entry) {
      const std::string candidate = names.substr(entry->offset, entry->size);
      if (UniquePart(candidate) != unique || (candidate == file.name && entry->inNew == file.inNew)) continue;
      struct stat status {};
      if (LstatIn(from, entry->inNew, candidate, &status) == 0 && S_ISREG(status.st_mode) &&
          Same(status, file.inode)) {
        found[i] = Located{candidate, entry->inNew};
      }
    }
  }
  return found;
}

bool Trash::MoveFrom(const MailDirectories& from, const std::string& name, bool inNew, uint64_t inode,
                     const std::function<void()>& left) {
  LoadNames();
  struct stat status {};
  const bool there = LstatIn(from, inNew, name, &status) == 0;
  if (!there && errno != ENOENT) {
    throw SystemError(u"cannot examine the message file", MessageFilePath(from.Folder(), inNew, name), errno);
  }
  // Gone, or another file has taken its name.
  if (!there || (S_ISREG(status.st_mode) && !Same(status, inode))) return false;
  if (!S_ISREG(status.st_mode)) {
    throw StoreError(u"the message file " + Quoted(MessageFilePath(from.Folder(), inNew, name)) +
                     u" is no longer a file");
  }
  return MoveOnce(from, name, inNew, status, left);
}

void Trash::Receive(const MailDirectories& from, const std::string& originalName, bool originalInNew,
                    uint64_t inode, const std::function<void()>& left) {
  std::string name = originalName;
  bool inNew = originalInNew;
  // Another mail client may rename the file while the scan runs (marking it
  // read moves new/X to cur/X:2,S, a flag turns cur/X:2,S into cur/X:2,RS)
  // or expunge it: the message is then followed by its unique name.
  for (unsigned renamed = 0; renamed < kMaxRenames; ++renamed) {
    if (MoveFrom(from, name, inNew, inode, left)) return;
    std::optional<Located> now = std::move(Locate(from, {File{name, inNew, inode}}).front());
    if (!now) {
      left();  // gone from its folder: it has left the collection, and nothing moved
      return;
    }
    name = std::move(now->name);
    inNew = now->inNew;
  }
  throw StoreError(u"the message file " + Quoted(JoinPath(from.Folder(), originalName)) +
                   u" keeps being renamed by another program; it stays where it is");
}

bool Trash::MoveOnce(const MailDirectories& from, const std::string& name, bool inNew, const struct stat& status,
                     const std::function<void()>& left) {
  const std::string source = MessageFilePath(from.Folder(), inNew, name);
  // The name reserved when the move was planned comes first.
  std::optional<std::string> reserved;
  if (std::string* found = planned_.Take(source)) reserved = std::move(*found);
  for (unsigned attempt = 0; attempt < kMaxAttempts;) {
    std::string fileName;
    if (reserved) {
      fileName = std::move(*reserved);
      reserved.reset();
    } else {
      fileName = TrashFileName(name, attempt++);
      if (taken_.Contains(NameKey(fileName))) continue;
    }
    const size_t key = NameKey(fileName);
    const std::string target = MessageFilePath(path_, inNew, fileName);
    if (observer_) observer_->BeforeMove(source, target, status);
    const store::MoveOutcome outcome =
        dryRun_ ? store::MoveOutcome{}
                : store::MoveFileNoReplace(*calls_, from.Of(inNew), name.c_str(), directories_.Of(inNew), fileName.c_str());
    if (outcome.error == 0) {
      taken_.Insert(key);
      left();
      if (observer_) observer_->AfterMove(source, target, nullptr);
      return true;
    }
    RuntimeError failure = SystemError(u"cannot move the message file " + Quoted(source) + u" to", target, outcome.error);
    if (outcome.error == EXDEV) {
      failure = StoreError(failure.Description() + u" (the trash must be on the same file system as the folder)");
    } else if (outcome.alsoAtTarget) {
      failure = StoreError(failure.Description() + u" (it is now also at " + Quoted(target) + u")");
    }
    if (observer_) observer_->AfterMove(source, target, &failure);
    if (outcome.error == ENOENT && !outcome.alsoAtTarget) {
      // Renamed or expunged since it was examined, unless it is still
      // there and the system refuses for reasons of its own.
      struct stat now {};
      if (LstatIn(from, inNew, name, &now) != 0 && errno == ENOENT) return false;
      throw failure;
    }
    if (outcome.error != EEXIST) throw failure;
    taken_.Insert(key);
  }
  throw StoreError(u"no free name in the trash " + Quoted(path_) + u" for the message file " + Quoted(source));
}

}  // namespace fennrow::maildir
