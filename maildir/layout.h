#pragma once
// Where the folders of a Maildir store are: the Inbox, its subfolders in
// both layouts, and the trash (store.h gives the rules).

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "maildir/filesystem.h"

namespace fennrow::maildir {

struct FolderInfo {
  std::string path;  // the maildir; for a Maildir++ folder R/.A.B
  bool exists = true;  // false: a Maildir++ folder known only from its children
  // The Maildir++ store root and the folder's name in it ({"A", "B"} for
  // R/.A.B); a folder that is no Maildir++ folder is a root of its own,
  // with an empty name.
  std::string root;
  std::vector<std::string> name;
  bool isTrash = false;
};

class Layout {
 public:
  // The folders of the store whose Inbox is `inbox` (absolute, resolved),
  // listed without following a link below it (OpenFolder).
  Layout(SystemCalls& calls, std::string inbox);

  // The trash, never listed as a subfolder; with `status` when it exists,
  // so that it is recognised under any path.
  void SetTrash(std::string path, const struct stat* status);

  // The folder at the absolute path `path`, a maildir.
  static FolderInfo Classify(const std::string& path);
  // The root of the whole store the maildir `folder` (absolute, resolved)
  // lies in: the highest folder reached from it through parents that are
  // maildirs themselves (a Maildir++ folder's root, the top of a tree of
  // nested maildirs), or `folder` itself. Every folder a scan of it can
  // reach, with --subfolders from any folder of the store, lies below it.
  static std::string StoreRoot(const std::string& folder);
  // The trash of the store whose Inbox is `inbox`.
  std::string DetectTrash(const FolderInfo& inbox);

  // The direct subfolders of `folder` in their order, the trash left out.
  std::vector<FolderInfo> Children(const FolderInfo& folder);

 private:
  // The names of the Maildir++ folders that are maildirs in `root`, read
  // once per store.
  const std::vector<std::vector<std::string>>& MaildirPlusPlusFolders(const std::string& root);
  bool IsTrash(const std::string& path) const;
  // The entries of the folder `path`.
  std::vector<DirectoryEntry> List(const std::string& path);

  SystemCalls& calls_;
  std::string inbox_;
  std::string trashPath_;
  bool trashKnown_ = false;
  struct stat trashStatus_ {};
  std::map<std::string, std::vector<std::vector<std::string>>> folders_;
};

// Makes sure the trash at `path` is a maildir on the file system of the
// Inbox `inbox` (absolute, resolved), creating what is missing unless
// `dryRun`, and opens it without following a link below the Inbox
// (OpenFolder): neither the trash nor its cur/, new/ and tmp/ may be a
// link. Returns it open; in a dry run where it does not exist, nothing.
// Throws RuntimeError naming the path otherwise.
FileDescriptor PrepareTrash(SystemCalls& calls, const std::string& path, const std::string& inbox, bool dryRun);

}  // namespace fennrow::maildir
