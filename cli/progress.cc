#include "cli/progress.h"

#include <dirent.h>

#include <cmath>

#include "cli/text.h"
#include "maildir/filesystem.h"
#include "maildir/store.h"

namespace fennrow::cli {
namespace {

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
      std::optional<std::string> path = maildir::FolderPath(folder);
      if (!path) throw errors::TypeMismatch();
      folders.push_back(*path);
    });
  } catch (const RuntimeError&) {
    folders.clear();
  }
  return folders;
}

MessageCounter::MessageCounter(std::vector<std::string> folders) : folders_(std::move(folders)) {
  thread_ = std::thread([this] { Count(); });
}

MessageCounter::~MessageCounter() {
  stop_ = true;
  thread_.join();
}

uint64_t MessageCounter::Of(const std::string& folder) const {
  auto found = counts_.find(folder);
  return found == counts_.end() ? 0 : found->second;
}

void MessageCounter::Count() {
  for (const std::string& folder : folders_) {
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
    if (stop_) return;
    counts_[folder] += files;
    total_ += files;
  }
  ready_.store(true, std::memory_order_release);
}

}  // namespace fennrow::cli
