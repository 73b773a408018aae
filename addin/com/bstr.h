#pragma once
// BSTR strings: an owner and the conversions to and from the core's UTF-16
// text (wchar_t is 16-bit on Windows, so no transcoding happens).

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "platform/win32/unique_handle.h"

namespace fennrow::addin::com {

using bstr = platform::win32::unique_handle<BSTR, &SysFreeString>;

// A new BSTR holding `text` (embedded nulls kept). Throws RuntimeError (out
// of memory, 7) when the allocator refuses.
bstr MakeBstr(std::u16string_view text);

// The text of `value`; a null BSTR is the empty string, as OLE defines it.
std::u16string FromBstr(BSTR value);

inline const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace fennrow::addin::com
