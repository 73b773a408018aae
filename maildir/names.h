#pragma once
// Names of message files. A maildir message file is named "unique:info";
// the unique part identifies the message in its folder (a mail reader that
// marks it read renames "X" in new/ to "X:2,S" in cur/), the info after the
// colon carries its flags.

#include <string>
#include <string_view>

namespace fennrow::maildir {

// The unique part of `name`: everything before the first ':'.
std::string_view UniquePart(std::string_view name);

// True for a name this store may create or move: not empty, not "." or
// "..", no leading '.', no '/' and no NUL, at most 255 bytes.
bool IsSafeFileName(std::string_view name);

// The name a message file called `name` gets in the trash at the given
// attempt: `name` itself at attempt 0; at attempt k > 0 "-k" is inserted
// after the first part of the unique name, before any ",key=value" fields
// (which some servers read) and the ":info", so that the flags stay.
// Throws RuntimeError when `name` or the result is unsafe (IsSafeFileName).
//
// Example: TrashFileName("1700000000.M1P2.host,S=120:2,S", 2) ==
//          "1700000000.M1P2.host-2,S=120:2,S".
std::string TrashFileName(std::string_view name, unsigned attempt);

}  // namespace fennrow::maildir
