#pragma once
// The in-process COM server behind Fennrow.dll's exports: the module, the
// class table, the class factory of Connect, and the counts of live objects
// and server locks that decide whether the DLL may be unloaded.
//
// Every function here returns an HRESULT and lets no exception out; the
// exports call them and do nothing else.

#include <windows.h>

#include <string>

namespace fennrow::addin::com {

// DllMain's process attach and detach notifications; `unloading` is true
// for a FreeLibrary, false when the process exits.
void ProcessAttach(HINSTANCE module);
void ProcessDetach(bool unloading);

// The DLL's module handle and its full path ("" before ProcessAttach).
HINSTANCE Module();
std::wstring ModulePath();

// DllGetClassObject: the factory of Connect; any other class id, the
// dialogs' included, is CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

// DllCanUnloadNow: S_OK when no object of the server (the click sinks
// included) lives and no lock is held, else S_FALSE.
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

}  // namespace fennrow::addin::com
