#pragma once
// The scan's context on a terminal: the busy indicator on standard error,
// Ctrl-C as Cancel, failure messages on standard error.

#include <chrono>
#include <cstdint>
#include <string>

#include "dedup/scan.h"

namespace fennrow::cli {

// Makes SIGINT a cancel request instead of an abrupt end. A second SIGINT
// ends the process at once, which the journal makes safe too.
void InstallCancelHandler();
// Whether SIGINT has been received since InstallCancelHandler.
bool CancelSignalled();
// Asks the scan to stop as a SIGINT would, for reasons of our own (a
// journal that cannot be written).
void RequestCancel();

class TerminalContext : public dedup::ScanContext {
 public:
  // `showProgress`: draw the busy indicator (standard error is a terminal
  // and not --quiet).
  TerminalContext(bool includeSubfolders, bool showProgress);

  bool CancelRequested() override;
  dedup::CheckState IncludeSubfolders() override;
  void SetBusyIndicator(const std::u16string& glyph) override;
  void ProcessMessages() override;
  void ShowInformation(const std::u16string& text) override;

  // Removes the indicator line, before the summary.
  void Finish();

  // Mail items walked, folders whose items were all walked, messages shown.
  uint64_t items() const { return items_; }
  uint64_t folders() const { return folders_; }
  int failures() const { return failures_; }
  bool cancelled() const { return cancelled_; }

 private:
  void Clear();

  bool includeSubfolders_;
  bool showProgress_;
  bool drawn_ = false;
  bool cancelled_ = false;
  uint64_t items_ = 0;
  uint64_t folders_ = 0;
  int failures_ = 0;
  std::u16string glyph_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace fennrow::cli
