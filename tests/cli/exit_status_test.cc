/*
 * Checks which exit status a scan's outcome maps to when several things went wrong at once.
 */
#include "cli/exit_status.h"

#include <gtest/gtest.h>

namespace fennrow::cli {
namespace {

TEST(ScanExitStatus, AJournalFaultIsAFailureEvenAfterACancel) {
  struct Row {
    const char* name;
    ScanOutcome outcome;
    int status;
  };
  // A journal fault outranks a cancel, and a cancel outranks a failed folder: {true, 1, false}
  // gives kCancelled, {true, 0, true} gives kFailed.
  const Row rows[] = {
      {"clean run", {false, 0, false}, kDone},
      {"a folder failed", {false, 2, false}, kFailed},
      {"cancelled", {true, 0, false}, kCancelled},
      {"cancelled after a folder failed", {true, 1, false}, kCancelled},
      {"the journal could not be written", {false, 0, true}, kFailed},
      {"cancelled, then the journal could not be closed", {true, 0, true}, kFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ScanExitStatus(row.outcome), row.status);
  }
}

}  // namespace
}  // namespace fennrow::cli
