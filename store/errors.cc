#include "store/errors.h"

#include "platform/posix/system_reason.h"
#include "platform/posix/utf8.h"

namespace fennrow::store {

using platform::posix::Utf8ToUtf16;

std::u16string Quoted(std::string_view path) { return u"\"" + Utf8ToUtf16(path) + u"\""; }

RuntimeError SystemError(std::u16string_view what, std::string_view path, int error) {
  std::u16string description(what);
  description += u" ";
  description += Quoted(path);
  description += u": ";
  description += Utf8ToUtf16(platform::posix::ErrorText(error));
  return StoreError(std::move(description));
}

}  // namespace fennrow::store
