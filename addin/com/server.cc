#include "addin/com/server.h"

#include <atomic>
#include <iterator>

#include "addin/com/com_object.h"
#include "addin/com/com_ptr.h"
#include "addin/com/connect_object.h"
#include "addin/com/dispatch.h"
#include "addin/com/environment.h"
#include "addin/com/host_adapters.h"
#include "addin/com/type_library.h"

namespace fennrow::addin::com {

namespace {

HINSTANCE module_handle = nullptr;
std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

// The classes of the server, in the order of its registration data. Only
// Connect can be created from outside; the dialogs are created by Connect.
struct ServerClass {
  const CLSID* clsid;
  HRESULT (*create)(REFIID iid, void** object);
};

const ServerClass kClasses[] = {
    {&CLSID_frmOption, nullptr},
    {&CLSID_frmAbout, nullptr},
    {&CLSID_frmOfficeAddIn, nullptr},
    {&CLSID_Connect, &CreateConnect},
};

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(HRESULT (*create)(REFIID, void**)) : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CatchReturn([&] { return create_(iid, object); });
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    com::LockServer(lock != FALSE);
    return S_OK;
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_IClassFactory); }

  ObjectCount count_;
  HRESULT (*create_)(REFIID, void**);
};

}  // namespace

void ProcessAttach(HINSTANCE module) {
  module_handle = module;
  DisableThreadLibraryCalls(module);
}

void ProcessDetach(bool unloading) {
  // At the process's exit the system reclaims everything; only an unload
  // while the process goes on needs the services let go.
  if (unloading) UninstallServices();
  module_handle = nullptr;
}

HINSTANCE Module() { return module_handle; }

std::wstring ModulePath() {
  if (module_handle == nullptr) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module_handle, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return CatchReturn([&]() -> HRESULT {
    for (const ServerClass& entry : kClasses) {
      if (!IsEqualCLSID(clsid, *entry.clsid)) continue;
      if (entry.create == nullptr) break;
      InstallServices();
      auto factory = com_ptr<ClassFactory>::Attach(new ClassFactory(entry.create));
      return factory->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

// The click sinks count too: the host may hold one a little longer than the
// subscription that made it, and its code is in this DLL.
HRESULT CanUnloadNow() {
  return live_objects == 0 && server_locks == 0 && ClickSinksAlive() == 0 ? S_OK : S_FALSE;
}

ObjectCount::ObjectCount() { ++live_objects; }
ObjectCount::~ObjectCount() { --live_objects; }

void LockServer(bool lock) {
  if (lock) {
    ++server_locks;
    return;
  }
  // An unlock without its lock is ignored rather than counted below zero,
  // which would keep the DLL loaded for good.
  long locks = server_locks.load();
  while (locks > 0 && !server_locks.compare_exchange_weak(locks, locks - 1)) {
  }
}

}  // namespace fennrow::addin::com
