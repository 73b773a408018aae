#include "cli/progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "cli/places.h"
#include "cli/text.h"
#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "platform/posix/file_descriptor.h"

namespace fennrow::cli {
namespace {

using platform::posix::FileDescriptor;

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Depth first, a parent before its children. The child count is read once, after the parent's
// visit, so a visit deeper down must not remove siblings.
void Walk(host::MAPIFolder& folder, bool subfolders, const std::function<void(host::MAPIFolder&)>& visit) {
  visit(folder);
  if (!subfolders) return;
  std::shared_ptr<host::Folders> children = folder.GetFolders();
  for (int32_t k = 1, n = children->Count(); k <= n; ++k) Walk(*children->Item(k), subfolders, visit);
}

}  // namespace

std::string Duration(std::chrono::seconds time) {
  const int64_t s = std::max<int64_t>(time.count(), 0);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min" + (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
  // Seconds are dropped from an hour on: 3900 s gives "1 h 5 min", and 3659 s just "1 h".
  return std::to_string(s / 3600) + " h" + (s / 60 % 60 ? " " + std::to_string(s / 60 % 60) + " min" : "");
}

std::string ProgressLine(const ProgressState& state, size_t columns) {
  std::string line = state.glyph + " ";
  // Folder names come from file names and from IMAP servers: no control
  // character of theirs reaches the terminal.
  if (!state.folder.empty()) line += EscapeControls(state.folder) + ": ";
  line += Counted(state.items, "mail item", "mail items") + ", " +
          Counted(state.duplicates, "duplicate", "duplicates") + (state.dryRun ? " would move" : "");
  if (state.done && *state.done > 0 && state.elapsed >= kEstimateAfter) {
    const double done = std::min(*state.done, 1.0);
    const double elapsed = std::chrono::duration<double>(state.elapsed).count();
    const auto left = std::chrono::seconds(static_cast<int64_t>(std::ceil(elapsed * (1 - done) / done)));
    line += ", about " + Duration(left) + " left";
  }
  return columns == 0 ? line : FitToWidth(line, columns);
}

std::string FolderName(const std::string& inbox, const std::string& path) {
  if (inbox.empty()) return path;
  if (path == inbox) return ".";
  if (path.size() > inbox.size() && path.compare(0, inbox.size(), inbox) == 0 && path[inbox.size()] == '/')
    return path.substr(inbox.size() + 1);
  return path;
}

void ForEachScannedFolder(host::Application& application, bool subfolders,
                          const std::function<void(host::MAPIFolder&)>& visit) {
  Walk(*application.GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox), subfolders, visit);
}

std::vector<std::string> ScannedFolders(host::Application& application, bool subfolders) {
  std::vector<std::string> folders;
  try {
    ForEachScannedFolder(application, subfolders, [&](host::MAPIFolder& folder) {
      std::optional<std::string> path = FolderPathOf(folder);
      if (!path) throw errors::TypeMismatch();
      folders.push_back(*path);
    });
  } catch (const RuntimeError&) {
    folders.clear();
  }
  return folders;
}

MessageCounter::MessageCounter(std::vector<std::string> folders, Store store)
    : folders_(std::move(folders)), store_(store) {
  thread_ = std::thread([this] { Count(); });
}

MessageCounter::~MessageCounter() {
  // Count() checks this at each directory entry, which keeps the join short; destroying a thread
  // still joinable would end the process.
  stop_ = true;
  thread_.join();
}

uint64_t MessageCounter::Of(const std::string& folder) const {
  auto found = counts_.find(folder);
  return found == counts_.end() ? 0 : found->second;
}

void MessageCounter::Count() {
  for (const std::string& folder : folders_) {
    const uint64_t messages = store_ == Store::Mbox ? MessagesIn(folder) : FilesIn(folder);
    if (stop_) return;
    counts_[folder] += messages;
    total_ += messages;
  }
  ready_.store(true, std::memory_order_release);
}

uint64_t MessageCounter::FilesIn(const std::string& folder) const {
  uint64_t files = 0;
  for (const char* sub : {"cur", "new"}) {
    DIR* dir = ::opendir(maildir::JoinPath(folder, sub).c_str());
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (stop_) break;
      // Dot entries and dot files are no items; other non-files are rare
      // enough not to matter for an estimate.
      if (entry->d_name[0] != '.' && entry->d_type != DT_DIR) ++files;
    }
    ::closedir(dir);
  }
  return files;
}

uint64_t MessageCounter::MessagesIn(const std::string& mbox) const {
  // Not followed through a link, and never waited on (a FIFO); a tree's
  // own directory fails its first read and counts none.
  const FileDescriptor fd(::open(mbox.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return 0;
  static constexpr std::string_view kSeparator = "\nFrom ";
  // Each read lands after the last bytes of the one before, so that a
  // separator across two reads is found, and found once: they are one
  // byte fewer than a separator.
  constexpr size_t kKept = kSeparator.size() - 1;
  std::string window(kKept + (size_t{1} << 20), '\0');
  uint64_t messages = 0;
  bool first = true;
  while (!stop_) {
    const ssize_t n = ::read(fd.get(), window.data() + kKept, window.size() - kKept);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view bytes(window.data(), kKept + static_cast<size_t>(n));
    // The file's first line is the first message's separator.
    if (first && bytes.substr(kKept, kKept) == kSeparator.substr(1)) ++messages;
    first = false;
    for (size_t at = bytes.find(kSeparator); at != std::string_view::npos; at = bytes.find(kSeparator, at + 1))
      ++messages;
    std::copy(bytes.end() - kKept, bytes.end(), window.begin());
  }
  return messages;
}

}  // namespace fennrow::cli
