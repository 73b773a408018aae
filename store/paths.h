#pragma once
// Path text as every store of the command-line tool handles it: byte
// strings, absolute and normalised once, where they enter.

#include <string>
#include <string_view>

namespace fennrow::store {

std::string JoinPath(std::string_view directory, std::string_view name);
// The directory part of an absolute, normalised path ("/" for "/x").
std::string ParentPath(std::string_view path);
// The same as a view: into `path`, or of "." or "/".
std::string_view ParentView(std::string_view path);
// The last component of a path.
std::string_view LastComponent(std::string_view path);
// `path` made absolute against the working directory and normalised
// lexically (no ".", "..", "//", trailing '/'); symbolic links are kept.
std::string AbsolutePath(std::string_view path);

}  // namespace fennrow::store
