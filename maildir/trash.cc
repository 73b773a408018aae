#include "maildir/trash.h"

#include <functional>
#include <string_view>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/move_file.h"
#include "maildir/names.h"

namespace fennrow::maildir {
namespace {

// Beyond any real collision count: a file system that reports every name
// as taken must not keep the move going for ever.
constexpr unsigned kMaxAttempts = 10000;

size_t NameKey(std::string_view name) { return std::hash<std::string_view>{}(UniquePart(name)); }

}  // namespace

Trash::Trash(std::shared_ptr<SystemCalls> calls, std::string path, bool dryRun, std::shared_ptr<MoveObserver> observer)
    : calls_(std::move(calls)), path_(std::move(path)), dryRun_(dryRun), observer_(std::move(observer)) {}

void Trash::LoadNames() {
  if (loaded_) return;
  // In a dry run the trash may not exist yet: then nothing is taken.
  for (const char* sub : {"cur", "new"}) {
    for (const DirectoryEntry& entry : ListDirectory(*calls_, JoinPath(path_, sub), dryRun_)) {
      taken_.insert(NameKey(entry.name));
    }
  }
  loaded_ = true;
}

void Trash::Receive(const std::string& folder, const std::string& name, bool inNew,
                    const std::function<void()>& moved) {
  const char* sub = inNew ? "new" : "cur";
  const std::string source = JoinPath(JoinPath(folder, sub), name);
  LoadNames();
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string fileName = TrashFileName(name, attempt);
    const size_t key = NameKey(fileName);
    if (taken_.count(key)) continue;
    const std::string target = JoinPath(JoinPath(path_, sub), fileName);
    if (observer_) observer_->BeforeMove(source, target);
    const MoveOutcome outcome = dryRun_ ? MoveOutcome{} : MoveFileNoReplace(*calls_, source, target);
    if (outcome.error == 0) {
      taken_.insert(key);
      moved();
      if (observer_) observer_->AfterMove(source, target, nullptr);
      return;
    }
    RuntimeError failure = SystemError(u"cannot move the message file " + Quoted(source) + u" to", target, outcome.error);
    if (outcome.error == EXDEV) {
      failure = StoreError(failure.Description() + u" (the trash must be on the same file system as the folder)");
    } else if (outcome.alsoAtTarget) {
      failure = StoreError(failure.Description() + u" (it is now also at " + Quoted(target) + u")");
    }
    if (observer_) observer_->AfterMove(source, target, &failure);
    if (outcome.error != EEXIST) throw failure;
    taken_.insert(key);
  }
  throw StoreError(u"no free name in the trash " + Quoted(path_) + u" for the message file " + Quoted(source));
}

}  // namespace fennrow::maildir
