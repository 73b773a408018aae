#pragma once
// The store's moves as fennrow journals and counts them.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/journal.h"
#include "cli/terminal.h"
#include "maildir/store.h"

namespace fennrow::cli {

// Journals the store's moves and counts them. In a dry run there is no
// journal and the moves are only counted. A journal that cannot be written
// abandons the move at hand and stops the scan as Ctrl-C would: no move is
// ever made without its record on the disk.
class JournalObserver : public maildir::MoveObserver {
 public:
  JournalWriter* journal = nullptr;
  TerminalContext* context = nullptr;  // told of each move, when set
  uint64_t moved = 0;
  bool journalFailed = false;

  void MovesPlanned(const std::vector<maildir::PlannedMove>& moves) override;
  void BeforeMove(const std::string& source, const std::string& target, const struct stat& status) override;
  void AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) override;

 private:
  [[noreturn]] void Stop(const JournalError& error);
};

}  // namespace fennrow::cli
