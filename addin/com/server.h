#pragma once
// The in-process COM server behind Fennrow.dll's exports: the module, the
// class table, the class factory of Connect, and the counts of live objects
// and server locks that decide whether the DLL may be unloaded.
//
// Every function here returns an HRESULT and lets no exception out; the
// exports call them and do nothing else.

#include <windows.h>

#include <new>
#include <string>

namespace fennrow::addin::com {

// DllMain's process attach and detach notifications.
void ProcessAttach(HINSTANCE module);
void ProcessDetach();

// The DLL's module handle and its full path ("" before ProcessAttach).
HINSTANCE Module();
std::wstring ModulePath();

// DllGetClassObject: the factory of Connect; any other class id, the
// dialogs' included, is CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

// DllCanUnloadNow: S_OK when no object of the server lives and no lock is
// held, else S_FALSE.
HRESULT CanUnloadNow();

// Every COM object of the server holds one of these for its lifetime, so
// that the DLL stays loaded while it lives.
class ObjectCount {
 public:
  ObjectCount();
  ~ObjectCount();
  ObjectCount(const ObjectCount&) = delete;
  ObjectCount& operator=(const ObjectCount&) = delete;
};

// IClassFactory::LockServer.
void LockServer(bool lock);

// Runs body, an HRESULT-returning function, and turns any exception that
// escapes it into a result code: E_OUTOFMEMORY for an allocation failure,
// E_UNEXPECTED for anything else. For the outermost frame of every method
// that COM callers reach.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace fennrow::addin::com
