// Defines the GUIDs that Fennrow_h.h declares (the library's, its classes'
// and its interfaces'), once for the whole server. The system headers come
// first so that only Fennrow's own GUIDs are defined here.
#include <windows.h>
#include <ole2.h>

#include <initguid.h>

#include "Fennrow_h.h"
