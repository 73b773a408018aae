#pragma once
// The busy line of a scan on a terminal: the indicator, the folder being
// scanned, the mail items read and the duplicates found, and, once a run
// has lasted a few seconds, an estimate of the time left.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace fennrow::cli {

// What the busy line shows.
struct ProgressState {
  std::string glyph;   // one of the indicator's characters
  std::string folder;  // the folder being scanned, its controls escaped when shown
  uint64_t items = 0;
  uint64_t duplicates = 0;
  bool dryRun = false;  // "would move" rather than "found"
  std::chrono::steady_clock::duration elapsed{};
  // The share of the run done, 0 to 1, when the size of the run is known.
  std::optional<double> done;
};

// Runs shorter than this get no estimate: it would only flicker.
inline constexpr auto kEstimateAfter = std::chrono::seconds(3);

// The busy line, at most `columns` columns wide (no limit when 0):
// "― Work: 1200 mail items, 35 duplicates, about 2 min 10 s left".
std::string ProgressLine(const ProgressState& state, size_t columns);

// "12 s", "2 min 10 s", "1 h 5 min".
std::string Duration(std::chrono::seconds time);

// The folder at `path` as the busy line and the listings name it: its path
// relative to the scan's MAILDIR `inbox`, "." for MAILDIR itself; `path`
// as it is when `inbox` is empty (an IMAP mailbox).
std::string FolderName(const std::string& inbox, const std::string& path);

// The folders a scan of `application` walks, by path: its Inbox and, with
// `subfolders`, every folder below it, in the order of the scan. Empty when
// the host is no Maildir or mbox store or the tree cannot be walked.
std::vector<std::string> ScannedFolders(host::Application& application, bool subfolders);
// Calls `visit` for each folder a scan of `application` walks, in its
// order. Throws what the host throws.
void ForEachScannedFolder(host::Application& application, bool subfolders,
                          const std::function<void(host::MAPIFolder&)>& visit);

// Counts the messages of some folders on a thread of its own, so that the
// estimate costs the scan nothing but a core that is idle anyway: a
// maildir's files in cur/ and new/, or an mbox's "From " lines at the
// start of a line (one read of the file, which the scan then finds in the
// page cache; a folder that is no file counts none).
class MessageCounter {
 public:
  enum class Store { Maildir, Mbox };
  explicit MessageCounter(std::vector<std::string> folders, Store store = Store::Maildir);
  ~MessageCounter();
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;

  // Whether the count is complete; the members below are valid only then.
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  uint64_t Total() const { return total_; }
  // The files of one folder; 0 for a folder not counted.
  uint64_t Of(const std::string& folder) const;

 private:
  void Count();
  uint64_t FilesIn(const std::string& folder) const;
  uint64_t MessagesIn(const std::string& mbox) const;

  std::vector<std::string> folders_;
  Store store_;
  std::map<std::string, uint64_t> counts_;
  uint64_t total_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fennrow::cli
