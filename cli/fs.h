#pragma once
// File-system steps of the command-line tool that must never lose or
// overwrite a message.

#include <string>

namespace fennrow::cli {

// Moves `from` to `to` in one atomic step, failing with EEXIST rather than
// replacing a file at `to`. Where the file system has no rename without
// replace, links `to` and then unlinks `from` (a crash in between leaves two
// names for one file, never none). Returns 0 or the errno value; EXDEV when
// the two are on different file systems, in which case nothing is moved.
int MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace fennrow::cli
