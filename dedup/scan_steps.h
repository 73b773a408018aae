#pragma once
// The steps that the per-folder scan (scan.cc) and the matching modes
// (matching.cc) take alike: the walk's step for one mail item, the check
// that a position still holds what was judged, and the failure message.

#include <cstdint>

#include "dedup/duplicates.h"
#include "dedup/scan.h"

namespace fennrow::dedup {

// One step of the walk for the mail item at `position`: the indicator, the
// user interface's turn, and the cancel test. False when cancelled.
bool Step(ScanContext& context, int32_t position);

// Whether `mail` still has the properties the decision read at its
// position. Another client may have added or removed items while the user
// interface had its turn, so that the position now holds another item.
bool SameAsJudged(host::MailItem& mail, const MailKey& key);

// Shows "RDMAIL:<description>(<number>)" for the failure being handled
// (call inside a catch block); a context that cannot show it loses the
// message, not the scan.
void ShowFailure(ScanContext& context);

}  // namespace fennrow::dedup
