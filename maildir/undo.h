#pragma once
// Undo of a run on a Maildir store: every message of its journal
// (journal.h) moved back to where it was.

#include <functional>
#include <string>

#include "maildir/filesystem.h"
#include "maildir/journal.h"
#include "store/journal.h"

namespace fennrow::maildir {

using store::UndoResult;

// What undo did with one entry.
enum class UndoOutcome {
  Restored,     // moved back to its source
  InPlace,      // already at its source (never moved, or restored before)
  NotRestored,  // could not be put back; see the reason
};

// Moves every message of `journal` back to where it was, newest move first,
// never overwriting, through `calls`. Calls `report` for each message that
// cannot be restored with its source path and the reason. Safe to run
// again, and safe to kill: each restore is one atomic rename.
UndoResult Undo(const JournalContents& journal,
                const std::function<void(const std::string& source, const std::string& reason)>& report,
                SystemCalls& calls = *RealSystemCalls());

}  // namespace fennrow::maildir
