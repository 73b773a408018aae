#include "addin/com/connect_object.h"

#include <olectl.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "addin/com/bstr.h"
#include "addin/com/com_object.h"
#include "addin/com/com_ptr.h"
#include "addin/com/dispatch.h"
#include "addin/com/extensibility.h"
#include "addin/com/host_adapters.h"
#include "addin/com/ribbon.h"
#include "addin/com/server.h"
#include "addin/com/type_library.h"
#include "addin/com/variant.h"
#include "addin/connect.h"
#include "addin/ribbon.h"
#include "platform/win32/unique_handle.h"
#include "util/error.h"

namespace fennrow::addin::com {

namespace {

// A failed _Connect member: an error object with the description for the
// caller (DispInvoke puts it into EXCEPINFO), and the error's HRESULT.
// Called inside a catch block only.
HRESULT FailedMember() noexcept {
  try {
    throw;
  } catch (const RuntimeError& error) {
    com_ptr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
      std::u16string description = error.Description();
      create->SetDescription(reinterpret_cast<LPOLESTR>(description.data()));
      std::u16string source = u"Fennrow";
      create->SetSource(reinterpret_cast<LPOLESTR>(source.data()));
      if (auto info = create.try_query<IErrorInfo>(IID_IErrorInfo)) SetErrorInfo(0, info.get());
    }
    return HResultFromCaughtException();
  } catch (...) {
    return HResultFromCaughtException();
  }
}

// The outermost frame of a _Connect member.
template <class Body>
HRESULT Member(Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return FailedMember();
  }
}

// The outermost frame of a notification: the host is never told of a
// failure. The portable Connect reports its own failures; what could still
// escape here (an allocation failure while wrapping the host's objects) is
// swallowed.
template <class Body>
HRESULT Notification(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
  return S_OK;
}

bool SameName(const wchar_t* name, const wchar_t* known) {
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name, -1, known, -1) == CSTR_EQUAL;
}

struct NamedMember {
  const wchar_t* name;
  DISPID id;
};

