#pragma once
// One session of Outlook with the add-in as a user has it, for the tests
// that install Fennrow.dll in different ways: Outlook starts and loads the
// add-ins of its list (tests/wine/outlook_loader.h), the user clicks the
// Tools-menu command and presses OK in the main dialog, and Outlook shuts
// down and lets the add-in go.

#include "tests/wine/simulated_outlook.h"

namespace fennrow::testing {

// Puts a mail and its copy into the Inbox of `outlook` and runs the
// session. Afterwards the copy is in Deleted Items, the command is gone,
// no host object is held and Fennrow.dll is unloaded. Reports through
// GoogleTest: call it inside ASSERT_NO_FATAL_FAILURE.
void RunOneScan(sim::SimulatedOutlook& outlook);

}  // namespace fennrow::testing
