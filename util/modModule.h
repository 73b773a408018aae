#pragma once
// The module modModule: the comparison options and the two helpers the
// add-in calls directly.

#include <string>

#include "util/error.h"
#include "util/variant.h"

namespace modModule {

// The comparison options: sent times must be equal (SDT), received times
// must be equal (RDT). False until first loaded from the settings file.
extern bool SDT;
extern bool RDT;

// Shows strMod, ":", the description of objErr, "(", its number, ")" in a
// message box with an OK button only, and returns once it is dismissed.
// When that box cannot be shown, a second one shows that failure's
// description and number; a failure of the second box goes to the caller.
void dsDispErrMsg(const std::u16string& strMod, const fennrow::RuntimeError& objErr);

// The trimmed folder path ending in exactly one added backslash, unless it
// ends in one already; the empty text for an empty path. An object gives
// its default value's text. Example: dfCompleteFolder(u" C:\\WINDOWS ")
// gives u"C:\\WINDOWS\\".
std::u16string dfCompleteFolder(Variant strFolder);

}  // namespace modModule
