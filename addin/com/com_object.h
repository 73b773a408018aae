#pragma once
// IUnknown for an object of our own: one reference count (starting at 1,
// for the creator's com_ptr::Attach, atomic) that deletes the object when
// it reaches zero, and QueryInterface for IUnknown and the identities the
// object names. An interface whose members clash with the object's own
// (two IDispatch-derived interfaces) is a part of the object, a member
// that shares its identity and its count.

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace fennrow::addin::com {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // One reference taken on success; null and E_NOINTERFACE otherwise.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) ? static_cast<Interface*>(this) : Find(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Deletes the object when the last reference goes.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // Whether the object answers for `iid` (besides IUnknown) with Interface.
  virtual bool Answers(REFIID iid) const = 0;
  // The pointer the object gives for `iid` (besides IUnknown), or null: the
  // object itself for what it answers; an object with parts adds theirs.
  virtual void* Find(REFIID iid) { return Answers(iid) ? static_cast<Interface*>(this) : nullptr; }

 private:
  std::atomic<ULONG> references_{1};
};

// An interface of an `Outer` ComObject implemented by a member of it: its
// IUnknown is the outer object's, so every reference counts on the object.
template <class Outer, class Interface>
class ComObjectPart : public Interface {
 public:
  explicit ComObjectPart(Outer& outer) noexcept : outer_(outer) {}
  ComObjectPart(const ComObjectPart&) = delete;
  ComObjectPart& operator=(const ComObjectPart&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer_.QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.Release(); }

 protected:
  Outer& outer_;
};
#pragma GCC diagnostic pop

}  // namespace fennrow::addin::com
