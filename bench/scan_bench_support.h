#pragma once
// What the scan benchmarks share: a context that never cancels and shows
// nothing (a message goes to stderr as its length), and numbered texts.

#include <cstdint>
#include <cstdio>
#include <string>

#include "dedup/scan.h"

namespace fennrow::bench {

class QuietContext : public dedup::ScanContext {
 public:
  bool CancelRequested() override { return false; }
  dedup::CheckState IncludeSubfolders() override { return dedup::CheckState::Unchecked; }
  void SetBusyIndicator(const std::u16string&) override {}
  void ProcessMessages() override {}
  void ShowInformation(const std::u16string& text) override {
    std::fprintf(stderr, "message of %zu code units\n", text.size());
  }
};

inline std::u16string Text(const char* prefix, uint64_t n) {
  std::string s = prefix + std::to_string(n);
  return {s.begin(), s.end()};
}

}  // namespace fennrow::bench