// GetIDsOfNames of an Office interface's part by its `members`, names in
// any letter case; arguments are passed by position only, so a name after
// the member's is never known.
HRESULT IdsOfMembers(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids, std::initializer_list<NamedMember> members) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (const NamedMember& known : members) {
    if (names[0] != nullptr && SameName(names[0], known.name)) {
      ids[0] = known.id;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

// The add-in's icon (resource 1, 32 x 32) as a picture, for the ribbon
// button. Throws RuntimeError.
com_ptr<IDispatch> IconPicture() {
  platform::win32::unique_hicon icon(static_cast<HICON>(
      LoadImageW(Module(), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR)));
  if (!icon) throw ErrorFromHResult(HRESULT_FROM_WIN32(GetLastError()));
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_ICON;
  description.icon.hicon = icon.get();
  com_ptr<IDispatch> picture;
  ThrowIfFailed(OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, picture.put_void()));
  (void)icon.release();  // the picture destroys it
  return picture;
}

class ConnectObject final : public ComObject<_Connect> {
 public:
  ConnectObject(com_ptr<ITypeInfo> type_info, com_ptr<ITypeInfo> ribbon_type_info,
                std::shared_ptr<addin::Connect> connect)
      : type_info_(std::move(type_info)),
        ribbon_type_info_(std::move(ribbon_type_info)),
        connect_(std::move(connect)) {}

  // IDispatch, from the type library's description of _Connect. The ribbon
  // callbacks (_ConnectRibbon) and the notifications' DISPIDs are answered
  // too: the host calls the first by name on the object's IDispatch, and
  // may invoke the second on the object's default interface.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    type_info_.copy_to(info);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT result = DispGetIDsOfNames(type_info_.get(), names, count, ids);
    if (result == DISP_E_UNKNOWNNAME) {
      result = DispGetIDsOfNames(ribbon_type_info_.get(), names, count, ids);
    }
    if (result == DISP_E_UNKNOWNNAME) {
      return extensibility_.GetIDsOfNames(iid, names, count, locale, ids);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (member >= kDispidOnConnection && member <= kDispidOnBeginShutdown) {
      return extensibility_.Invoke(member, iid, locale, flags, params, result, exception,
                                   argument_error);
    }
    HRESULT invoked = DispInvoke(static_cast<_Connect*>(this), type_info_.get(), member, flags,
                                 params, result, exception, argument_error);
    if (invoked != DISP_E_MEMBERNOTFOUND) return invoked;
    return DispInvoke(static_cast<_ConnectRibbon*>(&ribbon_callbacks_), ribbon_type_info_.get(),
                      member, flags, params, result, exception, argument_error);
  }

  // _Connect
  HRESULT STDMETHODCALLTYPE get_FormDisplayed(VARIANT_BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = VARIANT_FALSE;
    return Member([&] { *value = connect_->FormDisplayed() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE put_FormDisplayed(VARIANT_BOOL value) override {
    return Member([&] { connect_->SetFormDisplayed(value != VARIANT_FALSE); });
  }
  HRESULT STDMETHODCALLTYPE get_AppInstance(IDispatch** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return Member([&] { *value = DispatchOf(connect_->AppInstance()).detach(); });
  }
  HRESULT STDMETHODCALLTYPE putref_AppInstance(IDispatch* value) override {
    return Member([&] {
      connect_->SetAppInstance(value == nullptr ? nullptr : WrapApplication(value));
    });
  }
  HRESULT STDMETHODCALLTYPE get_EventHandler(IDispatch** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return Member([&] { *value = DispatchOf(connect_->EventHandler()).detach(); });
  }
  HRESULT STDMETHODCALLTYPE putref_EventHandler(IDispatch* value) override {
    return Member([&] {
      connect_->SetEventHandler(value == nullptr ? nullptr : WrapCommandBarButton(value));
    });
  }
  HRESULT STDMETHODCALLTYPE Hide() override {
    com_ptr<ConnectObject> self(this);  // a dialog may run: stay alive
    return Member([&] { connect_->Hide(); });
  }
  HRESULT STDMETHODCALLTYPE Show() override {
    com_ptr<ConnectObject> self(this);  // a dialog may run: stay alive
    return Member([&] { connect_->Show(); });
  }
  HRESULT STDMETHODCALLTYPE AddToAddInCommandBar(BSTR sCaption, IDispatch** result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    com_ptr<ConnectObject> self(this);  // a dialog may run: stay alive
    return Member([&] {
      *result = DispatchOf(connect_->AddToAddInCommandBar(FromBstr(sCaption))).detach();
    });
  }

 private:
  // A part for an interface of Office's, whose type information is not
  // Fennrow's to carry: callers resolve its names with GetIDsOfNames.
  template <class Interface>
  class OfficePart : public ComObjectPart<ConnectObject, Interface> {
   public:
    using ComObjectPart<ConnectObject, Interface>::ComObjectPart;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
      if (count == nullptr) return E_POINTER;
      *count = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
      if (info != nullptr) *info = nullptr;
      return DISP_E_BADINDEX;
    }
  };

  // IDTExtensibility2 beside _Connect: both derive from IDispatch with
  // different members behind the same DISPIDs, so it is a part of the
  // object of its own that shares the object's identity and count.
  // The object's IDispatch is _Connect's, from whichever interface it is
  // asked for; that one answers the notifications' DISPIDs as well.
  class Extensibility final : public OfficePart<IDTExtensibility2> {
   public:
    using OfficePart::OfficePart;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
      return IdsOfMembers(iid, names, count, ids,
                          {{L"OnConnection", kDispidOnConnection},
                           {L"OnDisconnection", kDispidOnDisconnection},
                           {L"OnAddInsUpdate", kDispidOnAddInsUpdate},
                           {L"OnStartupComplete", kDispidOnStartupComplete},
                           {L"OnBeginShutdown", kDispidOnBeginShutdown}});
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT* argument_error) override {
      if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
      UINT arguments = 0;
      switch (member) {
        case kDispidOnConnection: arguments = 4; break;
        case kDispidOnDisconnection: arguments = 2; break;
        case kDispidOnAddInsUpdate:
        case kDispidOnStartupComplete:
        case kDispidOnBeginShutdown: arguments = 1; break;
        default: return DISP_E_MEMBERNOTFOUND;
      }
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      if (params == nullptr) return E_INVALIDARG;
      if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
      if (params->cArgs != arguments) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) VariantInit(result);
      switch (member) {
        case kDispidOnConnection: {
          variant application, mode;
          HRESULT got = DispGetParam(params, 0, VT_DISPATCH, application.put(), argument_error);
          if (SUCCEEDED(got)) got = DispGetParam(params, 1, VT_I4, mode.put(), argument_error);
          if (FAILED(got)) return got;
          return OnConnection(V_DISPATCH(application.get()),
                              static_cast<ext_ConnectMode>(V_I4(mode.get())), nullptr, nullptr);
        }
        case kDispidOnDisconnection: return OnDisconnection(ext_dm_HostShutdown, nullptr);
        case kDispidOnAddInsUpdate: return OnAddInsUpdate(nullptr);
        case kDispidOnStartupComplete: return OnStartupComplete(nullptr);
        default: return OnBeginShutdown(nullptr);
      }
    }

    // The portable Connect sees the application and the mode; the add-in
    // instance, the removal mode and the custom arrays are not used.
    HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* Application, ext_ConnectMode ConnectMode,
                                           IDispatch*, SAFEARRAY**) override {
      com_ptr<ConnectObject> self(&outer_);
      return Notification([&] {
        outer_.connect_->AddinInstance_OnConnection(
            Application == nullptr ? nullptr : WrapApplication(Application), ConnectMode);
      });
    }
    HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode, SAFEARRAY**) override {
      com_ptr<ConnectObject> self(&outer_);
      return Notification([&] { outer_.connect_->AddinInstance_OnDisconnection(); });
    }
    HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY**) override {
      com_ptr<ConnectObject> self(&outer_);
      return Notification([&] { outer_.connect_->AddinInstance_OnStartupComplete(); });
    }
    HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) override { return S_OK; }
  };

  // IRibbonExtensibility, another part of its own: Outlook 2010 and later
  // ask the connected object for it, by vtable or through its IDispatch
  // (GetCustomUI, DISPID 1).
  class Ribbon final : public OfficePart<IRibbonExtensibility> {
   public:
    using OfficePart::OfficePart;

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
      return IdsOfMembers(iid, names, count, ids, {{L"GetCustomUI", kDispidGetCustomUI}});
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT* argument_error) override {
      if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
      if (member != kDispidGetCustomUI || (flags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
      }
      if (params == nullptr) return E_INVALIDARG;
      if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      variant id;
      if (HRESULT got = DispGetParam(params, 0, VT_BSTR, id.put(), argument_error); FAILED(got)) {
        return got;
      }
      BSTR xml = nullptr;
      if (HRESULT made = GetCustomUI(V_BSTR(id.get()), &xml); FAILED(made)) return made;
      if (result == nullptr) {
        SysFreeString(xml);
        return S_OK;
      }
      VariantInit(result);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = xml;
      return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCustomUI(BSTR RibbonID, BSTR* RibbonXml) override {
      if (RibbonXml == nullptr) return E_POINTER;
      *RibbonXml = nullptr;
      return CatchReturn([&] {
        *RibbonXml = MakeBstr(addin::GetCustomUI(FromBstr(RibbonID))).release();
        return S_OK;
      });
    }
  };

  // The ribbon button's callbacks (_ConnectRibbon), reached through the
  // object's IDispatch. Like the menu command's click, they tell the host
  // of no failure: a failure is skipped, and the scan reports its own.
  class RibbonCallbacks final : public ComObjectPart<ConnectObject, _ConnectRibbon> {
   public:
    using ComObjectPart::ComObjectPart;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
      return outer_.GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
      return outer_.GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
      return outer_.GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argument_error) override {
      return outer_.Invoke(member, iid, locale, flags, params, result, exception, argument_error);
    }

    // The control is not needed: the add-in has one button.
    HRESULT STDMETHODCALLTYPE RibbonButton_OnAction(IDispatch*) override {
      com_ptr<ConnectObject> self(&outer_);  // a dialog runs: stay alive
      return Notification([&] { outer_.connect_->EventHandler_Click(); });
    }
    HRESULT STDMETHODCALLTYPE RibbonButton_GetImage(IDispatch*, IDispatch** image) override {
      if (image == nullptr) return E_POINTER;
      *image = nullptr;
      return Notification([&] { *image = IconPicture().detach(); });
    }
  };

  ~ConnectObject() override = default;
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID__Connect);
  }
  void* Find(REFIID iid) override {
    if (IsEqualIID(iid, IID_IDTExtensibility2)) return static_cast<IDTExtensibility2*>(&extensibility_);
    if (IsEqualIID(iid, IID_IRibbonExtensibility)) return static_cast<IRibbonExtensibility*>(&ribbon_);
    if (IsEqualIID(iid, IID__ConnectRibbon)) return static_cast<_ConnectRibbon*>(&ribbon_callbacks_);
    return ComObject::Find(iid);
  }

  ObjectCount count_;
  com_ptr<ITypeInfo> type_info_;
  com_ptr<ITypeInfo> ribbon_type_info_;
  std::shared_ptr<addin::Connect> connect_;
  Extensibility extensibility_{*this};
  Ribbon ribbon_{*this};
  RibbonCallbacks ribbon_callbacks_{*this};
};

}  // namespace

HRESULT CreateConnect(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  com_ptr<ITypeInfo> type_info, ribbon_type_info;
  if (HRESULT loaded = LoadOwnTypeInfo(IID__Connect, type_info.put()); FAILED(loaded)) {
    return loaded;
  }
  if (HRESULT loaded = LoadOwnTypeInfo(IID__ConnectRibbon, ribbon_type_info.put());
      FAILED(loaded)) {
    return loaded;
  }
  std::shared_ptr<addin::Connect> portable = addin::Connect::Create();
  auto connect = com_ptr<ConnectObject>::Attach(new ConnectObject(
      std::move(type_info), std::move(ribbon_type_info), std::move(portable)));
  return connect->QueryInterface(iid, object);
}

}  // namespace fennrow::addin::com
