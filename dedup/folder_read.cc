#include "dedup/folder_read.h"

#include <limits>
#include <memory>
#include <new>

namespace fennrow::dedup {

FolderRead::FolderRead(host::Items& items, int32_t count)
    : items_(items), keys_(static_cast<size_t>(count)), kept_(!items.KeepsProperties()) {
  // Each position's key is its own: the collection may read them on
  // several threads at once.
  if (!kept_ && items.ViewAllProperties(count, [this](int32_t i, host::PropertyView shown,
                                                      const host::MailProperties& view) {
        if (shown != host::PropertyView::MailItem) return;
        MailKey& key = keys_[static_cast<size_t>(i - 1)];
        key.isMail = true;
        key.receivedTime = view.receivedTime;
        key.sentOn = view.sentOn;
        key.textHash = TextHash(view.subject, view.senderName);
      })) {
    return;
  }
  if (kept_) starts_.assign(2 * static_cast<size_t>(count), 0);
  for (int32_t i = count; i >= 1; --i) {
    const size_t k = static_cast<size_t>(i - 1);
    if (kept_) starts_[2 * k] = starts_[2 * k + 1] = static_cast<uint32_t>(texts_.size());
    MailKey& key = keys_[k];
    if (!kept_) {
      host::MailProperties view;
      const host::PropertyView shown = items.ViewProperties(i, view);
      if (shown == host::PropertyView::NoMailItem) continue;
      if (shown == host::PropertyView::MailItem) {
        key.isMail = true;
        key.receivedTime = view.receivedTime;
        key.sentOn = view.sentOn;
        key.textHash = TextHash(view.subject, view.senderName);
        continue;
      }
    }
    std::shared_ptr<host::MailItem> mail = items.Item(i)->AsMailItem();
    if (!mail) continue;
    key.isMail = true;
    key.receivedTime = mail->ReceivedTime();
    key.sentOn = mail->SentOn();
    std::u16string subject = mail->Subject();
    std::u16string senderName = mail->SenderName();
    key.textHash = TextHash(subject, senderName);
    if (!kept_) continue;
    // The offsets are 32 bits wide: a folder with more text than they reach
    // cannot be held.
    if (subject.size() + senderName.size() > std::numeric_limits<uint32_t>::max() - texts_.size()) {
      throw std::bad_alloc();
    }
    texts_ += subject;
    starts_[2 * k + 1] = static_cast<uint32_t>(texts_.size());
    texts_ += senderName;
  }
}

std::u16string_view FolderRead::Subject(size_t index) const {
  return std::u16string_view(texts_).substr(starts_[2 * index], starts_[2 * index + 1] - starts_[2 * index]);
}

std::u16string_view FolderRead::SenderName(size_t index) const {
  const size_t end = index > 0 ? starts_[2 * (index - 1)] : texts_.size();
  return std::u16string_view(texts_).substr(starts_[2 * index + 1], end - starts_[2 * index + 1]);
}

bool FolderRead::SameTexts(size_t a, size_t b) {
  if (kept_) return Subject(a) == Subject(b) && SenderName(a) == SenderName(b);
  host::MailProperties first, second;
  const host::PropertyView shownFirst = items_.ViewProperties(static_cast<int32_t>(a + 1), first);
  if (shownFirst != host::PropertyView::Unavailable) {
    const host::PropertyView shownSecond = items_.ViewProperties(static_cast<int32_t>(b + 1), second);
    if (shownFirst != host::PropertyView::MailItem || shownSecond != host::PropertyView::MailItem) {
      throw errors::TypeMismatch();
    }
    return first.subject == second.subject && first.senderName == second.senderName;
  }
  std::shared_ptr<host::MailItem> mailA = items_.Item(static_cast<int32_t>(a + 1))->AsMailItem();
  std::shared_ptr<host::MailItem> mailB = items_.Item(static_cast<int32_t>(b + 1))->AsMailItem();
  if (!mailA || !mailB) throw errors::TypeMismatch();
  return mailA->Subject() == mailB->Subject() && mailA->SenderName() == mailB->SenderName();
}

std::pair<std::u16string, std::u16string> FolderRead::Texts(size_t index) {
  if (kept_) return {std::u16string(Subject(index)), std::u16string(SenderName(index))};
  host::MailProperties view;
  const host::PropertyView shown = items_.ViewProperties(static_cast<int32_t>(index + 1), view);
  if (shown == host::PropertyView::MailItem) return {std::u16string(view.subject), std::u16string(view.senderName)};
  if (shown == host::PropertyView::NoMailItem) throw errors::TypeMismatch();
  std::shared_ptr<host::MailItem> mail = items_.Item(static_cast<int32_t>(index + 1))->AsMailItem();
  if (!mail) throw errors::TypeMismatch();
  std::u16string subject = mail->Subject();
  return {std::move(subject), mail->SenderName()};
}

}  // namespace fennrow::dedup
