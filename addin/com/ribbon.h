#pragma once
// The Office interfaces of the ribbon, as Office's library publishes them
// (no Windows header declares them, and Fennrow never registers them):
// IRibbonExtensibility, which Outlook 2010 and later ask the connected
// add-in for, and the identity of the IRibbonControl the host passes to a
// callback. The callbacks themselves are Fennrow's own (_ConnectRibbon in
// the type library), reached through Connect's IDispatch.

#include <windows.h>
#include <oaidl.h>

namespace fennrow::addin::com {

// {000C0396-0000-0000-C000-000000000046}
inline constexpr IID IID_IRibbonExtensibility = {
    0x000C0396, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000C0395-0000-0000-C000-000000000046}: Id (1), Context (2), Tag (3).
inline constexpr IID IID_IRibbonControl = {
    0x000C0395, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// GetCustomUI's DISPID.
inline constexpr DISPID kDispidGetCustomUI = 1;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IRibbonExtensibility : public IDispatch {
  // The customUI XML for the ribbon `RibbonID`; the caller frees it.
  virtual HRESULT STDMETHODCALLTYPE GetCustomUI(BSTR RibbonID, BSTR* RibbonXml) = 0;
};
#pragma GCC diagnostic pop

}  // namespace fennrow::addin::com
