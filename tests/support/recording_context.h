#pragma once
// A scan context that records what the scan showed and can play the user:
// cancel at a given message processing, or run any action there.

#include <functional>
#include <string>
#include <vector>

#include "dedup/scan.h"

namespace fennrow::testing {

class RecordingContext : public dedup::ScanContext {
 public:
  dedup::CheckState subfolders = dedup::CheckState::Unchecked;
  bool cancel = false;
  // Raises the cancel request during the given message processing (1-based).
  int cancelAtPump = 0;
  // Runs during every message processing, with its 1-based number.
  std::function<void(int)> onPump;

  std::vector<std::u16string> glyphs;
  std::vector<std::u16string> messages;
  int pumps = 0;
  int subfolderReads = 0;

  bool CancelRequested() override { return cancel; }
  dedup::CheckState IncludeSubfolders() override {
    ++subfolderReads;
    return subfolders;
  }
  void SetBusyIndicator(const std::u16string& glyph) override { glyphs.push_back(glyph); }
  void ProcessMessages() override {
    ++pumps;
    if (pumps == cancelAtPump) cancel = true;
    if (onPump) onPump(pumps);
  }
  void ShowInformation(const std::u16string& text) override { messages.push_back(text); }
};

}  // namespace fennrow::testing
