#pragma once
// Undo of a run on an mbox store: every rewrite of its journal (journal.h)
// reversed, newest first.
//
// A rewrite in place is reversed when the file still begins with what the
// rewrite left (its digest tells): the moved messages, each read from the
// trash at its recorded place and checked by its digest, go back between
// the kept ones at their old places, and mail appended since stays after
// them; the result must have the original's digest. With nothing appended
// the file is the original again byte for byte, its modification time
// too. Then the moved messages are taken out of the trash: it is cut back
// when they are still its end, else exactly their bytes are cut out and
// what came after them stays. A rewrite that was stopped before its new
// file took the original's place (the original is whole, its digest
// tells) moved nothing: whatever of it reached the trash is taken out the
// same way. A file that is neither is left as it is and its messages are
// reported.
//
// Undo takes the locks a run takes, and every change of a file goes
// through a new file beside it, synced and renamed over it, or one
// ftruncate of the trash; it writes no file but those the journal's
// header allows (the store's mboxes and its trash), and nothing that a
// digest has not confirmed. Safe to run again, and safe to kill.

#include <functional>
#include <string>

#include "mbox/journal.h"
#include "store/journal.h"

namespace fennrow::mbox {

using store::UndoResult;

// Reverses every rewrite of `journal` through `calls`. Calls `report` for
// each message that cannot be restored ("FILE:OFFSET", reason).
UndoResult Undo(const JournalContents& journal,
                const std::function<void(const std::string& message, const std::string& reason)>& report,
                SystemCalls& calls = *RealSystemCalls());

}  // namespace fennrow::mbox
