#pragma once
// A simulated Outlook for tests under Wine: automation objects (IDispatch
// by member name, no type library) for the application, the explorer with
// its command bars, the name space, folders, item collections and items,
// over the in-memory store of tests/support. The store gives the contents
// and the behaviour (live positions, sorting, moves, clicks); these objects
// give what a COM caller meets: the call flags Outlook's objects demand,
// QueryInterface for _MailItem, MAPIFolder and _CommandBarButton, the
// _CommandBarButtonEvents connection point, a new object for every object
// a member returns, and references counted on every one of them.
//
// Failures come from two places: the store's own fault plan (raised to the
// caller as DISP_E_EXCEPTION with the error's number as scode and its
// description), and the Tracker's plan per member ("Items.Item",
// "CommandBarControl.Caption=", "ConnectionPoint.Advise"), with or without
// EXCEPINFO.
//
// Member names of the objects: Application.ActiveExplorer, GetNamespace;
// Explorer.CommandBars; NameSpace.GetDefaultFolder; MAPIFolder.Items,
// Folders, Name; Folders.Count, Item; Items.Sort, Count, Item;
// MailItem.SentOn, ReceivedTime, Subject, SenderName, Move (a non-mail
// item is a "ReportItem" with the same reads); CommandBars.FindControl,
// Item; CommandBar.Controls; CommandBarControls.Item, Add;
// CommandBarControl.BeginGroup, Caption, Tag, OnAction (read and write),
// Delete, Controls.

#include <windows.h>
#include <oaidl.h>

#include <memory>

#include "tests/support/memory_command_bars.h"
#include "tests/support/memory_host.h"
#include "tests/wine/automation_object.h"

namespace fennrow::testing::sim {

class SimulatedOutlook {
 public:
  SimulatedOutlook();
  ~SimulatedOutlook();
  SimulatedOutlook(const SimulatedOutlook&) = delete;
  SimulatedOutlook& operator=(const SimulatedOutlook&) = delete;

  // The contents and the store's own fault plan.
  MemoryStore& Store() { return *store_; }
  // Counts, live objects and the per-member fault plan of the COM objects.
  Tracker& Host() { return *tracker_; }
  const std::shared_ptr<Tracker>& SharedTracker() const { return tracker_; }

  // A new application object; the caller holds its one reference.
  com_ptr<IDispatch> Application();

  // The IRibbonControl of the ribbon button `id` on the active explorer's
  // ribbon, as Office passes it to the button's callbacks (Id, Context,
  // Tag; QueryInterface for IRibbonControl).
  com_ptr<IDispatch> RibbonControl(const std::u16string& id);

  // The user clicks the button tagged `tag` (every control with that tag).
  // Each Click event goes to the sinks advised on it with the control as
  // Ctrl and CancelDefault False by reference. Returns the number of
  // controls clicked.
  int ClickTagged(const std::u16string& tag);

  // Sinks advised and not yet unadvised, over all buttons; Click events
  // whose CancelDefault a sink changed.
  int64_t AdvisedSinks() const;
  int64_t CancelDefaultChanged() const;

  // Internal state shared with the objects.
  struct Shared;

 private:
  std::unique_ptr<MemoryStore> store_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fennrow::testing::sim
