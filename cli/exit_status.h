#pragma once
// The exit status of fennrow, and the failures that end a run with one.

#include <stdexcept>
#include <string>

namespace fennrow::cli {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kCancelled = 130;

// What ends a run: the message to show (a complete sentence) and the exit
// status; `hint`, when not empty, goes on a line of its own after it.
// Every failure the command reports is one, and the command says it in one
// place.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message, std::string hint = "")
      : std::runtime_error(message), status_(status), hint_(std::move(hint)) {}
  int status() const { return status_; }
  const std::string& hint() const { return hint_; }

 private:
  int status_;
  std::string hint_;
};

// What a scan run came to.
struct ScanOutcome {
  bool cancelled = false;      // Ctrl-C, or stopped for a journal fault
  int failedFolders = 0;       // "RDMAIL:" messages shown
  bool journalFailed = false;  // a journal record or its sync, at any time up to the close
};

// 130 for a cancel that lost nothing of the journal; 1 whenever a folder
// failed or the journal is incomplete, even after a cancel, since undo
// then may not know every move; 0 otherwise.
inline int ScanExitStatus(const ScanOutcome& outcome) {
  if (outcome.journalFailed) return kFailed;
  if (outcome.cancelled) return kCancelled;
  return outcome.failedFolders > 0 ? kFailed : kDone;
}

}  // namespace fennrow::cli
