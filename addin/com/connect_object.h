#pragma once
// The COM object of the class Connect, the one class of Fennrow.dll that
// outside code creates: Outlook drives it through IDTExtensibility2 (by
// vtable or by IDispatch::Invoke, DISPIDs 1 to 5), and automation clients
// reach the portable fennrow::addin::Connect behind it through the dual
// interface _Connect. No exception leaves any of its methods: a failure of
// a _Connect member becomes its error result with an error object
// (IErrorInfo) carrying the description.

#include <windows.h>

namespace fennrow::addin::com {

// The class factory's creation function: a new Connect, answered for iid.
HRESULT CreateConnect(REFIID iid, void** object);

}  // namespace fennrow::addin::com
