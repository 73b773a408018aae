#include "maildir/trash.h"

#include <fcntl.h>

#include <functional>
#include <string_view>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/move_file.h"
#include "maildir/names.h"
#include "maildir/parallel.h"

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

Trash::Trash(std::shared_ptr<SystemCalls> calls, std::string path, bool dryRun, std::shared_ptr<MoveObserver> observer)
    : calls_(std::move(calls)), path_(std::move(path)), dryRun_(dryRun), observer_(std::move(observer)) {}

void Trash::LoadNames() {
  if (loaded_) return;
  // In a dry run the trash may not exist yet: then nothing is taken.
  for (const char* sub : {"cur", "new"}) {
    for (const DirectoryEntry& entry : ListDirectory(*calls_, JoinPath(path_, sub), dryRun_)) {
      taken_.Insert(NameKey(entry.name));
    }
  }
  loaded_ = true;
}

void Trash::OpenFolder(const std::string& folder) {
  if (folder == openFolder_ && (openCur_.valid() || openNew_.valid())) return;
  openFolder_ = folder;
  openCur_ = OpenFile(*calls_, JoinPath(folder, "cur"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  openNew_ = OpenFile(*calls_, JoinPath(folder, "new"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int Trash::LstatInOpen(bool inNew, const std::string& name, struct stat* status) const {
  const FileDescriptor& directory = inNew ? openNew_ : openCur_;
  return RetryOnInterrupt([&] {
    return directory.valid() ? calls_->LstatAt(directory.get(), name.c_str(), status)
                             : calls_->Lstat(MessageFilePath(openFolder_, inNew, name).c_str(), status);
  });
}

int Trash::LstatIn(const std::string& folder, bool inNew, const std::string& name, struct stat* status) {
  OpenFolder(folder);
  return LstatInOpen(inNew, name, status);
}

const std::vector<PlannedMove>& Trash::Plan(const std::string& folder, const std::vector<File>& files) {
  LoadNames();
  taken_.Reserve(taken_.size() + files.size());
  planned_.StartBatch();
  // Examining the files is most of the work, and each one waits for the
  // file system: several threads share it.
  OpenFolder(folder);
  std::vector<PlannedMove>& moves = moves_;
  moves.resize(files.size());
  std::vector<char> there(files.size());
  const size_t parts = std::min<size_t>(UsableProcessors(), files.size() / kFilesPerExaminer + 1);
  RunTogether(parts, [&](size_t part) {
    std::string name;  // one buffer per thread for the system call's string
    for (size_t i = files.size() * part / parts; i < files.size() * (part + 1) / parts; ++i) {
      name.assign(files[i].name);
      there[i] = LstatInOpen(files[i].inNew, name, &moves[i].status) == 0;
    }
  });
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    PlannedMove& move = moves[i];
    // A file that is gone or another is left to Receive, which looks for it.
    if (!there[i] || !S_ISREG(move.status.st_mode) || !Same(move.status, file.inode)) continue;
    AssignMessageFilePath(move.source, folder, file.inNew, file.name);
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

bool Trash::Relocate(const std::string& folder, std::string& name, bool& inNew, uint64_t inode) {
  const std::string_view unique = UniquePart(name);
  for (const bool sub : {false, true}) {
    const std::string directory = JoinPath(folder, sub ? "new" : "cur");
    for (const DirectoryEntry& entry : ListDirectory(*calls_, directory, true)) {
      if (UniquePart(entry.name) != unique || (entry.name == name && sub == inNew)) continue;
      struct stat status {};
      if (calls_->Lstat(JoinPath(directory, entry.name).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
          !Same(status, inode)) {
        continue;
      }
      name = entry.name;
      inNew = sub;
      return true;
    }
  }
  return false;
}

void Trash::Receive(const std::string& folder, const std::string& originalName, bool originalInNew,
                    uint64_t inode, const std::function<void()>& left) {
  std::string name = originalName;
  bool inNew = originalInNew;
  LoadNames();
  // Another mail client may rename the file while the scan runs (marking it
  // read moves new/X to cur/X:2,S, a flag turns cur/X:2,S into cur/X:2,RS)
  // or expunge it: the message is then followed by its unique name.
  for (unsigned renamed = 0; renamed < kMaxRenames; ++renamed) {
    const std::string source = MessageFilePath(folder, inNew, name);
    struct stat status {};
    const bool there = LstatIn(folder, inNew, name, &status) == 0;
    if (!there && errno != ENOENT) throw SystemError(u"cannot examine the message file", source, errno);
    if (!there || (S_ISREG(status.st_mode) && !Same(status, inode))) {
      // Gone, or another file has taken its name.
      if (Relocate(folder, name, inNew, inode)) continue;
      left();  // gone from its folder: it has left the collection, and nothing moved
      return;
    }
    if (!S_ISREG(status.st_mode)) throw StoreError(u"the message file " + Quoted(source) + u" is no longer a file");
    if (MoveOnce(source, name, inNew, status, left)) return;
    // The file was not at `source` when it was to move.
    if (!Relocate(folder, name, inNew, inode)) {
      left();
      return;
    }
  }
  throw StoreError(u"the message file " + Quoted(JoinPath(folder, originalName)) +
                   u" keeps being renamed by another program; it stays where it is");
}

bool Trash::MoveOnce(const std::string& source, const std::string& name, bool inNew, const struct stat& status,
                     const std::function<void()>& left) {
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
    const MoveOutcome outcome = dryRun_ ? MoveOutcome{} : MoveFileNoReplace(*calls_, source, target);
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
      if (calls_->Lstat(source.c_str(), &now) != 0 && errno == ENOENT) return false;
      throw failure;
    }
    if (outcome.error != EEXIST) throw failure;
    taken_.Insert(key);
  }
  throw StoreError(u"no free name in the trash " + Quoted(path_) + u" for the message file " + Quoted(source));
}

}  // namespace fennrow::maildir
