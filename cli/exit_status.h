#pragma once
// The exit status of fennrow.

namespace fennrow::cli {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kCancelled = 130;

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
