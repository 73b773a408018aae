#pragma once
// How Outlook finds and creates its COM add-ins at start-up, with the class
// lookup of Windows' COM: a ProgID, class or type library registered for
// the current user (HKCU\Software\Classes) wins over the machine's
// (HKEY_CLASSES_ROOT). Wine's COM reads only the machine's registrations;
// this reads the user's itself and loads a per-user server as COM would,
// by its InprocServer32 path and DllGetClassObject.

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "addin/com/com_ptr.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::testing {

// The ProgIDs under HKCU\Software\Microsoft\Office\Outlook\Addins whose
// LoadBehavior is 3, in the order of the registry.
std::vector<std::wstring> AddinsToLoad();

// The class id of `prog_id`: the user's registration, else the machine's.
HRESULT ClassFromProgId(const std::wstring& prog_id, CLSID* clsid);

// LoadRegTypeLib with the user's registration first: the path registered
// for this process's platform (win32 or win64) under version major.minor,
// locale 0.
HRESULT LoadRegisteredTypeLib(const GUID& libid, WORD major, WORD minor, ITypeLib** library);

// Creates add-ins the way the host does and keeps the servers it loaded
// itself (a per-user class) until it goes, when each is freed if its
// DllCanUnloadNow allows; machine classes go through CoCreateInstance.
class OutlookLoader {
 public:
  OutlookLoader() = default;
  ~OutlookLoader();
  OutlookLoader(const OutlookLoader&) = delete;
  OutlookLoader& operator=(const OutlookLoader&) = delete;

  // A new object of the class `prog_id` names, asked for IUnknown.
  HRESULT Create(const std::wstring& prog_id, addin::com::com_ptr<IUnknown>& object);

 private:
  std::vector<platform::win32::unique_hmodule> modules_;
};

}  // namespace fennrow::testing
