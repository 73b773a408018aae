#pragma once
// The name space of a store that has just the two default folders the scan
// asks for: the folder it scans, as the Inbox, and the store's trash, as
// Deleted Items. The Maildir and IMAP stores share it.

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace fennrow::host {

class InboxAndTrash final : public NameSpace {
 public:
  // `store` names the store in the error for any other kind of folder
  // ("Maildir", "IMAP").
  InboxAndTrash(std::shared_ptr<MAPIFolder> inbox, std::shared_ptr<MAPIFolder> trash,
                std::u16string store)
      : inbox_(std::move(inbox)), trash_(std::move(trash)), store_(std::move(store)) {}

  // Throws E_INVALIDARG for a kind other than olFolderInbox and
  // olFolderDeletedItems.
  std::shared_ptr<MAPIFolder> GetDefaultFolder(int32_t folderType) override {
    if (folderType == olFolderInbox) return inbox_;
    if (folderType == olFolderDeletedItems) return trash_;
    std::u16string kind;
    for (const char c : std::to_string(folderType)) kind += static_cast<char16_t>(c);
    throw RuntimeError(static_cast<int32_t>(0x80070057u),
                       u"the " + store_ + u" store has no default folder of kind " + kind);
  }

 private:
  std::shared_ptr<MAPIFolder> inbox_, trash_;
  std::u16string store_;
};

}  // namespace fennrow::host
