#include "cli/places.h"

#include <sys/stat.h>

#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "mbox/store.h"

namespace fennrow::cli {

std::optional<Place> PlaceOf(const host::MailItem& mail) {
  if (std::optional<std::string> path = maildir::MessagePath(mail)) {
    return Place{*path, maildir::ParentPath(maildir::ParentPath(*path))};
  }
  if (std::optional<mbox::MessagePlace> place = mbox::MessagePlaceOf(mail)) {
    return Place{MboxPlace(place->file, place->offset), place->file};
  }
  return std::nullopt;
}

std::optional<std::string> FolderPathOf(const host::MAPIFolder& folder) {
  if (std::optional<std::string> path = maildir::FolderPath(folder)) return path;
  return mbox::FolderPath(folder);
}

bool IsMboxOperand(const std::string& operand) {
  struct stat st {};
  if (::stat(operand.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  return S_ISDIR(st.st_mode) && !maildir::IsMaildir(operand) && mbox::IsFolderTree(operand);
}

std::string MboxPlace(const std::string& file, uint64_t offset) { return file + ":" + std::to_string(offset); }

}  // namespace fennrow::cli
