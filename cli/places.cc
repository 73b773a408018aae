#include "cli/places.h"

#include <sys/stat.h>

#include "imap/mailbox_name.h"
#include "imap/store.h"
#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "mbox/store.h"

namespace fennrow::cli {

std::optional<Place> PlaceOf(const host::MailItem& mail) {
  if (std::optional<std::string> path = maildir::MessagePath(mail)) {
    return Place{*path, maildir::ParentPath(maildir::ParentPath(*path)), std::nullopt};
  }
  if (std::optional<mbox::MessagePlace> place = mbox::MessagePlaceOf(mail)) {
    return Place{MboxPlace(place->file, place->offset), place->file, std::nullopt};
  }
  if (std::optional<imap::MessagePlace> place = imap::MessagePlaceOf(mail)) {
    return ImapPlace(place->mailbox, place->uidValidity, place->uid);
  }
  return std::nullopt;
}

std::optional<std::string> FolderPathOf(const host::MAPIFolder& folder) {
  if (std::optional<std::string> path = maildir::FolderPath(folder)) return path;
  return mbox::FolderPath(folder);
}

std::optional<std::string> MailboxNameOf(const host::MAPIFolder& folder) {
  std::optional<std::string> mailbox = imap::MailboxName(folder);
  if (!mailbox) return std::nullopt;
  return imap::DisplayMailbox(*mailbox);
}

bool IsMboxOperand(const std::string& operand) {
  struct stat st {};
  if (::stat(operand.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  return S_ISDIR(st.st_mode) && !maildir::IsMaildir(operand) && mbox::IsFolderTree(operand);
}

std::string MboxPlace(const std::string& file, uint64_t offset) { return file + ":" + std::to_string(offset); }

Place ImapPlace(const std::string& mailbox, uint32_t uidValidity, uint32_t uid) {
  Place place;
  place.folder = imap::UrlMailbox(mailbox);
  place.path = imap::MessageReference(place.folder, uidValidity, uid);
  ImapMessage& message = place.imap.emplace();
  message.mailbox = imap::DisplayMailbox(mailbox);
  message.uidValidity = uidValidity;
  message.uid = uid;
  message.shown = imap::MessageReference(message.mailbox, uidValidity, uid);
  return place;
}

}  // namespace fennrow::cli
