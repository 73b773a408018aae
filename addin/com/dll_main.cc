// The entry point and the five exports of Fennrow.dll (Fennrow.def gives
// their names and ordinals). Each hands its call to the server layer.
#include <windows.h>
#include <olectl.h>

#include "addin/com/registration.h"
#include "addin/com/server.h"

namespace com = fennrow::addin::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) com::ProcessAttach(module);
  if (reason == DLL_PROCESS_DETACH) com::ProcessDetach(reserved == nullptr);
  return TRUE;
}

STDAPI DllCanUnloadNow() { return com::CanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return com::GetClassObject(clsid, iid, object);
}

STDAPI DllRegisterServer() { return com::RegisterServer(); }

STDAPI DllUnregisterServer() { return com::UnregisterServer(); }

STDAPI DllInstall(BOOL install, PCWSTR command_line) {
  return com::Install(install != FALSE, command_line);
}
