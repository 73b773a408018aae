#include "maildir/layout.h"

#include <fcntl.h>

#include <algorithm>
#include <tuple>

#include "maildir/errors.h"
#include "maildir/filesystem.h"

namespace fennrow::maildir {
namespace {

// "A.B" -> {"A", "B"}; empty when a component is empty ("A..B", "A.").
std::vector<std::string> SplitFolderName(std::string_view name) {
  std::vector<std::string> components;
  size_t begin = 0;
  for (;;) {
    const size_t dot = name.find('.', begin);
    const std::string_view part = name.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    if (part.empty()) return {};
    components.emplace_back(part);
    if (dot == std::string_view::npos) return components;
    begin = dot + 1;
  }
}

std::string MaildirPlusPlusPath(const std::string& root, const std::vector<std::string>& name) {
  std::string entry = ".";
  for (size_t i = 0; i < name.size(); ++i) {
    if (i) entry += '.';
    entry += name[i];
  }
  return JoinPath(root, entry);
}

// Lstat of `name` within the directory open as `directory`.
bool LstatIn(SystemCalls& calls, int directory, const char* name, struct stat& status) {
  return RetryOnInterrupt([&] { return calls.LstatAt(directory, name, &status); }) == 0;
}

// Makes the directory `name` (at `path`) within the directory open as
// `directory`, unless it is there.
void MakeDirectory(SystemCalls& calls, int directory, const char* name, const std::string& path) {
  if (RetryOnInterrupt([&] { return calls.MkdirAt(directory, name, 0700); }) == 0) return;
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && LstatIn(calls, directory, name, status)) {
    if (S_ISDIR(status.st_mode)) return;
    if (S_ISLNK(status.st_mode)) throw LinkError(path);
  }
  throw SystemError(u"cannot create the folder", path, error);
}

void MakeEmptyFile(SystemCalls& calls, int directory, const char* name, const std::string& path) {
  const FileDescriptor file(calls, RetryOnInterrupt([&] {
    return calls.OpenAt(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }));
  if (!file.valid() && errno != EEXIST) throw SystemError(u"cannot create the file", path, errno);
}

}  // namespace

Layout::Layout(SystemCalls& calls, std::string inbox) : calls_(calls), inbox_(std::move(inbox)) {}

std::vector<DirectoryEntry> Layout::List(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  ForEachEntryIn(calls_, OpenFolder(calls_, inbox_, path).get(), path,
                 [&](DirectoryEntry& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

void Layout::SetTrash(std::string path, const struct stat* status) {
  trashPath_ = std::move(path);
  trashKnown_ = status != nullptr;
  if (status) trashStatus_ = *status;
}

FolderInfo Layout::Classify(const std::string& path) {
  const std::string_view last = LastComponent(path);
  const std::string parent = ParentPath(path);
  if (last.size() > 1 && last.front() == '.' && IsMaildir(parent)) {
    std::vector<std::string> name = SplitFolderName(last.substr(1));
    if (!name.empty()) return {path, true, parent, std::move(name), false};
  }
  return {path, true, path, {}, false};
}

std::string Layout::StoreRoot(const std::string& folder) {
  std::string root = folder;
  for (std::string parent = ParentPath(root); parent != root && IsMaildir(parent); parent = ParentPath(root)) {
    root = parent;
  }
  return root;
}

std::string Layout::DetectTrash(const FolderInfo& inbox) {
  if (!inbox.name.empty()) return JoinPath(inbox.root, ".Trash");
  const std::string dotTrash = JoinPath(inbox.path, ".Trash");
  struct stat status {};
  if (Lstat(dotTrash, status)) return dotTrash;
  if (!MaildirPlusPlusFolders(inbox.path).empty()) return dotTrash;
  const std::string nested = JoinPath(inbox.path, "Trash");
  if (IsMaildir(nested)) return nested;
  const std::string parent = ParentPath(inbox.path);
  const std::string beside = JoinPath(parent, "Trash");
  if (IsMaildir(beside) || IsMaildir(parent)) return beside;
  return dotTrash;
}

const std::vector<std::vector<std::string>>& Layout::MaildirPlusPlusFolders(const std::string& root) {
  auto found = folders_.find(root);
  if (found != folders_.end()) return found->second;
  std::vector<std::vector<std::string>> names;
  for (const DirectoryEntry& entry : List(root)) {
    if (entry.name.size() < 2 || entry.name.front() != '.') continue;
    std::vector<std::string> name = SplitFolderName(std::string_view(entry.name).substr(1));
    if (name.empty() || !IsRealDirectory(root, entry) || !IsMaildir(JoinPath(root, entry.name))) continue;
    names.push_back(std::move(name));
  }
  return folders_.emplace(root, std::move(names)).first->second;
}

bool Layout::IsTrash(const std::string& path) const {
  if (path == trashPath_) return true;
  struct stat status {};
  return trashKnown_ && Stat(path, status) && SameFile(status, trashStatus_);
}

std::vector<FolderInfo> Layout::Children(const FolderInfo& folder) {
  // (name, 0 for Maildir++ / 1 for nested, folder)
  std::vector<std::tuple<std::string, int, FolderInfo>> children;

  std::map<std::string, bool> maildirPlusPlus;  // child name -> a folder of its own
  const std::vector<std::string>& prefix = folder.name;
  for (const std::vector<std::string>& name : MaildirPlusPlusFolders(folder.root)) {
    if (name.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), name.begin())) continue;
    maildirPlusPlus[name[prefix.size()]] |= name.size() == prefix.size() + 1;
  }
  for (const auto& [child, exists] : maildirPlusPlus) {
    FolderInfo info;
    info.root = folder.root;
    info.name = prefix;
    info.name.push_back(child);
    info.path = MaildirPlusPlusPath(folder.root, info.name);
    info.exists = exists;
    if (!IsTrash(info.path)) children.emplace_back(child, 0, std::move(info));
  }

  if (folder.exists) {
    for (const DirectoryEntry& entry : List(folder.path)) {
      const std::string& name = entry.name;
      if (name.front() == '.' || name == "cur" || name == "new" || name == "tmp") continue;
      const std::string path = JoinPath(folder.path, name);
      if (!IsRealDirectory(folder.path, entry) || !IsMaildir(path) || IsTrash(path)) continue;
      children.emplace_back(name, 1, FolderInfo{path, true, path, {}, false});
    }
  }

  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<FolderInfo> result;
  result.reserve(children.size());
  for (auto& child : children) result.push_back(std::move(std::get<2>(child)));
  return result;
}

FileDescriptor PrepareTrash(SystemCalls& calls, const std::string& path, const std::string& inbox, bool dryRun) {
  struct stat inboxStatus {};
  if (!Stat(inbox, inboxStatus)) throw SystemError(u"cannot open the maildir", inbox, errno);
  const std::string parent = ParentPath(path);
  const std::string name(LastComponent(path));
  std::string failed;
  const FileDescriptor above = TryOpenFolder(calls, inbox, parent, failed);
  if (!above.valid()) {
    if (errno != ENOENT && errno != ENOTDIR) throw FolderError(failed, errno);
    throw StoreError(u"cannot create the trash " + Quoted(path) + u": there is no folder " + Quoted(parent));
  }
  struct stat status {};
  const bool exists = LstatIn(calls, above.get(), name.c_str(), status);
  if (!exists && errno != ENOENT) throw SystemError(u"cannot open the trash", path, errno);
  FileDescriptor trash;
  if (exists) {
    if (S_ISLNK(status.st_mode)) {
      throw StoreError(u"the trash " + LinkError(path).Description() + u"; name the folder it leads to with --trash");
    }
    if (!S_ISDIR(status.st_mode)) throw StoreError(u"the trash " + Quoted(path) + u" is not a directory");
    if (SameFile(status, inboxStatus)) {
      throw StoreError(u"the trash " + Quoted(path) + u" is the folder being scanned; name another one");
    }
    trash = OpenDirectoryAt(calls, above.get(), name.c_str());
    if (!trash.valid()) throw FolderError(path, errno);
    bool hasMailFolder = false;  // cur/ or new/
    for (const std::string_view sub : {"cur", "new", "tmp"}) {
      struct stat part {};
      if (!LstatIn(calls, trash.get(), sub.data(), part)) continue;
      if (S_ISLNK(part.st_mode)) throw LinkError(JoinPath(path, sub));
      if (S_ISDIR(part.st_mode) && sub != "tmp") hasMailFolder = true;
    }
    bool empty = true;
    if (!hasMailFolder) ForEachEntryIn(calls, trash.get(), path, [&](DirectoryEntry&) { empty = false; });
    if (!hasMailFolder && !empty) {
      throw StoreError(u"the trash " + Quoted(path) + u" is not a maildir (no cur/ and new/ in it) and not empty");
    }
  } else if (calls.Fstat(above.get(), &status) != 0) {
    throw SystemError(u"cannot open the folder", parent, errno);
  }
  // `status` is now the trash's, or its parent's where it is to be made.
  if (status.st_dev != inboxStatus.st_dev) {
    throw StoreError(u"the trash " + Quoted(path) + u" is on another file system than " + Quoted(inbox) +
                     u"; messages can only be moved within one file system");
  }
  if (dryRun) return trash;
  if (!exists) {
    MakeDirectory(calls, above.get(), name.c_str(), path);
    trash = OpenDirectoryAt(calls, above.get(), name.c_str());
    if (!trash.valid()) throw FolderError(path, errno);
  }
  for (const char* sub : {"cur", "new", "tmp"}) MakeDirectory(calls, trash.get(), sub, JoinPath(path, sub));
  // A Maildir++ folder is marked as one by this empty file.
  if (!exists && name.front() == '.' && IsMaildir(parent)) {
    MakeEmptyFile(calls, trash.get(), "maildirfolder", JoinPath(path, "maildirfolder"));
  }
  return trash;
}

}  // namespace fennrow::maildir
