#pragma once
// IUnknown for an object of our own that implements one interface: a
// reference count (starting at 1, for the creator's com_ptr::Attach) that
// deletes the object when it reaches zero, and QueryInterface for IUnknown
// and the identities the object names.

#include <windows.h>
#include <unknwn.h>

namespace fennrow::addin::com {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || Answers(iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // Whether the object answers for `iid` (besides IUnknown).
  virtual bool Answers(REFIID iid) const = 0;

 private:
  ULONG references_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace fennrow::addin::com
