#pragma once
// Where a folder or a mail item of any local store is, as the listings
// and the busy line name it: a message file of a Maildir store, or
// FILE:OFFSET of an mbox store.

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"

namespace fennrow::cli {

struct Place {
  std::string path;    // absolute: the message file, or FILE:OFFSET
  std::string folder;  // absolute: the maildir, or the mbox
};

// nullopt for an object of a host without places (IMAP, the tests').
std::optional<Place> PlaceOf(const host::MailItem& mail);
std::optional<std::string> FolderPathOf(const host::MAPIFolder& folder);

// Whether `operand` names an mbox: a regular file, or a directory that is
// no maildir but holds mbox folders.
bool IsMboxOperand(const std::string& operand);

// "FILE:OFFSET", the place of the message at byte `offset` of an mbox.
std::string MboxPlace(const std::string& file, uint64_t offset);

}  // namespace fennrow::cli
