#pragma once
// The host object model (host/host.h) over the automation objects of a
// real Outlook: every member is called late-bound by its name, the mail
// test and the button test are QueryInterface calls, and a host failure is
// a fennrow::RuntimeError (addin/com/dispatch.h).
//
// Each adapter holds one reference to its object for as long as it lives.
// Names are resolved with GetIDsOfNames on first use and kept for all the
// objects of the same interface reached from one wrapped object.

#include <windows.h>
#include <oaidl.h>

#include <memory>

#include "addin/com/com_ptr.h"
#include "host/host.h"

namespace fennrow::addin::com {

// The application object Outlook hands the add-in; null for null.
std::shared_ptr<host::Application> WrapApplication(IDispatch* application);
// A command-bar button, for a button a COM caller hands the add-in; null
// for null.
std::shared_ptr<host::CommandBarButton> WrapCommandBarButton(IDispatch* button);

// The object an adapter wraps, with a new reference; null for null or for
// an object that is no adapter.
com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::Application>& object);
com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::CommandBarButton>& object);
com_ptr<IDispatch> DispatchOf(const std::shared_ptr<host::CommandBarControl>& object);

// Click sinks alive now. A sink lives as long as the host holds it, which
// is normally until its subscription ends; the server counts them among
// its objects before it lets the DLL go.
long ClickSinksAlive() noexcept;

}  // namespace fennrow::addin::com
