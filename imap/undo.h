#pragma once
// Undo of a run on an IMAP account: every message of its journal
// (journal.h) moved back from the trash into its mailbox.

#include <functional>
#include <string>

#include "imap/journal.h"
#include "imap/session.h"
#include "store/journal.h"

namespace fennrow::imap {

using store::UndoResult;

// Moves every message of the journal back from the trash into its mailbox,
// newest batch first, over `session`. Refuses the batches whose mailbox
// has another UIDVALIDITY now. Calls `report` for each message that cannot
// be restored ("INBOX UID 7", reason). Safe to run again.
UndoResult Undo(const JournalContents& journal, Session& session,
                const std::function<void(const std::string& message, const std::string& reason)>& report);

}  // namespace fennrow::imap
