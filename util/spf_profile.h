#pragma once
// The profile, user-name and safe-error-message functions of modSPF. They
// reach the platform through its installed services (platform/), passing
// every text in code page 932. Like every library function they never let
// a failure reach the caller.

#include <string>

#include "util/variant.h"

namespace modSPF {

// The logon name of the user running the process; the empty text when the
// platform cannot tell it.
std::u16string dfGetUserName();

// The value of key strKeyName in section strApplicationName of the file
// strFilename, or strDefault when the file, section or key is missing; the
// empty text when nothing was copied (a key present with an empty value
// too). Every argument is trimmed first; values are cut to 255 bytes.
// Example: dfGetPrivateProfileString(u"Fennrow", u"RDT", 1, path) gives
// u"1" for a file without that key.
std::u16string dfGetPrivateProfileString(Variant strApplicationName, Variant strKeyName,
                                         Variant strDefault, Variant strFilename);

// Writes the trimmed value strString under strKeyName in section
// strApplicationName of strFilename. The empty text on success, else a
// safe error message (dfCreateSEM) with the platform's error code and
// "プロファイルの書き込みに失敗しました".
std::u16string sfWritePrivateProfileString(Variant strApplicationName, Variant strKeyName,
                                           Variant strString, Variant strFilename);

// A safe error message: strCallingRoutine, a tab, lngErrorCode in decimal,
// a tab, strErrorDetails and a line feed (names and details trimmed,
// nothing escaped), then strPrevSEM. Example: dfCreateSEM(u"r", 12, u"d",
// Variant::Null()) gives u"r\t12\td\n".
std::u16string dfCreateSEM(Variant strCallingRoutine, Variant lngErrorCode, Variant strErrorDetails,
                           Variant strPrevSEM);

}  // namespace modSPF
