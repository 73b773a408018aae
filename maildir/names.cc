#include "maildir/names.h"

#include <algorithm>

#include "maildir/errors.h"

namespace fennrow::maildir {

std::string_view UniquePart(std::string_view name) { return name.substr(0, name.find(':')); }

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string TrashFileName(std::string_view name, unsigned attempt) {
  if (!IsSafeFileName(name)) throw StoreError(u"refusing to move a message file with an unsafe name: " + Quoted(name));
  if (attempt == 0) return std::string(name);
  const size_t cut = std::min(name.find(','), name.find(':'));
  std::string result(name.substr(0, cut));
  result += '-';
  result += std::to_string(attempt);
  if (cut != std::string_view::npos) result += name.substr(cut);
  if (!IsSafeFileName(result)) throw StoreError(u"no free name in the trash for the message file " + Quoted(name));
  return result;
}

}  // namespace fennrow::maildir
